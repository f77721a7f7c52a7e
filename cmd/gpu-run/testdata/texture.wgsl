@group(0) @binding(0) var img: texture_storage_2d<r32float, write>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main() { textureStore(img, vec2i(0, 0), vec4f(1.0)); out[0] = 1.0; }
