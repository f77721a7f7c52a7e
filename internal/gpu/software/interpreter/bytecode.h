// The interpreter's bytecode: what compile_program emits, validate_code
// checks once, and run_dispatch executes.
//
// A register machine over 32-bit registers. Every value is flattened into
// consecutive registers, one per scalar (a vec3<f32> takes three, a
// structure the sum of its members), so the instructions are all scalar
// and the run loop has no type or width to decode. Registers are allocated
// statically: WGSL has no recursion, so a function is active at most once at
// any time and owns a fixed range of the register file. A call is a jump
// with a return address; arguments and results are moves into and out of
// the callee's range.
//
// Register 0 always holds 0 (an absent index register reads it), registers
// 1 .. constant_end-1 hold the constant pool; neither is ever written.
//
// Memory is a handful of byte regions, each accessed through bounds-checked
// loads and stores:
//   region 0  the invocation's memory: var<private> variables, then the
//             function-scope variables whose address is taken (pointer
//             arguments) or that are too large for registers;
//   region 1  the workgroup's var<workgroup> memory;
//   region 2+ the entry point's bindings, in Program::bindings order.
// A pointer value is a byte offset into region 0: the subset only passes
// pointers in the function and private address spaces.
#ifndef LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_BYTECODE_H_
#define LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_BYTECODE_H_

#include <cstdint>

#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {

// Operand fields: a, b, c name registers; k and k2 are immediates, jump
// targets or (for instructions with more than three register operands)
// registers; region names a memory region or a texture binding. Each
// opcode's line says what its fields are; kOperandKinds repeats it for the
// validator.
enum class Op : std::uint8_t {
  // Moves and constants.
  kMov,    // a = b
  kLoadK,  // a = k
  // a = R[b + min(R[c], k2 - 1)]: a register of a range indexed at run
  // time (an array or vector held in registers); k2 is the range's length
  // from b.
  kMovX,
  kStX,  // R[b + min(R[c], k2 - 1)] = a
  kAddK,  // a = b + k (u32, wrapping)

  // Integer arithmetic, wrapping, on u32 bit patterns (i32 alike).
  kAdd,
  kSub,
  kMul,
  kDivS,  // b / c; x / 0 is x, MIN / -1 is MIN
  kDivU,  // x / 0 is x
  kRemS,  // x % 0 is 0, MIN % -1 is 0
  kRemU,  // x % 0 is 0
  kAnd,
  kOr,
  kXor,
  kShl,   // counts modulo 32
  kShrS,  // arithmetic
  kShrU,  // logical
  kEq,    // a = b == c (bool 0 or 1)
  kNe,
  kLtS,
  kLtU,
  kLeS,
  kLeU,
  kNegS,  // a = -b (wrapping)
  kNot,   // a = ~b
  kLNot,  // a = !b on a bool

  // f32 arithmetic.
  kAddF,
  kSubF,
  kMulF,
  kDivF,
  kRemF,  // b - c * trunc(b / c)
  kEqF,
  kNeF,
  kLtF,
  kLeF,
  kNegF,

  // Conversions (a = T(b)).
  kF2I,   // truncating, clamped to [-2^31, 2^31 - 128]; NaN is 0
  kF2U,   // truncating, clamped to [0, 2^32 - 256]; NaN is 0
  kI2F,
  kU2F,
  kBoolI,  // b != 0
  kBoolF,  // b != 0.0
  kB2F,    // 1.0 or 0.0

  // Built-in functions of one operand (a = f(b)).
  kAbsS,
  kAbsF,
  kSignS,
  kSignF,
  kSqrt,
  kInvSqrt,
  kFloor,
  kCeil,
  kRound,  // halfway cases to even
  kTrunc,
  kFract,
  kCountOneBits,
  kReverseBits,
  kFirstLeadingBitS,
  kFirstLeadingBitU,
  kFirstTrailingBit,
  kMath1,  // a = math[k](b)
  // Of two (a = f(b, c)).
  kMinS,
  kMinU,
  kMinF,
  kMaxS,
  kMaxU,
  kMaxF,
  kStep,   // step(edge b, x c)
  kMath2,  // a = math[k](b, c)
  // Of three; the third operand is register k (a = f(b, c, R[k])).
  kClampS,
  kClampU,
  kClampF,
  kSelect,  // R[k] ? c : b
  kFma,
  kMix,
  kSmoothstep,
  kExtractBitsS,  // (e b, offset c, count k)
  kExtractBitsU,
  kInsertBits,  // (e b, newbits c, offset R[k], count R[k2])

  // Indices and lengths.
  // a = clamp(R[b], 0, k - 1) * k2 + R[c]: an element offset into a
  // fixed-size array or vector; S reads the index as i32, U as u32.
  kIdxS,
  kIdxU,
  // As kIdx*, the count being the length of region's runtime-sized array
  // (when it is 0 the offset is that of element 0 and the bounds check
  // decides).
  kIdxRtS,
  kIdxRtU,
  kArrayLength,  // a = the element count of region's runtime-sized array

