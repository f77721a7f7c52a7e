/*
 * Gives the built-in functions their names as WGSL source spells them, through one switch from
 * enumerator to text that keeps no state.
 */
#include "shader/module.h"

namespace shader {

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator added to BuiltinFn without a case here. The views returned are of string literals, so
// they stay valid after the arena of a module is gone. The names keep WGSL's capitals:
// kInverseSqrt gives "inverseSqrt", where GLSL writes inversesqrt, so the text names the function
// to a reader of WGSL and cannot be taken for the GLSL spelling.
std::string_view builtin_name(BuiltinFn fn) {
  switch (fn) {
    case BuiltinFn::kAbs: return "abs";
    case BuiltinFn::kMin: return "min";
    case BuiltinFn::kMax: return "max";
    case BuiltinFn::kClamp: return "clamp";
    case BuiltinFn::kSelect: return "select";
    case BuiltinFn::kSign: return "sign";
    case BuiltinFn::kSqrt: return "sqrt";
    case BuiltinFn::kInverseSqrt: return "inverseSqrt";
    case BuiltinFn::kFloor: return "floor";
    case BuiltinFn::kCeil: return "ceil";
    case BuiltinFn::kRound: return "round";
    case BuiltinFn::kTrunc: return "trunc";
    case BuiltinFn::kFract: return "fract";
    case BuiltinFn::kExp: return "exp";
    case BuiltinFn::kExp2: return "exp2";
    case BuiltinFn::kLog: return "log";
    case BuiltinFn::kLog2: return "log2";
    case BuiltinFn::kPow: return "pow";
    case BuiltinFn::kSin: return "sin";
    case BuiltinFn::kCos: return "cos";
    case BuiltinFn::kTan: return "tan";
    case BuiltinFn::kAsin: return "asin";
    case BuiltinFn::kAcos: return "acos";
    case BuiltinFn::kAtan: return "atan";
    case BuiltinFn::kAtan2: return "atan2";
    case BuiltinFn::kDot: return "dot";
    case BuiltinFn::kCross: return "cross";
    case BuiltinFn::kLength: return "length";
    case BuiltinFn::kDistance: return "distance";
    case BuiltinFn::kNormalize: return "normalize";
    case BuiltinFn::kMix: return "mix";
    case BuiltinFn::kStep: return "step";
    case BuiltinFn::kSmoothstep: return "smoothstep";
    case BuiltinFn::kFma: return "fma";
    case BuiltinFn::kCountOneBits: return "countOneBits";
    case BuiltinFn::kReverseBits: return "reverseBits";
    case BuiltinFn::kFirstLeadingBit: return "firstLeadingBit";
    case BuiltinFn::kFirstTrailingBit: return "firstTrailingBit";
    case BuiltinFn::kExtractBits: return "extractBits";
    case BuiltinFn::kInsertBits: return "insertBits";
    case BuiltinFn::kAll: return "all";
    case BuiltinFn::kAny: return "any";
    case BuiltinFn::kArrayLength: return "arrayLength";
    case BuiltinFn::kAtomicLoad: return "atomicLoad";
    case BuiltinFn::kAtomicStore: return "atomicStore";
    case BuiltinFn::kAtomicAdd: return "atomicAdd";
    case BuiltinFn::kAtomicSub: return "atomicSub";
    case BuiltinFn::kAtomicMax: return "atomicMax";
    case BuiltinFn::kAtomicMin: return "atomicMin";
    case BuiltinFn::kAtomicAnd: return "atomicAnd";
    case BuiltinFn::kAtomicOr: return "atomicOr";
    case BuiltinFn::kAtomicXor: return "atomicXor";
    case BuiltinFn::kAtomicExchange: return "atomicExchange";
    case BuiltinFn::kAtomicCompareExchangeWeak:
      return "atomicCompareExchangeWeak";
    case BuiltinFn::kWorkgroupBarrier: return "workgroupBarrier";
    case BuiltinFn::kStorageBarrier: return "storageBarrier";
    case BuiltinFn::kTextureLoad: return "textureLoad";
    case BuiltinFn::kTextureStore: return "textureStore";
    case BuiltinFn::kTextureDimensions: return "textureDimensions";
  }
  // Reached only by a value that matches no case, such as an integer cast to BuiltinFn; the caller
  // then still gets a printable, non-empty view.
  return "?";
}

}  // namespace shader
