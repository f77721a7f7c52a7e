// The texture formats this project supports, one row each: what the shader
// translator parses and generates for a storage texture, what the GPU
// layer validates and sizes, and what each backend hands its API. Every
// fact about a format is written here once and everything else derives
// from it, so a new format is a new row here, and beyond it only the code
// that converts texels of a channel layout nobody handles yet: the
// interpreter's texel loads and stores (gpu/software/interpreter/vm.cpp),
// textureStore's value type for another integer format
// (shader/check_builtin.cpp still names r32uint), and the GLES texture copy's
// packing (gpu/gles/texture_copy_shader.h, copy_format_kind in
// gpu/gles/execute.cpp).
//
// The table is an X-macro so that the API columns can name the APIs' own
// enumerators (VK_FORMAT_..., GL_...): a column is expanded only by code
// that includes the API's header (a backend), so this header needs none
// and the translator, which must not depend on the GPU layer or its
// drivers, can include it. What is constant data here is plain numbers
// and one packed string of names: no pointer, so no relocation at
// start-up.
#ifndef LINKCHECK_INTERNAL_FORMATS_TEXTURE_FORMATS_H_
#define LINKCHECK_INTERNAL_FORMATS_TEXTURE_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace formats {

// What a texel's channels hold, as a shader reads and writes them.
enum class ChannelType : std::uint8_t {
  kUnorm,  // unsigned integers read as floats in [0, 1]
  kFloat,
  kSint,
  kUint,
};

// Which texture usages a format allows (the GPU layer's texture_usage
// bits, gpu.h).
namespace allows {
inline constexpr std::uint8_t kCopySrc = 0x01;
inline constexpr std::uint8_t kCopyDst = 0x02;
inline constexpr std::uint8_t kTextureBinding = 0x04;
inline constexpr std::uint8_t kStorageBinding = 0x08;
inline constexpr std::uint8_t kRenderAttachment = 0x10;
inline constexpr std::uint8_t kCopy = kCopySrc | kCopyDst;
}  // namespace allows

// X(enumerator, WGSL name, bytes per texel, channel type, channels,
//   GLSL image format qualifier, VkFormat, GL internal format, GL upload
//   format, GL upload type, usages allowed)
//
// The GL (format, type) pair is one OpenGL ES 3 accepts for the internal
// format and matches the bytes the GPU layer hands over (little-endian
// words and floats; unorm8 channels as bytes r, g, b, a), so an upload is
// a plain copy.
#define LINKCHECK_TEXTURE_FORMATS(X)                                         \
  X(kRgba8Unorm, "rgba8unorm", 4, kUnorm, 4, "rgba8",                        \
    VK_FORMAT_R8G8B8A8_UNORM, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,           \
    allows::kCopy | allows::kTextureBinding | allows::kStorageBinding)       \
  X(kRgba32Float, "rgba32float", 16, kFloat, 4, "rgba32f",                   \
    VK_FORMAT_R32G32B32A32_SFLOAT, GL_RGBA32F, GL_RGBA, GL_FLOAT,            \
    allows::kCopy | allows::kTextureBinding | allows::kStorageBinding)       \
  X(kR32Float, "r32float", 4, kFloat, 1, "r32f", VK_FORMAT_R32_SFLOAT,       \
    GL_R32F, GL_RED, GL_FLOAT,                                               \
    allows::kCopy | allows::kTextureBinding | allows::kStorageBinding)       \
  X(kR32Uint, "r32uint", 4, kUint, 1, "r32ui", VK_FORMAT_R32_UINT, GL_R32UI, \
    GL_RED_INTEGER, GL_UNSIGNED_INT,                                         \
    allows::kCopy | allows::kTextureBinding | allows::kStorageBinding)

// Column pickers for the API columns, for
// `{LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_VULKAN)}` and the like in a
// backend: one element per row, in the enum's order after kNone.
#define LINKCHECK_FORMAT_VULKAN(e, name, bytes, type, channels, glsl, vk, \
                                gl_internal, gl_format, gl_type, usages)  \
  vk,
#define LINKCHECK_FORMAT_GL(e, name, bytes, type, channels, glsl, vk, \
                            gl_internal, gl_format, gl_type, usages)  \
  {gl_internal, gl_format, gl_type},

// kNone is no format (a binding that is not a storage texture); the rows
// follow in the table's order.
enum class TextureFormat : std::uint8_t {
  kNone,
#define LINKCHECK_FORMAT_ENUMERATOR(e, ...) e,
  LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_ENUMERATOR)
#undef LINKCHECK_FORMAT_ENUMERATOR
  // The shader translator's and the interpreter's spelling, kept while
  // their code still uses it; a new format has only the name above.
  kRgba8unorm = kRgba8Unorm,
  kRgba32float = kRgba32Float,
  kR32float = kR32Float,
  kR32uint = kR32Uint,
};

