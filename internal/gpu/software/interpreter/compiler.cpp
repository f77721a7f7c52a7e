// compile_program: one walk over an entry point's checked functions,
// emitting the register bytecode of bytecode.h.
//
// Values live in registers, flattened one scalar per register. A function's
// parameters, result, `let`s, register-held `var`s and temporaries all get
// fixed registers of its own range (no recursion, so no frames); temporaries
// are reused from one statement to the next. A function-scope `var` goes to
// invocation memory instead when its address is taken (it is passed as a
// pointer) or when it is too large to be worth registers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/scratch.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace gpu::software {
namespace {

using shader::AddressSpace;
using shader::BinaryOp;
using shader::BuiltinFn;
using shader::Constant;
using shader::Expr;
using shader::ExprKind;
using shader::Module;
using shader::Stmt;
using shader::StmtKind;
using shader::Type;
using shader::TypeId;
using shader::TypeKind;
using shader::UnaryOp;

// How each built-in is lowered: the interpreter's columns of its row in
// shader/builtin_functions.h (a lowering kind and opcode or MathFn tokens),
// expanded into opcodes here.
enum class Lowering : std::uint8_t {
  kAbs,      // f: f32, s: i32; u32 is the operand itself
  kEach2,    // f, s, u by the operands' scalar, lane by lane
  kClamp,    // f, s, u; low and high may be scalars beside a vector
  kSelect,   // Op::kSelect
  kSigned1,  // f, s
  kFloat1,   // f
  kFloat2,   // f
  kFloat3,   // f; the third operand in k
  kInt1,     // s, u
  kMath1,    // math: the maths library's function of one argument
  kMath2,    // math, of two
  kDot,
  kCross,
  kLength,
  kDistance,
  kNormalize,
  kExtractBits,  // s, u
  kInsertBits,   // s
  kReduce,       // f: kAnd or kOr over the lanes
  kArrayLength,
  kAtomicLoad,
  kAtomicStore,
  kAtomicRmw,  // s, u by the atomic's scalar
  kAtomicCompareExchange,
  kBarrier,
  kTextureLoad,
  kTextureStore,
  kTextureDimensions,
};

struct BuiltinLowering {
  Lowering kind;
  Op f;  // by the first operand's scalar type; kMov where unused
  Op s;
  Op u;
  MathFn math;
};

#define LOWER(kind, f, s, u, math) \
  BuiltinLowering { Lowering::kind, f, s, u, math }
#define LOWER_FSU(kind, f, s, u) LOWER(kind, Op::k##f, Op::k##s, Op::k##u, {})
#define LOWER_FS(kind, f, s) LOWER(kind, Op::k##f, Op::k##s, {}, {})
#define LOWER_F(kind, f) LOWER(kind, Op::k##f, {}, {}, {})
#define LOWER_SU(kind, s, u) LOWER(kind, {}, Op::k##s, Op::k##u, {})
#define LOWER_MATH(kind, m) LOWER(kind, {}, {}, {}, MathFn::k##m)
#define LOWER_BARE(kind) LOWER(kind, {}, {}, {}, {})
#define LOWER_Abs(f, s, u) LOWER_FS(kAbs, f, s)
#define LOWER_Each2(f, s, u) LOWER_FSU(kEach2, f, s, u)
#define LOWER_Clamp(f, s, u) LOWER_FSU(kClamp, f, s, u)
#define LOWER_Select(f, s, u) LOWER_BARE(kSelect)
#define LOWER_Signed1(f, s, u) LOWER_FS(kSigned1, f, s)
#define LOWER_Float1(f, s, u) LOWER_F(kFloat1, f)
#define LOWER_Float2(f, s, u) LOWER_F(kFloat2, f)
#define LOWER_Float3(f, s, u) LOWER_F(kFloat3, f)
#define LOWER_Int1(f, s, u) LOWER_SU(kInt1, s, u)
#define LOWER_Math1(f, s, u) LOWER_MATH(kMath1, f)
#define LOWER_Math2(f, s, u) LOWER_MATH(kMath2, f)
#define LOWER_Dot(f, s, u) LOWER_BARE(kDot)
#define LOWER_Cross(f, s, u) LOWER_BARE(kCross)
#define LOWER_Length(f, s, u) LOWER_BARE(kLength)
#define LOWER_Distance(f, s, u) LOWER_BARE(kDistance)
#define LOWER_Normalize(f, s, u) LOWER_BARE(kNormalize)
#define LOWER_ExtractBits(f, s, u) LOWER_SU(kExtractBits, s, u)
#define LOWER_InsertBits(f, s, u) LOWER_SU(kInsertBits, s, u)
#define LOWER_Reduce(f, s, u) LOWER_F(kReduce, f)
#define LOWER_ArrayLength(f, s, u) LOWER_BARE(kArrayLength)
#define LOWER_AtomicLoad(f, s, u) LOWER_BARE(kAtomicLoad)
#define LOWER_AtomicStore(f, s, u) LOWER_BARE(kAtomicStore)
#define LOWER_AtomicRmw(f, s, u) LOWER_SU(kAtomicRmw, s, u)
#define LOWER_AtomicCompareExchange(f, s, u) LOWER_BARE(kAtomicCompareExchange)
#define LOWER_Barrier(f, s, u) LOWER_BARE(kBarrier)
#define LOWER_TextureLoad(f, s, u) LOWER_BARE(kTextureLoad)
#define LOWER_TextureStore(f, s, u) LOWER_BARE(kTextureStore)
#define LOWER_TextureDimensions(f, s, u) LOWER_BARE(kTextureDimensions)
#define LOWER_ROW(e, wgsl, lo, hi, args, result, folds, glsl_kind, glsl, kind, \
                  f, s, u)                                                     \
  LOWER_##kind(f, s, u),

constexpr BuiltinLowering kBuiltinLowering[] = {
    SHADER_BUILTIN_FUNCTIONS(LOWER_ROW)};
static_assert(sizeof kBuiltinLowering / sizeof kBuiltinLowering[0] ==
              shader::kBuiltinFnCount);

#undef LOWER_ROW
#undef LOWER_TextureDimensions
#undef LOWER_TextureStore
#undef LOWER_TextureLoad
#undef LOWER_Barrier
#undef LOWER_AtomicCompareExchange
#undef LOWER_AtomicRmw
#undef LOWER_AtomicStore
#undef LOWER_AtomicLoad
#undef LOWER_ArrayLength
#undef LOWER_Reduce
#undef LOWER_InsertBits
#undef LOWER_ExtractBits
#undef LOWER_Normalize
#undef LOWER_Distance
#undef LOWER_Length
#undef LOWER_Cross
#undef LOWER_Dot
#undef LOWER_Math2
#undef LOWER_Math1
#undef LOWER_Int1
#undef LOWER_Float3
#undef LOWER_Float2
#undef LOWER_Float1
#undef LOWER_Signed1
#undef LOWER_Select
#undef LOWER_Clamp
#undef LOWER_Each2
#undef LOWER_Abs
#undef LOWER_BARE
#undef LOWER_MATH
#undef LOWER_SU
#undef LOWER_F
#undef LOWER_FS
#undef LOWER_FSU
#undef LOWER

const BuiltinLowering& lowering_of(BuiltinFn fn) {
  return kBuiltinLowering[static_cast<std::uint32_t>(fn)];
}

// Variables of more scalars than this live in memory: dynamic indexing of
// registers costs as much as a load, and the register file is copied for
// every invocation that waits at a barrier.
constexpr std::uint32_t kMaxRegisterVarSlots = 64;
// Invocation and workgroup memory past this is refused rather than
// allocated for every invocation.
constexpr std::uint32_t kMaxRegionBytes = std::uint32_t{64} << 20;
constexpr std::uint32_t kMaxArguments = 256;
// A jump not emitted.
constexpr std::uint32_t kNoJump = 0xffffffffu;

// The scalar kind of a scalar or vector type.
enum class Scalar : std::uint8_t { kBool, kI32, kU32, kF32, kOther };

// Registers reg .. reg + slots - 1. Stable values (constants, parameters,
// lets) keep their registers for the rest of the function; others are
// temporaries or views of a var's registers.
struct Val {
  std::uint32_t reg;
  std::uint32_t slots;
  bool stable;
};

// A place in memory or in registers, resolved as far as compile time can:
// the element is at `offset` (a byte offset in `region`, or a register
// number) plus the run-time value of register `dyn` (0 reads as 0).
struct Ref {
  bool in_regs;
  std::uint8_t region;
  std::uint32_t offset;
  std::uint32_t dyn;
  // In registers: the variable's whole range, which dynamic accesses are
  // clamped to.
  std::uint32_t range_base;
  std::uint32_t range_len;
  TypeId type;  // store type of the element
  // An element of a runtime-sized array whose index is not yet applied:
  // loads and stores clamp it themselves (one instruction, not two).
  bool rt_pending;
  bool rt_signed;
  std::uint32_t rt_index;   // register holding the index
  std::uint32_t rt_stride;  // bytes
};

enum class Home : std::uint8_t { kUnset, kRegisters, kMemory, kPointer };

struct LocalInfo {
  Home home;
  bool address_taken;
  bool declared;  // a pointer let's ref is known
  std::uint32_t reg;
  std::uint32_t offset;  // kMemory: byte offset in region 0
  Ref pointer;           // kPointer
};

struct FunctionInfo {
  bool compiled;
  std::uint32_t pc;
  std::uint32_t param_base;
  std::uint32_t return_base;
  std::uint32_t return_slots;
  std::uint32_t depth;  // longest chain of calls below it
};

struct GlobalInfo {
  bool used;
  std::uint8_t region;
  std::uint32_t offset;
};

// A pending jump of a break or continue, patched when its scope closes.
struct Patch {
  std::uint32_t instr;
  std::uint32_t scope;
  bool is_continue;
};

struct Scope {
  bool is_loop;
};

struct CompositeConstant {
  const Constant* constant;
  std::uint32_t reg;
};

std::uint32_t align_up(std::uint32_t value, std::uint32_t align) {
  if (align == 0) align = 4;
  return (value + align - 1) & ~(align - 1);
}

class Compiler {
 public:
  Compiler(const Module& module, std::uint32_t entry,
           std::span<const Constant> overrides, shader::Arena& arena)
      : module_(module),
        entry_(module.entry_points[entry]),
        overrides_(overrides),
        arena_(arena) {}

  ProgramResult run();

 private:
  // --- errors
  void fail(const char* a, const char* b = nullptr) {
    if (failed_) return;
    failed_ = true;
    reason_.append(a);
    if (b != nullptr) reason_.append(b);
  }
  void unsupported(const char* what) {
    fail("not supported by the interpreter: ", what);
  }

  // --- types
  const Type& type(TypeId id) const { return module_.types[id]; }
  bool valid_type(TypeId id) const { return id < module_.types.size(); }
  std::uint32_t slots(TypeId id);
  Scalar scalar_of(TypeId id) const;
  std::uint32_t member_slot(TypeId struct_type, std::uint32_t member);

  // --- registers and constants
  std::uint32_t alloc(std::uint32_t count);
  std::uint32_t dest(std::uint32_t count, std::uint32_t hint) {
    return hint != 0 ? hint : alloc(count);
  }
  std::uint32_t pool_scalar(std::uint32_t bits);
  std::uint32_t pool_constant(const Constant* constant, TypeId type);
  bool flatten_constant(const Constant& constant, TypeId type,
                        std::uint32_t* out, std::uint32_t room,
                        std::uint32_t* written);
  std::uint32_t constant_bits(const Constant& constant, TypeId type) const;

