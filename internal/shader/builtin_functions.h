// The built-in functions of the subset: one row each, and everything that
// handles a built-in derives from its row (README.md, "Adding a
// built-in"):
//   - module.h's BuiltinFn enum and builtin_name() (the WGSL spelling);
//   - the checker: arity, which arguments it accepts and the result type;
//   - the constant folder: whether it folds the built-in at all;
//   - the GLSL generator: a GLSL spelling, or which lowering it needs;
//   - the interpreter's compiler: how it lowers the built-in and to which
//     opcodes (expanded there, since the opcodes are the interpreter's).
//
// The rows are plain data: names are inline character arrays, never
// pointers, since this table is linked into linkcheck and every pointer in
// constant data is a relocation the loader applies at each start.
#ifndef LINKCHECK_INTERNAL_SHADER_BUILTIN_FUNCTIONS_H_
#define LINKCHECK_INTERNAL_SHADER_BUILTIN_FUNCTIONS_H_

#include <cstdint>
#include <string_view>

namespace shader {

// X(Enum, WGSL name, fewest arguments, most arguments, argument class,
//   result rule, const-evaluable, GLSL lowering, GLSL name,
//   interpreter lowering, f32 opcode, i32 opcode, u32 opcode)
//
// Argument classes (BuiltinArgs), result rules (BuiltinResult) and GLSL
// lowerings (GlslLowering) are below. The interpreter's columns are tokens
// that only the interpreter's compiler expands: a lowering kind and, where
// the kind takes them, opcode names (Op::k<name>) by operand scalar type,
// or a MathFn name (MathFn::k<name>) for the maths library's functions;
// `_` marks a column the kind does not read.
#define SHADER_BUILTIN_FUNCTIONS(X)                                            \
  X(kAbs, "abs", 1, 1, kNumeric, kSame, true, kAbs, "abs", Abs, AbsF, AbsS, _) \
  X(kMin, "min", 2, 2, kNumeric, kSame, true, kDirect, "min", Each2, MinF,     \
    MinS, MinU)                                                                \
  X(kMax, "max", 2, 2, kNumeric, kSame, true, kDirect, "max", Each2, MaxF,     \
    MaxS, MaxU)                                                                \
  /* min(max(e, low), high), defined for low > high too */                     \
  X(kClamp, "clamp", 3, 3, kNumeric, kSame, true, kClamp, "", Clamp, ClampF,   \
    ClampS, ClampU)                                                            \
  /* select(f, t, cond): t where cond, else f */                               \
  X(kSelect, "select", 3, 3, kSelect, kSame, true, kSelect, "mix", Select, _,  \
    _, _)                                                                      \
  X(kSign, "sign", 1, 1, kSigned, kSame, true, kDirect, "sign", Signed1,       \
    SignF, SignS, _)                                                           \
  X(kSqrt, "sqrt", 1, 1, kFloat, kSame, false, kDirect, "sqrt", Float1, Sqrt,  \
    _, _)                                                                      \
  X(kInverseSqrt, "inverseSqrt", 1, 1, kFloat, kSame, false, kDirect,          \
    "inversesqrt", Float1, InvSqrt, _, _)                                      \
  X(kFloor, "floor", 1, 1, kFloat, kSame, true, kDirect, "floor", Float1,      \
    Floor, _, _)                                                               \
  X(kCeil, "ceil", 1, 1, kFloat, kSame, true, kDirect, "ceil", Float1, Ceil,   \
    _, _)                                                                      \
  /* halfway cases to even */                                                  \
  X(kRound, "round", 1, 1, kFloat, kSame, true, kDirect, "roundEven", Float1,  \
    Round, _, _)                                                               \
  X(kTrunc, "trunc", 1, 1, kFloat, kSame, true, kDirect, "trunc", Float1,      \
    Trunc, _, _)                                                               \
  X(kFract, "fract", 1, 1, kFloat, kSame, true, kDirect, "fract", Float1,      \
    Fract, _, _)                                                               \
  X(kExp, "exp", 1, 1, kFloat, kSame, false, kDirect, "exp", Math1, Exp, _, _) \
  X(kExp2, "exp2", 1, 1, kFloat, kSame, false, kDirect, "exp2", Math1, Exp2,   \
    _, _)                                                                      \
  X(kLog, "log", 1, 1, kFloat, kSame, false, kDirect, "log", Math1, Log, _, _) \
  X(kLog2, "log2", 1, 1, kFloat, kSame, false, kDirect, "log2", Math1, Log2,   \
    _, _)                                                                      \
  X(kPow, "pow", 2, 2, kFloat, kSame, false, kDirect, "pow", Math2, Pow, _, _) \
  X(kSin, "sin", 1, 1, kFloat, kSame, false, kDirect, "sin", Math1, Sin, _, _) \
  X(kCos, "cos", 1, 1, kFloat, kSame, false, kDirect, "cos", Math1, Cos, _, _) \
  X(kTan, "tan", 1, 1, kFloat, kSame, false, kDirect, "tan", Math1, Tan, _, _) \
  X(kAsin, "asin", 1, 1, kFloat, kSame, false, kDirect, "asin", Math1, Asin,   \
    _, _)                                                                      \
  X(kAcos, "acos", 1, 1, kFloat, kSame, false, kDirect, "acos", Math1, Acos,   \
    _, _)                                                                      \
  X(kAtan, "atan", 1, 1, kFloat, kSame, false, kDirect, "atan", Math1, Atan,   \
    _, _)                                                                      \
  /* GLSL's atan(y, x) */                                                      \
  X(kAtan2, "atan2", 2, 2, kFloat, kSame, false, kDirect, "atan", Math2,       \
    Atan2, _, _)                                                               \
  X(kDot, "dot", 2, 2, kVector, kScalar, true, kDot, "dot", Dot, _, _, _)      \
  X(kCross, "cross", 2, 2, kFloatVec3, kSame, false, kDirect, "cross", Cross,  \
    _, _, _)                                                                   \
  X(kLength, "length", 1, 1, kFloat, kScalar, false, kDirect, "length",        \
    Length, _, _, _)                                                           \
  X(kDistance, "distance", 2, 2, kFloat, kScalar, false, kDirect, "distance",  \
    Distance, _, _, _)                                                         \
  X(kNormalize, "normalize", 1, 1, kFloatVector, kSame, false, kDirect,        \
    "normalize", Normalize, _, _, _)                                           \
  X(kMix, "mix", 3, 3, kFloatSplatLast, kSame, true, kDirect, "mix", Float3,   \
    Mix, _, _)                                                                 \
  X(kStep, "step", 2, 2, kFloat, kSame, true, kDirect, "step", Float2, Step,   \
    _, _)                                                                      \
  X(kSmoothstep, "smoothstep", 3, 3, kFloat, kSame, false, kDirect,            \
    "smoothstep", Float3, Smoothstep, _, _)                                    \
  X(kFma, "fma", 3, 3, kFloat, kSame, true, kFma, "fma", Float3, Fma, _, _)    \
  X(kCountOneBits, "countOneBits", 1, 1, kBits, kSame, true, kBitCount,        \
    "bitCount", Int1, _, CountOneBits, CountOneBits)                           \
  X(kReverseBits, "reverseBits", 1, 1, kBits, kSame, true, kDirect,            \
    "bitfieldReverse", Int1, _, ReverseBits, ReverseBits)                      \
  X(kFirstLeadingBit, "firstLeadingBit", 1, 1, kBits, kSame, true, kBitCount,  \
    "findMSB", Int1, _, FirstLeadingBitS, FirstLeadingBitU)                    \
  X(kFirstTrailingBit, "firstTrailingBit", 1, 1, kBits, kSame, true,           \
    kBitCount, "findLSB", Int1, _, FirstTrailingBit, FirstTrailingBit)         \
  /* offset and count clamped as WGSL does */                                  \
  X(kExtractBits, "extractBits", 3, 3, kBits, kSame, true, kExtractBits,       \
    "h_extract_bits", ExtractBits, _, ExtractBitsS, ExtractBitsU)              \
  X(kInsertBits, "insertBits", 4, 4, kBitsPair, kSame, true, kInsertBits,      \
    "h_insert_bits", InsertBits, _, InsertBits, InsertBits)                    \
  X(kAll, "all", 1, 1, kBoolShaped, kBool, true, kReduce, "all", Reduce, And,  \
    _, _)                                                                      \
  X(kAny, "any", 1, 1, kBoolShaped, kBool, true, kReduce, "any", Reduce, Or,   \
    _, _)                                                                      \
  /* operand: pointer to a runtime-sized array in storage */                   \
  X(kArrayLength, "arrayLength", 1, 1, kRuntimeArrayPointer, kU32, false,      \
    kArrayLength, "", ArrayLength, _, _, _)                                    \
  /* operand 0 of every atomic: pointer to the atomic */                       \
  X(kAtomicLoad, "atomicLoad", 1, 1, kAtomic, kAtomicScalar, false,            \
    kAtomicLoad, "atomicOr", AtomicLoad, _, _, _)                              \
  X(kAtomicStore, "atomicStore", 2, 2, kAtomic, kVoid, false, kAtomic,         \
    "atomicExchange", AtomicStore, _, _, _)                                    \
  X(kAtomicAdd, "atomicAdd", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,     \
    "atomicAdd", AtomicRmw, _, AtomicAdd, AtomicAdd)                           \
  X(kAtomicSub, "atomicSub", 2, 2, kAtomic, kAtomicScalar, false, kAtomicSub,  \
    "atomicAdd", AtomicRmw, _, AtomicSub, AtomicSub)                           \
  X(kAtomicMax, "atomicMax", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,     \
    "atomicMax", AtomicRmw, _, AtomicMaxS, AtomicMaxU)                         \
  X(kAtomicMin, "atomicMin", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,     \
    "atomicMin", AtomicRmw, _, AtomicMinS, AtomicMinU)                         \
  X(kAtomicAnd, "atomicAnd", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,     \
    "atomicAnd", AtomicRmw, _, AtomicAnd, AtomicAnd)                           \
  X(kAtomicOr, "atomicOr", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,       \
    "atomicOr", AtomicRmw, _, AtomicOr, AtomicOr)                              \
  X(kAtomicXor, "atomicXor", 2, 2, kAtomic, kAtomicScalar, false, kAtomic,     \
    "atomicXor", AtomicRmw, _, AtomicXor, AtomicXor)                           \
  X(kAtomicExchange, "atomicExchange", 2, 2, kAtomic, kAtomicScalar, false,    \
    kAtomic, "atomicExchange", AtomicRmw, _, AtomicXchg, AtomicXchg)           \
  /* result: struct {old_value, exchanged} */                                  \
  X(kAtomicCompareExchangeWeak, "atomicCompareExchangeWeak", 3, 3, kAtomic,    \
    kCompareExchange, false, kAtomicCompareExchange, "atomicCompSwap",         \
    AtomicCompareExchange, _, _, _)                                            \
  X(kWorkgroupBarrier, "workgroupBarrier", 0, 0, kNone, kVoid, false,          \
    kBarrier, "memoryBarrierShared", Barrier, _, _, _)                         \
  X(kStorageBarrier, "storageBarrier", 0, 0, kNone, kVoid, false, kBarrier,    \
    "memoryBarrierBuffer", Barrier, _, _, _)                                   \
  /* (texture, coords, level) -> vec4<f32> */                                  \
  X(kTextureLoad, "textureLoad", 3, 3, kTexture, kVec4F32, false,              \
    kTextureLoad, "h_texture_load", TextureLoad, _, _, _)                      \
  /* (storage texture, coords, value) */                                       \
  X(kTextureStore, "textureStore", 3, 3, kTexture, kVoid, false,               \
    kTextureStore, "imageStore", TextureStore, _, _, _)                        \
  /* (texture[, level]) -> vec2<u32> */                                        \
  X(kTextureDimensions, "textureDimensions", 1, 2, kTexture, kVec2U32, false,  \
    kTextureDimensions, "", TextureDimensions, _, _, _)

// The built-in functions of the subset, in the table's order. The checker
// has resolved the overload: operand and result types are on the
// expressions.
enum class BuiltinFn : std::uint8_t {
#define SHADER_BUILTIN_ENUM(e, ...) e,
  SHADER_BUILTIN_FUNCTIONS(SHADER_BUILTIN_ENUM)
#undef SHADER_BUILTIN_ENUM
};

// What the checker accepts as arguments. T is one type shared by the
// arguments it names: a scalar or vector (abstract arguments are converted
// to it as WGSL's overload rules allow).
enum class BuiltinArgs : std::uint8_t {
  kNone,                 // no arguments
  kNumeric,              // T of i32, u32 or f32 (abstract ones too)
  kSigned,               // T of i32 or f32
  kFloat,                // T of f32
  kFloatSplatLast,       // T of f32; the last may be its scalar (mix)
  kVector,               // T a numeric vector
  kFloatVector,          // T an f32 vector
  kFloatVec3,            // T is vec3<f32>
  kSelect,               // (T, T, bool or vecN<bool> of T's shape)
  kBoolShaped,           // bool or vecN<bool>
  kBits,                 // integer T, then u32 offsets and counts
  kBitsPair,             // integer T twice, then u32 offset and count
  kRuntimeArrayPointer,  // pointer to a runtime-sized array in storage
  kAtomic,               // pointer to a read_write atomic, then its scalar
  kTexture,              // a texture, then coordinates (see check_builtin)
};

// The result type, from the arguments' types.
enum class BuiltinResult : std::uint8_t {
  kVoid,
  kSame,    // T
  kScalar,  // T's scalar (dot, length, distance)
  kBool,
  kU32,
  kAtomicScalar,     // the atomic's i32 or u32
  kCompareExchange,  // __atomic_compare_exchange_result_{i32,u32}
  kVec4F32,
  kVec2U32,
};

// How the GLSL generator writes a call (glsl_builtin.cpp); the row's GLSL
// name is the function it calls.
enum class GlslLowering : std::uint8_t {
  kDirect,                 // name(args): same meaning and argument order
  kAbs,                    // name(args), or the operand itself for u32
  kClamp,                  // min(max(e, low), high)
  kSelect,                 // name(f, t, c) with a scalar c widened
  kDot,                    // name(a, b) for f32, a helper for integers
  kFma,                    // name(a, b, c), a * b + c in GLSL ES
  kReduce,                 // name(v), the operand itself for a scalar
  kBitCount,               // name(e), converted back to e's type
  kExtractBits,            // a helper named name
  kInsertBits,             // a helper named name
  kArrayLength,            // from the buffer's length
  kBarrier,                // name(); barrier()
  kAtomic,                 // name(pointer, value)
  kAtomicLoad,             // name(pointer, 0)
  kAtomicSub,              // name(pointer, 0 - value)
  kAtomicCompareExchange,  // name(...) wrapped into the result structure
  kTextureLoad,
  kTextureStore,
  kTextureDimensions,
};

// One row of the table, as the front end and the GLSL generator read it.
struct BuiltinInfo {
  char wgsl[28];  // NUL-terminated
  char glsl[20];  // NUL-terminated; may be empty
  std::uint8_t min_args;
  std::uint8_t max_args;
  BuiltinArgs args;
  BuiltinResult result;
  bool const_evaluable;  // the constant folder folds it
  GlslLowering glsl_lowering;
};

inline constexpr BuiltinInfo kBuiltinInfo[] = {
#define SHADER_BUILTIN_INFO(e, wgsl, lo, hi, args, result, folds, glsl_kind, \
                            glsl, ...)                                       \
  {wgsl,                                                                     \
   glsl,                                                                     \
   lo,                                                                       \
   hi,                                                                       \
   BuiltinArgs::args,                                                        \
   BuiltinResult::result,                                                    \
   folds,                                                                    \
   GlslLowering::glsl_kind},
    SHADER_BUILTIN_FUNCTIONS(SHADER_BUILTIN_INFO)
#undef SHADER_BUILTIN_INFO
};
inline constexpr std::uint32_t kBuiltinFnCount =
    sizeof kBuiltinInfo / sizeof kBuiltinInfo[0];

constexpr const BuiltinInfo& builtin_info(BuiltinFn fn) {
  return kBuiltinInfo[static_cast<std::uint32_t>(fn)];
}

// The WGSL spelling of a built-in ("inverseSqrt"); never empty.
constexpr std::string_view builtin_name(BuiltinFn fn) {
  return builtin_info(fn).wgsl;
}

// The GLSL function a lowering calls; may be empty.
constexpr std::string_view builtin_glsl_name(BuiltinFn fn) {
  return builtin_info(fn).glsl;
}

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_BUILTIN_FUNCTIONS_H_
