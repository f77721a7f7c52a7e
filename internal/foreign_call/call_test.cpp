/*
 * Tests call() by running functions of known behaviour through it and comparing the returned
 * bytes, then by handing it bad signatures. In the table-driven cases value() packs each argument
 * into a Value, and the test body builds the type list and pointer array from those before
 * calling. The void and failure tests share the counter stores_seen, which tells whether the
 * target function ran. A last test compares the type mapping and sizes with libffi's own
 * descriptions.
 */
#include "foreign_call/call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace foreign_call {
namespace {

// Functions of our own with argument kinds that travel differently under
// System V: integer and SSE registers, the stack, narrow values.
double mixed(std::int32_t a, double b, const char* c, std::int64_t d, float e,
             std::uint8_t f) {
  // The sum is formed in double. For the values used below each partial sum is exact, up to 2^40 +
  // 202.75, so a comparison of bytes is fair.
  return a + b + static_cast<double>(std::strlen(c)) + static_cast<double>(d) +
         e + f;
}

// Weighted so that a swapped or dropped argument changes the sum; the last
// two integers go on the stack.
std::int64_t eight_integers(std::int64_t a, std::int64_t b, std::int64_t c,
                            std::int64_t d, std::int64_t e, std::int64_t f,
                            std::int64_t g, std::int64_t h) {
  // With a = 1 and b = 10 the first two terms give 21; swapped they would give 12.
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

// System V has eight SSE registers for arguments, so these fill them all and none goes on the
// stack.
double eight_doubles(double a, double b, double c, double d, double e, double f,
                     double g, double h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

// The negation happens in int and is narrowed again, so the return value is a negative number in
// one byte.
std::int8_t negative_int8(std::int8_t x) {
  return static_cast<std::int8_t>(-x);
}
std::uint16_t big_uint16(std::uint16_t x) {
  return static_cast<std::uint16_t>(x + 1);
}
std::int16_t negative_int16(std::int16_t x) {
  return static_cast<std::int16_t>(-x);
}
// The inverse of 0x0F0F0F0F has its top bit set, which exercises an unsigned 32-bit result above
// the int32 range.
std::uint32_t all_bits(std::uint32_t x) { return ~x; }
float halve(float x) { return x / 2; }
void* next_byte(void* p) { return static_cast<char*>(p) + 1; }

// Tests compare this with a value read just before their call, so the order in which they run does
// not matter.
int stores_seen = 0;
void store(std::int32_t* out, std::int32_t value) {
  *out = value;
  ++stores_seen;
}

// Fn is deduced from the argument, so an overloaded name such as std::abs has to be cast to one
// signature first. The returned pointer is just a carrier: calling it directly as void() would be
// undefined for the functions here that have another type.
template <typename Fn>
Function as_function(Fn* fn) {
  return reinterpret_cast<Function>(fn);
}

struct Value {
  Type type = Type::kVoid;
  // Eight bytes hold the widest Type, and the alignment lets libffi read the buffer as any of
  // them. Bytes past a shorter value stay zero.
  alignas(8) unsigned char bytes[8] = {};
};

// Nothing ties T to type, so the caller must pass a matching pair, such as an int for kSint32. The
// assertion checks just that the value fits.
template <typename T>
Value value(Type type, T v) {
  static_assert(sizeof(T) <= sizeof(Value::bytes));
  Value out;
  out.type = type;
  std::memcpy(out.bytes, &v, sizeof v);
  return out;
}

struct CallCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* what;
  Function function;
  std::vector<Value> arguments;
  // Its type is also the result type of the signature, and its bytes are the expected return
  // value.
  Value expected;
};

class Call : public ::testing::TestWithParam<CallCase> {};

TEST_P(Call, ReturnsWhatTheFunctionReturns) {
  const CallCase& c = GetParam();
  std::vector<Type> types;
  std::vector<void*> pointers;
  // The parameter is const while call() takes pointers to non-const, hence a copy. It must not
  // grow once the pointers into it are taken.
  std::vector<Value> storage = c.arguments;
  types.reserve(storage.size());
  pointers.reserve(storage.size());
  // Taken by reference: with a copy, each stored pointer would refer to a loop variable that is
  // gone after its iteration.
  for (Value& v : storage) {
    types.push_back(v.type);
    pointers.push_back(v.bytes);
  }
  // Poisoned so that a result narrower than its storage shows.
  alignas(8) unsigned char result[8];
  std::memset(result, 0xEE, sizeof result);
  // The signature holds a span over types, not a copy, so the vector has to outlive the call.
  const Signature signature{c.expected.type, types};
  ASSERT_EQ(call(c.function, signature, result, pointers.data()),
            CallStatus::kOk);
  const std::size_t n = size_of(c.expected.type);
  // Bytes are compared, not values, so the floating-point cases need expected results that are
  // exact in binary.
  EXPECT_EQ(std::memcmp(result, c.expected.bytes, n), 0);
  // For an int8 result n is 1 and bytes 1 to 7 must still be 0xEE. A -5 stored as a full
  // sign-extended ffi_arg would leave 0xFF there.
  for (std::size_t i = n; i < sizeof result; ++i) {
    EXPECT_EQ(result[i], 0xEE) << "byte " << i << " written past the result";
  }
}

// Its length, 5, is the third term of the mixed sum and the expected result of strlen.
const char kHello[] = "hello";
// Static storage keeps the address valid from the building of the table to the run of the tests,
// as the pointer case compares addresses.
char kBytes[4] = {'a', 'b', 'c', 'd'};

// Each row isolates one way of passing or returning a value. The integer sum is 73654321 and the
// double sum 102.25. The labs argument, -(2^40), has 32 zero low bits, so a truncation to 32 bits
// would yield 0. The memcmp row compares two bytes, "ab" with "ab"; if the count were taken as 3,
// 'd' against 'c' would make the result nonzero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Call,
    ::testing::Values(
        CallCase{
            "mixed_registers",
            as_function(mixed),
            {value(Type::kSint32, std::int32_t{-3}), value(Type::kDouble, 0.5),
             value(Type::kPointer, static_cast<const void*>(kHello)),
             value(Type::kSint64, std::int64_t{1} << 40),
             value(Type::kFloat, 0.25f),
             value(Type::kUint8, std::uint8_t{200})},
            value(Type::kDouble,
                  -3 + 0.5 + 5 + static_cast<double>(std::int64_t{1} << 40) +
                      0.25 + 200)},
        CallCase{
            "integers_on_the_stack",
            as_function(eight_integers),
            {value(Type::kSint64, std::int64_t{1}),
             value(Type::kSint64, std::int64_t{10}),
             value(Type::kSint64, std::int64_t{100}),
             value(Type::kSint64, std::int64_t{1000}),
             value(Type::kSint64, std::int64_t{10000}),
             value(Type::kSint64, std::int64_t{100000}),
             value(Type::kSint64, std::int64_t{-1000000}),
             value(Type::kSint64, std::int64_t{10000000})},
            value(Type::kSint64, std::int64_t{1 + 20 + 300 + 4000 + 50000 +
                                              600000 - 7000000 + 80000000})},
        CallCase{"eight_sse_registers",
                 as_function(eight_doubles),
                 {value(Type::kDouble, 1.0), value(Type::kDouble, 0.5),
                  value(Type::kDouble, 0.25), value(Type::kDouble, 0.125),
                  value(Type::kDouble, -1.0), value(Type::kDouble, 2.0),
                  value(Type::kDouble, 4.0), value(Type::kDouble, 8.0)},
                 value(Type::kDouble,
                       1.0 + 1.0 + 0.75 + 0.5 - 5.0 + 12.0 + 28.0 + 64.0)},
        CallCase{"narrow_signed_result",
                 as_function(negative_int8),
                 {value(Type::kSint8, std::int8_t{5})},
                 value(Type::kSint8, std::int8_t{-5})},
        CallCase{"narrow_unsigned_result",
                 as_function(big_uint16),
                 {value(Type::kUint16, std::uint16_t{64999})},
                 value(Type::kUint16, std::uint16_t{65000})},
        CallCase{"sint16_result",
                 as_function(negative_int16),
                 {value(Type::kSint16, std::int16_t{30000})},
                 value(Type::kSint16, std::int16_t{-30000})},
        CallCase{"uint32_result",
                 as_function(all_bits),
                 {value(Type::kUint32, std::uint32_t{0x0F0F0F0F})},
                 value(Type::kUint32, std::uint32_t{0xF0F0F0F0})},
        CallCase{"float_result",
                 as_function(halve),
                 {value(Type::kFloat, 3.0f)},
                 value(Type::kFloat, 1.5f)},
        CallCase{"pointer_result",
                 as_function(next_byte),
                 {value(Type::kPointer, static_cast<void*>(kBytes))},
                 value(Type::kPointer, static_cast<void*>(kBytes + 1))},
        CallCase{"libc_strlen",
                 as_function(std::strlen),
                 {value(Type::kPointer, static_cast<const void*>(kHello))},
                 value(Type::kUint64, std::uint64_t{5})},
        CallCase{"libc_abs",
                 as_function(static_cast<int (*)(int)>(std::abs)),
                 {value(Type::kSint32, -42)},
                 value(Type::kSint32, 42)},
        CallCase{"libc_labs",
                 as_function(static_cast<long (*)(long)>(std::labs)),
                 {value(Type::kSint64, -(std::int64_t{1} << 40))},
                 value(Type::kSint64, std::int64_t{1} << 40)},
        CallCase{"libc_memcmp_equal_prefix",
                 as_function(std::memcmp),
                 {value(Type::kPointer, static_cast<const void*>("abd")),
                  value(Type::kPointer, static_cast<const void*>("abc")),
                  value(Type::kUint64, std::uint64_t{2})},
                 value(Type::kSint32, 0)}),
    [](const ::testing::TestParamInfo<CallCase>& info) {
      return std::string(info.param.what);
    });

TEST(CallVoid, RunsTheFunctionWithoutAResult) {
  std::int32_t out = 0;
  std::int32_t seven = 7;
  std::int32_t* where = &out;
  // Each entry is the address of a value, so a pointer argument needs one more level: the address
  // of where, which itself holds the address of out.
  void* arguments[] = {&where, &seven};
  const Type types[] = {Type::kPointer, Type::kSint32};
  const int before = stores_seen;
  // The null result is accepted because the return type is kVoid.
  ASSERT_EQ(call(as_function(store), {Type::kVoid, types}, nullptr, arguments),
            CallStatus::kOk);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(stores_seen, before + 1);
}

// The flags pick which pointer is replaced by null; with all three false the fault lies in the
// types alone.
struct BadCase {
  const char* what;
  Type result;
  std::vector<Type> arguments;
  bool null_function;
  bool null_result;
  bool null_argument;
  CallStatus expected;
};

class BadSignature : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSignature, IsReportedAndNothingIsCalled) {
  const BadCase& c = GetParam();
  // Each argument gets an eight-byte zero, large enough for whatever type the row names.
  std::vector<std::int64_t> values(c.arguments.size(), 0);
  std::vector<void*> pointers;
  pointers.reserve(values.size());
  for (std::int64_t& v : values) pointers.push_back(&v);
  // The last pointer is cleared, so in the two-argument row call() has to get past a valid first
  // argument to find it.
  if (c.null_argument && !pointers.empty()) pointers.back() = nullptr;
  std::int64_t result = 0;
  const int before = stores_seen;
  // Most of these signatures do not fit store(), which is harmless because call() must return
  // before reaching it.
  const CallStatus status = call(
      c.null_function ? nullptr : as_function(store), {c.result, c.arguments},
      c.null_result ? nullptr : &result, pointers.data());
  EXPECT_EQ(status, c.expected) << to_string(status);
  EXPECT_EQ(stores_seen, before);
}

