// Two entry points over one buffer, sharing a helper: the command must be
// told which one to translate.
@group(0) @binding(0) var<storage, read_write> cells: array<u32>;

fn index_of(id: vec3<u32>) -> u32 {
  return id.y * 32u + id.x;
}

@compute @workgroup_size(64)
fn clear(@builtin(global_invocation_id) id: vec3<u32>) {
  cells[index_of(id)] = 0u;
}

@compute @workgroup_size(8, 4)
fn fill(@builtin(global_invocation_id) id: vec3<u32>) {
  cells[index_of(id)] = id.x ^ id.y;
}