  // --- emission
  std::uint32_t pc() const { return static_cast<std::uint32_t>(code_.size()); }
  std::uint32_t emit(Op op, std::uint32_t a = 0, std::uint32_t b = 0,
                     std::uint32_t c = 0, std::uint32_t k = 0,
                     std::uint32_t k2 = 0, std::uint32_t region = 0);
  void move(std::uint32_t to, Val from);
  Val into(Val value, std::uint32_t hint);

  // --- pre-passes
  template <typename F>
  void walk_expr(const Expr* expr, F& visit);
  template <typename F>
  void walk_stmt(const Stmt* stmt, F& visit);
  void collect_constants(const Expr* expr);

  // --- expressions
  Val value(const Expr* expr, std::uint32_t hint = 0);
  Ref reference(const Expr* expr);
  Ref pointer_target(const Expr* pointer);
  Val load(const Ref& ref, std::uint32_t hint);
  void store(const Ref& ref, Val value);
  Ref index_ref(Ref base, const Expr* index_expr);
  void materialize(Ref& ref);
  std::uint32_t branch_unless(const Expr* condition);
  Val unary(const Expr* expr, std::uint32_t hint);
  Val binary(BinaryOp op, TypeId operand_type, Val lhs, Val rhs,
             std::uint32_t hint);
  Val operand_value(const Expr* expr);
  bool yields_stable(const Expr* expr) const;
  Val logical(const Expr* expr, std::uint32_t hint);
  Val index_value(const Expr* expr, std::uint32_t hint);
  Val swizzle(const Expr* expr, std::uint32_t hint);
  Val construct(const Expr* expr, std::uint32_t hint);
  Val convert(const Expr* expr, std::uint32_t hint);
  Val call(const Expr* expr, std::uint32_t hint);
  Val builtin(const Expr* expr, std::uint32_t hint);
  Val atomic(const Expr* expr, BuiltinFn fn, std::uint32_t hint);
  Val texture(const Expr* expr, BuiltinFn fn, std::uint32_t hint);
  std::uint32_t texture_region(const Expr* expr);
  Val dot(Val a, Val b, Scalar scalar);
  Val length(Val v);
  Val each1(Op op, Val a, std::uint32_t hint);
  Val each2(Op op, Val a, Val b, std::uint32_t hint);

  // --- statements
  void statement(const Stmt* stmt);
  void declare(const Stmt* stmt);
  void assign(const Stmt* stmt);
  void compound(const Stmt* stmt);
  void if_statement(const Stmt* stmt);
  void switch_statement(const Stmt* stmt);
  void loop_statement(const Stmt* stmt);
  void jump_out(bool is_continue);
  void close_scope(std::uint32_t break_pc, std::uint32_t continue_pc);
  void return_statement(const Stmt* stmt);

  // --- functions
  bool layout_globals();
  void compile_function(std::uint32_t index, bool is_entry);
  void scan_address_taken(const shader::Function& function);

  ProgramResult finish();

  const Module& module_;
  const shader::EntryPoint& entry_;
  std::span<const Constant> overrides_;
  shader::Arena& arena_;
  bool failed_ = false;
  Reason reason_;

  Scratch<Instr> code_;
  Scratch<std::uint32_t> pool_;     // the constant registers' values
  Scratch<std::uint32_t> buckets_;  // pool index + 1 by hash, 0 empty
  Scratch<CompositeConstant> composites_;
  Table<std::uint32_t> slot_cache_;  // slots(type) + 1, 0 not computed
  Table<FunctionInfo> functions_;
  Table<GlobalInfo> globals_;
  Scratch<std::uint8_t> region_flags_;
  Scratch<ProgramBinding> bindings_;
  Table<LocalInfo> locals_;
  Scratch<Patch> patches_;
  Scratch<Scope> scopes_;

  std::uint32_t next_reg_ = 1;  // first register of the next function
  std::uint32_t temp_base_ = 0;
  std::uint32_t temp_top_ = 0;
  std::uint32_t high_water_ = 0;
  std::uint32_t private_size_ = 0;
  std::uint32_t invocation_size_ = 0;
  std::uint32_t workgroup_size_bytes_ = 0;
  std::uint32_t math_used_ = 0;
  bool uses_barrier_ = false;
  BuiltinRegisters builtins_ = {};
  std::uint32_t current_function_ = 0;
  std::uint32_t entry_pc_ = 0;
  std::uint32_t workgroup_size_[3] = {1, 1, 1};
};

// --- types

std::uint32_t Compiler::slots(TypeId id) {
  // The cache has one entry per type (made in run()).
  if (id >= slot_cache_.size()) {
    fail("internal error: a type id out of range");
    return 1;
  }
  if (slot_cache_[id] != 0) return slot_cache_[id] - 1;
  const Type& t = type(id);
  std::uint64_t n = 0;
  switch (t.kind) {
    case TypeKind::kBool:
    case TypeKind::kI32:
    case TypeKind::kU32:
    case TypeKind::kF32:
    case TypeKind::kAbstractInt:
    case TypeKind::kAbstractFloat:
    case TypeKind::kAtomic:
    case TypeKind::kPointer:
      n = 1;
      break;
    case TypeKind::kVector:
      n = t.width;
      break;
    case TypeKind::kArray:
      n = std::uint64_t{t.count} * slots(t.element);
      break;
    case TypeKind::kStruct:
      for (const shader::StructMember& m : t.members) n += slots(m.type);
      break;
    case TypeKind::kVoid:
    case TypeKind::kRuntimeArray:
    case TypeKind::kTexture2d:
    case TypeKind::kStorageTexture2d:
      n = 0;
      break;
  }
  // Larger values cannot be held in registers at all; the caller that
  // needs them in registers reports it.
  if (n > kMaxRegisters) n = kMaxRegisters + 1;
  slot_cache_[id] = static_cast<std::uint32_t>(n) + 1;
  return static_cast<std::uint32_t>(n);
}

Scalar Compiler::scalar_of(TypeId id) const {
  if (!valid_type(id)) return Scalar::kOther;
  const Type* t = &type(id);
  if (t->kind == TypeKind::kVector || t->kind == TypeKind::kAtomic) {
    if (!valid_type(t->element)) return Scalar::kOther;
    t = &type(t->element);
  }
  switch (t->kind) {
    case TypeKind::kBool:
      return Scalar::kBool;
    case TypeKind::kI32:
    case TypeKind::kAbstractInt:
      return Scalar::kI32;
    case TypeKind::kU32:
      return Scalar::kU32;
    case TypeKind::kF32:
    case TypeKind::kAbstractFloat:
      return Scalar::kF32;
    default:
      return Scalar::kOther;
  }
}

std::uint32_t Compiler::member_slot(TypeId struct_type, std::uint32_t member) {
  std::uint32_t slot = 0;
  const Type& t = type(struct_type);
  for (std::uint32_t i = 0; i < member && i < t.members.size(); ++i) {
    slot += slots(t.members[i].type);
  }
  return slot;
}

// --- registers and constants

std::uint32_t Compiler::alloc(std::uint32_t count) {
  const std::uint32_t reg = temp_top_;
  if (count > kMaxRegisters || temp_top_ + count > kMaxRegisters) {
    fail("the shader needs more than 65535 registers");
    return 1;
  }
  temp_top_ += count;
  if (temp_top_ > high_water_) high_water_ = temp_top_;
  return reg;
}

std::uint32_t Compiler::pool_scalar(std::uint32_t bits) {
  // Open addressing over a power-of-two table kept at most half full.
  if (buckets_.size() < 2 * (pool_.size() + 1)) {
    std::size_t grown = 64;
    while (grown < 4 * (pool_.size() + 1)) grown *= 2;
    if (!buckets_.resize(0) || !buckets_.resize(grown)) {
      fail("out of memory");
      return kZeroRegister;
    }
    for (std::size_t i = 1; i < pool_.size(); ++i) {
      std::size_t h =
          static_cast<std::size_t>(pool_[i] * 0x9e3779b1u) & (grown - 1);
      while (buckets_[h] != 0) h = (h + 1) & (grown - 1);
      buckets_[h] = static_cast<std::uint32_t>(i) + 1;
    }
  }
  const std::size_t mask = buckets_.size() - 1;
  std::size_t h = static_cast<std::size_t>(bits * 0x9e3779b1u) & mask;
  while (buckets_[h] != 0) {
    const std::uint32_t reg = buckets_[h] - 1;
    if (pool_[reg] == bits) return reg;
    h = (h + 1) & mask;
  }
  if (pool_.size() >= kMaxRegisters) {
    fail("the shader needs more than 65535 registers");
    return kZeroRegister;
  }
  const std::uint32_t reg = static_cast<std::uint32_t>(pool_.push(bits));
  buckets_[h] = reg + 1;
  return reg;
}

std::uint32_t Compiler::constant_bits(const Constant& constant,
                                      TypeId type_id) const {
  switch (scalar_of(type_id)) {
    case Scalar::kF32: {
      const float f = static_cast<float>(constant.f);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &f, sizeof bits);
      return bits;
    }
    case Scalar::kBool:
      return constant.i != 0 ? 1u : 0u;
    default:
      return static_cast<std::uint32_t>(constant.i);
  }
}

bool Compiler::flatten_constant(const Constant& constant, TypeId type_id,
                                std::uint32_t* out, std::uint32_t room,
                                std::uint32_t* written) {
  if (!valid_type(type_id)) return false;
  const Type& t = type(type_id);
  switch (t.kind) {
    case TypeKind::kVector:
    case TypeKind::kArray:
    case TypeKind::kStruct: {
      const std::uint32_t count =
          t.kind == TypeKind::kVector
              ? t.width
              : (t.kind == TypeKind::kArray
                     ? t.count
                     : static_cast<std::uint32_t>(t.members.size()));
      if (constant.elements.empty()) {
        // A zero value may come without its elements.
        const std::uint32_t n = slots(type_id);
        if (n > room) return false;
        std::memset(out, 0, n * sizeof *out);
        *written = n;
        return true;
      }
      if (constant.elements.size() != count) return false;
      std::uint32_t done = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        const TypeId element =
            t.kind == TypeKind::kStruct ? t.members[i].type : t.element;
        std::uint32_t n = 0;
        if (!flatten_constant(constant.elements[i], element, out + done,
                              room - done, &n)) {
          return false;
        }
        done += n;
      }
      *written = done;
      return true;
    }
    default:
      if (room < 1 || scalar_of(type_id) == Scalar::kOther) return false;
      *out = constant_bits(constant, type_id);
      *written = 1;
      return true;
  }
}

std::uint32_t Compiler::pool_constant(const Constant* constant,
                                      TypeId type_id) {
  if (constant == nullptr) {
    fail("internal error: a constant expression without its value");
    return kZeroRegister;
  }
  const std::uint32_t n = slots(type_id);
  if (n == 1 && scalar_of(type_id) != Scalar::kOther) {
    return pool_scalar(constant_bits(*constant, type_id));
  }
  for (std::size_t i = 0; i < composites_.size(); ++i) {
    if (composites_[i].constant == constant) return composites_[i].reg;
  }
  if (n == 0 || n > kMaxRegisters || pool_.size() + n > kMaxRegisters) {
    fail("the shader's constants need more than 65535 registers");
    return kZeroRegister;
  }
  const std::uint32_t reg = static_cast<std::uint32_t>(pool_.size());
  if (!pool_.resize(pool_.size() + n)) {
    fail("out of memory");
    return kZeroRegister;
  }
  std::uint32_t written = 0;
  if (!flatten_constant(*constant, type_id, &pool_[reg], n, &written) ||
      written != n) {
    fail("internal error: a constant that does not match its type");
    return kZeroRegister;
  }
  composites_.push({constant, reg});
  return reg;
}