// Every format, kNone first, in the enum's order.
inline constexpr TextureFormat kFormats[] = {
    TextureFormat::kNone,
#define LINKCHECK_FORMAT_LISTED(e, ...) TextureFormat::e,
    LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_LISTED)
#undef LINKCHECK_FORMAT_LISTED
};
inline constexpr std::size_t kFormatCount = std::size(kFormats);

namespace detail {

// Every WGSL name, each ended by a NUL, kNone's (empty) first.
inline constexpr char kNames[] = "\0"
#define LINKCHECK_FORMAT_NAME(e, name, ...) name "\0"
    LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_NAME)
#undef LINKCHECK_FORMAT_NAME
    ;

struct Row {
  std::uint16_t name = 0;  // offset in kNames
  std::uint8_t bytes_per_texel = 0;
  ChannelType channel_type = ChannelType::kUnorm;
  std::uint8_t channel_count = 0;
  std::uint8_t usages = 0;
  std::uint8_t glsl_length = 0;
  char glsl_format[11] = {};
};

#define LINKCHECK_FORMAT_GLSL_FITS(e, name, bytes, type, channels, glsl, ...) \
  static_assert(sizeof(glsl) - 1 <= sizeof(Row::glsl_format),                 \
                "the GLSL qualifier of " name " does not fit");
LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_GLSL_FITS)
#undef LINKCHECK_FORMAT_GLSL_FITS

constexpr Row row(std::uint8_t bytes, ChannelType type, std::uint8_t channels,
                  std::string_view glsl, std::uint8_t usages) {
  Row r;
  r.bytes_per_texel = bytes;
  r.channel_type = type;
  r.channel_count = channels;
  r.usages = usages;
  for (std::size_t i = 0; i < glsl.size() && i < sizeof r.glsl_format; ++i) {
    r.glsl_format[i] = glsl[i];
    ++r.glsl_length;
  }
  return r;
}

struct Table {
  Row rows[kFormatCount];
};

constexpr Table make_table() {
  Table t{{Row{},
#define LINKCHECK_FORMAT_ROW(e, name, bytes, type, channels, glsl, vk, \
                             gl_internal, gl_format, gl_type, usages)  \
  row(bytes, ChannelType::type, channels, glsl, usages),
           LINKCHECK_TEXTURE_FORMATS(LINKCHECK_FORMAT_ROW)
#undef LINKCHECK_FORMAT_ROW
  }};
  // Each row's name starts after the previous one's NUL.
  std::uint16_t offset = 0;
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    while (kNames[offset] != '\0') ++offset;
    t.rows[i].name = ++offset;
  }
  return t;
}

inline constexpr Table kTable = make_table();

constexpr const Row& row_of(TextureFormat format) {
  const auto index = static_cast<std::size_t>(format);
  return kTable.rows[index < kFormatCount ? index : 0];
}

}  // namespace detail

// A format of the table (not kNone, not out of range).
constexpr bool is_valid(TextureFormat format) {
  const auto index = static_cast<std::size_t>(format);
  return index != 0 && index < kFormatCount;
}

constexpr std::size_t index_of(TextureFormat format) {
  return static_cast<std::size_t>(format);
}

// The WGSL spelling ("rgba8unorm"), NUL-terminated; empty for kNone and
// anything out of range.
constexpr std::string_view wgsl_name(TextureFormat format) {
  return std::string_view(detail::kNames + detail::row_of(format).name);
}

// The format WGSL calls `name`, or kNone.
constexpr TextureFormat from_wgsl_name(std::string_view name) {
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    const auto format = static_cast<TextureFormat>(i);
    if (wgsl_name(format) == name) return format;
  }
  return TextureFormat::kNone;
}

// 0 for kNone.
constexpr std::uint32_t bytes_per_texel(TextureFormat format) {
  return detail::row_of(format).bytes_per_texel;
}

constexpr ChannelType channel_type(TextureFormat format) {
  return detail::row_of(format).channel_type;
}

constexpr std::uint32_t channel_count(TextureFormat format) {
  return detail::row_of(format).channel_count;
}

// Whether a shader reads and writes the texels as floats (texture_2d<f32>,
// image2D), rather than as signed or unsigned integers.
constexpr bool has_float_channels(TextureFormat format) {
  const ChannelType type = channel_type(format);
  return type == ChannelType::kUnorm || type == ChannelType::kFloat;
}

// The `allows` bits.
constexpr std::uint32_t usages_allowed(TextureFormat format) {
  return detail::row_of(format).usages;
}

// GLSL's layout qualifier for an image of the format ("rgba8"); empty for
// kNone.
constexpr std::string_view glsl_image_format(TextureFormat format) {
  const detail::Row& row = detail::row_of(format);
  return std::string_view(row.glsl_format, row.glsl_length);
}

}  // namespace formats

#endif  // LINKCHECK_INTERNAL_FORMATS_TEXTURE_FORMATS_H_
