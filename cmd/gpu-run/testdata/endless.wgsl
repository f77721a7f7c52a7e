// Runs for as long as anyone waits when dispatched 65535 x 65535 x 1
// times: each invocation turns a loop 60000 times (inside every backend's
// loop budget of 65000 back-edges an invocation) around a mixing step no
// compiler can fold into a closed form, and there are 2^32 - 2^17 + 1
// workgroups of 64 invocations. The software backend stops at its
// instruction budget: the sine, a call into the C library for every lane,
// keeps that far longer than a test waits, also on many workers.
@group(0) @binding(0) var<storage, read_write> state: array<u32, 64>;

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) lane: u32) {
  var h = state[lane];
  for (var k = 0u; k < 60000u; k++) {
    h = (h ^ (h >> 15u)) * 2654435761u + k + bitcast<u32>(sin(f32(h)));
  }
  state[lane] = h;
}
