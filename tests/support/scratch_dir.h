#ifndef LINKCHECK_TESTS_SUPPORT_SCRATCH_DIR_H_
#define LINKCHECK_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <filesystem>

namespace test_support {

// A directory of the test's own: made with mkdtemp under $TMPDIR (or /tmp when
// it is unset or empty), so that two runs at once never share a name, and
// removed with everything in it when the object goes, also when the test
// fails. path() is empty when it could not be made; tests assert on that.
class ScratchDir {
 public:
  // `prefix` names the directory for whoever finds one left by a crash.
  explicit ScratchDir(const char* prefix = "linkcheck-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// $TMPDIR when set and not empty, else /tmp: the base every test directory is
// made under, so CI can point it at a fresh directory and check that nothing
// is left there.
std::filesystem::path temporary_base();

}  // namespace test_support

#endif  // LINKCHECK_TESTS_SUPPORT_SCRATCH_DIR_H_
