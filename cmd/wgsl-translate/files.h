// Reading the shader and writing the result: whole files, and errors as
// messages that name the file and say what the system said.
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wgsl_translate {

struct ReadResult {
  std::string text;
  std::string error;  // "cannot read 'x.wgsl': No such file or directory"
};

// The contents of path, or of standard input for "-". At most limit bytes
// are read: whatever is longer is cut to limit + 1 bytes, which is enough
// for the translator to refuse it without holding all of it.
ReadResult read_input(const std::string& path, std::size_t limit);

// Writes text to standard output; false with error set when it cannot
// (a closed pipe, a full disk).
bool write_stdout(std::string_view text, std::string* error);

// Replaces path by a file holding text, so that a reader sees either the
// old file or the whole new one: the text goes to a temporary file in the
// same directory, is synced, and is renamed over path. On failure the
// temporary file is removed, path is as it was, and error says why.
bool replace_file(const std::string& path, std::string_view text,
                  std::string* error);

}  // namespace wgsl_translate

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_FILES_H_
