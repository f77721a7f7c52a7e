/*
 * Turns GLSL compute shaders into SPIR-V with a shaderc library opened at run time. load_shaderc
 * tries its candidates in order, and the first that opens, has every entry point and makes a
 * compiler object fills the ShadercCompiler. compile_glsl then calls through that table and leaves
 * shaderc's result in a SpirvModule, whose words are a view into the result's memory. The module
 * also points at the compiler's function table, so it has to be destroyed before unload_shaderc
 * clears the table and closes the library.
 */
#include "gpu/vulkan/shaderc_compiler.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/backend_support.h"
#include "gpu/shared_library.h"

namespace gpu::vulkan {
namespace {

// Resolves `name` into *slot; the first name that is missing is kept.
template <typename Fn>
void resolve(const SharedLibrary& library, const char* name, Fn* slot,
             const char** missing) {
  *slot = library.symbol<Fn>(name);
  // Lookups continue after a miss, and only the first missing name is reported: libc.so.6 lacks
  // all twelve, yet the reason names just shaderc_compiler_initialize.
  if (*slot == nullptr && *missing == nullptr) *missing = name;
}

const char* resolve_all(const SharedLibrary& library, ShadercFunctions* fn) {
  const char* missing = nullptr;
  resolve(library, "shaderc_compiler_initialize", &fn->compiler_initialize,
          &missing);
  resolve(library, "shaderc_compiler_release", &fn->compiler_release, &missing);
  resolve(library, "shaderc_compile_options_initialize",
          &fn->options_initialize, &missing);
  resolve(library, "shaderc_compile_options_set_target_env",
          &fn->options_set_target_env, &missing);
  resolve(library, "shaderc_compile_options_set_optimization_level",
          &fn->options_set_optimization_level, &missing);
  resolve(library, "shaderc_compile_options_release", &fn->options_release,
          &missing);
  resolve(library, "shaderc_compile_into_spv", &fn->compile_into_spv, &missing);
  resolve(library, "shaderc_result_get_compilation_status", &fn->result_status,
          &missing);
  resolve(library, "shaderc_result_get_error_message",
          &fn->result_error_message, &missing);
  resolve(library, "shaderc_result_get_length", &fn->result_length, &missing);
  resolve(library, "shaderc_result_get_bytes", &fn->result_bytes, &missing);
  resolve(library, "shaderc_result_release", &fn->result_release, &missing);
  return missing;
}

// Appends the first line of shaderc's messages (they end in a count such
// as "1 error generated.", which says nothing the first line does not).
void append_first_line(Reason& reason, const char* messages) {
  if (messages == nullptr || *messages == '\0') {
    reason.append("shaderc gave no message");
    return;
  }
  char line[Reason::kCapacity] = {};
  std::size_t n = 0;
  // Stopping at n + 1 == sizeof line leaves the last byte at its initial zero, so even a line too
  // long for the buffer stays terminated.
  while (messages[n] != '\0' && messages[n] != '\n' && n + 1 < sizeof line) {
    line[n] = messages[n];
    ++n;
  }
  reason.append(line);
}

// One candidate; on failure `why` gets its reason.
bool load_one(const char* soname, ShadercCompiler* compiler, Reason* why) {
  Reason dl;
  SharedLibrary library = SharedLibrary::open(soname, &dl);
  if (!library.loaded()) {
    why->append(dl.c_str());
    return false;
  }
  // The table is filled in a local, so a candidate that fails part way leaves nothing in *compiler
  // for the next one to inherit.
  ShadercFunctions fn;
  if (const char* missing = resolve_all(library, &fn)) {
    why->append(soname).append(" has no ").append(missing);
    return false;
  }
  shaderc_compiler_t made = fn.compiler_initialize();
  if (made == nullptr) {
    why->append(soname).append(": shaderc_compiler_initialize failed");
    return false;
  }
  // Nothing from here on can fail. The library's handle moves to *compiler, which from now on has
  // to be passed to unload_shaderc.
  compiler->fn = fn;
  compiler->compiler = made;
  compiler->library = library.release();
  return true;
}

}  // namespace

Outcome load_shaderc(std::span<const char* const> candidates,
                     ShadercCompiler* compiler) {
  Outcome failed = unavailable<void>("no shaderc: ");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The reasons collect in one string, for example "no shaderc: <first reason>; libc.so.6 has no
    // shaderc_compiler_initialize". A later success drops them all by returning an empty Outcome.
    if (i != 0) failed.reason.append("; ");
    if (load_one(candidates[i], compiler, &failed.reason)) return {};
  }
  return failed;
}

