@compute @workgroup_size(1) fn main() { var v = vec4f(); v.x = 1.0; v.zw = vec2f(2.0); let w = v.rgba.bgra.xxyy; _ = w; }