// The value 12, one past kPointer. The enum's fixed std::uint8_t base makes it representable
// although it names no type.
const Type kUnknown = static_cast<Type>(kTypeCount);

// Each row trips one check and is valid for those that run before it. The row of nine arguments
// derives its length from kMaxArguments, so it stays one over the limit if that changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSignature,
    ::testing::Values(BadCase{"null_function",
                              Type::kVoid,
                              {},
                              true,
                              false,
                              false,
                              CallStatus::kNullFunction},
                      BadCase{
                          "nine_arguments", Type::kVoid,
                          std::vector<Type>(kMaxArguments + 1, Type::kSint32),
                          false, false, false, CallStatus::kTooManyArguments},
                      BadCase{"void_argument",
                              Type::kVoid,
                              {Type::kPointer, Type::kVoid},
                              false,
                              false,
                              false,
                              CallStatus::kVoidArgument},
                      BadCase{"unknown_argument",
                              Type::kVoid,
                              {kUnknown},
                              false,
                              false,
                              false,
                              CallStatus::kUnknownType},
                      BadCase{"unknown_result",
                              kUnknown,
                              {},
                              false,
                              false,
                              false,
                              CallStatus::kUnknownType},
                      BadCase{"result_without_storage",
                              Type::kSint32,
                              {},
                              false,
                              true,
                              false,
                              CallStatus::kMissingValue},
                      BadCase{"argument_without_value",
                              Type::kVoid,
                              {Type::kPointer, Type::kSint32},
                              false,
                              false,
                              true,
                              CallStatus::kMissingValue}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      return std::string(info.param.what);
    });