// --- emission

std::uint32_t Compiler::emit(Op op, std::uint32_t a, std::uint32_t b,
                             std::uint32_t c, std::uint32_t k, std::uint32_t k2,
                             std::uint32_t region) {
  if (code_.size() >= kMaxInstructions) {
    fail("the shader compiles to more than 2^24 instructions");
    return 0;
  }
  Instr instr = {};
  instr.op = op;
  instr.region = static_cast<std::uint8_t>(region);
  instr.a = static_cast<std::uint16_t>(a);
  instr.b = static_cast<std::uint16_t>(b);
  instr.c = static_cast<std::uint16_t>(c);
  instr.k = k;
  instr.k2 = k2;
  return static_cast<std::uint32_t>(code_.push(instr));
}

void Compiler::move(std::uint32_t to, Val from) {
  for (std::uint32_t i = 0; i < from.slots; ++i) {
    if (to + i != from.reg + i) emit(Op::kMov, to + i, from.reg + i);
  }
}

Val Compiler::into(Val v, std::uint32_t hint) {
  if (hint == 0 || v.reg == hint) return v;
  move(hint, v);
  return {hint, v.slots, false};
}

// --- pre-passes

template <typename F>
void Compiler::walk_expr(const Expr* expr, F& visit) {
  if (expr == nullptr) return;
  visit(expr);
  for (const Expr* operand : expr->operands) walk_expr(operand, visit);
}

template <typename F>
void Compiler::walk_stmt(const Stmt* stmt, F& visit) {
  if (stmt == nullptr) return;
  walk_expr(stmt->value, visit);
  walk_expr(stmt->target, visit);
  walk_expr(stmt->condition, visit);
  walk_expr(stmt->break_if, visit);
  walk_stmt(stmt->body, visit);
  walk_stmt(stmt->orelse, visit);
  walk_stmt(stmt->continuing, visit);
  for (const Stmt* s : stmt->statements) walk_stmt(s, visit);
  for (const shader::SwitchCase& c : stmt->cases) walk_stmt(c.body, visit);
}

void Compiler::collect_constants(const Expr* expr) {
  if (expr->kind == ExprKind::kConstant) {
    pool_constant(expr->constant, expr->type);
  } else if (expr->kind == ExprKind::kOverride) {
    if (expr->index >= overrides_.size()) {
      fail("an override has no value");
      return;
    }
    pool_scalar(constant_bits(overrides_[expr->index], expr->type));
  }
}

// --- references

Ref Compiler::reference(const Expr* expr) {
  Ref ref = {};
  ref.type = expr->type;
  switch (expr->kind) {
    case ExprKind::kLocal: {
      if (expr->index >= locals_.size()) break;
      const LocalInfo& local = locals_[expr->index];
      if (local.home == Home::kRegisters) {
        ref.in_regs = true;
        ref.offset = local.reg;
        ref.range_base = local.reg;
        ref.range_len = slots(expr->type);
        return ref;
      }
      if (local.home == Home::kMemory) {
        ref.region = kInvocationRegion;
        ref.offset = local.offset;
        return ref;
      }
      break;
    }
    case ExprKind::kGlobal: {
      if (expr->index >= globals_.size() || !globals_[expr->index].used) break;
      ref.region = globals_[expr->index].region;
      ref.offset = globals_[expr->index].offset;
      return ref;
    }
    case ExprKind::kDeref:
      if (expr->operands.size() != 1) break;
      return pointer_target(expr->operands[0]);
    case ExprKind::kIndex: {
      if (expr->operands.size() != 2) break;
      return index_ref(reference(expr->operands[0]), expr->operands[1]);
    }
    case ExprKind::kMember: {
      if (expr->operands.size() != 1) break;
      Ref base = reference(expr->operands[0]);
      if (failed_) return base;
      const Type& st = type(base.type);
      if (st.kind != TypeKind::kStruct || expr->index >= st.members.size())
        break;
      if (base.in_regs) {
        base.offset += member_slot(base.type, expr->index);
      } else {
        base.offset += st.members[expr->index].offset;
      }
      base.type = st.members[expr->index].type;
      return base;
    }
    case ExprKind::kSwizzle: {
      if (expr->operands.size() != 1 || expr->swizzle_count != 1) break;
      Ref base = reference(expr->operands[0]);
      if (failed_) return base;
      const std::uint32_t component = expr->swizzle & 3u;
      base.offset += base.in_regs ? component : 4 * component;
      base.type = type(base.type).element;
      return base;
    }
    default:
      break;
  }
  if (!failed_) unsupported("this kind of memory reference");
  return ref;
}

Ref Compiler::pointer_target(const Expr* pointer) {
  Ref ref = {};
  if (valid_type(pointer->type) &&
      type(pointer->type).kind == TypeKind::kPointer) {
    ref.type = type(pointer->type).element;
  }
  switch (pointer->kind) {
    case ExprKind::kAddressOf:
      if (pointer->operands.size() != 1) break;
      return reference(pointer->operands[0]);
    case ExprKind::kParam: {
      const shader::Function& f = module_.functions[current_function_];
      if (pointer->index >= f.params.size()) break;
      const Type& pt = type(f.params[pointer->index].type);
      if (pt.space != AddressSpace::kFunction &&
          pt.space != AddressSpace::kPrivate) {
        unsupported(
            "pointer parameters outside the function and private address "
            "spaces");
        return ref;
      }
      std::uint32_t reg = functions_[current_function_].param_base;
      for (std::uint32_t i = 0; i < pointer->index; ++i)
        reg += slots(f.params[i].type);
      ref.region = kInvocationRegion;
      ref.dyn = reg;
      return ref;
    }
    case ExprKind::kLocal:
      if (pointer->index < locals_.size() &&
          locals_[pointer->index].home == Home::kPointer &&
          locals_[pointer->index].declared) {
        return locals_[pointer->index].pointer;
      }
      break;
    default:
      break;
  }
  if (!failed_) unsupported("this kind of pointer expression");
  return ref;
}

Ref Compiler::index_ref(Ref base, const Expr* index_expr) {
  if (failed_) return base;
  const Type& bt = type(base.type);
  const bool runtime = bt.kind == TypeKind::kRuntimeArray;
  if (bt.kind != TypeKind::kArray && bt.kind != TypeKind::kVector && !runtime) {
    unsupported("indexing this type");
    return base;
  }
  if (runtime && (base.in_regs || base.region < kFirstBindingRegion)) {
    unsupported("a runtime-sized array outside a storage buffer");
    return base;
  }
  const TypeId element = bt.element;
  const std::uint32_t count =
      bt.kind == TypeKind::kVector ? bt.width : bt.count;
  const std::uint32_t stride =
      base.in_regs ? slots(element)
                   : (bt.kind == TypeKind::kVector ? 4u : bt.stride);
  base.type = element;
  if (!runtime && index_expr->kind == ExprKind::kConstant &&
      index_expr->constant != nullptr && count > 0) {
    // Constant indices out of range were rejected by the checker; clamp
    // anyway so that no compile-time path can leave the variable.
    const std::int64_t i = index_expr->constant->i;
    const std::uint32_t clamped =
        i < 0 ? 0 : (i >= count ? count - 1 : static_cast<std::uint32_t>(i));
    base.offset += clamped * stride;
    return base;
  }
  materialize(base);
  const Val index = value(index_expr);
  const bool is_signed = scalar_of(index_expr->type) == Scalar::kI32;
  if (runtime) {
    base.rt_pending = true;
    base.rt_signed = is_signed;
    base.rt_index = index.reg;
    base.rt_stride = stride;
    return base;
  }
  if (count == 0) {
    unsupported("an empty array");
    return base;
  }
  const std::uint32_t t = alloc(1);
  emit(is_signed ? Op::kIdxS : Op::kIdxU, t, index.reg, base.dyn, count,
       stride);
  base.dyn = t;
  return base;
}

// Applies a pending runtime-array index to the ref's dynamic offset, for
// the uses that need the address itself (a further dynamic index, atomics).
void Compiler::materialize(Ref& ref) {
  if (!ref.rt_pending) return;
  const std::uint32_t t = alloc(1);
  emit(ref.rt_signed ? Op::kIdxRtS : Op::kIdxRtU, t, ref.rt_index, ref.dyn, 0,
       ref.rt_stride, ref.region);
  ref.dyn = t;
  ref.rt_pending = false;
}

// Visits every scalar of a type laid out in memory: (byte offset, slot).
template <typename F>
void for_each_scalar(const Module& module, TypeId id, std::uint32_t byte_offset,
                     std::uint32_t slot, F& visit, std::uint32_t* slot_count) {
  const Type& t = module.types[id];
  switch (t.kind) {
    case TypeKind::kVector:
      for (std::uint32_t i = 0; i < t.width; ++i)
        visit(byte_offset + 4 * i, slot + i);
      *slot_count = t.width;
      return;
    case TypeKind::kArray: {
      std::uint32_t done = 0;
      for (std::uint32_t i = 0; i < t.count; ++i) {
        std::uint32_t n = 0;
        for_each_scalar(module, t.element, byte_offset + i * t.stride,
                        slot + done, visit, &n);
        done += n;
      }
      *slot_count = done;
      return;
    }
    case TypeKind::kStruct: {
      std::uint32_t done = 0;
      for (const shader::StructMember& m : t.members) {
        std::uint32_t n = 0;
        for_each_scalar(module, m.type, byte_offset + m.offset, slot + done,
                        visit, &n);
        done += n;
      }
      *slot_count = done;
      return;
    }
    default:
      visit(byte_offset, slot);
      *slot_count = 1;
      return;
  }
}

Val Compiler::load(const Ref& ref, std::uint32_t hint) {
  const std::uint32_t n = slots(ref.type);
  if (failed_) return {kZeroRegister, n, true};
  if (n > kMaxRegisters) {
    unsupported("a value too large for registers");
    return {kZeroRegister, 0, true};
  }
  if (n == 0) {
    unsupported("loading a value of this type");
    return {kZeroRegister, 0, true};
  }
  if (ref.in_regs) {
    if (ref.dyn == kZeroRegister) return {ref.offset, n, false};
    const std::uint32_t dst = dest(n, hint);
    const std::uint32_t end = ref.range_base + ref.range_len;
    for (std::uint32_t i = 0; i < n; ++i) {
      emit(Op::kMovX, dst + i, ref.offset + i, ref.dyn, 0,
           end - (ref.offset + i));
    }
    return {dst, n, false};
  }
  const std::uint32_t dst = dest(n, hint);
  auto visit = [&](std::uint32_t byte_offset, std::uint32_t slot) {
    if (ref.rt_pending) {
      emit(ref.rt_signed ? Op::kLdRtS : Op::kLdRtU, dst + slot, ref.rt_index,
           ref.dyn, ref.offset + byte_offset, ref.rt_stride, ref.region);
      return;
    }
    emit(Op::kLd, dst + slot, ref.dyn, 0, ref.offset + byte_offset, 0,
         ref.region);
  };
  std::uint32_t count = 0;
  for_each_scalar(module_, ref.type, 0, 0, visit, &count);
  return {dst, n, false};
}

