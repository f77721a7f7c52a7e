// The checked module: a WGSL compute program after parsing, name resolution
// and type checking, ready to be turned into GLSL or executed.
//
// Everything here is resolved and explicit, so that a consumer walks it
// without re-deriving WGSL's rules:
//   - Types are interned in Module::types and named by TypeId; equal types
//     have equal ids (structures are equal only to themselves). The first
//     ids are fixed (kVoidType ... kAbstractFloatType).
//   - Every type that has a memory layout carries WGSL's AlignOf and SizeOf,
//     arrays their stride, structure members their offsets. WGSL has one
//     layout for all address spaces; uniform buffers only add constraints,
//     which the checker has already enforced.
//   - Const-expressions are folded into Constants; `const` declarations are
//     gone, their uses are kConstant expressions. No abstract type is left
//     in any expression a program evaluates at run time: literals were
//     concretised (AbstractInt to i32, u32 or f32; AbstractFloat to f32) as
//     WGSL prescribes.
//   - Every name is resolved to what it denotes (a local, a parameter, a
//     module-scope variable, an override, a user function or a built-in).
//   - Memory is explicit: an expression is either a value or a reference
//     (Expr::reference), and a reference is read by a kLoad node, written
//     through kAssign / kCompound, or turned into a pointer by kAddressOf.
//   - Mixed vector/scalar arithmetic has its scalar widened by a kSplat
//     node, so both operands of a binary operator have the same shape
//     (except shifts, whose right operand is u32 of the same shape, and the
//     logical operators, whose operands are bool).
//   - `for` and `while` are loops with a condition; `++`/`--` are compound
//     assignments with the constant 1.
//   - Functions form a call graph without cycles; each entry point lists the
//     functions it reaches, callees first, and the resources it uses.
//
// All of it lives in the Arena the module was checked into and is freed with
// it. Pointers and spans here point into that arena.
#ifndef LINKCHECK_INTERNAL_SHADER_MODULE_H_
#define LINKCHECK_INTERNAL_SHADER_MODULE_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "formats/texture_formats.h"
#include "shader/builtin_functions.h"
#include "shader/diagnostic.h"

