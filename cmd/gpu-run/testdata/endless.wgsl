// Runs for as long as anyone waits when dispatched 65535 x 65535 x 1
// times: each invocation turns three nested loops of 2^32 - 1 each around a
// mixing step no compiler can fold into a closed form. Mesa's drivers end a
// workgroup's loops after 65535 turns (under a millisecond each), but not
// the 2^32 - 2^17 + 1 workgroups; the software backend stops at its own
// instruction budget, after far longer than a test waits.
@group(0) @binding(0) var<storage, read_write> state: array<u32, 64>;

@compute @workgroup_size(64)
fn main(@builtin(local_invocation_index) lane: u32) {
  var h = state[lane];
  for (var i = 0u; i < 0xffffffffu; i++) {
    for (var j = 0u; j < 0xffffffffu; j++) {
      for (var k = 0u; k < 0xffffffffu; k++) {
        h = (h ^ (h >> 15u)) * 2654435761u + k;
      }
    }
  }
  state[lane] = h;
}
