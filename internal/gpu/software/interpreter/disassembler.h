// The text form of interpreter bytecode, one instruction a line, for test
// failure messages and the fuzzer's reports: what the compiler emitted is
// otherwise only bytes.
//
//   entry @0, 10 registers, constants r0..r2, 5 regions, call depth 0
//   global_invocation_id = r3:3
//   r1 = #7
//   r2 = #9
//      0  LdRtU r6, r3, r1, #0, #4, m4
//      1  Ret
//
// Each line is the opcode's name from the opcode table (bytecode.h) and
// its operands as that table's row says: r5 a register, r5:2 and r5:4 two
// and four registers from r5, r5[] the first register of an indexed range,
// n3 a count, #8 an immediate, @12 an instruction index, sinf a math
// function, m4 a memory region or texture binding. A field the row leaves
// unused is left out when it is zero and printed as ?a=5 when it is not,
// and a byte that is no opcode prints as op?250 with every field, so that
// code the validator refuses still reads.
//
// Writes into the caller's buffer and allocates nothing, like the rest of
// the interpreter.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLER_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLER_H_

#include <cstddef>

#include "gpu/software/interpreter/bytecode.h"

namespace gpu::software {

// One instruction without its index or a line break ("Add r3, r4, r5").
// Writes at most capacity - 1 characters and a NUL (nothing when capacity
// is 0) and returns the length of the whole text, as snprintf does: a
// return value of capacity or more means it was cut short.
std::size_t disassemble_instr(const Instr& in, char* out, std::size_t capacity);

// The header line, the registers of the built-in inputs, the constant pool
// and every instruction, each line ending in '\n'; the same contract for
// out, capacity and the result.
std::size_t disassemble(const Code& code, char* out, std::size_t capacity);

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLER_H_