void Compiler::store(const Ref& ref, Val v) {
  if (failed_) return;
  const std::uint32_t n = slots(ref.type);
  if (n != v.slots) {
    fail("internal error: a store of a value of the wrong size");
    return;
  }
  if (ref.in_regs) {
    if (ref.dyn == kZeroRegister) {
      move(ref.offset, v);
      return;
    }
    const std::uint32_t end = ref.range_base + ref.range_len;
    for (std::uint32_t i = 0; i < n; ++i) {
      emit(Op::kStX, v.reg + i, ref.offset + i, ref.dyn, 0,
           end - (ref.offset + i));
    }
    return;
  }
  auto visit = [&](std::uint32_t byte_offset, std::uint32_t slot) {
    if (ref.rt_pending) {
      emit(ref.rt_signed ? Op::kStRtS : Op::kStRtU, v.reg + slot, ref.rt_index,
           ref.dyn, ref.offset + byte_offset, ref.rt_stride, ref.region);
      return;
    }
    emit(Op::kSt, v.reg + slot, ref.dyn, 0, ref.offset + byte_offset, 0,
         ref.region);
  };
  std::uint32_t count = 0;
  for_each_scalar(module_, ref.type, 0, 0, visit, &count);
}

// --- expressions

Val Compiler::operand_value(const Expr* expr) {
  return expr->reference ? load(reference(expr), 0) : value(expr);
}

// Whether value() gives registers that hold still while a let is in scope
// (so the let can share them instead of copying).
bool Compiler::yields_stable(const Expr* expr) const {
  switch (expr->kind) {
    case ExprKind::kConstant:
    case ExprKind::kOverride:
    case ExprKind::kParam:
      return true;
    case ExprKind::kLocal:
      return !expr->reference;
    case ExprKind::kMember:
    case ExprKind::kSwizzle:
      return !expr->reference && expr->operands.size() == 1 &&
             yields_stable(expr->operands[0]);
    case ExprKind::kIndex:
      return !expr->reference && expr->operands.size() == 2 &&
             expr->operands[1]->kind == ExprKind::kConstant &&
             yields_stable(expr->operands[0]);
    default:
      return false;
  }
}

Val Compiler::value(const Expr* expr, std::uint32_t hint) {
  if (failed_ || expr == nullptr) return {kZeroRegister, 1, true};
  if (expr->reference && expr->kind != ExprKind::kIndex &&
      expr->kind != ExprKind::kMember && expr->kind != ExprKind::kSwizzle) {
    // A reference where a value is read: the load rule.
    return load(reference(expr), hint);
  }
  switch (expr->kind) {
    case ExprKind::kConstant:
      return into(
          {pool_constant(expr->constant, expr->type), slots(expr->type), true},
          hint);
    case ExprKind::kOverride: {
      if (expr->index >= overrides_.size()) {
        fail("an override has no value");
        return {kZeroRegister, 1, true};
      }
      return into(
          {pool_scalar(constant_bits(overrides_[expr->index], expr->type)), 1,
           true},
          hint);
    }
    case ExprKind::kParam: {
      const shader::Function& f = module_.functions[current_function_];
      if (expr->index >= f.params.size()) break;
      std::uint32_t reg = functions_[current_function_].param_base;
      for (std::uint32_t i = 0; i < expr->index; ++i)
        reg += slots(f.params[i].type);
      return into({reg, slots(f.params[expr->index].type), true}, hint);
    }
    case ExprKind::kLocal: {
      if (expr->index >= locals_.size()) break;
      const LocalInfo& local = locals_[expr->index];
      if (local.home == Home::kPointer) {
        // A pointer let used as a value (an argument): its byte offset.
        const Ref& p = local.pointer;
        if (p.in_regs || p.region != kInvocationRegion) break;
        const std::uint32_t dst = dest(1, hint);
        emit(Op::kAddK, dst, p.dyn, 0, p.offset);
        return {dst, 1, false};
      }
      if (local.home != Home::kRegisters) break;
      return into({local.reg, slots(expr->type), true}, hint);
    }
    case ExprKind::kLoad:
      if (expr->operands.size() != 1) break;
      return load(reference(expr->operands[0]), hint);
    case ExprKind::kAddressOf: {
      // A pointer argument: a byte offset into invocation memory.
      Ref ref = pointer_target(expr);
      materialize(ref);
      if (failed_) return {kZeroRegister, 1, true};
      if (ref.in_regs || ref.region != kInvocationRegion) {
        unsupported("pointers outside the function and private address spaces");
        return {kZeroRegister, 1, true};
      }
      const std::uint32_t dst = dest(1, hint);
      emit(Op::kAddK, dst, ref.dyn, 0, ref.offset);
      return {dst, 1, false};
    }
    case ExprKind::kUnary:
      return unary(expr, hint);
    case ExprKind::kBinary: {
      if (expr->operands.size() != 2) break;
      const BinaryOp op = static_cast<BinaryOp>(expr->op);
      if (op == BinaryOp::kLogicalAnd || op == BinaryOp::kLogicalOr) {
        return logical(expr, hint);
      }
      const Val lhs = value(expr->operands[0]);
      const Val rhs = value(expr->operands[1]);
      return binary(op, expr->operands[0]->type, lhs, rhs, hint);
    }
    case ExprKind::kIndex:
      if (expr->reference) return load(reference(expr), hint);
      return index_value(expr, hint);
    case ExprKind::kMember: {
      if (expr->reference) return load(reference(expr), hint);
      if (expr->operands.size() != 1) break;
      const Val base = value(expr->operands[0]);
      const TypeId st = expr->operands[0]->type;
      if (type(st).kind != TypeKind::kStruct) break;
      return into({base.reg + member_slot(st, expr->index), slots(expr->type),
                   base.stable},
                  hint);
    }
    case ExprKind::kSwizzle:
      if (expr->reference) return load(reference(expr), hint);
      return swizzle(expr, hint);
    case ExprKind::kCall:
      return call(expr, hint);
    case ExprKind::kBuiltin:
      return builtin(expr, hint);
    case ExprKind::kConstruct:
      return construct(expr, hint);
    case ExprKind::kSplat: {
      if (expr->operands.size() != 1) break;
      const Val scalar = value(expr->operands[0]);
      const std::uint32_t n = slots(expr->type);
      const std::uint32_t dst = dest(n, hint);
      for (std::uint32_t i = 0; i < n; ++i)
        move(dst + i, {scalar.reg, 1, false});
      return {dst, n, false};
    }
    case ExprKind::kConvert:
      return convert(expr, hint);
    case ExprKind::kBitcast: {
      if (expr->operands.size() != 1) break;
      // Every type here is 32 bits a component: the registers already hold
      // the pattern.
      const Val v = value(expr->operands[0]);
      return into(v, hint);
    }
    case ExprKind::kGlobal:
    case ExprKind::kDeref:
      break;  // references, loaded above
  }
  if (!failed_) unsupported("this kind of expression");
  return {kZeroRegister, 1, true};
}

Val Compiler::unary(const Expr* expr, std::uint32_t hint) {
  if (expr->operands.size() != 1) {
    fail("internal error: a unary operator without its operand");
    return {kZeroRegister, 1, true};
  }
  const Val v = value(expr->operands[0]);
  const Scalar s = scalar_of(expr->type);
  switch (static_cast<UnaryOp>(expr->op)) {
    case UnaryOp::kNegate:
      return each1(s == Scalar::kF32 ? Op::kNegF : Op::kNegS, v, hint);
    case UnaryOp::kNot:
      return each1(Op::kLNot, v, hint);
    case UnaryOp::kComplement:
      return each1(Op::kNot, v, hint);
  }
  unsupported("this unary operator");
  return v;
}

Val Compiler::each1(Op op, Val a, std::uint32_t hint) {
  const std::uint32_t dst = dest(a.slots, hint);
  for (std::uint32_t i = 0; i < a.slots; ++i) emit(op, dst + i, a.reg + i);
  return {dst, a.slots, false};
}

// Component i of v, or its one component when it is a scalar next to
// vectors (mix's and select's scalar operands).
std::uint32_t component(Val v, std::uint32_t i) {
  return v.slots == 1 ? v.reg : v.reg + i;
}

Val Compiler::each2(Op op, Val a, Val b, std::uint32_t hint) {
  const std::uint32_t n = a.slots > b.slots ? a.slots : b.slots;
  const std::uint32_t dst = dest(n, hint);
  for (std::uint32_t i = 0; i < n; ++i) {
    emit(op, dst + i, component(a, i), component(b, i));
  }
  return {dst, n, false};
}

Val Compiler::binary(BinaryOp op, TypeId operand_type, Val lhs, Val rhs,
                     std::uint32_t hint) {
  const Scalar s = scalar_of(operand_type);
  const bool f = s == Scalar::kF32;
  const bool i = s == Scalar::kI32;
  Op code = Op::kAdd;
  bool swap = false;
  switch (op) {
    case BinaryOp::kAdd:
      code = f ? Op::kAddF : Op::kAdd;
      break;
    case BinaryOp::kSubtract:
      code = f ? Op::kSubF : Op::kSub;
      break;
    case BinaryOp::kMultiply:
      code = f ? Op::kMulF : Op::kMul;
      break;
    case BinaryOp::kDivide:
      code = f ? Op::kDivF : (i ? Op::kDivS : Op::kDivU);
      break;
    case BinaryOp::kRemainder:
      code = f ? Op::kRemF : (i ? Op::kRemS : Op::kRemU);
      break;
    case BinaryOp::kAnd:
      code = Op::kAnd;
      break;
    case BinaryOp::kOr:
      code = Op::kOr;
      break;
    case BinaryOp::kXor:
      code = Op::kXor;
      break;
    case BinaryOp::kShiftLeft:
      code = Op::kShl;
      break;
    case BinaryOp::kShiftRight:
      code = i ? Op::kShrS : Op::kShrU;
      break;
    case BinaryOp::kEqual:
      code = f ? Op::kEqF : Op::kEq;
      break;
    case BinaryOp::kNotEqual:
      code = f ? Op::kNeF : Op::kNe;
      break;
    case BinaryOp::kLess:
      code = f ? Op::kLtF : (i ? Op::kLtS : Op::kLtU);
      break;
    case BinaryOp::kLessEqual:
      code = f ? Op::kLeF : (i ? Op::kLeS : Op::kLeU);
      break;
    case BinaryOp::kGreater:
      code = f ? Op::kLtF : (i ? Op::kLtS : Op::kLtU);
      swap = true;
      break;
    case BinaryOp::kGreaterEqual:
      code = f ? Op::kLeF : (i ? Op::kLeS : Op::kLeU);
      swap = true;
      break;
    case BinaryOp::kLogicalAnd:
    case BinaryOp::kLogicalOr:
      fail("internal error: a logical operator as a binary one");
      return lhs;
  }
  if (s == Scalar::kOther) {
    unsupported("an operator on this type");
    return lhs;
  }
  return swap ? each2(code, rhs, lhs, hint) : each2(code, lhs, rhs, hint);
}

