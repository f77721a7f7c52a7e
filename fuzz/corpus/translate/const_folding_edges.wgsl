const a = -2147483648i / -1i;
const b = 1u << 40u;
const c = 7 % 0;
const d = 0x7fffffff + 1;
@compute @workgroup_size(1) fn main() { _ = a; }
