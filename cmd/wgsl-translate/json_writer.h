// A small writer of indented JSON text, enough for --reflect.
//
// Strings are escaped as RFC 8259 requires, and bytes that are not valid
// UTF-8 (a file name may hold any bytes) become U+FFFD, so the output is
// always valid JSON whatever it is given.
#ifndef LINKCHECK_CMD_WGSL_TRANSLATE_JSON_WRITER_H_
#define LINKCHECK_CMD_WGSL_TRANSLATE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wgsl_translate {

// Appends text to out as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the innermost object.
  void key(std::string_view name);
  void string(std::string_view text);
  void number(std::int64_t value);
  // The shortest digits that read back as value. Non-finite values have no
  // JSON spelling; they are written as null.
  void number(double value);
  // The same for an f32 value: 0.1f is "0.1", not the digits of the double
  // nearest to it.
  void number_f32(float value);
  void boolean(bool value);
  void null();

  // The document, with a final newline once the outermost value is closed.
  const std::string& text() const { return out_; }

 private:
  // Separates a value from the one before it in its container and indents
  // it; after key() the value follows on the same line.
  void before_value();
  template <typename Float>
  void floating(Float value);
  void open(char bracket);
  void close(char bracket);

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace wgsl_translate

#endif  // LINKCHECK_CMD_WGSL_TRANSLATE_JSON_WRITER_H_