Val Compiler::logical(const Expr* expr, std::uint32_t hint) {
  const bool is_and = static_cast<BinaryOp>(expr->op) == BinaryOp::kLogicalAnd;
  const std::uint32_t dst = dest(1, hint);
  move(dst, value(expr->operands[0]));
  const std::uint32_t skip = emit(is_and ? Op::kJz : Op::kJnz, dst);
  // The right side's temporaries must not reuse dst.
  move(dst, value(expr->operands[1]));
  code_[skip].k = pc();
  return {dst, 1, false};
}

Val Compiler::index_value(const Expr* expr, std::uint32_t hint) {
  if (expr->operands.size() != 2) {
    fail("internal error: an index expression without its operands");
    return {kZeroRegister, 1, true};
  }
  const Expr* base_expr = expr->operands[0];
  const Val base = value(base_expr);
  const Type& bt = type(base_expr->type);
  const std::uint32_t count =
      bt.kind == TypeKind::kVector ? bt.width : bt.count;
  const std::uint32_t n = slots(expr->type);
  if ((bt.kind != TypeKind::kVector && bt.kind != TypeKind::kArray) ||
      count == 0) {
    unsupported("indexing this value");
    return base;
  }
  const Expr* index_expr = expr->operands[1];
  if (index_expr->kind == ExprKind::kConstant &&
      index_expr->constant != nullptr) {
    const std::int64_t i = index_expr->constant->i;
    const std::uint32_t clamped =
        i < 0 ? 0 : (i >= count ? count - 1 : static_cast<std::uint32_t>(i));
    return into({base.reg + clamped * n, n, base.stable}, hint);
  }
  const Val index = value(index_expr);
  const std::uint32_t t = alloc(1);
  emit(scalar_of(index_expr->type) == Scalar::kI32 ? Op::kIdxS : Op::kIdxU, t,
       index.reg, kZeroRegister, count, n);
  const std::uint32_t dst = dest(n, hint);
  for (std::uint32_t j = 0; j < n; ++j) {
    emit(Op::kMovX, dst + j, base.reg + j, t, 0, base.slots - j);
  }
  return {dst, n, false};
}

Val Compiler::swizzle(const Expr* expr, std::uint32_t hint) {
  if (expr->operands.size() != 1) {
    fail("internal error: a swizzle without its operand");
    return {kZeroRegister, 1, true};
  }
  const Val base = operand_value(expr->operands[0]);
  const std::uint32_t n = expr->swizzle_count;
  bool in_order = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t c = (expr->swizzle >> (2 * i)) & 3u;
    if (c >= base.slots) {
      fail("internal error: a swizzle past the vector");
      return base;
    }
    if (c != ((expr->swizzle & 3u) + i)) in_order = false;
  }
  if (in_order)
    return into({base.reg + (expr->swizzle & 3u), n, base.stable}, hint);
  const std::uint32_t dst = alloc(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    move(dst + i, {base.reg + ((expr->swizzle >> (2 * i)) & 3u), 1, false});
  }
  return into({dst, n, false}, hint);
}

Val Compiler::construct(const Expr* expr, std::uint32_t hint) {
  const std::uint32_t n = slots(expr->type);
  if (n == 0 || n > kMaxRegisters) {
    unsupported("constructing a value of this type");
    return {kZeroRegister, 1, true};
  }
  if (expr->operands.empty()) {
    const std::uint32_t dst = dest(n, hint);
    for (std::uint32_t i = 0; i < n; ++i)
      move(dst + i, {kZeroRegister, 1, true});
    return {dst, n, false};
  }
  // Operands go to fresh registers first: one of them may read the
  // variable that the hint names.
  const std::uint32_t dst = alloc(n);
  std::uint32_t done = 0;
  for (const Expr* operand : expr->operands) {
    const Val v = value(operand, 0);
    if (failed_) return v;
    if (done + v.slots > n) {
      fail("internal error: a constructor whose operands overflow its type");
      return v;
    }
    move(dst + done, v);
    done += v.slots;
  }
  if (done != n) {
    fail("internal error: a constructor whose operands do not fill its type");
    return {dst, n, false};
  }
  return into({dst, n, false}, hint);
}

Val Compiler::convert(const Expr* expr, std::uint32_t hint) {
  if (expr->operands.size() != 1) {
    fail("internal error: a conversion without its operand");
    return {kZeroRegister, 1, true};
  }
  const Val v = value(expr->operands[0]);
  const Scalar from = scalar_of(expr->operands[0]->type);
  const Scalar to = scalar_of(expr->type);
  if (from == Scalar::kOther || to == Scalar::kOther) {
    unsupported("this conversion");
    return v;
  }
  // Same bits: bool to integer (0 or 1), i32 to u32 and back.
  const bool same_bits = from == to ||
                         (to == Scalar::kI32 && from != Scalar::kF32) ||
                         (to == Scalar::kU32 && from != Scalar::kF32);
  if (same_bits) return into(v, hint);
  Op op = Op::kMov;
  switch (to) {
    case Scalar::kBool:
      op = from == Scalar::kF32 ? Op::kBoolF : Op::kBoolI;
      break;
    case Scalar::kI32:
      op = Op::kF2I;
      break;
    case Scalar::kU32:
      op = Op::kF2U;
      break;
    case Scalar::kF32:
      op = from == Scalar::kBool ? Op::kB2F
                                 : (from == Scalar::kI32 ? Op::kI2F : Op::kU2F);
      break;
    case Scalar::kOther:
      break;
  }
  return each1(op, v, hint);
}

Val Compiler::call(const Expr* expr, std::uint32_t hint) {
  const std::uint32_t callee = expr->index;
  if (callee >= functions_.size() || !functions_[callee].compiled) {
    fail("internal error: a call to a function not compiled before its caller");
    return {kZeroRegister, 1, true};
  }
  const shader::Function& f = module_.functions[callee];
  if (expr->operands.size() != f.params.size() ||
      f.params.size() > kMaxArguments) {
    fail("internal error: a call with the wrong number of arguments");
    return {kZeroRegister, 1, true};
  }
  // Every argument is evaluated before any is moved: an argument may call
  // the same function, whose parameter registers are the destination.
  Val args[kMaxArguments] = {};
  for (std::size_t i = 0; i < expr->operands.size(); ++i) {
    args[i] = value(expr->operands[i]);
  }
  if (failed_) return {kZeroRegister, 1, true};
  std::uint32_t reg = functions_[callee].param_base;
  for (std::size_t i = 0; i < expr->operands.size(); ++i) {
    move(reg, args[i]);
    reg += args[i].slots;
  }
  emit(Op::kCall, 0, 0, 0, functions_[callee].pc);
  const FunctionInfo& info = functions_[callee];
  if (info.depth + 1 > functions_[current_function_].depth) {
    functions_[current_function_].depth = info.depth + 1;
  }
  if (info.return_slots == 0) return {kZeroRegister, 0, true};
  const std::uint32_t dst = dest(info.return_slots, hint);
  move(dst, {info.return_base, info.return_slots, false});
  return {dst, info.return_slots, false};
}

Val Compiler::dot(Val a, Val b, Scalar s) {
  const bool f = s == Scalar::kF32;
  const std::uint32_t sum = alloc(1);
  emit(f ? Op::kMulF : Op::kMul, sum, a.reg, b.reg);
  const std::uint32_t t = alloc(1);
  for (std::uint32_t i = 1; i < a.slots; ++i) {
    emit(f ? Op::kMulF : Op::kMul, t, a.reg + i, b.reg + i);
    emit(f ? Op::kAddF : Op::kAdd, sum, sum, t);
  }
  return {sum, 1, false};
}

Val Compiler::length(Val v) {
  if (v.slots == 1) return each1(Op::kAbsF, v, 0);
  const Val d = dot(v, v, Scalar::kF32);
  return each1(Op::kSqrt, d, 0);
}

