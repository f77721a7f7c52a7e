/*
 * Turns an instruction, a listing or a program into a std::string through one two-pass template,
 * which the Program overload reaches by way of the Code one.
 */
#include "gpu/software/interpreter/disassembly_test_helpers.h"

#include <cstddef>
#include <string>

#include "gpu/software/interpreter/disassembler.h"

namespace gpu::software::interp_testing {
namespace {

// Asks for the length first, then writes the text into a string that
// large (the disassembler's contract is snprintf's).
template <typename T, typename F>
std::string text_of(const T& value, F disassemble_into) {
  const std::size_t length = disassemble_into(value, nullptr, 0);
  // The length leaves out the terminating NUL but the capacity must include it: 10 characters need
  // 11 bytes, or the last one would be cut off.
  std::string text(length + 1, '\0');
  disassemble_into(value, text.data(), text.size());
  // Drops the NUL, which would otherwise count as a character of the string.
  text.resize(length);
  return text;
}

}  // namespace

std::string disassembly(const Instr& in) {
  return text_of(in, [](const Instr& i, char* out, std::size_t capacity) {
    return disassemble_instr(i, out, capacity);
  });
}

std::string disassembly(const Code& code) {
  return text_of(code, [](const Code& c, char* out, std::size_t capacity) {
    return disassemble(c, out, capacity);
  });
}

std::string disassembly(const Program& program) {
  std::string text = "workgroup size " +
                     std::to_string(program.workgroup_size[0]) + " x " +
                     std::to_string(program.workgroup_size[1]) + " x " +
                     std::to_string(program.workgroup_size[2]) + "\n";
  // Returns ahead of the dereference below, keeping the workgroup size line.
  if (program.code == nullptr) return text + "(no code)\n";
  return text + disassembly(*program.code);
}

}  // namespace gpu::software::interp_testing
