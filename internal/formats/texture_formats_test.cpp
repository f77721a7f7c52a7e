// The format table's derived answers agree with its rows and with each
// other: a name leads back to its format, a texel's size is its channels',
// and the API columns line up with the enum.
#include "formats/texture_formats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

namespace formats {
namespace {

constexpr TextureFormat format_at(std::size_t index) {
  return static_cast<TextureFormat>(index);
}

TEST(TextureFormats, EachNameLeadsBackToItsFormat) {
  std::set<std::string_view> names;
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    const TextureFormat format = format_at(i);
    const std::string_view name = wgsl_name(format);
    EXPECT_FALSE(name.empty()) << "row " << i;
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    EXPECT_EQ(from_wgsl_name(name), format) << name;
    // The packed names are NUL-terminated where they stop.
    EXPECT_EQ(name.data()[name.size()], '\0') << name;
  }
  EXPECT_EQ(names.size(), kFormatCount - 1);
}

TEST(TextureFormats, NoneAndStrangersHaveNoName) {
  EXPECT_EQ(wgsl_name(TextureFormat::kNone), "");
  EXPECT_EQ(wgsl_name(format_at(kFormatCount)), "");
  EXPECT_FALSE(is_valid(TextureFormat::kNone));
  EXPECT_FALSE(is_valid(format_at(kFormatCount)));
  EXPECT_EQ(bytes_per_texel(format_at(kFormatCount)), 0u);
  for (const char* name :
       {"", "rgba8", "R32FLOAT", "r32float ", "bgra8unorm"}) {
    EXPECT_EQ(from_wgsl_name(name), TextureFormat::kNone) << "'" << name << "'";
  }
}

// A unorm channel is a byte, every other channel type a 32-bit word.
TEST(TextureFormats, ATexelIsItsChannels) {
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    const TextureFormat format = format_at(i);
    const std::uint32_t channel =
        channel_type(format) == ChannelType::kUnorm ? 1 : 4;
    EXPECT_EQ(bytes_per_texel(format), channel * channel_count(format))
        << wgsl_name(format);
    EXPECT_TRUE(channel_count(format) == 1 || channel_count(format) == 2 ||
                channel_count(format) == 4)
        << wgsl_name(format);
  }
}

// GLSL's qualifier ends in the channel type: f for floats, ui and i for
// integers, none for unorm.
TEST(TextureFormats, GlslQualifierMatchesTheChannelType) {
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    const TextureFormat format = format_at(i);
    const std::string qualifier(glsl_image_format(format));
    ASSERT_FALSE(qualifier.empty()) << wgsl_name(format);
    const auto ends_with = [&](std::string_view tail) {
      return qualifier.size() >= tail.size() &&
             qualifier.compare(qualifier.size() - tail.size(), tail.size(),
                               tail) == 0;
    };
    switch (channel_type(format)) {
      case ChannelType::kUnorm:
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(qualifier.back())))
            << qualifier;
        break;
      case ChannelType::kFloat:
        EXPECT_TRUE(ends_with("f")) << qualifier;
        break;
      case ChannelType::kSint:
        EXPECT_TRUE(ends_with("i") && !ends_with("ui")) << qualifier;
        break;
      case ChannelType::kUint:
        EXPECT_TRUE(ends_with("ui")) << qualifier;
        break;
    }
    EXPECT_EQ(has_float_channels(format),
              channel_type(format) == ChannelType::kUnorm ||
                  channel_type(format) == ChannelType::kFloat);
  }
}

// Every format the layer supports is a storage texture format of WGSL,
// and every one is copied to buffers and written by the host.
TEST(TextureFormats, EveryFormatAllowsStorageAndCopies) {
  for (std::size_t i = 1; i < kFormatCount; ++i) {
    const std::uint32_t allowed = usages_allowed(format_at(i));
    EXPECT_NE(allowed & allows::kStorageBinding, 0u) << i;
    EXPECT_EQ(allowed & allows::kCopy, allows::kCopy) << i;
  }
}

}  // namespace
}  // namespace formats