namespace shader {

using TypeId = std::uint32_t;

// Ids every module has, in this order.
inline constexpr TypeId kVoidType = 0;
inline constexpr TypeId kBoolType = 1;
inline constexpr TypeId kI32Type = 2;
inline constexpr TypeId kU32Type = 3;
inline constexpr TypeId kF32Type = 4;
inline constexpr TypeId kAbstractIntType = 5;
inline constexpr TypeId kAbstractFloatType = 6;
inline constexpr TypeId kNoType = 0xffffffffu;

// An index that refers to nothing (an absent override id, binding, ...).
inline constexpr std::uint32_t kNone = 0xffffffffu;

enum class TypeKind : std::uint8_t {
  kVoid,
  kBool,
  kI32,
  kU32,
  kF32,
  kAbstractInt,
  kAbstractFloat,
  kVector,            // element: scalar type; width: 2, 3 or 4
  kArray,             // element, count, stride
  kRuntimeArray,      // element, stride; only in storage buffers
  kStruct,            // name, members
  kAtomic,            // element: kI32Type or kU32Type
  kPointer,           // element: store type; space, access
  kTexture2d,         // element: sampled type (kF32Type)
  kStorageTexture2d,  // format, access (kWrite)
};

enum class AddressSpace : std::uint8_t {
  kNone,
  kFunction,
  kPrivate,
  kWorkgroup,
  kUniform,
  kStorage,
  kHandle,  // textures
};

enum class AccessMode : std::uint8_t { kNone, kRead, kWrite, kReadWrite };

// A storage texture's texel format: the one table of formats that the GPU
// layer shares (formats/texture_formats.h); kNone for other types.
using TexelFormat = formats::TextureFormat;

enum class BuiltinValue : std::uint8_t {
  kNone,
  kGlobalInvocationId,    // vec3<u32>
  kLocalInvocationId,     // vec3<u32>
  kLocalInvocationIndex,  // u32
  kWorkgroupId,           // vec3<u32>
  kNumWorkgroups,         // vec3<u32>
};

struct StructMember {
  std::string_view name;
  TypeId type = {};
  std::uint32_t offset = {};  // bytes from the start of the structure
  std::uint32_t size = {};    // SizeOf(type)
  std::uint32_t align = {};   // AlignOf(type)
  // The compute input the member receives (@builtin) when the structure is
  // an entry point's parameter; kNone otherwise. Elsewhere it is ignored.
  BuiltinValue builtin = {};
  SourcePos pos = {};
};

// Flags of Type::flags.
namespace type_flag {
// Values of the type can be made, copied and stored (WGSL "constructible").
inline constexpr std::uint8_t kConstructible = 1u << 0;
// The type may be the store type of a storage or uniform buffer.
inline constexpr std::uint8_t kHostShareable = 1u << 1;
// The type holds an atomic somewhere.
inline constexpr std::uint8_t kHasAtomic = 1u << 2;
// The type is, or ends in, a runtime-sized array.
inline constexpr std::uint8_t kRuntimeSized = 1u << 3;
// A structure the translator made for a built-in's result
// (atomicCompareExchangeWeak's __atomic_compare_exchange_result).
inline constexpr std::uint8_t kBuiltinStruct = 1u << 4;
}  // namespace type_flag

struct Type {
  TypeKind kind = {};
  std::uint8_t width = {};    // kVector
  std::uint8_t flags = {};    // type_flag::
  AddressSpace space = {};    // kPointer
  AccessMode access = {};     // kPointer, kStorageTexture2d
  TexelFormat format = {};    // kStorageTexture2d
  TypeId element = {};        // see TypeKind
  std::uint32_t count = {};   // kArray: element count
  std::uint32_t stride = {};  // kArray, kRuntimeArray: bytes between elements
  // AlignOf and SizeOf; 0 for types without a memory layout (void,
  // abstract, pointer, texture). A runtime-sized array, and a structure
  // ending in one, count the array as one element (so size is the minimum
  // binding size).
  std::uint32_t align = {};
  std::uint32_t size = {};
  std::string_view name;                  // kStruct
  std::span<const StructMember> members;  // kStruct
};

// A folded value. Scalars keep their value in one field by type:
//   bool: i (0 or 1); i32: i (sign-extended); u32: i (0 .. 2^32-1);
//   AbstractInt: i; f32: f (a value exactly representable in f32);
//   AbstractFloat: f.
// Vectors, arrays and structures hold their components, elements or
// members in order.
struct Constant {
  TypeId type = {};
  std::int64_t i = {};
  double f = {};
  std::span<const Constant> elements;
};

enum class UnaryOp : std::uint8_t {
  kNegate,      // -e
  kNot,         // !e on bool or vecN<bool>
  kComplement,  // ~e on integers
};

enum class BinaryOp : std::uint8_t {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,      // integers: e1 / 0 is e1, MIN / -1 is MIN
  kRemainder,   // integers: e1 % 0 is 0, MIN % -1 is 0; floats truncate
  kAnd,         // & on integers or bools (both sides evaluated)
  kOr,          // |
  kXor,         // ^ on integers
  kShiftLeft,   // count taken modulo the bit width
  kShiftRight,  // arithmetic for i32, logical for u32; count modulo width
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kLogicalAnd,  // && on bool, short-circuit
  kLogicalOr,   // ||
};

enum class ExprKind : std::uint8_t {
  kConstant,   // constant
  kOverride,   // index: Module::overrides; its value at pipeline creation
  kParam,      // index: parameter of the enclosing function (a value)
  kLocal,      // index: Function::locals; reference for var, value for let
  kGlobal,     // index: Module::globals; a reference (a texture: its value)
  kLoad,       // operands[0]: reference; the value stored there
  kAddressOf,  // operands[0]: reference; a pointer value
  kDeref,      // operands[0]: pointer value; a reference
  kUnary,      // op: UnaryOp; operands[0]
  kBinary,     // op: BinaryOp; operands[0], operands[1]
  // operands[0]: array, runtime-sized array or vector (value or
  // reference); operands[1]: i32 or u32 index. An index out of range is
  // clamped at run time, a negative one to the first element and one past
  // the end to the last (constant indices out of range were rejected). The
  // result is a reference when the base is one.
  kIndex,
  // index: member number; operands[0]: structure value or reference.
  kMember,
  // operands[0]: vector value or reference; swizzle: component numbers
  // (0..3) two bits each, lowest first; swizzle_count: 1 to 4. With one
  // component of a reference the result is a reference, otherwise a value.
  kSwizzle,
  // index: Module::functions; operands: arguments. A pointer argument is
  // a kAddressOf of a function or private variable (or of part of one), or
  // a pointer parameter passed on.
  kCall,
  kBuiltin,  // op: BuiltinFn (builtin_functions.h); operands: arguments
  // type: vector, array or structure; operands: one per component,
  // element or member, except that a vector may be built from a mix of
  // scalars and smaller vectors whose components add up. No operands: the
  // zero value of type.
  kConstruct,
  kSplat,    // type: vector; operands[0]: scalar repeated in every component
  kConvert,  // type: scalar or vector; operands[0]: value converted (WGSL
             // value conversion: float to integer truncates and saturates)
  kBitcast,  // type: 32-bit scalar or vector; operands[0] reinterpreted
};

struct Expr {
  ExprKind kind = {};
  std::uint8_t op = {};     // UnaryOp, BinaryOp or BuiltinFn
  bool reference = {};      // a memory reference rather than a value
  AddressSpace space = {};  // of the reference
  AccessMode access = {};   // of the reference
  std::uint8_t swizzle = {};
  std::uint8_t swizzle_count = {};
  // The value's type; for a reference, the store type. A pointer value has
  // a kPointer type.
  TypeId type = {};
  std::uint32_t index = {};
  SourcePos pos = {};
  const Constant* constant = nullptr;
  std::span<const Expr* const> operands;
};

enum class StmtKind : std::uint8_t {
  kBlock,    // statements
  kDeclare,  // local; value: initializer or null (a var's zero value)
  kAssign,   // target: reference; value
  // op: BinaryOp; target: reference, evaluated once; value: of the
  // target's type (shifts: u32 of its shape).
  kCompound,
  kEval,    // value evaluated for its effects: a call or `_ = e`
  kIf,      // value: condition; body: then block; orelse: block, kIf or null
  kSwitch,  // value: i32 or u32 selector; cases
  // Repeats: if condition is set and false, leave; run body; run
  // continuing (where `continue` lands); if break_if is set and true,
  // leave. form says how the loop was written.
  kLoop,
  kBreak,     // leaves the innermost loop or switch
  kContinue,  // goes to the innermost loop's continuing
  kReturn,    // value or null
};

enum class LoopForm : std::uint8_t { kLoop, kFor, kWhile };

struct Stmt;

struct SwitchCase {
  std::span<const std::int64_t> selectors;  // values of the selector type
  bool is_default = {};        // also taken when no other case matches
  const Stmt* body = nullptr;  // a kBlock
  SourcePos pos = {};
};

struct Stmt {
  StmtKind kind = {};
  std::uint8_t op = {};  // kCompound: BinaryOp
  LoopForm form = {};    // kLoop
  SourcePos pos = {};
  std::uint32_t local = {};  // kDeclare
  const Expr* value = nullptr;
  const Expr* target = nullptr;
  const Expr* condition = nullptr;          // kLoop
  const Expr* break_if = nullptr;           // kLoop
  const Stmt* body = nullptr;               // kIf, kLoop: a kBlock
  const Stmt* orelse = nullptr;             // kIf
  const Stmt* continuing = nullptr;         // kLoop: a kBlock or null
  std::span<const Stmt* const> statements;  // kBlock
  std::span<const SwitchCase> cases;        // kSwitch
};

struct Local {
  std::string_view name;
  TypeId type = {};  // store type of a var, value type of a let
  bool is_var = {};  // a var (memory, function address space) or a let
  SourcePos pos = {};
};

struct Param {
  std::string_view name;
  TypeId type = {};  // a value type, or a pointer (function or private space)
  // Entry points only: the input the parameter receives, or kNone for a
  // structure whose members each receive one (StructMember::builtin).
  BuiltinValue builtin = {};
  SourcePos pos = {};
};

// Shader stages of Function::stage.
enum class Stage : std::uint8_t { kNone, kCompute };

struct Function {
  std::string_view name;
  Stage stage = {};
  TypeId return_type = {};  // kVoidType when nothing is returned
  std::span<const Param> params;
  std::span<const Local> locals;
  const Stmt* body = nullptr;  // a kBlock
  // User functions this one calls directly (Module::functions indices,
  // ascending, each once).
  std::span<const std::uint32_t> callees;
  SourcePos pos = {};
};

struct GlobalVar {
  std::string_view name;
  TypeId type = {};  // store type
  AddressSpace space = {};
  AccessMode access = {};
  std::uint32_t group = {};    // kNone unless a resource
  std::uint32_t binding = {};  // kNone unless a resource
  // Private variables: a constant or override-expression, or null for the
  // zero value. Other spaces never have one.
  const Expr* initializer = nullptr;
  SourcePos pos = {};
};

struct Override {
  std::string_view name;
  TypeId type = {};       // bool, i32, u32 or f32
  std::uint32_t id = {};  // @id, or kNone
  // A constant or an expression over other overrides; null when the
  // pipeline must supply the value.
  const Expr* initializer = nullptr;
  SourcePos pos = {};
};

enum class ResourceKind : std::uint8_t {
  kUniformBuffer,
  kStorageBufferRead,
  kStorageBufferReadWrite,
  kTexture2d,         // texture_2d<f32>, read with textureLoad
  kStorageTexture2d,  // texture_storage_2d<format, write>
};

// The binding points a GLSL program uses: OpenGL ES has no descriptor
// sets, so each resource class is numbered on its own, from 0 in (group,
// binding) order over the resources an entry point uses.
enum class GlBindingClass : std::uint8_t {
  kShaderStorageBuffer,  // glBindBufferRange(GL_SHADER_STORAGE_BUFFER, n)
  kUniformBuffer,        // glBindBufferRange(GL_UNIFORM_BUFFER, n)
  kTextureUnit,          // glActiveTexture(GL_TEXTURE0 + n)
  kImageUnit,            // glBindImageTexture(n, ...)
};

struct ResourceBinding {
  std::uint32_t group = {};
  std::uint32_t binding = {};
  std::uint32_t global = {};  // Module::globals index
  ResourceKind kind = {};
  AccessMode access = {};
  TexelFormat format = {};  // storage textures
  TypeId type = {};         // store type
  // Buffers: the smallest size a binding may have (SizeOf the store type,
  // with a runtime-sized array counted as one element).
  std::uint32_t min_binding_size = {};
  // Buffers whose store type is or ends in a runtime-sized array: where
  // that array starts and its stride, so that its element count is
  // (binding size - runtime_array_offset) / runtime_array_stride.
  // Zero otherwise.
  std::uint32_t runtime_array_offset = {};
  std::uint32_t runtime_array_stride = {};
  GlBindingClass gl_class = {};
  std::uint32_t gl_binding = {};
};

// A workgroup_size dimension: a constant, or an override-expression that is
// evaluated at pipeline creation (see evaluate_workgroup_size).
struct WorkgroupDim {
  std::uint32_t value = {};    // when expr is null
  const Expr* expr = nullptr;  // an override-expression, or null
};

struct EntryPoint {
  std::string_view name;
  std::uint32_t function = {};  // Module::functions index
  WorkgroupDim workgroup_size[3] = {};
  // The functions it reaches, itself last, callees before callers.
  std::span<const std::uint32_t> functions;
  // Resources used by those functions, by (group, binding).
  std::span<const ResourceBinding> bindings;
  // Module::globals used by those functions (resources included),
  // ascending.
  std::span<const std::uint32_t> globals;
  // Bytes of var<workgroup> memory those functions use (sum of the sizes
  // of the variables, each rounded up to 16 as WebGPU counts them).
  std::uint32_t workgroup_storage_size = {};
  SourcePos pos = {};
};

struct Module {
  std::span<const Type> types;
  std::span<const GlobalVar> globals;
  std::span<const Override> overrides;
  std::span<const Function> functions;
  std::span<const EntryPoint> entry_points;

  const Type& type(TypeId id) const { return types[id]; }
};

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_MODULE_H_
