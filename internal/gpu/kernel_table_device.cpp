/*
 * Runs one row of the kernel table through the GPU layer on a test device and collects what its
 * bindings hold afterwards. The pipeline comes first because the bind groups are made from it;
 * then buffers and textures are created and filled from the row's inputs, grouped by bind group
 * index, bound and dispatched. Results are read back in the row's own order, which is how the
 * comparison matches them up.
 */
#include "gpu/kernel_table_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gpu::compute_test {
namespace {

namespace bu = buffer_usage;
namespace tu = texture_usage;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added format.
TextureFormat texture_format(shader::TexelFormat format) {
  switch (format) {
    case shader::TexelFormat::kRgba8unorm:
      return TextureFormat::kRgba8Unorm;
    case shader::TexelFormat::kRgba32float:
      return TextureFormat::kRgba32Float;
    case shader::TexelFormat::kR32float:
      return TextureFormat::kR32Float;
    case shader::TexelFormat::kR32uint:
    case shader::TexelFormat::kNone:
      break;
  }
  return TextureFormat::kR32Uint;
}

}  // namespace

kernel_table::Executor executor_of(BackendKind kind) {
  return kind == BackendKind::kSoftware ? kernel_table::Executor::kInterpreter
                                        : kernel_table::Executor::kGlsl;
}

// Results are appended to `got`, so it must arrive empty. A failed ASSERT returns early and leaves
// it empty or partly filled.
void run_kernel_row(TestDevice& d, const kernel_table::KernelRow& row,
                    kernel_table::Contents* got) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.overrides) keys.push_back(key);
  std::vector<ConstantEntry> constants;
  // The pointers are taken only once `keys` is complete, because growing the vector could move the
  // strings they point into. `keys` must also outlive the pipeline call.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    constants.push_back({keys[i].c_str(), row.overrides[i].second});
  }
  const ComputePipeline pipeline = d.pipeline(row.wgsl, nullptr, constants);
  ASSERT_TRUE(pipeline);
  const kernel_table::Contents inputs = kernel_table::inputs_of(row);
  // One entry list per possible group; a row's group numbers index it directly, so they must be
  // below the limit.
  std::vector<std::vector<BindGroupEntry>> groups(kLimits.max_bind_groups);
  std::vector<Buffer> buffers;
  // Sizes come from the inputs, already cut to the bound, and not from the row's full word list.
  for (std::size_t i = 0; i < row.buffers.size(); ++i) {
    // Uniform and storage alike: the pipeline's layout says which it is.
    const Buffer buffer =
        d.buffer(inputs.buffers[i].size() * 4,
                 bu::kUniform | bu::kStorage | bu::kCopyDst | bu::kCopySrc,
                 bytes_of(inputs.buffers[i]));
    buffers.push_back(buffer);
    BindGroupEntry e;
    e.binding = row.buffers[i].binding;
    e.buffer = buffer;
    groups[row.buffers[i].group].push_back(e);
  }
  std::vector<Texture> textures;
  for (const kernel_table::TextureSpec& t : row.textures) {
    const Texture texture =
        d.texture(t.width, t.height, texture_format(t.format),
                  tu::kTextureBinding | tu::kStorageBinding | tu::kCopyDst |
                      tu::kCopySrc);
    // Rows are tightly packed: an rgba8unorm texture 4 texels wide has 16 bytes per row.
    const std::uint32_t row_bytes =
        t.width * bytes_per_texel(texture_format(t.format));
    const Outcome written =
        write_texture(d.queue(), {texture, 0, 0}, t.bytes.data(),
                      t.bytes.size(), {0, row_bytes}, {t.width, t.height});
    ASSERT_TRUE(written.ok()) << written.reason.c_str();
    textures.push_back(texture);
    BindGroupEntry e;
    e.binding = t.binding;
    e.texture = texture;
    groups[t.group].push_back(e);
  }
  std::vector<BindGroup> bound;
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) continue;
    const BindGroupResult group = d.bind_group(pipeline, g, groups[g]);
    ASSERT_TRUE(group.ok()) << group.reason.c_str();
    // Groups come in ascending order, so this only grows the list. With groups 0 and 2 in use,
    // index 1 is left as a default BindGroup and each handle stays at its own group number.
    bound.resize(g + 1);
    bound[g] = group.handle;
  }
  const Verdict ran =
      d.dispatch(pipeline, bound, row.groups[0], row.groups[1], row.groups[2]);
  ASSERT_EQ(ran.status, Status::kOk) << ran.reason;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    got->buffers.push_back(values_of<std::uint32_t>(
        d.read(buffers[i], inputs.buffers[i].size() * 4)));
  }
  for (std::size_t i = 0; i < textures.size(); ++i) {
    const kernel_table::TextureSpec& t = row.textures[i];
    got->textures.push_back(d.read_texture(textures[i], t.width, t.height,
                                           texture_format(t.format)));
  }
}

}  // namespace gpu::compute_test
