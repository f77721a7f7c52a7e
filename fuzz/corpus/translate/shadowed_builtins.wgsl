fn min(a: i32) -> i32 { return a; }
alias vec3f = vec2<f32>;
@compute @workgroup_size(1) fn main() { let i32 = 3; _ = min(i32); }
