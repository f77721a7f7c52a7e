// A 3x3 box blur: reads the source image with textureLoad, repeats the
// edge texels beyond the border, and writes an rgba8unorm image.

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var destination: texture_storage_2d<rgba8unorm, write>;

@compute @workgroup_size(8, 8)
fn blur(@builtin(global_invocation_id) gid: vec3<u32>) {
  let size = textureDimensions(source);
  if (any(gid.xy >= size)) {
    return;
  }
  let last = vec2<i32>(size) - vec2<i32>(1);
  let center = vec2<i32>(gid.xy);
  var sum = vec4f(0.0);
  for (var dy = -1; dy <= 1; dy++) {
    for (var dx = -1; dx <= 1; dx++) {
      let p = clamp(center + vec2i(dx, dy), vec2i(0), last);
      sum += textureLoad(source, p, 0);
    }
  }
  textureStore(destination, center, sum / 9.0);
}
