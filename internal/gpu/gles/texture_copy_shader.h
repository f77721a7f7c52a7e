// The compute shader that copies texels of a texture into a buffer.
//
// OpenGL ES has no texture-to-buffer copy. glReadPixels into a pixel-pack
// buffer would do for rgba8unorm, but float formats are color-renderable
// only with EXT_color_buffer_float, and reading r32float or r32uint back
// needs an RGBA read format that writes 16 bytes per texel. texelFetch
// reads every format exactly (floats as their bits, rgba8unorm as n / 255,
// which packUnorm4x8 turns back into n), and the shader writes only the
// texel bytes of each row, so whatever lies between rows stays as it was.
//
// One source, compiled twice: with kUintTexels for r32uint (an integer
// texture needs a usampler2D), without for the float formats.
#ifndef LINKCHECK_INTERNAL_GPU_GLES_TEXTURE_COPY_SHADER_H_
#define LINKCHECK_INTERNAL_GPU_GLES_TEXTURE_COPY_SHADER_H_

#include <cstdint>

namespace gpu::gles {

// The workgroup is kCopyGroupSize x kCopyGroupSize texels.
inline constexpr std::uint32_t kCopyGroupSize = 8;

// What placement.w holds for each float format.
inline constexpr std::uint32_t kCopyRgba8Unorm = 0;
inline constexpr std::uint32_t kCopyRgba32Float = 1;
inline constexpr std::uint32_t kCopyR32Float = 2;

inline constexpr char kCopyVersion[] = "#version 310 es\n";
inline constexpr char kUintTexels[] = "#define UINT_TEXELS 1\n";
inline constexpr char kCopyShaderBody[] = R"(precision highp float;
precision highp int;
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#ifdef UINT_TEXELS
layout(binding = 0) uniform highp usampler2D source;
#else
layout(binding = 0) uniform highp sampler2D source;
#endif
layout(std430, binding = 0) writeonly buffer Destination {
  uint words[];
} destination;
// The rectangle: x, y, width, height.
layout(location = 0) uniform uvec4 region;
// The word of texel (0, 0) in the bound range, words per row, words per
// texel, and for float texels which format they are in.
layout(location = 1) uniform uvec4 placement;

void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= region.z || p.y >= region.w) return;
  ivec2 at = ivec2(region.xy + p);
  uint word = placement.x + p.y * placement.y + p.x * placement.z;
#ifdef UINT_TEXELS
  destination.words[word] = texelFetch(source, at, 0).r;
#else
  vec4 texel = texelFetch(source, at, 0);
  if (placement.w == 0u) {
    destination.words[word] = packUnorm4x8(texel);
  } else if (placement.w == 1u) {
    destination.words[word] = floatBitsToUint(texel.r);
    destination.words[word + 1u] = floatBitsToUint(texel.g);
    destination.words[word + 2u] = floatBitsToUint(texel.b);
    destination.words[word + 3u] = floatBitsToUint(texel.a);
  } else {
    destination.words[word] = floatBitsToUint(texel.r);
  }
#endif
}
)";

}  // namespace gpu::gles

#endif  // LINKCHECK_INTERNAL_GPU_GLES_TEXTURE_COPY_SHADER_H_