Val Compiler::builtin(const Expr* expr, std::uint32_t hint) {
  const BuiltinFn fn = static_cast<BuiltinFn>(expr->op);
  if (static_cast<std::uint32_t>(fn) >= shader::kBuiltinFnCount) {
    fail("internal error: an unknown built-in function");
    return {kZeroRegister, 1, true};
  }
  const BuiltinLowering& low = lowering_of(fn);
  const shader::BuiltinInfo& info = shader::builtin_info(fn);
  const std::size_t argc = expr->operands.size();
  // The checker holds every call to the same table's arity; a module made
  // otherwise is refused rather than read past its operands.
  if (argc < info.min_args || argc > info.max_args) {
    fail("internal error: a built-in with an unexpected number of arguments");
    return {kZeroRegister, 1, true};
  }
  switch (low.kind) {
    case Lowering::kAtomicLoad:
    case Lowering::kAtomicStore:
    case Lowering::kAtomicRmw:
    case Lowering::kAtomicCompareExchange:
      return atomic(expr, fn, hint);
    case Lowering::kTextureLoad:
    case Lowering::kTextureStore:
    case Lowering::kTextureDimensions:
      return texture(expr, fn, hint);
    case Lowering::kBarrier:
      emit(Op::kBarrier);
      uses_barrier_ = true;
      return {kZeroRegister, 0, true};
    case Lowering::kArrayLength: {
      const Ref ref = pointer_target(expr->operands[0]);
      if (failed_) return {kZeroRegister, 1, true};
      if (ref.in_regs || ref.region < kFirstBindingRegion ||
          type(ref.type).kind != TypeKind::kRuntimeArray) {
        unsupported("arrayLength of this pointer");
        return {kZeroRegister, 1, true};
      }
      const std::uint32_t dst = dest(1, hint);
      emit(Op::kArrayLength, dst, 0, 0, 0, 0, ref.region);
      return {dst, 1, false};
    }
    default:
      break;
  }

  Val a[4] = {};
  if (argc > 4 || argc == 0) {
    fail("internal error: a built-in with an unexpected number of arguments");
    return {kZeroRegister, 1, true};
  }
  for (std::size_t i = 0; i < argc; ++i) a[i] = value(expr->operands[i]);
  if (failed_) return {kZeroRegister, 1, true};
  const Scalar s = scalar_of(expr->operands[0]->type);
  const bool f = s == Scalar::kF32;
  const bool si = s == Scalar::kI32;
  // The row's opcode for the first operand's scalar type.
  const Op by_scalar = f ? low.f : (si ? low.s : low.u);
  auto math1 = [&](MathFn m) -> Val {
    math_used_ |= 1u << static_cast<std::uint32_t>(m);
    const std::uint32_t dst = dest(a[0].slots, hint);
    for (std::uint32_t i = 0; i < a[0].slots; ++i) {
      emit(Op::kMath1, dst + i, a[0].reg + i, 0, static_cast<std::uint32_t>(m));
    }
    return {dst, a[0].slots, false};
  };
  auto math2 = [&](MathFn m) -> Val {
    math_used_ |= 1u << static_cast<std::uint32_t>(m);
    const std::uint32_t dst = dest(a[0].slots, hint);
    for (std::uint32_t i = 0; i < a[0].slots; ++i) {
      emit(Op::kMath2, dst + i, a[0].reg + i, a[1].reg + i,
           static_cast<std::uint32_t>(m));
    }
    return {dst, a[0].slots, false};
  };
  // Three-operand ops keep their third register in k.
  auto tri = [&](Op op) -> Val {
    std::uint32_t n = a[0].slots;
    if (a[1].slots > n) n = a[1].slots;
    if (a[2].slots > n) n = a[2].slots;
    const std::uint32_t dst = dest(n, hint);
    for (std::uint32_t i = 0; i < n; ++i) {
      emit(op, dst + i, component(a[0], i), component(a[1], i),
           component(a[2], i));
    }
    return {dst, n, false};
  };
  switch (low.kind) {
    case Lowering::kAbs:
      if (s == Scalar::kU32) return into(a[0], hint);
      return each1(f ? low.f : low.s, a[0], hint);
    case Lowering::kEach2:
      return each2(by_scalar, a[0], a[1], hint);
    case Lowering::kClamp: {
      const std::uint32_t n = a[0].slots;
      const std::uint32_t dst = dest(n, hint);
      for (std::uint32_t i = 0; i < n; ++i) {
        emit(by_scalar, dst + i, a[0].reg + i, component(a[1], i),
             component(a[2], i));
      }
      return {dst, n, false};
    }
    case Lowering::kSelect: {
      const std::uint32_t n = a[0].slots;
      const std::uint32_t dst = dest(n, hint);
      for (std::uint32_t i = 0; i < n; ++i) {
        emit(Op::kSelect, dst + i, a[0].reg + i, a[1].reg + i,
             component(a[2], i));
      }
      return {dst, n, false};
    }
    case Lowering::kSigned1:
      return each1(f ? low.f : low.s, a[0], hint);
    case Lowering::kFloat1:
      return each1(low.f, a[0], hint);
    case Lowering::kMath1:
      return math1(low.math);
    case Lowering::kMath2:
      return math2(low.math);
    case Lowering::kDot:
      return into(dot(a[0], a[1], s), hint);
    case Lowering::kCross: {
      if (a[0].slots != 3 || a[1].slots != 3) break;
      const std::uint32_t dst = alloc(3);
      const std::uint32_t t = alloc(1);
      for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t j = (i + 1) % 3;
        const std::uint32_t k = (i + 2) % 3;
        emit(Op::kMulF, dst + i, a[0].reg + j, a[1].reg + k);
        emit(Op::kMulF, t, a[0].reg + k, a[1].reg + j);
        emit(Op::kSubF, dst + i, dst + i, t);
      }
      return into({dst, 3, false}, hint);
    }
    case Lowering::kLength:
      return into(length(a[0]), hint);
    case Lowering::kDistance: {
      const Val d = each2(Op::kSubF, a[0], a[1], 0);
      return into(length(d), hint);
    }
    case Lowering::kNormalize: {
      const Val l = length(a[0]);
      const std::uint32_t dst = alloc(a[0].slots);
      for (std::uint32_t i = 0; i < a[0].slots; ++i) {
        emit(Op::kDivF, dst + i, a[0].reg + i, l.reg);
      }
      return into({dst, a[0].slots, false}, hint);
    }
    case Lowering::kFloat2:
      return each2(low.f, a[0], a[1], hint);
    case Lowering::kFloat3:
      return tri(low.f);
    case Lowering::kInt1:
      return each1(si ? low.s : low.u, a[0], hint);
    case Lowering::kExtractBits: {
      const std::uint32_t n = a[0].slots;
      const std::uint32_t dst = dest(n, hint);
      for (std::uint32_t i = 0; i < n; ++i) {
        emit(si ? low.s : low.u, dst + i, a[0].reg + i, a[1].reg, a[2].reg);
      }
      return {dst, n, false};
    }
    case Lowering::kInsertBits: {
      const std::uint32_t n = a[0].slots;
      const std::uint32_t dst = dest(n, hint);
      for (std::uint32_t i = 0; i < n; ++i) {
        emit(low.s, dst + i, a[0].reg + i, a[1].reg + i, a[2].reg, a[3].reg);
      }
      return {dst, n, false};
    }
    case Lowering::kReduce: {
      if (a[0].slots == 1) return into(a[0], hint);
      const std::uint32_t dst = alloc(1);
      emit(low.f, dst, a[0].reg, a[0].reg + 1);
      for (std::uint32_t i = 2; i < a[0].slots; ++i)
        emit(low.f, dst, dst, a[0].reg + i);
      return into({dst, 1, false}, hint);
    }
    default:
      break;
  }
  if (!failed_) unsupported("this built-in function");
  return {kZeroRegister, 1, true};
}

Val Compiler::atomic(const Expr* expr, BuiltinFn fn, std::uint32_t hint) {
  if (expr->operands.empty()) {
    fail("internal error: an atomic without its pointer");
    return {kZeroRegister, 1, true};
  }
  Ref ref = pointer_target(expr->operands[0]);
  materialize(ref);
  if (failed_) return {kZeroRegister, 1, true};
  if (ref.in_regs || ref.region == kInvocationRegion) {
    unsupported("atomics outside workgroup and storage memory");
    return {kZeroRegister, 1, true};
  }
  const bool si = scalar_of(ref.type) == Scalar::kI32;
  const std::size_t argc = expr->operands.size();
  const Lowering kind = lowering_of(fn).kind;
  if (kind == Lowering::kAtomicLoad) {
    const std::uint32_t dst = dest(1, hint);
    emit(Op::kLd, dst, ref.dyn, 0, ref.offset, 0, ref.region);
    return {dst, 1, false};
  }
  if (argc < 2) {
    fail("internal error: an atomic without its value");
    return {kZeroRegister, 1, true};
  }
  const Val v = value(expr->operands[1]);
  if (kind == Lowering::kAtomicStore) {
    emit(Op::kSt, v.reg, ref.dyn, 0, ref.offset, 0, ref.region);
    return {kZeroRegister, 0, true};
  }
  if (kind == Lowering::kAtomicCompareExchange) {
    if (argc != 3) {
      fail("internal error: atomicCompareExchangeWeak without its value");
      return {kZeroRegister, 1, true};
    }
    const Val replacement = value(expr->operands[2]);
    const std::uint32_t dst = dest(2, hint);
    emit(Op::kAtomicCmpXchg, dst, ref.dyn, v.reg, ref.offset, replacement.reg,
         ref.region);
    return {dst, 2, false};
  }
  const BuiltinLowering& low = lowering_of(fn);
  if (low.kind != Lowering::kAtomicRmw) {
    unsupported("this atomic function");
    return {kZeroRegister, 1, true};
  }
  const Op op = si ? low.s : low.u;
  const std::uint32_t dst = dest(1, hint);
  emit(op, dst, ref.dyn, v.reg, ref.offset, 0, ref.region);
  return {dst, 1, false};
}

std::uint32_t Compiler::texture_region(const Expr* expr) {
  // A texture is a handle-space variable, read through the load rule.
  if (expr->kind == ExprKind::kLoad && expr->operands.size() == 1) {
    expr = expr->operands[0];
  }
  if (expr->kind != ExprKind::kGlobal || expr->index >= globals_.size() ||
      !globals_[expr->index].used ||
      globals_[expr->index].region < kFirstBindingRegion) {
    unsupported("a texture that is not a module-scope variable");
    return kFirstBindingRegion;
  }
  return globals_[expr->index].region;
}

Val Compiler::texture(const Expr* expr, BuiltinFn fn, std::uint32_t hint) {
  const std::size_t argc = expr->operands.size();
  if (argc == 0) {
    fail("internal error: a texture built-in without its texture");
    return {kZeroRegister, 1, true};
  }
  const std::uint32_t region = texture_region(expr->operands[0]);
  if (failed_) return {kZeroRegister, 1, true};
  const Lowering kind = lowering_of(fn).kind;
  if (kind == Lowering::kTextureDimensions) {
    std::uint32_t level = kZeroRegister;
    std::uint32_t flags = 0;
    if (argc == 2) {
      level = value(expr->operands[1]).reg;
      if (scalar_of(expr->operands[1]->type) == Scalar::kI32) flags |= 2;
    }
    const std::uint32_t dst = dest(2, hint);
    emit(Op::kTexDim, dst, level, 0, 0, flags, region);
    return {dst, 2, false};
  }
  if (argc != 3) {
    fail("internal error: a texture built-in with the wrong arguments");
    return {kZeroRegister, 1, true};
  }
  const Val coords = value(expr->operands[1]);
  std::uint32_t flags =
      scalar_of(expr->operands[1]->type) == Scalar::kI32 ? 1u : 0u;
  if (coords.slots != 2) {
    fail("internal error: texture coordinates that are not a vec2");
    return {kZeroRegister, 1, true};
  }
  if (kind == Lowering::kTextureLoad) {
    const Val level = value(expr->operands[2]);
    if (scalar_of(expr->operands[2]->type) == Scalar::kI32) flags |= 2;
    const std::uint32_t dst = dest(4, hint);
    emit(Op::kTexLoad, dst, coords.reg, coords.reg + 1, level.reg, flags,
         region);
    return {dst, 4, false};
  }
  const Val texel = value(expr->operands[2]);
  if (texel.slots != 4) {
    fail("internal error: a texel that is not a vec4");
    return {kZeroRegister, 1, true};
  }
  emit(Op::kTexStore, texel.reg, coords.reg, coords.reg + 1, 0, flags, region);
  return {kZeroRegister, 0, true};
}

// --- statements

void Compiler::statement(const Stmt* stmt) {
  if (failed_ || stmt == nullptr) return;
  // Temporaries never outlive a statement: conditions and selectors are
  // consumed by their jump before any nested statement runs.
  temp_top_ = temp_base_;
  switch (stmt->kind) {
    case StmtKind::kBlock:
      for (const Stmt* s : stmt->statements) statement(s);
      return;
    case StmtKind::kDeclare:
      declare(stmt);
      return;
    case StmtKind::kAssign:
      assign(stmt);
      return;
    case StmtKind::kCompound:
      compound(stmt);
      return;
    case StmtKind::kEval:
      value(stmt->value);
      return;
    case StmtKind::kIf:
      if_statement(stmt);
      return;
    case StmtKind::kSwitch:
      switch_statement(stmt);
      return;
    case StmtKind::kLoop:
      loop_statement(stmt);
      return;
    case StmtKind::kBreak:
      jump_out(false);
      return;
    case StmtKind::kContinue:
      jump_out(true);
      return;
    case StmtKind::kReturn:
      return_statement(stmt);
      return;
  }
  unsupported("this kind of statement");
}

void Compiler::declare(const Stmt* stmt) {
  if (stmt->local >= locals_.size()) {
    fail("internal error: a declaration of an unknown local");
    return;
  }
  LocalInfo& local = locals_[stmt->local];
  const shader::Local& decl =
      module_.functions[current_function_].locals[stmt->local];
  switch (local.home) {
    case Home::kPointer: {
      if (stmt->value == nullptr) {
        fail("internal error: a pointer let without its value");
        return;
      }
      Ref target = pointer_target(stmt->value);
      materialize(target);
      if (failed_) return;
      if (target.dyn != kZeroRegister) {
        // The run-time part of the address is kept in the let's register,
        // where the temporary that holds it now would be overwritten.
        move(local.reg, {target.dyn, 1, false});
        target.dyn = local.reg;
      }
      local.pointer = target;
      local.declared = true;
      return;
    }
    case Home::kRegisters: {
      const std::uint32_t n = slots(decl.type);
      if (stmt->value == nullptr) {
        for (std::uint32_t i = 0; i < n; ++i)
          move(local.reg + i, {kZeroRegister, 1, true});
        return;
      }
      const bool share = !decl.is_var && yields_stable(stmt->value);
      const Val v = value(stmt->value, share ? 0 : local.reg);
      if (failed_) return;
      if (share && v.stable) {
        // A let of a constant, a parameter or another let shares its
        // registers: none of them changes while the let is in scope.
        local.reg = v.reg;
        return;
      }
      move(local.reg, v);
      return;
    }
    case Home::kMemory: {
      Ref ref = {};
      ref.region = kInvocationRegion;
      ref.offset = local.offset;
      ref.type = decl.type;
      if (stmt->value == nullptr) {
        emit(Op::kZeroMem, 0, kZeroRegister, 0, local.offset,
             type(decl.type).size, kInvocationRegion);
        return;
      }
      store(ref, value(stmt->value));
      return;
    }
    case Home::kUnset:
      break;
  }
  fail("internal error: a local without a home");
}

