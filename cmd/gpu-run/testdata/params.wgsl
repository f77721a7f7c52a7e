// A uniform struct given as u32 words, a signed result, two groups and
// two entry points.
struct Params { offset: i32, count: u32, scale: u32, pad: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(1) @binding(3) var<storage, read_write> out: array<i32>;
@id(5) override negate: bool = false;

@compute @workgroup_size(2, 2)
fn grid(@builtin(global_invocation_id) id: vec3u,
        @builtin(num_workgroups) n: vec3u) {
  let width = n.x * 2u;
  let i = id.y * width + id.x;
  if (i < params.count) {
    var v = i32(i * params.scale) + params.offset;
    if (negate) { v = -v; }
    out[i] = v;
  }
}

@compute @workgroup_size(1)
fn fill() {
  for (var i = 0u; i < params.count; i++) { out[i] = params.offset; }
}
