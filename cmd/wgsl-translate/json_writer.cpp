/*
 * Builds indented JSON text by appending to out_. Each value and key first passes through
 * before_value(), which writes the comma, line break and indent that its place calls for, using
 * the stack of open levels and the flag key() leaves behind. Strings and keys then go through
 * append_json_string(), which escapes them and replaces bytes that are not UTF-8. Callers must
 * pair each begin with its end and follow a key with one value, as nothing here checks the order.
 */
#include "json_writer.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace wgsl_translate {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when the bytes
// there are not one (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms, so they end in the last branch, as a stray
  // continuation byte does.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong below U+0800
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong below U+10000
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    // Only the second byte has a narrowed range: ed a0 80 fails because a0 is above 9f.
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xbf;
    if (c < lo || c > hi) return 0;
  }
  return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else if (const std::size_t n = utf8_sequence_length(text, i); n) {
          // i already stands past the sequence, so continue skips the increment below.
          out.append(text.substr(i, n));
          i += n;
          continue;
        } else {
          // Only this byte is consumed and the next is tried afresh: e2 82 41 gives two U+FFFD,
          // then "A".
          out += "\xef\xbf\xbd";  // U+FFFD for one byte that is not UTF-8
        }
    }
    ++i;
  }
  out += '"';
}

void JsonWriter::before_value() {
  // A value after its key stays on the key's line, and the key has already written any comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  levels_.push_back({});
}

void JsonWriter::close(char bracket) {
  // Needs an open level. Popping it before indenting lines the bracket up with its opener's line;
  // an empty level closes on the same line, as "[]".
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
  if (levels_.empty()) out_ += '\n';
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::number(std::int64_t value) {
  before_value();
  char digits[24];
  std::snprintf(digits, sizeof digits, "%" PRId64, value);
  out_ += digits;
}

template <typename Float>
void JsonWriter::floating(Float value) {
  // JSON has no infinity or NaN. null() calls before_value() itself, so calling it here first
  // would add a second separator.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  char digits[32];
  // The shortest digits depend on the type: 0.1f gives 0.1, but widened to double it would give
  // 0.10000000149011612.
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JsonWriter::number(double value) { floating(value); }
void JsonWriter::number_f32(float value) { floating(value); }

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace wgsl_translate
