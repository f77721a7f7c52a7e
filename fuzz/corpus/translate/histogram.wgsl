// A 256-bin histogram of bytes. The input packs four bytes in each u32.
// Every workgroup counts into its own bins in workgroup memory first, so
// that the global bins see one atomic add per bin and workgroup instead of
// one per byte.

const kBins = 256u;

@group(0) @binding(0) var<storage, read> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>, kBins>;

var<workgroup> local_bins: array<atomic<u32>, kBins>;

@compute @workgroup_size(256)
fn histogram(@builtin(global_invocation_id) gid: vec3<u32>,
             @builtin(local_invocation_index) lid: u32) {
  atomicStore(&local_bins[lid], 0u);
  workgroupBarrier();

  if (gid.x < arrayLength(&data)) {
    let word = data[gid.x];
    for (var b = 0u; b < 4u; b++) {
      let byte = extractBits(word, b * 8u, 8u);
      atomicAdd(&local_bins[byte], 1u);
    }
  }
  workgroupBarrier();

  let count = atomicLoad(&local_bins[lid]);
  if (count != 0u) {
    atomicAdd(&bins[lid], count);
  }
}