// The compiler object goes first because its release function is code inside the library. A
// compiler that never loaded skips that call, so this may follow a failed load_shaderc.
void unload_shaderc(ShadercCompiler* compiler) {
  if (compiler->compiler != nullptr) {
    compiler->fn.compiler_release(compiler->compiler);
  }
  compiler->library.close();
  *compiler = ShadercCompiler{};
}

// A module that was never compiled into has a null result_ and leaves fn_, null as well,
// untouched.
SpirvModule::~SpirvModule() {
  if (result_ != nullptr) fn_->result_release(result_);
}

Outcome compile_glsl(const ShadercCompiler& compiler, std::string_view glsl,
                     std::uint32_t vulkan_version, SpirvModule* module) {
  const ShadercFunctions& fn = compiler.fn;
  shaderc_compile_options_t options = fn.options_initialize();
  if (options == nullptr) {
    return failure<void>(Status::kOutOfResources,
                         "shaderc could not allocate its options");
  }
  // Every version from 1.1 up gets the 1.1 target and anything lower gets 1.0. The target also
  // decides the SPIR-V version: 1.3 for Vulkan 1.1, 1.0 for Vulkan 1.0.
  fn.options_set_target_env(options, shaderc_target_env_vulkan,
                            vulkan_version >= VK_API_VERSION_1_1
                                ? shaderc_env_version_vulkan_1_1
                                : shaderc_env_version_vulkan_1_0);
  // The driver optimises the SPIR-V again as it builds the pipeline
  // (lavapipe through NIR and LLVM); spirv-opt's passes would double the
  // creation time for little.
  fn.options_set_optimization_level(options, shaderc_optimization_level_zero);
  shaderc_compilation_result_t result = fn.compile_into_spv(
      compiler.compiler, glsl.data(), glsl.size(), shaderc_glsl_compute_shader,
      "linkcheck.comp", "main", options);
  // The options serve this one call only; releasing them before the result is checked covers the
  // failing paths too.
  fn.options_release(options);
  if (result == nullptr) {
    return failure<void>(Status::kOutOfResources,
                         "shaderc could not allocate its result");
  }
  // The module takes the result before its status is known, so each return below leaves the
  // release to the module's destructor. words_ is set only at the very end and stays empty when a
  // fresh module's compilation fails.
  module->fn_ = &fn;
  module->result_ = result;
  if (fn.result_status(result) != shaderc_compilation_status_success) {
    Outcome failed = failure<void>(Status::kInvalidShader,
                                   "shaderc rejects the generated GLSL: ");
    append_first_line(failed.reason, fn.result_error_message(result));
    return failed;
  }
  // The length is in bytes: 20 bytes make 5 words, while 22 are refused below.
  const std::size_t length = fn.result_length(result);
  const char* bytes = fn.result_bytes(result);
  // shaderc keeps SPIR-V as 32-bit words; a result that is not whole words
  // is not SPIR-V.
  if (bytes == nullptr || length == 0 || length % 4 != 0 ||
      reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::uint32_t) != 0) {
    return failure<void>(Status::kInvalidShader,
                         "shaderc returned no whole SPIR-V words");
  }
  module->words_ = std::span<const std::uint32_t>(
      reinterpret_cast<const std::uint32_t*>(bytes), length / 4);
  return {};
}

}  // namespace gpu::vulkan
