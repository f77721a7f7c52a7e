/*
 * Turns the text of a system call trace into records of calls, process exits and pids, and takes
 * the argument text of a call apart. The text is cut at newlines and each line goes through one
 * parser object, which peels off the pid and picks a reader by how the rest begins. A call split
 * in two waits under its pid until its other half arrives, and the two halves are then read as one
 * ordinary line. The log is moved out at the end, so finishing comes once, after the last line.
 * Argument splitting and string decoding are separate steps that callers apply to a recorded call.
 */
#include "strace_log.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

namespace loadtime {
namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  // A carriage return is dropped at the end too, so a trace with CRLF line ends reads the same.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The position of the parenthesis that closes a call whose arguments start at
// `text[0]`, skipping nested brackets and quoted strings; npos if none.
std::size_t closing_parenthesis(std::string_view text) {
  // Starts at 1 because the caller has already consumed the opening parenthesis.
  int depth = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped unseen, so an escaped quote does not end the
      // string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        // The kinds of bracket share one counter, but the one that brings it to 0 must be a
        // parenthesis; "3] = 0" gives npos.
        if (--depth == 0) return c == ')' ? i : std::string_view::npos;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

// The first half of a split call, kept until the same pid resumes it. The arguments are the
// trimmed text before the "<unfinished ...>" marker, without a closing parenthesis.
struct Unfinished {
  std::string name;
  std::string arguments;
};

class Parser {
 public:
  StraceLog finish() {
    // A call still unfinished when the trace ended was made all the same.
    for (auto& [pid, call] : unfinished_) {
      // These come after the completed calls, in ascending pid order because the map is sorted,
      // not in the order they were begun.
      log_.calls.push_back({pid, call.name, call.arguments, "?"});
    }
    unfinished_.clear();
    return std::move(log_);
  }

  void line(std::string_view raw) {
    std::string_view text = trim(raw);
    int pid = 0;
    if (!take_pid(&text, &pid)) {
      log_.unreadable.emplace_back(raw);
      return;
    }
    // A pid is noted before its line is understood, so it counts as seen even if the line ends up
    // unreadable. Pid 0 stands for a missing column and is left out.
    if (pid != 0 &&
        std::find(log_.pids.begin(), log_.pids.end(), pid) == log_.pids.end()) {
      log_.pids.push_back(pid);
    }
    // The marker forms are tested first, and what is left must be a call. A signal line is checked
    // at both ends and then dropped, as it adds nothing to the log. A blank line falls through to
    // call_line, which refuses it for having no name.
    const bool ok = text.starts_with("+++ ")    ? exit_line(pid, text)
                    : text.starts_with("--- ")  ? text.ends_with(" ---")
                    : text.starts_with("<... ") ? resumed_line(pid, text)
                                                : call_line(pid, text);
    if (!ok) log_.unreadable.emplace_back(raw);
  }

 private:
  // "1234  rest" (strace -f -o FILE) or "[pid  1234] rest" (to a terminal);
  // a trace of one process may have no pid column at all.
  static bool take_pid(std::string_view* text, int* pid) {
    std::string_view s = *text;
    bool bracketed = false;
    if (s.starts_with("[pid ")) {
      bracketed = true;
      s = trim(s.substr(5));
    } else if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) {
      // Succeeds without touching the outputs, so the caller's pid stays 0 and the whole line is
      // read as the event.
      return true;
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < s.size() &&
           std::isdigit(static_cast<unsigned char>(s[digits]))) {
      value = value * 10 + (s[digits] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    s.remove_prefix(digits);
    if (bracketed) {
      if (!s.starts_with("]")) return false;
      s.remove_prefix(1);
    }
    // The number must be followed by a space, so "12abc" is refused rather than read as pid 12.
    if (!s.starts_with(" ")) return false;
    *pid = value;
    *text = trim(s);
    return true;
  }

  // The patterns must match the whole text, so an exit line with anything extra is unreadable. A
  // superseded thread is accepted but adds no exit record.
  bool exit_line(int pid, std::string_view text) {
    static const std::regex exited(R"(^\+\+\+ exited with (\d+) \+\+\+$)");
    static const std::regex killed(
        R"(^\+\+\+ killed by SIG[A-Z0-9]+( \(core dumped\))? \+\+\+$)");
    static const std::regex superseded(
        R"(^\+\+\+ superseded by execve in pid \d+ \+\+\+$)");
    const std::string s(text);
    std::smatch m;
    if (std::regex_match(s, m, exited)) {
      log_.exits.push_back({pid, true, std::stoi(m[1].str())});
      return true;
    }
    if (std::regex_match(s, killed)) {
      log_.exits.push_back({pid, false, -1});
      return true;
    }
    return std::regex_match(s, superseded);
  }

  bool resumed_line(int pid, std::string_view text) {
    // "<... openat resumed>, O_RDONLY) = 3"; older strace: "<... resumed>".
    text.remove_prefix(5);
    const std::size_t close = text.find("resumed>");
    if (close == std::string_view::npos) return false;
    const std::string_view name = trim(text.substr(0, close));
    const auto it = unfinished_.find(pid);
    if (it == unfinished_.end()) return false;
    // The older form carries no name and is matched by pid alone; a name that is given must agree
    // with the waiting call.
    if (!name.empty() && name != it->second.name) return false;
    // The 8 is the length of "resumed>". With "openat" and its first arguments waiting, ",
    // O_RDONLY) = 3" completes a line that call_line can read like an unsplit one.
    const std::string joined = it->second.name + "(" + it->second.arguments +
                               std::string(text.substr(close + 8));
    // The entry goes before call_line runs, since that refuses to store a second unfinished call
    // for the same pid. Its text is already copied into `joined`.
    unfinished_.erase(it);
    return call_line(pid, joined);
  }

  bool call_line(int pid, std::string_view text) {
    std::size_t name_end = 0;
    while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
    if (name_end == 0 || name_end >= text.size() || text[name_end] != '(') {
      return false;
    }
    const std::string name(text.substr(0, name_end));
    const std::string_view rest = text.substr(name_end + 1);

    constexpr std::string_view kUnfinished = "<unfinished ...>";
    // Tested before the search for the closing parenthesis, which an unfinished call does not have
    // yet.
    if (rest.ends_with(kUnfinished)) {
      // One thread can be inside only one system call, so a second unfinished call means the
      // resumption of the first is absent from the trace.
      if (unfinished_.count(pid) != 0) return false;
      unfinished_[pid] = {
          name,
          std::string(trim(rest.substr(0, rest.size() - kUnfinished.size())))};
      return true;
    }
    const std::size_t close = closing_parenthesis(rest);
    if (close == std::string_view::npos) return false;
    // Trimming first absorbs the spaces strace uses to align results: ")      = 0" leaves "= 0",
    // and then "0".
    std::string_view after = trim(rest.substr(close + 1));
    if (!after.starts_with("= ") && after != "=") return false;
    after = trim(after.substr(1));
    if (after.empty()) return false;
    log_.calls.push_back(
        {pid, name, std::string(rest.substr(0, close)), std::string(after)});
    return true;
  }

  StraceLog log_;
  std::map<int, Unfinished> unfinished_;
};

}  // namespace

bool SyscallRecord::failed() const {
  // The space matters: a result of "-12" must not count as -1.
  return result == "-1" || result.starts_with("-1 ");
}

StraceLog parse_strace_log(std::string_view text) {
  Parser parser;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // When no newline is left, `end` is npos and substr takes the whole rest, so a last line
    // without a newline is still read. A final newline adds no empty line.
    parser.line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parser.finish();
}

std::vector<std::string> syscall_arguments(std::string_view arguments) {
  std::vector<std::string> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char c = arguments[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      // Commas inside brackets or quotes are not separators: "{a, b}, 88" splits once, at the
      // comma where depth is back to 0.
      out.emplace_back(trim(arguments.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string_view last = trim(arguments.substr(start));
  // Empty text gives no arguments, while a trailing comma, as in "1,", gives "1" and an empty one.
  if (!last.empty() || !out.empty()) out.emplace_back(last);
  return out;
}

std::optional<std::string> decode_string_argument(std::string_view argument) {
  if (argument.size() < 2 || argument.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  // Stops on the closing quote, or at the end of the text if there is none; the check after the
  // loop tells the two apart.
  for (; i < argument.size() && argument[i] != '"'; ++i) {
    char c = argument[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= argument.size()) return std::nullopt;
    c = argument[i];
    // Needs a hex digit, which the callers below check first; 'f' gives 15.
    auto hex = [](char h) {
      return std::isdigit(static_cast<unsigned char>(h))
                 ? h - '0'
                 : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10;
    };
    switch (c) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'x':
        if (i + 2 >= argument.size() ||
            !std::isxdigit(static_cast<unsigned char>(argument[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(argument[i + 2]))) {
          return std::nullopt;
        }
        // For \x41 this is 4 * 16 + 1 = 65, the letter A.
        out.push_back(static_cast<char>(hex(argument[i + 1]) * 16 +
                                        hex(argument[i + 2])));
        i += 2;
        break;
      default:
        if (c >= '0' && c <= '7') {
          int value = 0;
          std::size_t n = 0;
          // Takes at most three octal digits: \101 is 65, and a fourth digit would be an ordinary
          // character of the string.
          while (n < 3 && i < argument.size() && argument[i] >= '0' &&
                 argument[i] <= '7') {
            value = value * 8 + (argument[i] - '0');
            ++i;
            ++n;
          }
          // The inner loop has stepped past the last digit. Going back one lets the outer loop's
          // increment land on the next unread character, which may be the closing quote.
          --i;
          out.push_back(static_cast<char>(value));
        } else {
          out.push_back(c);  // \" and \\ stand for themselves
        }
        break;
    }
  }
  // Anything after the closing quote ("..." for a string cut short) means
  // the text is not the whole string.
  if (i != argument.size() - 1) return std::nullopt;
  return out;
}

}  // namespace loadtime
