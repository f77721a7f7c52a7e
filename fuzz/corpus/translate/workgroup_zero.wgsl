override w: u32 = 0;
@compute @workgroup_size(w, 0x100000000) fn main() {}
