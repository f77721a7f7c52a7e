// The disassembler's text as std::string, for test failure messages:
//
//   EXPECT_EQ(got, want) << disassembly(*kernel.program);
//
// so that a kernel that computes the wrong thing or bytecode that differs
// from what a test expects shows the code that ran.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLY_TEST_HELPERS_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLY_TEST_HELPERS_H_

#include <string>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software::interp_testing {

// One instruction, as disassemble_instr prints it.
std::string disassembly(const Instr& in);
// The whole listing, as disassemble prints it.
std::string disassembly(const Code& code);
// The program's code after a line with its workgroup size; a program
// without code says so.
std::string disassembly(const Program& program);

}  // namespace gpu::software::interp_testing

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_DISASSEMBLY_TEST_HELPERS_H_
