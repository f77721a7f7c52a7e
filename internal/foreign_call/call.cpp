/*
 * Makes a C call whose signature is known only at run time: call() checks the signature and its
 * pointers, turns each type into libffi's description, prepares the call and then runs it. The
 * type and value arrays and the raw return buffer are locals of call(), so calls share no state
 * here. The return value lands in the raw buffer first and is then copied out at the width of the
 * caller's type.
 */
#include "foreign_call/call.h"

#include <cstring>

namespace foreign_call {

namespace {

// The cast gives an unsigned index, so one comparison covers both ends: kPointer is 11 and passes,
// 12 is the first value refused. This relies on the enumerators running from 0 without gaps.
constexpr bool is_known(Type type) {
  return static_cast<std::size_t>(type) < kTypeCount;
}

template <typename T>
void store_narrowed(ffi_arg widened, void* result) {
  // The conversion keeps the low bits: a -5 widened to 64 bits becomes an int8 -5 again.
  const T value = static_cast<T>(widened);
  std::memcpy(result, &value, sizeof value);
}

// libffi widens integral results narrower than a register to a full
// ffi_arg; narrow them back to the type the caller asked for.
void store_result(Type type, const unsigned char* raw, void* result) {
  ffi_arg widened = 0;
  std::memcpy(&widened, raw, sizeof widened);
  switch (type) {
    // Nothing is written, which is why result may be null for kVoid.
    case Type::kVoid:
      return;
    case Type::kUint8:
      return store_narrowed<std::uint8_t>(widened, result);
    case Type::kSint8:
      return store_narrowed<std::int8_t>(widened, result);
    case Type::kUint16:
      return store_narrowed<std::uint16_t>(widened, result);
    case Type::kSint16:
      return store_narrowed<std::int16_t>(widened, result);
    case Type::kUint32:
      return store_narrowed<std::uint32_t>(widened, result);
    case Type::kSint32:
      return store_narrowed<std::int32_t>(widened, result);
    // These types are not widened, so their bytes are copied from the start of raw unchanged.
    case Type::kUint64:
    case Type::kSint64:
    case Type::kFloat:
    case Type::kDouble:
    case Type::kPointer:
      std::memcpy(result, raw, size_of(type));
      return;
  }
}

}  // namespace

ffi_type* to_ffi_type(Type type) {
  switch (type) {
    case Type::kVoid:
      return &ffi_type_void;
    case Type::kUint8:
      return &ffi_type_uint8;
    case Type::kSint8:
      return &ffi_type_sint8;
    case Type::kUint16:
      return &ffi_type_uint16;
    case Type::kSint16:
      return &ffi_type_sint16;
    case Type::kUint32:
      return &ffi_type_uint32;
    case Type::kSint32:
      return &ffi_type_sint32;
    case Type::kUint64:
      return &ffi_type_uint64;
    case Type::kSint64:
      return &ffi_type_sint64;
    case Type::kFloat:
      return &ffi_type_float;
    case Type::kDouble:
      return &ffi_type_double;
    case Type::kPointer:
      return &ffi_type_pointer;
  }
  // Reached for a value that is no enumerator.
  return nullptr;
}

std::size_t size_of(Type type) {
  switch (type) {
    case Type::kVoid:
      return 0;
    case Type::kUint8:
    case Type::kSint8:
      return 1;
    case Type::kUint16:
    case Type::kSint16:
      return 2;
    case Type::kUint32:
    case Type::kSint32:
    case Type::kFloat:
      return 4;
    case Type::kUint64:
    case Type::kSint64:
    case Type::kDouble:
      return 8;
    case Type::kPointer:
      return sizeof(void*);
  }
  return 0;
}

// The strings are literals: they stay valid for the whole program and are not freed.
const char* to_string(CallStatus status) {
  switch (status) {
    case CallStatus::kOk:
      return "ok";
    case CallStatus::kNullFunction:
      return "null function";
    case CallStatus::kTooManyArguments:
      return "too many arguments";
    case CallStatus::kVoidArgument:
      return "void argument";
    case CallStatus::kUnknownType:
      return "unknown type";
    case CallStatus::kMissingValue:
      return "missing value";
    case CallStatus::kPrepareFailed:
      return "libffi refused the signature";
  }
  return "unknown";
}

CallStatus call(Function function, const Signature& signature, void* result,
                void* const* arguments) {
  if (function == nullptr) return CallStatus::kNullFunction;
  const std::size_t count = signature.arguments.size();
  // This must come before the loop below, because count bounds the index into the two fixed
  // arrays.
  if (count > kMaxArguments) return CallStatus::kTooManyArguments;
  if (!is_known(signature.result)) return CallStatus::kUnknownType;
  if (signature.result != Type::kVoid && result == nullptr) {
    return CallStatus::kMissingValue;
  }
  // With no arguments the array is never read, so null is accepted.
  if (count != 0 && arguments == nullptr) return CallStatus::kMissingValue;

  ffi_type* types[kMaxArguments] = {};
  void* values[kMaxArguments] = {};
  for (std::size_t i = 0; i < count; ++i) {
    const Type t = signature.arguments[i];
    // The first bad argument decides the status. Past this check to_ffi_type cannot return null.
    if (!is_known(t)) return CallStatus::kUnknownType;
    if (t == Type::kVoid) return CallStatus::kVoidArgument;
    if (arguments[i] == nullptr) return CallStatus::kMissingValue;
    types[i] = to_ffi_type(t);
    values[i] = arguments[i];
  }

  // The prepared cif keeps pointing at types, so that array has to stay alive until ffi_call
  // returns.
  ffi_cif cif;
  if (ffi_prep_cif(&cif, kDefaultAbi, static_cast<unsigned>(count),
                   to_ffi_type(signature.result), types) != FFI_OK) {
    return CallStatus::kPrepareFailed;
  }
  // Room for any result libffi writes: at least a full ffi_arg for the
  // widened integers, 8 bytes for the widest scalar here.
  alignas(16) unsigned char raw[16] = {};
  ffi_call(&cif, function, raw, values);
  store_result(signature.result, raw, result);
  return CallStatus::kOk;
}

}  // namespace foreign_call
