// libFuzzer target: the whole shader translator on arbitrary text. Every
// stage a pipeline goes through runs on what the checker accepts: override
// resolution with none given, workgroup sizes, and GLSL for every entry
// point in both dialects. Beyond the sanitizers' findings, the input must
// not break what the API promises:
//   - a rejected text has a diagnostic with a message and a place inside
//     the text (line 1 .. lines, column 1 .. the line's length + 1, in
//     bytes), and so has each of its notes;
//   - format_type writes a NUL-terminated name that fits;
//   - find_entry_point finds each entry point by its name;
//   - a generated shader starts with its #version line, and a failure to
//     generate says why;
//   - built with TRANSLATE_FUZZER_GLSLANG (fuzz/run-translate does when
//     glslang's headers are installed), the reference GLSL front end
//     accepts every generated shader, as glslangValidator -S comp does (for
//     glsl-450 with Vulkan 1.1 rules): GLSL it rejects is a translation
//     the checker should have refused or the generator got wrong.
// A broken promise aborts, so libFuzzer keeps the input.
//
// Built and run by fuzz/run-translate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "shader/translate.h"

#if TRANSLATE_FUZZER_GLSLANG
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#endif

namespace {

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "translate_fuzzer: broken promise: %s\n", promise);
  std::abort();
}

void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

// The length of the WGSL line break at text[at] (LF, VT, FF, CR, CR LF,
// NEL, LS, PS), or 0 when there is none: lines are counted as the WGSL
// recommendation counts them, as the diagnostics do.
std::size_t line_break_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\r\n")) return 2;
  if (rest.starts_with('\n') || rest.starts_with('\v') ||
      rest.starts_with('\f') || rest.starts_with('\r')) {
    return 1;
  }
  if (rest.starts_with("\xc2\x85")) return 2;
  if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) {
    return 3;
  }
  return 0;
}

// A place a diagnostic or one of its notes names is inside text.
void check_position(std::string_view text, shader::SourcePos pos) {
  require(pos.line >= 1 && pos.column >= 1,
          "a parse or check error has a line and a column");
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size() && line < pos.line;) {
    const std::size_t n = line_break_at(text, i);
    if (n == 0) {
      ++i;
      continue;
    }
    i += n;
    ++line;
    line_start = i;
  }
  require(line == pos.line, "the diagnostic's line is in the text");
  std::size_t line_end = line_start;
  while (line_end < text.size() && line_break_at(text, line_end) == 0) {
    ++line_end;
  }
  require(pos.column <= line_end - line_start + 1,
          "the diagnostic's column is on its line");
}

// A diagnostic has a message and names a place inside text, and so does
// each of its notes.
void check_place(std::string_view text, const shader::Diagnostic& diagnostic) {
  require(!diagnostic.message().empty(), "a diagnostic has a message");
  check_position(text, diagnostic.pos());
  for (std::size_t i = 0; i < diagnostic.note_count(); ++i) {
    require(!diagnostic.note_message(i).empty(), "a note has a message");
    check_position(text, diagnostic.note_pos(i));
  }
}

#if TRANSLATE_FUZZER_GLSLANG
void check_glslang_accepts(std::string_view glsl, shader::GlslDialect dialect) {
  glslang::TShader shader(EShLangCompute);
  const char* text = glsl.data();
  const int length = static_cast<int>(glsl.size());
  shader.setStringsWithLengths(&text, &length, 1);
  EShMessages messages = EShMsgDefault;
  if (dialect == shader::GlslDialect::kGlsl450) {
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute,
                       glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
  }
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    std::fprintf(
        stderr, "%s\n--- %s ---\n%.*s\n", shader.getInfoLog(),
        dialect == shader::GlslDialect::kEs310 ? "glsl-es-310" : "glsl-450",
        static_cast<int>(glsl.size()), glsl.data());
    broken("glslang accepts the generated GLSL");
  }
}
#else
void check_glslang_accepts(std::string_view, shader::GlslDialect) {}
#endif

void check_types(const shader::Module& module) {
  char name[64];
  for (shader::TypeId id = 0; id < module.types.size(); ++id) {
    std::memset(name, 'x', sizeof name);
    const std::size_t length =
        shader::format_type(module, id, name, sizeof name);
    require(length < sizeof name, "format_type's length fits its buffer");
    require(name[length] == '\0', "format_type NUL-terminates");
  }
}

void check_generation(const shader::Module& module, shader::Arena& arena) {
  const shader::OverrideResult overrides =
      shader::resolve_overrides(module, {}, arena);
  require(overrides.ok() || !overrides.diagnostic.message().empty(),
          "an override failure has a message");
  if (overrides.ok()) {
    require(overrides.values.size() == module.overrides.size(),
            "one value per override");
  }
  for (std::uint32_t entry = 0; entry < module.entry_points.size(); ++entry) {
    const std::uint32_t found =
        shader::find_entry_point(module, module.entry_points[entry].name);
    require(found <= entry, "find_entry_point finds an entry point");
    require(module.entry_points[found].name == module.entry_points[entry].name,
            "find_entry_point finds the one of that name");
    if (overrides.ok()) {
      const shader::WorkgroupSizeResult size =
          shader::evaluate_workgroup_size(module, entry, overrides.values);
      if (size.ok()) {
        require(size.size[0] >= 1 && size.size[1] >= 1 && size.size[2] >= 1,
                "a workgroup size is at least 1");
      }
    }
    for (const shader::GlslDialect dialect :
         {shader::GlslDialect::kEs310, shader::GlslDialect::kGlsl450}) {
      const shader::GlslResult glsl =
          shader::generate_glsl(module, entry, dialect, {}, arena);
      if (glsl.ok()) {
        require(glsl.text.starts_with(dialect == shader::GlslDialect::kEs310
                                          ? "#version 310 es\n"
                                          : "#version 450\n"),
                "GLSL starts with its #version line");
        check_glslang_accepts(glsl.text, dialect);
      } else {
        require(!glsl.diagnostic.message().empty(),
                "a generation failure has a message");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if TRANSLATE_FUZZER_GLSLANG
  glslang::InitializeProcess();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  shader::Arena arena;
  const shader::CheckResult checked = shader::parse_and_check(text, arena);
  if (!checked.ok()) {
    check_place(text, checked.diagnostic);
    return 0;
  }
  check_types(*checked.module);
  check_generation(*checked.module, arena);
  return 0;
}
