// GLSL 4.50 to SPIR-V through Debian's shaderc (libshaderc.so.1), reached
// with dlopen when a device builds its first pipeline and never linked: a
// machine without shaderc still starts linkcheck and still opens Vulkan
// adapters; only pipeline creation then reports kUnavailable.
//
// Only the C API of <shaderc/shaderc.h> is used, through function pointers
// resolved with dlsym into a ShadercCompiler (plain data: it lives in the
// device's runtime state, never in constant data).
#ifndef LINKCHECK_INTERNAL_GPU_VULKAN_SHADERC_COMPILER_H_
#define LINKCHECK_INTERNAL_GPU_VULKAN_SHADERC_COMPILER_H_

#include <shaderc/shaderc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/gpu.h"
#include "gpu/library_handle.h"

namespace gpu::vulkan {

struct ShadercFunctions {
  decltype(&shaderc_compiler_initialize) compiler_initialize = nullptr;
  decltype(&shaderc_compiler_release) compiler_release = nullptr;
  decltype(&shaderc_compile_options_initialize) options_initialize = nullptr;
  decltype(&shaderc_compile_options_set_target_env) options_set_target_env =
      nullptr;
  decltype(&shaderc_compile_options_set_optimization_level)
      options_set_optimization_level = nullptr;
  decltype(&shaderc_compile_options_release) options_release = nullptr;
  decltype(&shaderc_compile_into_spv) compile_into_spv = nullptr;
  decltype(&shaderc_result_get_compilation_status) result_status = nullptr;
  decltype(&shaderc_result_get_error_message) result_error_message = nullptr;
  decltype(&shaderc_result_get_length) result_length = nullptr;
  decltype(&shaderc_result_get_bytes) result_bytes = nullptr;
  decltype(&shaderc_result_release) result_release = nullptr;
};

// A loaded shaderc and one compiler object, which shaderc lets several
// threads compile with at once.
struct ShadercCompiler {
  LibraryHandle library;
  ShadercFunctions fn;
  shaderc_compiler_t compiler = nullptr;

  bool loaded() const { return compiler != nullptr; }
};

// Loads the first of `candidates` (sonames or paths) that loads and offers
// every entry point, and makes a compiler. When none does, the result is
// kUnavailable with each candidate's reason, and *compiler is left empty.
Outcome load_shaderc(std::span<const char* const> candidates,
                     ShadercCompiler* compiler);

// Releases the compiler and closes the library; the object is empty after.
void unload_shaderc(ShadercCompiler* compiler);

// A compiled module: shaderc's result, released with this object.
class SpirvModule {
 public:
  SpirvModule() = default;
  SpirvModule(const SpirvModule&) = delete;
  SpirvModule& operator=(const SpirvModule&) = delete;
  ~SpirvModule();

  std::span<const std::uint32_t> words() const { return words_; }

 private:
  friend Outcome compile_glsl(const ShadercCompiler& compiler,
                              std::string_view glsl,
                              std::uint32_t vulkan_version,
                              SpirvModule* module);
  const ShadercFunctions* fn_ = nullptr;
  shaderc_compilation_result_t result_ = nullptr;
  std::span<const std::uint32_t> words_;
};

// Compiles a GLSL compute shader whose entry point is main() for Vulkan
// `vulkan_version` (VK_API_VERSION_1_0 or 1_1). GLSL that shaderc rejects is
// kInvalidShader with the first line of shaderc's messages in the reason;
// a result shaderc could not allocate is kOutOfResources.
Outcome compile_glsl(const ShadercCompiler& compiler, std::string_view glsl,
                     std::uint32_t vulkan_version, SpirvModule* module);

}  // namespace gpu::vulkan

#endif  // LINKCHECK_INTERNAL_GPU_VULKAN_SHADERC_COMPILER_H_
