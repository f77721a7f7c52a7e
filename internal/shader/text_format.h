// printf-style formatting into a caller's buffer, for numbers the translator
// writes (literals, type sizes, diagnostics).
//
// Out of line, and built without _FORTIFY_SOURCE, on purpose: fortified,
// snprintf becomes __snprintf_chk (or __vsnprintf_chk), whose GLIBC_2.3.4
// version node the system loader then checks at every start of a program
// that links the translator (about 700 instructions in linkcheck, which
// imports nothing else at that version). Callers pass their buffer's own
// capacity, so the check would add nothing.
#ifndef LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_
#define LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_

#include <cstddef>

namespace shader {

// As snprintf: at most capacity - 1 characters and a NUL (capacity > 0);
// returns the length the whole text would have, or a negative value on an
// encoding error.
[[gnu::format(printf, 3, 4)]] int format_to(char* out, std::size_t capacity,
                                            const char* format, ...);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TEXT_FORMAT_H_
