fn texture(input: f32, output: f32) -> f32 { let gl_Position = input; var sample = output; return gl_Position + sample; }
@compute @workgroup_size(1) fn main() { var half = 1.0; var float = texture(half, 2.0); _ = float; }
