// The one table of WGSL compute kernels that both harnesses run: the
// interpreter's (front end -> compile_program -> run_dispatch, with guard
// bytes around every binding) and the GPU layer's (software, Vulkan and
// OpenGL ES through the public API). A row holds its name, its WGSL, the
// bindings' contents before the dispatch and an oracle that turns those
// into the contents every executor must leave behind, computed here in
// C++; one comparison (expect_results) judges both harnesses. Test code
// only: nothing here is linked into linkcheck.
#ifndef LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_H_
#define LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shader/module.h"

namespace gpu::kernel_table {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;
using OverrideList = std::vector<std::pair<std::string, double>>;

// A binding that sees all of its words.
inline constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

struct BufferSpec {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  Words words;                 // contents before the dispatch
  std::size_t bound = kWhole;  // bytes the binding sees: all by default
  bool floats = false;         // compared within the row's float bounds
};

struct TextureSpec {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
  shader::TexelFormat format = shader::TexelFormat::kNone;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes bytes;  // rows packed, no padding
};

// A word the kernel races on (several invocations store to it): any value
// from lo to hi is right.
struct AnyOf {
  std::size_t buffer = 0;
  std::size_t word = 0;
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};

// What the bindings hold: before the dispatch, and as expected after it.
struct Contents {
  std::vector<Words> buffers;
  std::vector<Bytes> textures;
  std::vector<AnyOf> any_of;  // expected contents only
};

// Who ran the kernel, for the float bounds: the interpreter (alone, or as
// the software backend, both with the C library's maths) or a driver that
// compiled the generated GLSL (Vulkan, OpenGL ES), which GLSL's precision
// rules allow to be less exact.
enum class Executor : std::uint8_t { kInterpreter, kGlsl };

const char* to_string(Executor executor);

// How far a float word may be from the oracle's: within `ulps` units in the
// last place, or within `absolute` of it. Equal NaNs and +0/-0 match.
struct Tolerance {
  std::uint32_t ulps = 0;
  float absolute = 0;
};

// The bound of one word of a buffer marked `floats`, given the inputs.
using Bounds = std::function<Tolerance(Executor, const Contents& inputs,
                                       std::size_t buffer, std::size_t word)>;

// The same bound for every word, on every executor.
Bounds within_ulps(std::uint32_t ulps);

// A difference from the oracle that the GLSL backends are known to show: a
// fault of the translator or of the drivers, not a freedom GLSL grants (that
// is a Tolerance). The words named may differ there; when they do, the case
// ends as skipped with `why`, so the difference stays in sight while every
// other word of the row is still checked. Remove the entry once the
// backends agree with the interpreter.
struct Divergence {
  std::size_t buffer = 0;
  std::vector<std::size_t> words;
  std::string why;
};

struct KernelRow {
  std::string name;
  std::string wgsl;
  std::array<std::uint32_t, 3> groups = {1, 1, 1};
  std::vector<BufferSpec> buffers;
  std::vector<TextureSpec> textures;
  OverrideList overrides;
  // The oracle: turns the inputs into the expected outputs.
  std::function<void(Contents&)> expect;
  // Empty: every float word exact (0 ULP).
  Bounds bounds;
  // rgba8unorm texels a GLSL driver stores may be this many steps from the
  // oracle's (Vulkan and GLSL let a driver round halfway values to even,
  // the interpreter rounds them away from zero).
  std::uint32_t glsl_unorm_steps = 0;
  std::vector<Divergence> glsl_divergences;
};

Words zeros(std::size_t n);
// Pseudo-random words (a fixed LCG), so that inputs are the same every run.
Words random_words(std::size_t n, std::uint32_t seed);

std::size_t bound_bytes(const BufferSpec& b);
Contents inputs_of(const KernelRow& row);

// Every row, built once.
const std::vector<KernelRow>& kernel_rows();
// The row of that name; aborts the test binary when there is none.
const KernelRow& row_named(const std::string& name);

// Adds a GoogleTest failure for every word and texel of `got` that is not
// what the row's oracle expects from its inputs (at most a few per buffer),
// and skips the case, with the reasons, where only a known divergence
// differed.
void expect_results(const KernelRow& row, Executor executor,
                    const Contents& got);

// Distance in units in the last place; equal infinities and NaNs count 0.
std::uint32_t ulp_distance(float a, float b);

}  // namespace gpu::kernel_table

#endif  // LINKCHECK_INTERNAL_GPU_KERNEL_TABLE_H_
