// y = a * x + y over buffers of f32, one element per invocation.
// The workgroup width is a pipeline constant (@id(0)), 64 unless given.

struct Params {
  a: f32,
  n: u32,
}

@id(0) override block_width: u32 = 64;

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> x: array<f32>;
@group(0) @binding(2) var<storage, read_write> y: array<f32>;

@compute @workgroup_size(block_width)
fn saxpy(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= params.n) {
    return;
  }
  y[i] = fma(params.a, x[i], y[i]);
}