void Compiler::assign(const Stmt* stmt) {
  if (stmt->target == nullptr || stmt->value == nullptr) {
    fail("internal error: an assignment without its operands");
    return;
  }
  const Ref ref = reference(stmt->target);
  const Val v = value(stmt->value);
  store(ref, v);
}

void Compiler::compound(const Stmt* stmt) {
  if (stmt->target == nullptr || stmt->value == nullptr) {
    fail("internal error: a compound assignment without its operands");
    return;
  }
  const Ref ref = reference(stmt->target);
  const Val current = load(ref, 0);
  const Val operand = value(stmt->value);
  // An element-wise operator may write straight into a register variable:
  // each component is read before it is written.
  const std::uint32_t hint =
      ref.in_regs && ref.dyn == kZeroRegister ? ref.offset : 0;
  const Val result = binary(static_cast<BinaryOp>(stmt->op), stmt->target->type,
                            current, operand, hint);
  if (result.reg != hint || hint == 0) store(ref, result);
}

// A jump, target to be patched, taken when condition is false: a single
// compare-and-jump for a scalar comparison, else the value and kJz.
std::uint32_t Compiler::branch_unless(const Expr* condition) {
  if (condition->kind == ExprKind::kBinary && condition->operands.size() == 2 &&
      slots(condition->operands[0]->type) == 1) {
    const Scalar s = scalar_of(condition->operands[0]->type);
    const bool f = s == Scalar::kF32;
    const bool i = s == Scalar::kI32;
    Op op = Op::kJz;
    bool swap = false;
    switch (static_cast<BinaryOp>(condition->op)) {
      case BinaryOp::kEqual:
        op = f ? Op::kJnEqF : Op::kJnEq;
        break;
      case BinaryOp::kNotEqual:
        op = f ? Op::kJnNeF : Op::kJnNe;
        break;
      case BinaryOp::kLess:
        op = f ? Op::kJnLtF : (i ? Op::kJnLtS : Op::kJnLtU);
        break;
      case BinaryOp::kLessEqual:
        op = f ? Op::kJnLeF : (i ? Op::kJnLeS : Op::kJnLeU);
        break;
      case BinaryOp::kGreater:
        op = f ? Op::kJnLtF : (i ? Op::kJnLtS : Op::kJnLtU);
        swap = true;
        break;
      case BinaryOp::kGreaterEqual:
        op = f ? Op::kJnLeF : (i ? Op::kJnLeS : Op::kJnLeU);
        swap = true;
        break;
      default:
        break;
    }
    if (op != Op::kJz && s != Scalar::kOther) {
      const Val lhs = value(condition->operands[0]);
      const Val rhs = value(condition->operands[1]);
      return swap ? emit(op, rhs.reg, lhs.reg) : emit(op, lhs.reg, rhs.reg);
    }
  }
  const Val v = value(condition);
  return emit(Op::kJz, v.reg);
}

void Compiler::if_statement(const Stmt* stmt) {
  const std::uint32_t to_else = branch_unless(stmt->value);
  statement(stmt->body);
  if (stmt->orelse == nullptr) {
    code_[to_else].k = pc();
    return;
  }
  const std::uint32_t to_end = emit(Op::kJmp);
  code_[to_else].k = pc();
  statement(stmt->orelse);
  code_[to_end].k = pc();
}

void Compiler::jump_out(bool is_continue) {
  // break leaves the innermost loop or switch; continue goes to the
  // innermost loop's continuing, through any switch.
  std::size_t scope = scopes_.size();
  while (scope > 0) {
    --scope;
    if (!is_continue || scopes_[scope].is_loop) {
      patches_.push(
          {emit(Op::kJmp), static_cast<std::uint32_t>(scope), is_continue});
      return;
    }
  }
  fail("internal error: break or continue outside a loop or switch");
}

void Compiler::close_scope(std::uint32_t break_pc, std::uint32_t continue_pc) {
  const std::uint32_t scope = static_cast<std::uint32_t>(scopes_.size()) - 1;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < patches_.size(); ++i) {
    const Patch p = patches_[i];
    if (p.scope == scope) {
      code_[p.instr].k = p.is_continue ? continue_pc : break_pc;
    } else {
      patches_[kept++] = p;
    }
  }
  patches_.resize(kept);
  scopes_.resize(scope);
}

void Compiler::switch_statement(const Stmt* stmt) {
  const Val selector = value(stmt->value);
  const std::size_t first_jump = pc();
  std::size_t default_case = stmt->cases.size();
  for (std::size_t i = 0; i < stmt->cases.size(); ++i) {
    const shader::SwitchCase& c = stmt->cases[i];
    if (c.is_default) default_case = i;
    for (const std::int64_t value : c.selectors) {
      emit(Op::kJeqK, selector.reg, 0, 0, static_cast<std::uint32_t>(value),
           static_cast<std::uint32_t>(i));
    }
  }
  const std::uint32_t to_default = emit(Op::kJmp);
  scopes_.push({false});
  Scratch<std::uint32_t> case_pc;
  Scratch<std::uint32_t> to_end;
  for (std::size_t i = 0; i < stmt->cases.size(); ++i) {
    case_pc.push(pc());
    statement(stmt->cases[i].body);
    to_end.push(emit(Op::kJmp));
  }
  if (case_pc.failed() || to_end.failed()) {
    fail("out of memory");
    return;
  }
  const std::uint32_t end = pc();
  if (failed_) return;
  // The selector jumps hold case numbers until the cases have addresses.
  for (std::size_t j = first_jump; j < to_default; ++j) {
    const std::uint32_t case_index = code_[j].k2;
    if (case_index >= case_pc.size()) {
      fail("internal error: a case selector without its case");
      return;
    }
    code_[j].k2 = case_pc[case_index];
  }
  code_[to_default].k =
      default_case < case_pc.size() ? case_pc[default_case] : end;
  for (std::size_t i = 0; i < to_end.size(); ++i) code_[to_end[i]].k = end;
  close_scope(end, end);
}

void Compiler::loop_statement(const Stmt* stmt) {
  const std::uint32_t head = pc();
  std::uint32_t to_exit = kNoJump;
  if (stmt->condition != nullptr) to_exit = branch_unless(stmt->condition);
  scopes_.push({true});
  statement(stmt->body);
  const std::uint32_t continuing = pc();
  // A continue inside `continuing` is not WGSL; break if is its only exit.
  statement(stmt->continuing);
  std::uint32_t to_exit_if = kNoJump;
  if (stmt->break_if != nullptr) {
    temp_top_ = temp_base_;
    const Val done = value(stmt->break_if);
    to_exit_if = emit(Op::kJnz, done.reg);
  }
  emit(Op::kJmp, 0, 0, 0, head);
  const std::uint32_t exit = pc();
  if (failed_) return;
  if (to_exit != kNoJump) code_[to_exit].k = exit;
  if (to_exit_if != kNoJump) code_[to_exit_if].k = exit;
  close_scope(exit, continuing);
}

void Compiler::return_statement(const Stmt* stmt) {
  const FunctionInfo& info = functions_[current_function_];
  if (stmt->value != nullptr) {
    const Val v = value(stmt->value, info.return_base);
    if (v.slots != info.return_slots) {
      fail("internal error: a return value of the wrong size");
      return;
    }
    move(info.return_base, v);
  }
  emit(Op::kRet);
}

// --- functions

bool Compiler::layout_globals() {
  if (!globals_.make(module_.globals.size()) ||
      !region_flags_.resize(kFirstBindingRegion)) {
    fail("out of memory");
    return false;
  }
  region_flags_[kInvocationRegion] = region_flag::kWritable;
  region_flags_[kWorkgroupRegion] = region_flag::kWritable;
  if (entry_.bindings.size() > kMaxBindings) {
    unsupported("more than 250 bindings");
    return false;
  }
  for (std::size_t i = 0; i < entry_.bindings.size(); ++i) {
    const shader::ResourceBinding& b = entry_.bindings[i];
    if (b.global >= globals_.size()) {
      fail("internal error: a binding of an unknown variable");
      return false;
    }
    const std::uint32_t region =
        kFirstBindingRegion + static_cast<std::uint32_t>(i);
    globals_[b.global] = {true, static_cast<std::uint8_t>(region), 0};
    std::uint8_t flags = 0;
    switch (b.kind) {
      case shader::ResourceKind::kUniformBuffer:
      case shader::ResourceKind::kStorageBufferRead:
        flags = region_flag::kBuffer;
        break;
      case shader::ResourceKind::kStorageBufferReadWrite:
        flags = region_flag::kBuffer | region_flag::kWritable;
        break;
      case shader::ResourceKind::kTexture2d:
        flags = region_flag::kTexture;
        break;
      case shader::ResourceKind::kStorageTexture2d:
        flags = region_flag::kStorageTexture;
        break;
    }
    if (b.runtime_array_stride != 0) flags |= region_flag::kRuntimeArray;
    region_flags_.push(flags);
    ProgramBinding pb = {};
    pb.group = b.group;
    pb.binding = b.binding;
    pb.kind = b.kind;
    pb.format = b.format;
    pb.min_binding_size = b.min_binding_size;
    pb.runtime_array_offset = b.runtime_array_offset;
    pb.runtime_array_stride = b.runtime_array_stride;
    bindings_.push(pb);
  }
  std::uint64_t private_top = 0;
  std::uint64_t workgroup_top = 0;
  for (const std::uint32_t g : entry_.globals) {
    if (g >= globals_.size()) {
      fail("internal error: an unknown module-scope variable");
      return false;
    }
    const shader::GlobalVar& var = module_.globals[g];
    if (var.space != AddressSpace::kPrivate &&
        var.space != AddressSpace::kWorkgroup) {
      continue;
    }
    const Type& t = type(var.type);
    if (t.size == 0) {
      unsupported("a module-scope variable without a memory layout");
      return false;
    }
    std::uint64_t& top =
        var.space == AddressSpace::kPrivate ? private_top : workgroup_top;
    top = align_up(static_cast<std::uint32_t>(top), t.align);
    globals_[g] = {true,
                   static_cast<std::uint8_t>(var.space == AddressSpace::kPrivate
                                                 ? kInvocationRegion
                                                 : kWorkgroupRegion),
                   static_cast<std::uint32_t>(top)};
    top += t.size;
    if (top > kMaxRegionBytes) {
      unsupported("more than 64 MiB of private or workgroup variables");
      return false;
    }
  }
  private_size_ = align_up(static_cast<std::uint32_t>(private_top), 16);
  invocation_size_ = private_size_;
  workgroup_size_bytes_ = static_cast<std::uint32_t>(workgroup_top);
  return !failed_;
}