  // Memory: byte address R[b] + k in region, 4 bytes at a time. A load
  // outside the region reads 0; a store outside it does nothing.
  kLd,       // a = mem
  kSt,       // mem = a
  kZeroMem,  // k2 bytes from the address set to 0 (only those inside)
  // Atomics: a = old value; mem = f(old, c).
  kAtomicAdd,
  kAtomicSub,
  kAtomicMaxS,
  kAtomicMaxU,
  kAtomicMinS,
  kAtomicMinU,
  kAtomicAnd,
  kAtomicOr,
  kAtomicXor,
  kAtomicXchg,
  // a = old value, a + 1 = exchanged; c: comparand, register k2: new value.
  kAtomicCmpXchg,

  // Textures; region is the binding's region. k2 bit 0: coordinates are
  // i32; bit 1: the level is i32.
  kTexLoad,   // a..a+3 = texel at (R[b], R[c]) of level R[k]
  kTexStore,  // texel at (R[b], R[c]) = a..a+3
  kTexDim,    // a, a+1 = width and height of level R[b]

  // Control.
  kJmp,     // to k
  kJz,      // to k when R[a] == 0
  kJnz,     // to k when R[a] != 0
  kJeqK,    // to k2 when R[a] == k
  kCall,    // to k, returning to the next instruction
  kRet,     // back to the caller; from the entry point, the invocation ends
  kBarrier,  // workgroupBarrier / storageBarrier
};
inline constexpr std::uint32_t kOpCount =
    static_cast<std::uint32_t>(Op::kBarrier) + 1;

struct Instr {
  Op op;
  std::uint8_t region;
  std::uint16_t a;
  std::uint16_t b;
  std::uint16_t c;
  std::uint32_t k;
  std::uint32_t k2;
};
static_assert(sizeof(Instr) == 16);

// What an operand field holds, for validate_code.
enum class Field : std::uint8_t {
  kUnused,   // must be zero
  kRead,     // a register read
  kWrite,    // a register written
  kWrite2,   // two registers written from here
  kRead4,    // four registers read from here
  kWrite4,   // four registers written from here
  kImm,      // an immediate
  kJump,     // an instruction index
  kMath,     // a MathFn
  kRange,    // b of kMovX / kStX: the first register of a k2-long range
  kCount,    // at least 1: k2 of kMovX / kStX (that range's length), k of
             // kIdxS / kIdxU (the element count)
  kMemory,   // region: any memory region (loads)
  kWritable,  // region: memory the shader may write
  kRuntime,  // region: a buffer binding ending in a runtime-sized array
  kTexture,  // region: a texture_2d binding
  kStorageTexture,  // region: a storage texture binding
};

struct OperandKinds {
  Field region, a, b, c, k, k2;
};

// Register numbers and limits.
inline constexpr std::uint32_t kZeroRegister = 0;
inline constexpr std::uint32_t kMaxRegisters = 65535;
inline constexpr std::uint32_t kMaxInstructions = std::uint32_t{1} << 24;
inline constexpr std::uint32_t kInvocationRegion = 0;
inline constexpr std::uint32_t kWorkgroupRegion = 1;
inline constexpr std::uint32_t kFirstBindingRegion = 2;
inline constexpr std::uint32_t kMaxBindings = 250;
// Bit flags of a binding region (Code::region_flags).
namespace region_flag {
inline constexpr std::uint8_t kWritable = 1u << 0;
inline constexpr std::uint8_t kRuntimeArray = 1u << 1;
inline constexpr std::uint8_t kTexture = 1u << 2;
inline constexpr std::uint8_t kStorageTexture = 1u << 3;
inline constexpr std::uint8_t kBuffer = 1u << 4;
}  // namespace region_flag

// The register each built-in input is written to when an invocation starts
// (vectors: three consecutive), or 0 when the entry point does not take it.
struct BuiltinRegisters {
  std::uint16_t global_invocation_id;
  std::uint16_t local_invocation_id;
  std::uint16_t local_invocation_index;
  std::uint16_t workgroup_id;
  std::uint16_t num_workgroups;
};

struct Code {
  const Instr* instrs;
  std::uint32_t instr_count;
  std::uint32_t entry_pc;
  std::uint32_t register_count;
  // Registers 0 .. constant_end-1 start with these values and keep them.
  std::uint32_t constant_end;
  const std::uint32_t* constants;
  BuiltinRegisters builtins;
  // Region 0's size, and the bytes at its start (the private variables)
  // that every invocation starts with zeroed.
  std::uint32_t invocation_memory_size;
  std::uint32_t private_memory_size;
  std::uint32_t workgroup_memory_size;
  // Calls nest at most this deep (the longest path in the call graph).
  std::uint32_t max_call_depth;
  std::uint32_t region_count;  // kFirstBindingRegion + bindings
  const std::uint8_t* region_flags;  // per region; region_flag::
};

// The operand kinds of op.
OperandKinds operand_kinds(Op op);

// Checks every instruction of code against its operand kinds: registers in
// the file and never writing the zero register or the constant pool, jumps
// inside the code, calls to instruction starts, regions of the right kind,
// unused fields zero. Returns false and sets reason on the first fault.
bool validate_code(const Code& code, Reason& reason);

}  // namespace gpu::software

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_BYTECODE_H_
