/*
 * Pairs mkdtemp with a recursive delete; an empty path_ means there is nothing to remove.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace test_support {

std::filesystem::path temporary_base() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

ScratchDir::ScratchDir(const char* prefix) {
  std::string pattern =
      (temporary_base() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp writes the final name over the X's in pattern.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // A failed removal lands here instead of throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
