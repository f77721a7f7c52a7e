struct S { n: u32, data: array<vec3<f32>>, }
@group(0) @binding(0) var<storage, read_write> s: S;
@compute @workgroup_size(1) fn main() { s.data[arrayLength(&s.data) - 1u] = vec3f(f32(s.n)); }
