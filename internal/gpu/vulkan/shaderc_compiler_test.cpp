/*
 * Tests shaderc loading and GLSL compilation against real libraries, without a Vulkan device.
 * ShadercCompilerTest loads a compiler for each test and checks the SPIR-V header words or the
 * text of a rejection. ShadercLoading runs load_shaderc over lists of candidates and checks which
 * outcome and reasons come back. Both pin the libraries that were loaded before they unload the
 * compiler.
 */
#include "gpu/vulkan/shaderc_compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

#include "gpu/pinned_libraries_test_support.h"
#include "gpu/vulkan/backend_vulkan.h"

namespace gpu::vulkan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The backend's own order: Debian's soname, then the build's module (found
// through this binary's RUNPATH).
const char* const kDefaults[] = {kDefaultShadercLibrary,
                                 kBundledShadercLibrary};

class ShadercCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Outcome loaded = load_shaderc(kDefaults, &compiler_);
    // A fatal failure here skips the test body, but TearDown still runs, so unload_shaderc has to
    // cope with an empty compiler.
    ASSERT_TRUE(loaded.ok()) << loaded.reason.c_str();
  }
  void TearDown() override {
    // glslang keeps process-wide blocks; keep its module mapped so that
    // LeakSanitizer can still trace them (pinned_libraries_test_support.h).
    loaded_.pin_loaded_since();
    unload_shaderc(&compiler_);
  }

  // Made with the fixture, and so before SetUp loads shaderc: pin_loaded_since() needs a starting
  // point earlier than the load.
  backend_test::LoadedLibraries loaded_;
  ShadercCompiler compiler_;
};

TEST_F(ShadercCompilerTest, CompilesAComputeShaderIntoSpirv) {
  SpirvModule module;
  const Outcome compiled = compile_glsl(compiler_, R"(#version 450
layout(local_size_x = 4) in;
layout(std430, set = 0, binding = 0) buffer B { uint v[]; } b;
void main() { b.v[gl_GlobalInvocationID.x] += 1u; }
)",
                                        VK_API_VERSION_1_1, &module);
  ASSERT_TRUE(compiled.ok()) << compiled.reason.c_str();
  // A SPIR-V header is five words long. The check is fatal because the lines below index into the
  // span, which would be out of bounds if it were empty.
  ASSERT_GE(module.words().size(), 5u);
  EXPECT_EQ(module.words()[0], 0x07230203u);  // SPIR-V's magic number
  // Version word: SPIR-V 1.3 is what a Vulkan 1.1 target is given.
  EXPECT_EQ(module.words()[1], 0x00010300u);
}

TEST_F(ShadercCompilerTest, AVulkan10TargetGetsSpirv10) {
  SpirvModule module;
  ASSERT_TRUE(compile_glsl(compiler_,
                           "#version 450\nlayout(local_size_x = 1) in;\n"
                           "void main() {}\n",
                           VK_API_VERSION_1_0, &module)
                  .ok());
  ASSERT_GE(module.words().size(), 2u);
  // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so
  // 0x00010000 is 1.0 and the 0x00010300 of the test above is 1.3.
  EXPECT_EQ(module.words()[1], 0x00010000u);
}

// The reason is shaderc's first message, with its position, and nothing of
// the summary lines after it.
TEST_F(ShadercCompilerTest, RejectedGlslIsAnInvalidShaderWithTheFirstMessage) {
  SpirvModule module;
  const Outcome compiled = compile_glsl(compiler_, R"(#version 450
layout(local_size_x = 1) in;
void main() { undeclared_a = 1; undeclared_b = 2; }
)",
                                        VK_API_VERSION_1_1, &module);
  EXPECT_EQ(compiled.status, Status::kInvalidShader);
  // The file name is the one compile_glsl passes to shaderc. The line is 3 because the raw string
  // starts directly with #version, which makes main() the third line.
  EXPECT_THAT(compiled.reason.c_str(),
              HasSubstr("linkcheck.comp:3: error: 'undeclared_a' : "
                        "undeclared identifier"));
  // Both undeclared names stand on the same source line, so the second one's absence shows that
  // the messages were cut after the first, not that shaderc saw one error.
  EXPECT_THAT(compiled.reason.c_str(), Not(HasSubstr("undeclared_b")));
  EXPECT_THAT(compiled.reason.c_str(), Not(HasSubstr("\n")));
  EXPECT_TRUE(module.words().empty());
}

struct LoadCase {
  const char* what;
  std::vector<const char*> candidates;
  bool loads;
  // Substrings the reason must contain; empty for a case that loads, since success carries no
  // reason.
  std::vector<std::string> reasons;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within the suite, which binds each case's `what`.
std::string load_case_name(const ::testing::TestParamInfo<LoadCase>& info) {
  return info.param.what;
}

class ShadercLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ShadercLoading, TakesTheFirstCandidateThatServes) {
  const LoadCase& c = GetParam();
  const backend_test::LoadedLibraries before;
  ShadercCompiler compiler;
  const Outcome loaded = load_shaderc(c.candidates, &compiler);
  // Pinning has to come before unload_shaderc, while the libraries are still loaded.
  before.pin_loaded_since();
  EXPECT_EQ(loaded.ok(), c.loads) << loaded.reason.c_str();
  EXPECT_EQ(compiler.loaded(), c.loads);
  if (!c.loads) {
    EXPECT_EQ(loaded.status, Status::kUnavailable);
  }
  for (const std::string& part : c.reasons) {
    EXPECT_THAT(loaded.reason.c_str(), HasSubstr(part));
  }
  // Runs for the failing cases too, which checks that unloading an empty compiler is harmless.
  unload_shaderc(&compiler);
  EXPECT_FALSE(compiler.loaded());
}

// libc.so.6 stands for a library that opens but has none of the entry points, a different failure
// from a name that cannot be opened. The third case includes the "; " to check that the second
// reason is joined to the first, and the last one succeeds only if the loop goes on after a
// failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShadercLoading,
    ::testing::Values(
        LoadCase{"absent",
                 {"libshaderc-linkcheck-absent.so.1"},
                 false,
                 {"no shaderc: ", "libshaderc-linkcheck-absent.so.1"}},
        LoadCase{"without_the_entry_points",
                 {"libc.so.6"},
                 false,
                 {"libc.so.6 has no shaderc_compiler_initialize"}},
        LoadCase{"each_reason_named",
                 {"libshaderc-linkcheck-absent.so.1", "libc.so.6"},
                 false,
                 {"libshaderc-linkcheck-absent.so.1",
                  "; libc.so.6 has no shaderc_compiler_initialize"}},
        LoadCase{"falls_back_to_the_next",
                 {"libshaderc-linkcheck-absent.so.1", kBundledShadercLibrary},
                 true,
                 {}}),
    load_case_name);

}  // namespace
}  // namespace gpu::vulkan
