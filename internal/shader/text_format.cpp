// The one unit built without _FORTIFY_SOURCE (see text_format.h): fortified,
// even a destination of unknown size turns vsnprintf into __vsnprintf_chk.
// The caller's capacity is the bound either way.
#undef _FORTIFY_SOURCE

#include "shader/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace shader {

int format_to(char* out, std::size_t capacity, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(out, capacity, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace shader
