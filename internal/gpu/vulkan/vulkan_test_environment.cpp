// Test support linked into every test binary that builds Vulkan pipelines
// (its registration is all it takes). For the whole run it
//   - hands every SPIR-V module the backend builds a pipeline from to
//     spirv-val (--target-env vulkan1.1, lavapipe's version), and fails the
//     test that built it when spirv-val rejects it;
//   - when the build found Khronos' validation layer, enables it for every
//     Vulkan instance, with synchronisation and thread-safety validation,
//     logging to a file of its own; the test during which a message appears
//     fails with it (a missing barrier, a wrong descriptor type, a layout or
//     usage mistake, an object left alive at vkDestroyDevice): at the end
//     of the run, which CTest makes one test per process, or where a
//     fixture calls report_vulkan_layer_messages().
//
// It also keeps loaded what a pipeline needed (lavapipe, shaderc and their
// libraries) from the first pipeline on, as pinned_libraries_test_support.h
// explains for the drivers: glslang, too, keeps process-wide blocks that
// LeakSanitizer could no longer trace once its module is unmapped. Tests
// that build no pipeline pin for themselves.
//
// The layer is not used in sanitizer builds: it is not instrumented, and
// its caches would drown LeakSanitizer's report of ours.
#include "gpu/vulkan/vulkan_test_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "gpu/pinned_libraries_test_support.h"
#include "gpu/vulkan/backend_vulkan.h"
#include "support/scratch_dir.h"

#ifndef LINKCHECK_SPIRV_VAL
#error "LINKCHECK_SPIRV_VAL must name spirv-val"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LINKCHECK_WITH_SANITIZER 1
#endif

namespace gpu::vulkan {
namespace {

std::string run_and_capture(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return "popen failed";
  }
  char chunk[512];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, n);
  }
  *status = ::pclose(pipe);
  return output;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class VulkanTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The layer's settings and log and the modules spirv-val reads live in
    // a directory of this run's own, gone with the run.
    scratch_ =
        std::make_unique<test_support::ScratchDir>("linkcheck-vulkan-test");
    ASSERT_FALSE(scratch_->path().empty());
    loaded_ = std::make_unique<backend_test::LoadedLibraries>();
    directory_ = scratch_->path().string();
#if defined(LINKCHECK_VULKAN_VALIDATION_LAYER) && \
    !defined(LINKCHECK_WITH_SANITIZER)
    enable_validation_layer();
#endif
    observer_.observe = &VulkanTestEnvironment::validate;
    observer_.context = this;
    set_spirv_observer(&observer_);
  }

  void TearDown() override {
    set_spirv_observer(nullptr);
    report_layer_messages();
    scratch_.reset();
  }

  // Appends what the layer logged since the last call to the running
  // test's failures.
  void report_layer_messages() {
    if (log_.empty()) return;
    const std::string text = read_file(log_);
    if (text.size() > reported_) {
      ADD_FAILURE() << "the Vulkan validation layer reports:\n"
                    << text.substr(reported_);
      reported_ = text.size();
    }
  }

 private:
  void enable_validation_layer() {
    log_ = directory_ + "/validation.log";
    std::ofstream settings(directory_ + "/vk_layer_settings.txt");
    settings
        << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
        << "khronos_validation.report_flags = error,warn\n"
        << "khronos_validation.log_filename = " << log_ << "\n"
        << "khronos_validation.enables = "
           "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
        // The default leaves thread-safety checks out; they are what
        // sees two threads on one queue.
        << "khronos_validation.disables = \n"
        << "khronos_validation.enable_message_limit = false\n";
    settings.close();
    ASSERT_EQ(::setenv("VK_LAYER_SETTINGS_PATH", directory_.c_str(), 1), 0);
    ASSERT_EQ(::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1),
              0);
  }

  static void validate(void* context, const std::uint32_t* words,
                       std::size_t count) {
    auto* self = static_cast<VulkanTestEnvironment*>(context);
    self->loaded_->pin_loaded_since();
    const std::string path = self->directory_ + "/module" +
                             std::to_string(self->modules_++) + ".spv";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(words),
                static_cast<std::streamsize>(count * sizeof *words));
    }
    int status = 0;
    const std::string output =
        run_and_capture(std::string(LINKCHECK_SPIRV_VAL) +
                            " --target-env vulkan1.1 '" + path + "' 2>&1",
                        &status);
    // spirv-val's message names the instruction it rejects, which is what
    // the failure needs; the module goes with the directory either way.
    std::remove(path.c_str());
    if (status != 0) {
      ADD_FAILURE() << "spirv-val rejects the pipeline's SPIR-V (module "
                    << self->modules_ - 1 << ", " << count << " words):\n"
                    << output;
    }
  }

  SpirvObserver observer_;
  std::unique_ptr<test_support::ScratchDir> scratch_;
  std::unique_ptr<backend_test::LoadedLibraries> loaded_;
  std::string directory_;
  std::string log_;
  std::size_t reported_ = 0;
  std::size_t modules_ = 0;
};

}  // namespace

namespace {
VulkanTestEnvironment* const environment = static_cast<VulkanTestEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new VulkanTestEnvironment));
}  // namespace

void report_vulkan_layer_messages() { environment->report_layer_messages(); }

}  // namespace gpu::vulkan
