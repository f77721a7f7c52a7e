// Exclusive prefix sums of u32 values, 512 per workgroup (two per
// invocation): an up-sweep builds partial sums in a tree, a down-sweep
// turns them into prefix sums, and each workgroup's total goes to `totals`
// for a second pass to add across workgroups.

const kThreads = 256u;
const kItems = 512u;

@group(0) @binding(0) var<storage, read_write> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> totals: array<u32>;

var<workgroup> scan: array<u32, kItems>;

fn load(index: u32) -> u32 {
  if (index < arrayLength(&values)) {
    return values[index];
  }
  return 0u;
}

@compute @workgroup_size(kThreads)
fn exclusive_scan(@builtin(local_invocation_index) lid: u32,
                  @builtin(workgroup_id) wid: vec3<u32>) {
  let base = wid.x * kItems;
  scan[2u * lid] = load(base + 2u * lid);
  scan[2u * lid + 1u] = load(base + 2u * lid + 1u);

  var offset = 1u;
  for (var lanes = kItems >> 1u; lanes > 0u; lanes >>= 1u) {
    workgroupBarrier();
    if (lid < lanes) {
      let left = offset * (2u * lid + 1u) - 1u;
      let right = offset * (2u * lid + 2u) - 1u;
      scan[right] += scan[left];
    }
    offset <<= 1u;
  }

  if (lid == 0u) {
    totals[wid.x] = scan[kItems - 1u];
    scan[kItems - 1u] = 0u;
  }

  for (var lanes = 1u; lanes < kItems; lanes <<= 1u) {
    offset >>= 1u;
    workgroupBarrier();
    if (lid < lanes) {
      let left = offset * (2u * lid + 1u) - 1u;
      let right = offset * (2u * lid + 2u) - 1u;
      let carried = scan[left];
      scan[left] = scan[right];
      scan[right] += carried;
    }
  }
  workgroupBarrier();

  let first = base + 2u * lid;
  if (first < arrayLength(&values)) {
    values[first] = scan[2u * lid];
  }
  if (first + 1u < arrayLength(&values)) {
    values[first + 1u] = scan[2u * lid + 1u];
  }
}
