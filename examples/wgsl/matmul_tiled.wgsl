// C = A * B for row-major f32 matrices (A is M x K, B is K x N), in 16 x 16
// tiles: each workgroup stages one tile of A and one of B in workgroup
// memory per step along K, so that every element is read from the buffer
// once per tile instead of once per product.

struct Dims {
  m: u32,
  n: u32,
  k: u32,
}

const kTile = 16u;

@group(0) @binding(0) var<uniform> dims: Dims;
@group(0) @binding(1) var<storage, read> a: array<f32>;
@group(0) @binding(2) var<storage, read> b: array<f32>;
@group(0) @binding(3) var<storage, read_write> c: array<f32>;

var<workgroup> tile_a: array<array<f32, kTile>, kTile>;
var<workgroup> tile_b: array<array<f32, kTile>, kTile>;

@compute @workgroup_size(kTile, kTile)
fn matmul(@builtin(global_invocation_id) gid: vec3<u32>,
          @builtin(local_invocation_id) lid: vec3<u32>) {
  let row = gid.y;
  let col = gid.x;
  var sum = 0.0;
  let steps = (dims.k + kTile - 1u) / kTile;
  for (var t = 0u; t < steps; t++) {
    let a_col = t * kTile + lid.x;
    let b_row = t * kTile + lid.y;
    // Outside the matrices the tiles hold zeros, which add nothing.
    var a_value = 0.0;
    if (row < dims.m && a_col < dims.k) {
      a_value = a[row * dims.k + a_col];
    }
    var b_value = 0.0;
    if (b_row < dims.k && col < dims.n) {
      b_value = b[b_row * dims.n + col];
    }
    tile_a[lid.y][lid.x] = a_value;
    tile_b[lid.y][lid.x] = b_value;
    workgroupBarrier();
    for (var i = 0u; i < kTile; i++) {
      sum = fma(tile_a[lid.y][i], tile_b[i][lid.x], sum);
    }
    workgroupBarrier();
  }
  if (row < dims.m && col < dims.n) {
    c[row * dims.n + col] = sum;
  }
}
