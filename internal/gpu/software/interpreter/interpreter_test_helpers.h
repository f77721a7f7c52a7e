// Shared by the interpreter's tests and its benchmark: WGSL text compiled
// through the real front end, the C library's maths as the math table, and
// host memory with guard bytes around every binding.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_TEST_HELPERS_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_TEST_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/software/interpreter/interpreter.h"
#include "shader/arena.h"

namespace gpu::software::interp_testing {

using OverrideList = std::vector<std::pair<std::string, double>>;

// A compiled entry point and the arena that holds it.
struct CompiledKernel {
  std::unique_ptr<shader::Arena> arena;
  const Program* program = nullptr;
  std::string error;  // "LINE:COL: message" from the front end, or the
                      // interpreter's reason; empty when program is set
};

// Whether the front end's uniformity analysis runs. Without it, a barrier
// in non-uniform control flow reaches the interpreter, which must still
// schedule it soundly: only tests of that skip the analysis.
enum class Uniformity : std::uint8_t { kChecked, kNotChecked };

CompiledKernel compile_wgsl(std::string_view wgsl,
                            const OverrideList& overrides = {},
                            std::string_view entry = "main",
                            Uniformity uniformity = Uniformity::kChecked);

// sinf, cosf, ... from <cmath>.
const MathFunctions& host_math();

// Bytes with kGuard guard bytes of a known pattern on both sides; the
// middle is what a binding sees.
class GuardedBytes {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::byte kPattern{0xa5};

  explicit GuardedBytes(std::size_t size);
  std::byte* data() { return bytes_.data() + kGuard; }
  std::size_t size() const { return size_; }
  // Whether every guard byte still holds the pattern.
  bool guards_intact() const;

 private:
  std::vector<std::byte> bytes_;
  std::size_t size_;
};

}  // namespace gpu::software::interp_testing

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_INTERPRETER_TEST_HELPERS_H_