TEST(TypeTable, MapsEveryTypeToLibffisDescription) {
  struct Case {
    Type type;
    ffi_type* expected;
  };
  const Case cases[] = {
      {Type::kVoid, &ffi_type_void},     {Type::kUint8, &ffi_type_uint8},
      {Type::kSint8, &ffi_type_sint8},   {Type::kUint16, &ffi_type_uint16},
      {Type::kSint16, &ffi_type_sint16}, {Type::kUint32, &ffi_type_uint32},
      {Type::kSint32, &ffi_type_sint32}, {Type::kUint64, &ffi_type_uint64},
      {Type::kSint64, &ffi_type_sint64}, {Type::kFloat, &ffi_type_float},
      {Type::kDouble, &ffi_type_double}, {Type::kPointer, &ffi_type_pointer},
  };
  // Ties the table to kTypeCount: raising the count without adding a row here fails the test.
  ASSERT_EQ(std::size(cases), kTypeCount);
  for (const Case& c : cases) {
    const auto index = static_cast<std::size_t>(c.type);
    // Addresses are compared, as libffi's descriptions are global objects.
    EXPECT_EQ(to_ffi_type(c.type), c.expected) << index;
    // kVoid is left out because libffi gives its void description a size of 1, while size_of
    // returns 0.
    if (c.type != Type::kVoid) {
      EXPECT_EQ(size_of(c.type), c.expected->size) << index;
    }
  }
  // A value outside the enum takes the return after each switch: null for the description and 0
  // for the size.
  EXPECT_EQ(to_ffi_type(kUnknown), nullptr);
  EXPECT_EQ(size_of(kUnknown), 0u);
}

}  // namespace
}  // namespace foreign_call
