// Sums a buffer of f32: every workgroup reduces its 256 elements to one
// partial sum with a tree in workgroup memory, halving the active
// invocations at each step, with a barrier between steps.

const kBlock = 256u;

@group(0) @binding(0) var<storage, read> input: array<f32>;
@group(0) @binding(1) var<storage, read_write> partial_sums: array<f32>;

var<workgroup> scratch: array<f32, kBlock>;

@compute @workgroup_size(kBlock)
fn reduce_sum(@builtin(global_invocation_id) gid: vec3<u32>,
              @builtin(local_invocation_id) lid: vec3<u32>,
              @builtin(workgroup_id) wid: vec3<u32>) {
  var value = 0.0;
  if (gid.x < arrayLength(&input)) {
    value = input[gid.x];
  }
  scratch[lid.x] = value;
  workgroupBarrier();

  for (var stride = kBlock / 2u; stride > 0u; stride >>= 1u) {
    if (lid.x < stride) {
      scratch[lid.x] += scratch[lid.x + stride];
    }
    workgroupBarrier();
  }

  if (lid.x == 0u) {
    partial_sums[wid.x] = scratch[0];
  }
}
