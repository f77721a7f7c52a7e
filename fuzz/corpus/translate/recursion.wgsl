fn a(n: i32) -> i32 { return b(n); }
fn b(n: i32) -> i32 { return a(n - 1); }
@compute @workgroup_size(1) fn main() { _ = a(3); }
