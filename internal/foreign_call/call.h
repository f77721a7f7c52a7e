// Calls of C functions whose signature is known only at run time, for the
// x86-64 System V calling convention, on top of libffi.
//
// A signature is a return type and up to kMaxArguments argument types from
// our own Type enum; the call helper prepares libffi's call description on
// the stack and makes the call. Nothing allocates and nothing throws. libffi
// is linked from its static archive, so programs using this need no libffi
// at load time.
#ifndef LINKCHECK_INTERNAL_FOREIGN_CALL_CALL_H_
#define LINKCHECK_INTERNAL_FOREIGN_CALL_CALL_H_

#include <ffi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace foreign_call {

// Values are indices into the type table.
enum class Type : std::uint8_t {
  kVoid,
  kUint8,
  kSint8,
  kUint16,
  kSint16,
  kUint32,
  kSint32,
  kUint64,
  kSint64,
  kFloat,
  kDouble,
  kPointer,
};
inline constexpr std::size_t kTypeCount = 12;

inline constexpr std::size_t kMaxArguments = 8;

// The calling convention every call uses: on x86-64 Linux, FFI_UNIX64.
inline constexpr ffi_abi kDefaultAbi = FFI_DEFAULT_ABI;
static_assert(kDefaultAbi == FFI_UNIX64,
              "calls follow the x86-64 System V convention");

// The libffi description of `type`, or null for a value outside Type. A
// switch rather than a table of addresses: each address in constant data is
// a relocation the loader applies at every start of the program.
ffi_type* to_ffi_type(Type type);

// The size in bytes of a value of `type` as the caller stores it (0 for
// kVoid and for values outside Type).
std::size_t size_of(Type type);

struct Signature {
  Type result = Type::kVoid;
  std::span<const Type> arguments;
};

enum class CallStatus : std::uint8_t {
  kOk,
  kNullFunction,
  kTooManyArguments,  // more than kMaxArguments
  kVoidArgument,      // kVoid is a result type only
  kUnknownType,       // a value outside Type
  kMissingValue,      // a null argument or result pointer where one is needed
  kPrepareFailed,     // libffi refused the signature
};

const char* to_string(CallStatus status);

using Function = void (*)();

// Calls `function` as `signature` says. `arguments[i]` points at the value of
// argument i, stored as its Type (e.g. a std::int16_t for kSint16, a void*
// for kPointer). `result` points at storage of size_of(signature.result)
// bytes that receives the return value; it may be null for kVoid. The
// signature is checked before anything is called.
CallStatus call(Function function, const Signature& signature, void* result,
                void* const* arguments);

}  // namespace foreign_call

#endif  // LINKCHECK_INTERNAL_FOREIGN_CALL_CALL_H_
