// Reading a shader source for a command: a file, or standard input for "-",
// never more than the translator accepts. Shared by wgsl-translate and
// gpu-run, so that both refuse the same inputs with the same words.
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_SOURCE_READER_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_SOURCE_READER_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "shader/limits.h"

namespace source_reader {

struct Source {
  // At most limit + 1 bytes: one byte more than the limit is enough for
  // the translator to refuse the text (with its own message) without any
  // command holding, or waiting for, the rest.
  std::string text;
  // Empty on success. Otherwise what failed, "open" or "read", and the
  // system's reason ("No such file or directory", "Is a directory").
  std::string_view failed_step;
  std::string reason;
  // The file that was read (also for standard input), so that a command
  // can refuse to write its output over its own input.
  dev_t device = 0;
  ino_t inode = 0;

  bool ok() const { return reason.empty(); }
};

// Reads path, or standard input for "-". Regular files, FIFOs and
// character devices (streams such as a terminal or /dev/zero) are read, to
// at most limit + 1 bytes whatever their length; a directory, a block
// device or a socket is refused before it is opened. A FIFO is opened as
// cat opens one: the open waits for a writer. Throws only std::bad_alloc.
Source read_source(const std::string& path,
                   std::size_t limit = shader::kMaxSourceBytes);

}  // namespace source_reader

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_SOURCE_READER_H_
