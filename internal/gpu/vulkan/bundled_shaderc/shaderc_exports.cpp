// The C API of Debian's static shaderc (libshaderc_combined.a), exported
// from a shared module of our own.
//
// Debian 12's libshaderc.so.1 cannot be loaded: it leaves glslang and
// SPIRV-Tools symbols undefined and names no library that defines them
// (glslang and SPIRV-Tools are static-only there), so dlopen fails with
// "undefined symbol". Supplying them from the static glslang does not help
// either: that libshaderc.so.1 carries its own copy of glslang's SPIR-V
// back end, built against other glslang headers, and crashes in it.
// libshaderc_combined.a from the same source package works with the static
// glslang and SPIRV-Tools, but its API functions are hidden. The build
// renames them (objcopy --redefine-syms, to linkcheck_hidden_<name>) and
// these functions give them back their public names, unchanged.
//
// Only the functions the Vulkan backend resolves are exported
// (shaderc_compiler.h lists them); the version script hides the rest.
#include <shaderc/shaderc.h>

#include <cstddef>

#define LINKCHECK_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
shaderc_compiler_t linkcheck_hidden_shaderc_compiler_initialize(void);
void linkcheck_hidden_shaderc_compiler_release(shaderc_compiler_t);
shaderc_compile_options_t linkcheck_hidden_shaderc_compile_options_initialize(
    void);
void linkcheck_hidden_shaderc_compile_options_set_target_env(
    shaderc_compile_options_t, shaderc_target_env, uint32_t);
void linkcheck_hidden_shaderc_compile_options_set_optimization_level(
    shaderc_compile_options_t, shaderc_optimization_level);
void linkcheck_hidden_shaderc_compile_options_release(
    shaderc_compile_options_t);
shaderc_compilation_result_t linkcheck_hidden_shaderc_compile_into_spv(
    const shaderc_compiler_t, const char*, size_t, shaderc_shader_kind,
    const char*, const char*, const shaderc_compile_options_t);
shaderc_compilation_status
linkcheck_hidden_shaderc_result_get_compilation_status(
    const shaderc_compilation_result_t);
const char* linkcheck_hidden_shaderc_result_get_error_message(
    const shaderc_compilation_result_t);
size_t linkcheck_hidden_shaderc_result_get_length(
    const shaderc_compilation_result_t);
const char* linkcheck_hidden_shaderc_result_get_bytes(
    const shaderc_compilation_result_t);
void linkcheck_hidden_shaderc_result_release(shaderc_compilation_result_t);
}

LINKCHECK_EXPORT shaderc_compiler_t shaderc_compiler_initialize(void) {
  return linkcheck_hidden_shaderc_compiler_initialize();
}

LINKCHECK_EXPORT void shaderc_compiler_release(shaderc_compiler_t compiler) {
  linkcheck_hidden_shaderc_compiler_release(compiler);
}

LINKCHECK_EXPORT shaderc_compile_options_t
shaderc_compile_options_initialize(void) {
  return linkcheck_hidden_shaderc_compile_options_initialize();
}

LINKCHECK_EXPORT void shaderc_compile_options_set_target_env(
    shaderc_compile_options_t options, shaderc_target_env target,
    uint32_t version) {
  linkcheck_hidden_shaderc_compile_options_set_target_env(options, target,
                                                          version);
}

LINKCHECK_EXPORT void shaderc_compile_options_set_optimization_level(
    shaderc_compile_options_t options, shaderc_optimization_level level) {
  linkcheck_hidden_shaderc_compile_options_set_optimization_level(options,
                                                                  level);
}

LINKCHECK_EXPORT void shaderc_compile_options_release(
    shaderc_compile_options_t options) {
  linkcheck_hidden_shaderc_compile_options_release(options);
}

LINKCHECK_EXPORT shaderc_compilation_result_t shaderc_compile_into_spv(
    const shaderc_compiler_t compiler, const char* source_text,
    size_t source_text_size, shaderc_shader_kind shader_kind,
    const char* input_file_name, const char* entry_point_name,
    const shaderc_compile_options_t additional_options) {
  return linkcheck_hidden_shaderc_compile_into_spv(
      compiler, source_text, source_text_size, shader_kind, input_file_name,
      entry_point_name, additional_options);
}

LINKCHECK_EXPORT shaderc_compilation_status
shaderc_result_get_compilation_status(
    const shaderc_compilation_result_t result) {
  return linkcheck_hidden_shaderc_result_get_compilation_status(result);
}

LINKCHECK_EXPORT const char* shaderc_result_get_error_message(
    const shaderc_compilation_result_t result) {
  return linkcheck_hidden_shaderc_result_get_error_message(result);
}

LINKCHECK_EXPORT size_t
shaderc_result_get_length(const shaderc_compilation_result_t result) {
  return linkcheck_hidden_shaderc_result_get_length(result);
}

LINKCHECK_EXPORT const char* shaderc_result_get_bytes(
    const shaderc_compilation_result_t result) {
  return linkcheck_hidden_shaderc_result_get_bytes(result);
}

LINKCHECK_EXPORT void shaderc_result_release(
    shaderc_compilation_result_t result) {
  linkcheck_hidden_shaderc_result_release(result);
}
