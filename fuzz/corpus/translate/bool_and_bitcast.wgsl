var<private> flags: array<bool, 3>;
@compute @workgroup_size(1) fn main() { flags[1] = true; let f = bitcast<f32>(0x3f800000u); let u = bitcast<vec2<u32>>(vec2<i32>(-1, 2)); _ = f; _ = u; }
