// An override without a default: the pipeline (here --override) must give
// its value.
override scale: f32;
@id(7) override rows: u32 = 4;

@group(0) @binding(0) var<storage, read_write> values: array<f32>;

@compute @workgroup_size(rows, 2)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  values[id.x] *= scale;
}
