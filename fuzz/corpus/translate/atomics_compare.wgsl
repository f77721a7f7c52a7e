@group(0) @binding(0) var<storage, read_write> a: atomic<i32>;
@compute @workgroup_size(1) fn main() { let r = atomicCompareExchangeWeak(&a, 0, 1); if (r.exchanged) { atomicStore(&a, r.old_value); } }
