/*
 * Turns loader trace text into an LdDebugLog, line by line, with one regular expression per kind
 * of line. read_ld_debug_output runs that parser on each matching file and joins the results;
 * files come in directory order, which is unspecified, so only the order within one file carries
 * meaning.
 */
#include "ld_debug_log.h"

#include <regex>

#include "process.h"

namespace loadtime {

LdDebugLog parse_ld_debug_log(std::string_view text) {
  // "  1234:\tbinding file A [0] to B [0]: normal symbol `name' [VERSION]"
  static const std::regex binding(
      R"(^\s*\d+:\s*binding file (.+) \[\d+\] to (.+) \[\d+\]: (normal|protected) symbol `([^']+)'(?: \[([^\]]+)\])?\s*$)");
  static const std::regex init(R"(^\s*\d+:\s*calling init: (.+?)\s*$)");
  static const std::regex control(R"(^\s*\d+:\s*transferring control: .+$)");

  LdDebugLog log;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    std::smatch m;
    if (std::regex_match(line, m, binding)) {
      // Group 3, normal or protected, is not kept. Group 5 is empty when the line names no
      // version.
      log.bindings.push_back({m[1].str(), m[2].str(), m[4].str(), m[5].str()});
    } else if (line.find("binding file ") != std::string::npos) {
      log.unreadable.push_back(line);
    } else if (std::regex_match(line, m, init)) {
      log.initialised.push_back(m[1].str());
    } else if (std::regex_match(line, control)) {
      log.transferred_control = true;
    }
    // A last line without a newline has been parsed by now.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return log;
}

LdDebugLog read_ld_debug_output(const std::filesystem::path& prefix) {
  LdDebugLog merged;
  // The dot keeps other prefixes out: "trace." matches trace.5725 but not trace2.5725.
  const std::string stem = prefix.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(prefix.parent_path(), ec)) {
    if (!entry.path().filename().string().starts_with(stem)) continue;
    LdDebugLog one = parse_ld_debug_log(read_text_file(entry.path()));
    merged.bindings.insert(merged.bindings.end(), one.bindings.begin(),
                           one.bindings.end());
    merged.initialised.insert(merged.initialised.end(), one.initialised.begin(),
                              one.initialised.end());
    merged.unreadable.insert(merged.unreadable.end(), one.unreadable.begin(),
                             one.unreadable.end());
    merged.transferred_control =
        merged.transferred_control || one.transferred_control;
  }
  return merged;
}

}  // namespace loadtime