void Compiler::scan_address_taken(const shader::Function& function) {
  auto visit = [&](const Expr* expr) {
    if (expr->kind != ExprKind::kAddressOf || expr->operands.size() != 1)
      return;
    const Expr* root = expr->operands[0];
    while ((root->kind == ExprKind::kIndex || root->kind == ExprKind::kMember ||
            root->kind == ExprKind::kSwizzle) &&
           !root->operands.empty()) {
      root = root->operands[0];
    }
    if (root->kind == ExprKind::kLocal && root->index < locals_.size()) {
      locals_[root->index].address_taken = true;
    }
  };
  walk_stmt(function.body, visit);
}

void Compiler::compile_function(std::uint32_t index, bool is_entry) {
  const shader::Function& f = module_.functions[index];
  current_function_ = index;
  FunctionInfo& info = functions_[index];
  info.pc = pc();
  info.param_base = next_reg_;
  std::uint64_t reg = next_reg_;
  // Points the built-in input's register at `at`; false for a parameter
  // (or member) that is no built-in input.
  const auto bind = [this](shader::BuiltinValue builtin, std::uint64_t at) {
    std::uint16_t* slot = nullptr;
    switch (builtin) {
      case shader::BuiltinValue::kGlobalInvocationId:
        slot = &builtins_.global_invocation_id;
        break;
      case shader::BuiltinValue::kLocalInvocationId:
        slot = &builtins_.local_invocation_id;
        break;
      case shader::BuiltinValue::kLocalInvocationIndex:
        slot = &builtins_.local_invocation_index;
        break;
      case shader::BuiltinValue::kWorkgroupId:
        slot = &builtins_.workgroup_id;
        break;
      case shader::BuiltinValue::kNumWorkgroups:
        slot = &builtins_.num_workgroups;
        break;
      case shader::BuiltinValue::kNone:
        unsupported("an entry-point parameter that is not a built-in input");
        return false;
    }
    *slot = static_cast<std::uint16_t>(at);
    return true;
  };
  for (const shader::Param& p : f.params) {
    if (is_entry) {
      const Type& t = type(p.type);
      if (p.builtin == shader::BuiltinValue::kNone &&
          t.kind == TypeKind::kStruct) {
        // A structure of inputs: each member's registers hold its built-in.
        for (std::uint32_t m = 0; m < t.members.size(); ++m) {
          if (!bind(t.members[m].builtin, reg + member_slot(p.type, m))) {
            return;
          }
        }
      } else if (!bind(p.builtin, reg)) {
        return;
      }
    }
    reg += slots(p.type);
  }
  info.return_base = static_cast<std::uint32_t>(reg);
  info.return_slots =
      f.return_type == shader::kVoidType ? 0 : slots(f.return_type);
  reg += info.return_slots;

  if (!locals_.make(f.locals.size())) {
    fail("out of memory");
    return;
  }
  scan_address_taken(f);
  std::uint64_t memory_top = invocation_size_;
  for (std::size_t i = 0; i < f.locals.size(); ++i) {
    const shader::Local& decl = f.locals[i];
    LocalInfo& local = locals_[i];
    const Type& t = type(decl.type);
    if (t.kind == TypeKind::kPointer) {
      local.home = Home::kPointer;
      local.reg = static_cast<std::uint32_t>(reg);
      reg += 1;
      continue;
    }
    const std::uint32_t n = slots(decl.type);
    if (decl.is_var && (local.address_taken || n > kMaxRegisterVarSlots)) {
      if (t.size == 0) {
        unsupported("a variable without a memory layout");
        return;
      }
      memory_top = align_up(static_cast<std::uint32_t>(memory_top), t.align);
      local.home = Home::kMemory;
      local.offset = static_cast<std::uint32_t>(memory_top);
      memory_top += t.size;
      if (memory_top > kMaxRegionBytes) {
        unsupported("more than 64 MiB of function-scope variables");
        return;
      }
      continue;
    }
    if (n > kMaxRegisters) {
      unsupported("a value too large for registers");
      return;
    }
    local.home = Home::kRegisters;
    local.reg = static_cast<std::uint32_t>(reg);
    reg += n;
  }
  invocation_size_ = align_up(static_cast<std::uint32_t>(memory_top), 16);
  if (reg > kMaxRegisters) {
    fail("the shader needs more than 65535 registers");
    return;
  }
  temp_base_ = temp_top_ = high_water_ = static_cast<std::uint32_t>(reg);

  if (is_entry) {
    entry_pc_ = pc();
    // Private variables start as their initializers say (constants or
    // override-expressions); the rest of their memory is zeroed per
    // invocation.
    for (const std::uint32_t g : entry_.globals) {
      const shader::GlobalVar& var = module_.globals[g];
      if (var.space != AddressSpace::kPrivate || var.initializer == nullptr)
        continue;
      temp_top_ = temp_base_;
      Ref ref = {};
      ref.region = kInvocationRegion;
      ref.offset = globals_[g].offset;
      ref.type = var.type;
      store(ref, value(var.initializer));
    }
  }
  statement(f.body);
  emit(Op::kRet);
  if (scopes_.size() != 0 || patches_.size() != 0) {
    fail("internal error: a break or continue left unpatched");
  }
  info.compiled = true;
  next_reg_ = high_water_;
}

ProgramResult Compiler::finish() {
  ProgramResult result;
  if (code_.failed() || pool_.failed() || patches_.failed() ||
      scopes_.failed() || composites_.failed() || bindings_.failed() ||
      region_flags_.failed()) {
    fail("out of memory");
  }
  if (failed_) {
    result.reason = reason_;
    return result;
  }
  auto* code = arena_.make<Code>();
  auto* instrs = arena_.make<Instr>(code_.size());
  auto* constants = arena_.make<std::uint32_t>(pool_.size());
  auto* flags = arena_.make<std::uint8_t>(region_flags_.size());
  auto* bindings = arena_.make<ProgramBinding>(bindings_.size() + 1);
  auto* program = arena_.make<Program>();
  if (code == nullptr || instrs == nullptr || constants == nullptr ||
      flags == nullptr || bindings == nullptr || program == nullptr) {
    result.reason.append("out of memory");
    return result;
  }
  std::memcpy(instrs, code_.data(), code_.size() * sizeof(Instr));
  std::memcpy(constants, pool_.data(), pool_.size() * sizeof(std::uint32_t));
  std::memcpy(flags, region_flags_.data(), region_flags_.size());
  if (bindings_.size() != 0) {
    std::memcpy(bindings, bindings_.data(),
                bindings_.size() * sizeof(ProgramBinding));
  }
  code->instrs = instrs;
  code->instr_count = static_cast<std::uint32_t>(code_.size());
  code->entry_pc = entry_pc_;
  code->register_count = next_reg_;
  code->constant_end = static_cast<std::uint32_t>(pool_.size());
  code->constants = constants;
  code->builtins = builtins_;
  code->invocation_memory_size = invocation_size_;
  code->private_memory_size = private_size_;
  code->workgroup_memory_size = workgroup_size_bytes_;
  code->max_call_depth = functions_[entry_.function].depth;
  code->region_count = static_cast<std::uint32_t>(region_flags_.size());
  code->region_flags = flags;
  if (!validate_code(*code, result.reason)) return result;
  for (int i = 0; i < 3; ++i) program->workgroup_size[i] = workgroup_size_[i];
  program->bindings = {bindings, bindings_.size()};
  program->math_used = math_used_;
  program->uses_barrier = uses_barrier_;
  program->code = code;
  result.program = program;
  return result;
}

ProgramResult Compiler::run() {
  ProgramResult result;
  if (overrides_.size() != module_.overrides.size()) {
    result.reason.append(
        "override values: one per override of the module is needed");
    return result;
  }
  std::uint32_t size[3] = {1, 1, 1};
  bool from_overrides = false;
  for (int i = 0; i < 3; ++i) {
    size[i] = entry_.workgroup_size[i].value;
    if (entry_.workgroup_size[i].expr != nullptr) from_overrides = true;
  }
  if (from_overrides) {
    const shader::WorkgroupSizeResult wg = shader::evaluate_workgroup_size(
        module_,
        static_cast<std::uint32_t>(&entry_ - module_.entry_points.data()),
        overrides_);
    if (!wg.ok()) {
      result.reason.append("workgroup size: ");
      result.reason.append(wg.diagnostic.message());
      return result;
    }
    for (int i = 0; i < 3; ++i) size[i] = wg.size[i];
  }
  const std::uint64_t invocations =
      std::uint64_t{size[0]} * std::uint64_t{size[1]} * std::uint64_t{size[2]};
  if (invocations == 0 || invocations > kMaxInvocationsPerWorkgroup) {
    result.reason.append("workgroup size: the interpreter runs 1 to ");
    result.reason.append_int(kMaxInvocationsPerWorkgroup);
    result.reason.append(" invocations per workgroup");
    return result;
  }
  if (entry_.function >= module_.functions.size()) {
    result.reason.append("internal error: an entry point without its function");
    return result;
  }
  pool_.push(0);  // the zero register
  if (!functions_.make(module_.functions.size()) ||
      !slot_cache_.make(module_.types.size())) {
    result.reason.append("out of memory");
    return result;
  }
  if (!layout_globals()) {
    result.reason = reason_;
    return result;
  }
  // Every constant gets its register before any function does, so that the
  // pool is one range at the bottom of the file.
  auto visit = [&](const Expr* expr) { collect_constants(expr); };
  for (const std::uint32_t fi : entry_.functions) {
    if (fi >= module_.functions.size()) {
      fail("internal error: an entry point reaching an unknown function");
      break;
    }
    walk_stmt(module_.functions[fi].body, visit);
  }
  for (const std::uint32_t g : entry_.globals) {
    if (module_.globals[g].initializer != nullptr) {
      walk_expr(module_.globals[g].initializer, visit);
    }
  }
  next_reg_ = static_cast<std::uint32_t>(pool_.size());
  for (const std::uint32_t fi : entry_.functions) {
    if (failed_) break;
    compile_function(fi, fi == entry_.function);
  }
  if (!failed_ && !functions_[entry_.function].compiled) {
    fail("internal error: the entry point's function is not in its list");
  }
  for (int i = 0; i < 3; ++i) workgroup_size_[i] = size[i];
  return finish();
}

}  // namespace

const char* math_fn_name(MathFn fn) {
  switch (fn) {
    case MathFn::kSin:
      return "sinf";
    case MathFn::kCos:
      return "cosf";
    case MathFn::kTan:
      return "tanf";
    case MathFn::kAsin:
      return "asinf";
    case MathFn::kAcos:
      return "acosf";
    case MathFn::kAtan:
      return "atanf";
    case MathFn::kAtan2:
      return "atan2f";
    case MathFn::kExp:
      return "expf";
    case MathFn::kExp2:
      return "exp2f";
    case MathFn::kLog:
      return "logf";
    case MathFn::kLog2:
      return "log2f";
    case MathFn::kPow:
      return "powf";
  }
  return "?";
}

ProgramResult compile_program(const shader::Module& module, std::uint32_t entry,
                              std::span<const shader::Constant> override_values,
                              shader::Arena& arena) {
  if (entry >= module.entry_points.size()) {
    ProgramResult result;
    result.reason.append("no entry point with that index");
    return result;
  }
  Compiler compiler(module, entry, override_values, arena);
  return compiler.run();
}

}  // namespace gpu::software
