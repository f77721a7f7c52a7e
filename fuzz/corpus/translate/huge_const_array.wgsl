const big = array<u32, 65536>();
@compute @workgroup_size(1) fn main() { _ = big[3]; }
