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

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {

// What an operand field (a, b, c, k or k2) holds: what validate_code checks
// it against and how disassemble prints it.
enum class Field : std::uint8_t {
  kUnused,      // must be zero
  kRead,        // a register read
  kWrite,       // a register written
  kWrite2,      // two registers written from here
  kRead4,       // four registers read from here
  kWrite4,      // four registers written from here
  kImm,         // an immediate: any value
  kJump,        // an instruction index
  kMath,        // a MathFn
  kRange,       // the first register of a range read at run-time indices,
                // as long as the row's kCount field says
  kWriteRange,  // the same, written: the range starts above the constants
  kCount,       // at least 1: a range's or an array's element count
};
inline constexpr std::uint32_t kFieldKindCount =
    static_cast<std::uint32_t>(Field::kCount) + 1;

// What the region field names. A region the instruction does not use must
// be 0.
enum class RegionKind : std::uint8_t {
  kNone,             // must be zero
  kMemory,           // any memory region: invocation, workgroup, a buffer
  kWritable,         // memory the shader may write
  kRuntime,          // a buffer binding ending in a runtime-sized array
  kRuntimeWritable,  // the same, writable
  kTexture,          // a texture_2d binding (textureLoad)
  kAnyTexture,       // a texture_2d or storage texture binding
  kStorageTexture,   // a storage texture binding
};
inline constexpr std::uint32_t kRegionKindCount =
    static_cast<std::uint32_t>(RegionKind::kStorageTexture) + 1;

struct OperandKinds {
  Field a, b, c, k, k2;
  RegionKind region;
};

// The short names the opcode table's columns use.
namespace operand_kind {
inline constexpr Field U = Field::kUnused;
inline constexpr Field R = Field::kRead;
inline constexpr Field W = Field::kWrite;
inline constexpr Field W2 = Field::kWrite2;
inline constexpr Field R4 = Field::kRead4;
inline constexpr Field W4 = Field::kWrite4;
inline constexpr Field I = Field::kImm;
inline constexpr Field J = Field::kJump;
inline constexpr Field M = Field::kMath;
inline constexpr Field RR = Field::kRange;
inline constexpr Field RW = Field::kWriteRange;
inline constexpr Field N = Field::kCount;
inline constexpr RegionKind None = RegionKind::kNone;
inline constexpr RegionKind Mem = RegionKind::kMemory;
inline constexpr RegionKind Wr = RegionKind::kWritable;
inline constexpr RegionKind Rt = RegionKind::kRuntime;
inline constexpr RegionKind RtW = RegionKind::kRuntimeWritable;
inline constexpr RegionKind Tex = RegionKind::kTexture;
inline constexpr RegionKind AnyTex = RegionKind::kAnyTexture;
inline constexpr RegionKind STex = RegionKind::kStorageTexture;
}  // namespace operand_kind

// The opcode table: every opcode once, in opcode order, as
//   X(Name, a, b, c, k, k2, region)
// with the kind of each Instr field in the short names above. The enum Op
// (kName), kOperandKinds, which validate_code checks against, the names of
// kOpNames, which disassemble prints, and the run loop's table of handlers
// (vm.cpp: a handler op_Name for each row) are all derived from it.
// R[x] is register x; "k as a register" marks the instructions with more
// than three register operands.
// clang-format off
#define LINKCHECK_INTERPRETER_OPCODES(X)                                      \
  /* Moves and constants. */                                                  \
  X(Mov,      W, R,  U, U, U, None)  /* a = b */                              \
  X(LoadK,    W, U,  U, I, U, None)  /* a = k */                              \
  /* a = R[b + min(R[c], k2 - 1)]: a register of a range indexed at run */    \
  /* time (an array or vector held in registers); k2 is its length. */        \
  X(MovX,     W, RR, R, U, N, None)                                           \
  X(StX,      R, RW, R, U, N, None)  /* R[b + min(R[c], k2 - 1)] = a */       \
  X(AddK,     W, R,  U, I, U, None)  /* a = b + k (u32, wrapping) */          \
  /* Integer arithmetic, wrapping, on u32 bit patterns (i32 alike): */        \
  /* a = b op c. */                                                           \
  X(Add,      W, R, R, U, U, None)                                            \
  X(Sub,      W, R, R, U, U, None)                                            \
  X(Mul,      W, R, R, U, U, None)                                            \
  X(DivS,     W, R, R, U, U, None)  /* x / 0 is x, MIN / -1 is MIN */         \
  X(DivU,     W, R, R, U, U, None)  /* x / 0 is x */                          \
  X(RemS,     W, R, R, U, U, None)  /* x % 0 is 0, MIN % -1 is 0 */           \
  X(RemU,     W, R, R, U, U, None)  /* x % 0 is 0 */                          \
  X(And,      W, R, R, U, U, None)                                            \
  X(Or,       W, R, R, U, U, None)                                            \
  X(Xor,      W, R, R, U, U, None)                                            \
  X(Shl,      W, R, R, U, U, None)  /* counts modulo 32 */                    \
  X(ShrS,     W, R, R, U, U, None)  /* arithmetic */                          \
  X(ShrU,     W, R, R, U, U, None)  /* logical */                             \
  X(Eq,       W, R, R, U, U, None)  /* a = b == c (bool 0 or 1) */            \
  X(Ne,       W, R, R, U, U, None)                                            \
  X(LtS,      W, R, R, U, U, None)                                            \
  X(LtU,      W, R, R, U, U, None)                                            \
  X(LeS,      W, R, R, U, U, None)                                            \
  X(LeU,      W, R, R, U, U, None)                                            \
  X(NegS,     W, R, U, U, U, None)  /* a = -b (wrapping) */                   \
  X(Not,      W, R, U, U, U, None)  /* a = ~b */                              \
  X(LNot,     W, R, U, U, U, None)  /* a = !b on a bool */                    \
  /* f32 arithmetic. */                                                       \
  X(AddF,     W, R, R, U, U, None)                                            \
  X(SubF,     W, R, R, U, U, None)                                            \
  X(MulF,     W, R, R, U, U, None)                                            \
  X(DivF,     W, R, R, U, U, None)                                            \
  X(RemF,     W, R, R, U, U, None)  /* b - c * trunc(b / c) */                \
  X(EqF,      W, R, R, U, U, None)                                            \
  X(NeF,      W, R, R, U, U, None)                                            \
  X(LtF,      W, R, R, U, U, None)                                            \
  X(LeF,      W, R, R, U, U, None)                                            \
  X(NegF,     W, R, U, U, U, None)                                            \
  /* Conversions (a = T(b)). */                                               \
  X(F2I,      W, R, U, U, U, None)  /* truncating, clamped to */              \
                                    /* [-2^31, 2^31 - 128]; NaN is 0 */       \
  X(F2U,      W, R, U, U, U, None)  /* truncating, clamped to */              \
                                    /* [0, 2^32 - 256]; NaN is 0 */           \
  X(I2F,      W, R, U, U, U, None)                                            \
  X(U2F,      W, R, U, U, U, None)                                            \
  X(BoolI,    W, R, U, U, U, None)  /* b != 0 */                              \
  X(BoolF,    W, R, U, U, U, None)  /* b != 0.0 */                            \
  X(B2F,      W, R, U, U, U, None)  /* 1.0 or 0.0 */                          \
  /* Built-in functions of one operand (a = f(b)). */                         \
  X(AbsS,     W, R, U, U, U, None)                                            \
  X(AbsF,     W, R, U, U, U, None)                                            \
  X(SignS,    W, R, U, U, U, None)                                            \
  X(SignF,    W, R, U, U, U, None)                                            \
  X(Sqrt,     W, R, U, U, U, None)                                            \
  X(InvSqrt,  W, R, U, U, U, None)                                            \
  X(Floor,    W, R, U, U, U, None)                                            \
  X(Ceil,     W, R, U, U, U, None)                                            \
  X(Round,    W, R, U, U, U, None)  /* halfway cases to even */               \
  X(Trunc,    W, R, U, U, U, None)                                            \
  X(Fract,    W, R, U, U, U, None)                                            \
  X(CountOneBits,     W, R, U, U, U, None)                                    \
  X(ReverseBits,      W, R, U, U, U, None)                                    \
  X(FirstLeadingBitS, W, R, U, U, U, None)                                    \
  X(FirstLeadingBitU, W, R, U, U, U, None)                                    \
  X(FirstTrailingBit, W, R, U, U, U, None)                                    \
  X(Math1,    W, R, U, M, U, None)  /* a = math[k](b) */                      \
  /* Of two (a = f(b, c)). */                                                 \
  X(MinS,     W, R, R, U, U, None)                                            \
  X(MinU,     W, R, R, U, U, None)                                            \
  X(MinF,     W, R, R, U, U, None)                                            \
  X(MaxS,     W, R, R, U, U, None)                                            \
  X(MaxU,     W, R, R, U, U, None)                                            \
  X(MaxF,     W, R, R, U, U, None)                                            \
  X(Step,     W, R, R, U, U, None)  /* step(edge b, x c) */                   \
  X(Math2,    W, R, R, M, U, None)  /* a = math[k](b, c) */                   \
  /* Of three; k as a register (a = f(b, c, R[k])). */                        \
  X(ClampS,   W, R, R, R, U, None)                                            \
  X(ClampU,   W, R, R, R, U, None)                                            \
  X(ClampF,   W, R, R, R, U, None)                                            \
  X(Select,   W, R, R, R, U, None)  /* R[k] ? c : b */                        \
  X(Fma,      W, R, R, R, U, None)                                            \
  X(Mix,      W, R, R, R, U, None)                                            \
  X(Smoothstep,   W, R, R, R, U, None)                                        \
  X(ExtractBitsS, W, R, R, R, U, None)  /* (e b, offset c, count k) */        \
  X(ExtractBitsU, W, R, R, R, U, None)                                        \
  /* (e b, newbits c, offset R[k], count R[k2]) */                            \
  X(InsertBits,   W, R, R, R, R, None)                                        \
  /* Indices and lengths. */                                                  \
  /* a = clamp(R[b], 0, k - 1) * k2 + R[c]: an element offset into a */       \
  /* fixed-size array or vector; S reads the index as i32, U as u32. */       \
  X(IdxS,     W, R, R, N, I, None)                                            \
  X(IdxU,     W, R, R, N, I, None)                                            \
  /* As Idx*, the count being the length of region's runtime-sized array */   \
  /* (when it is 0 the offset is that of element 0 and the bounds check */    \
  /* decides). */                                                             \
  X(IdxRtS,   W, R, R, U, I, Rt)                                              \
  X(IdxRtU,   W, R, R, U, I, Rt)                                              \
  /* a = the element count of region's runtime-sized array */                 \
  X(ArrayLength, W, U, U, U, U, Rt)                                           \
  /* Memory: byte address R[b] + k in region, 4 bytes at a time. A load */    \
  /* outside the region reads 0; a store outside it does nothing. */          \
  X(Ld,       W, R, U, I, U, Mem)  /* a = mem */                              \
  X(St,       R, R, U, I, U, Wr)   /* mem = a */                              \
  /* An element of region's runtime-sized array, index and access in one: */  \
  /* address clamp(R[b], length) * k2 + R[c] + k (IdxRt* then Ld / St). */    \
  X(LdRtS,    W, R, R, I, I, Rt)                                              \
  X(LdRtU,    W, R, R, I, I, Rt)                                              \
  X(StRtS,    R, R, R, I, I, RtW)  /* mem = a */                              \
  X(StRtU,    R, R, R, I, I, RtW)                                             \
  /* k2 bytes from the address set to 0 (only those inside) */                \
  X(ZeroMem,  U, R, U, I, I, Wr)                                              \
  /* Atomics: a = old value; mem = f(old, c). */                              \
  X(AtomicAdd,  W, R, R, I, U, Wr)                                            \
  X(AtomicSub,  W, R, R, I, U, Wr)                                            \
  X(AtomicMaxS, W, R, R, I, U, Wr)                                            \
  X(AtomicMaxU, W, R, R, I, U, Wr)                                            \
  X(AtomicMinS, W, R, R, I, U, Wr)                                            \
  X(AtomicMinU, W, R, R, I, U, Wr)                                            \
  X(AtomicAnd,  W, R, R, I, U, Wr)                                            \
  X(AtomicOr,   W, R, R, I, U, Wr)                                            \
  X(AtomicXor,  W, R, R, I, U, Wr)                                            \
  X(AtomicXchg, W, R, R, I, U, Wr)                                            \
  /* a = old value, a + 1 = exchanged; c: comparand, k2 as a register: */     \
  /* the new value. */                                                        \
  X(AtomicCmpXchg, W2, R, R, I, R, Wr)                                        \
  /* Textures; region is the binding's region. k2 bit 0: coordinates are */   \
  /* i32; bit 1: the level is i32. */                                         \
  /* a..a+3 = texel at (R[b], R[c]) of level R[k] */                          \
  X(TexLoad,  W4, R, R, R, I, Tex)                                            \
  X(TexStore, R4, R, R, U, I, STex)    /* texel at (R[b], R[c]) = a..a+3 */   \
  X(TexDim,   W2, R, U, U, I, AnyTex)  /* a, a+1 = size of level R[b] */      \
  /* Control. */                                                              \
  X(Jmp,      U, U, U, J, U, None)  /* to k */                                \
  X(Jz,       R, U, U, J, U, None)  /* to k when R[a] == 0 */                 \
  X(Jnz,      R, U, U, J, U, None)  /* to k when R[a] != 0 */                 \
  X(JeqK,     R, U, U, I, J, None)  /* to k2 when R[a] == k */                \
  /* To k unless the comparison of R[a] and R[b] holds: an if's or a */       \
  /* loop's condition and its jump in one (the float forms are false for */   \
  /* NaN, so they jump). */                                                   \
  X(JnEq,     R, R, U, J, U, None)                                            \
  X(JnNe,     R, R, U, J, U, None)                                            \
  X(JnLtS,    R, R, U, J, U, None)                                            \
  X(JnLtU,    R, R, U, J, U, None)                                            \
  X(JnLeS,    R, R, U, J, U, None)                                            \
  X(JnLeU,    R, R, U, J, U, None)                                            \
  X(JnEqF,    R, R, U, J, U, None)                                            \
  X(JnNeF,    R, R, U, J, U, None)                                            \
  X(JnLtF,    R, R, U, J, U, None)                                            \
  X(JnLeF,    R, R, U, J, U, None)                                            \
  X(Call,     U, U, U, J, U, None)  /* to k, returning to the next one */     \
  /* back to the caller; from the entry point, the invocation ends */         \
  X(Ret,      U, U, U, U, U, None)                                            \
  X(Barrier,  U, U, U, U, U, None)  /* workgroupBarrier / storageBarrier */
// clang-format on

#define LINKCHECK_INTERPRETER_OP_ENUMERATOR(name, ...) k##name,
enum class Op : std::uint8_t {
  LINKCHECK_INTERPRETER_OPCODES(LINKCHECK_INTERPRETER_OP_ENUMERATOR)
};
#undef LINKCHECK_INTERPRETER_OP_ENUMERATOR

// Each opcode's operand kinds, indexed by Op.
#define LINKCHECK_INTERPRETER_OP_KINDS(name, fa, fb, fc, fk, fk2, region) \
  {operand_kind::fa, operand_kind::fb,  operand_kind::fc,                 \
   operand_kind::fk, operand_kind::fk2, operand_kind::region},
inline constexpr OperandKinds kOperandKinds[] = {
    LINKCHECK_INTERPRETER_OPCODES(LINKCHECK_INTERPRETER_OP_KINDS)};
#undef LINKCHECK_INTERPRETER_OP_KINDS

inline constexpr std::uint32_t kOpCount = std::size(kOperandKinds);
static_assert(kOpCount <= 256, "an opcode is one byte");

// Every opcode's name ("Mov", "LdRtU"), NUL-terminated, one after the
// other in opcode order: one array of characters rather than a table of
// pointers, which would each cost a relocation at start-up.
#define LINKCHECK_INTERPRETER_OP_NAME(name, ...) #name "\0"
inline constexpr char kOpNames[] =
    LINKCHECK_INTERPRETER_OPCODES(LINKCHECK_INTERPRETER_OP_NAME);
#undef LINKCHECK_INTERPRETER_OP_NAME

namespace detail {
constexpr std::array<std::uint16_t, kOpCount + 1> op_name_offsets() {
  std::array<std::uint16_t, kOpCount + 1> offsets{};
  std::uint32_t at = 0;
  for (std::uint32_t op = 0; op < kOpCount; ++op) {
    offsets[op] = static_cast<std::uint16_t>(at);
    while (kOpNames[at] != '\0') ++at;
    ++at;
  }
  offsets[kOpCount] = static_cast<std::uint16_t>(at);
  return offsets;
}
}  // namespace detail

// Where each opcode's name starts in kOpNames, and one past the last
// name's NUL, so that each name's length is known without scanning for it.
inline constexpr std::array<std::uint16_t, kOpCount + 1> kOpNameOffsets =
    detail::op_name_offsets();
static_assert(sizeof kOpNames <= 65536, "name offsets are 16 bits");

// The row of op, which must be an opcode (validate_code checks that first).
constexpr OperandKinds operand_kinds(Op op) {
  return kOperandKinds[static_cast<std::uint8_t>(op)];
}

// The opcode's name, or "" for a byte that is no opcode.
constexpr std::string_view op_name(Op op) {
  const auto index = static_cast<std::uint8_t>(op);
  if (index >= kOpCount) return {};
  return std::string_view(
      kOpNames + kOpNameOffsets[index],
      kOpNameOffsets[index + 1] - kOpNameOffsets[index] - 1u);
}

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
  std::uint32_t region_count;        // kFirstBindingRegion + bindings
  const std::uint8_t* region_flags;  // per region; region_flag::
};

// Checks every instruction of code against its row of kOperandKinds:
// registers in the file and never writing the zero register or the
// constant pool, jumps and calls inside the code, math functions that
// exist, regions of the right kind, unused fields zero. Returns false and
// sets reason on the first fault.
bool validate_code(const Code& code, Reason& reason);

}  // namespace gpu::software

// A run loop's jump table, made from the opcode table inside the function
// whose labels op_Name (one a row, op_Mov among them) it names: each
// handler's distance from op_Mov, so that the table is constant data
// without relocations. Both run loops (vm.cpp, lanes.cpp) declare theirs
// with it. (Label addresses are a GNU extension, which g++ and clang++ both
// have.)
#define LINKCHECK_INTERPRETER_HANDLER_OFFSET(name, ...) \
  static_cast<int>(static_cast<char*>(&&op_##name) -    \
                   static_cast<char*>(&&op_Mov)),
#define LINKCHECK_INTERPRETER_HANDLER_TABLE(table) \
  static const int table[kOpCount] = {             \
      LINKCHECK_INTERPRETER_OPCODES(LINKCHECK_INTERPRETER_HANDLER_OFFSET)}

#endif  // LINKCHECK_INTERNAL_GPU_SOFTWARE_INTERPRETER_BYTECODE_H_
