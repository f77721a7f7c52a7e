// Writing the result: whole files, and errors as messages that name the
// file and say what the system said. (The shader is read by
// source_reader.h.)
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace wgsl_translate {

// Writes text to standard output; false with error set when it cannot
// (a closed pipe, a full disk).
bool write_stdout(std::string_view text, std::string* error);

// A file as the system tells one from another.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

// Replaces path by a file holding text, so that a reader sees either the
// old file or the whole new one: the text goes to a temporary file in the
// same directory, is synced, and is renamed over path. A path that exists
// and, after a final symbolic link is followed, is not a regular file (a
// device, a FIFO, a directory) or is the file `input` is refused before
// anything is created: renaming over it would replace a device node by a
// regular file, or lose the input. On failure the temporary file is
// removed, path is as it was, and error says why.
bool replace_file(const std::string& path, std::string_view text,
                  const FileId& input, std::string* error);

}  // namespace wgsl_translate

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_
