@group(0) @binding(0) var<storage, read_write> b: array<vec4<u32>, 4294967295>;
@compute @workgroup_size(1) fn main() { b[0] = vec4u(1); }
