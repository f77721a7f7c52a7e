/*
 * Computes constant shader values at translation time, covering arithmetic, conversions,
 * constructors, swizzles and built-ins. A scalar keeps integers and booleans in i and floats as a
 * double in f, while a composite keeps its parts in elements. Vector operations run lane by lane
 * through the scalar folders, and check_range then rounds f32 results and refuses numbers outside
 * their type. Failures come back as null or false with the first message kept in diag_, so a
 * caller must stop at once. evaluate walks a checked expression tree with a table of override
 * values and ends in the same folding methods.
 */
#include "shader/const_eval.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shader/arena.h"
#include "shader/limits.h"
#include "shader/scalar_semantics.h"
#include "shader/text_format.h"
#include "shader/types.h"

namespace shader {
namespace {

// The limits are 64-bit because 32-bit arithmetic is done in 64 bits first and compared with its
// range afterwards.
constexpr std::int64_t kI32Min = -2147483647ll - 1;
constexpr std::int64_t kI32Max = 2147483647ll;
constexpr std::int64_t kU32Max = 4294967295ll;
// 2 to the power 52. Doubles of this size or more have no fraction bits, so the rounding helpers
// return them as they are.
constexpr double kTwo52 = 4503599627370496.0;

// Subtracting an infinity or a NaN from itself gives NaN, which compares unequal to zero.
bool is_finite(double x) { return x - x == 0.0; }

// Rounding without the maths library; exact for every double.
double trunc_double(double x) {
  // This guard also keeps the cast to a 64-bit integer below within range, where it is defined.
  if (!is_finite(x) || x >= kTwo52 || x <= -kTwo52) return x;
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  // The trip through an integer loses the sign of zero: -0.5 becomes 0 and must come back as -0.0.
  return t == 0.0 ? __builtin_copysign(0.0, x) : t;
}

double floor_double(double x) {
  const double t = trunc_double(x);
  return t > x ? t - 1.0 : t;
}

// Mirrors floor around zero: 1.2 becomes -1.2, whose floor is -2, and the result is 2.
double ceil_double(double x) { return -floor_double(-x); }

// Halfway cases to even, as WGSL's round.
double round_double(double x) {
  if (!is_finite(x) || x >= kTwo52 || x <= -kTwo52) return x;
  const double f = floor_double(x);
  const double diff = x - f;
  if (diff < 0.5) return f;
  if (diff > 0.5) return f + 1.0;
  // Only exact halves get here. 2.5 has floor 2, which is even and stays; 3.5 has floor 3, which
  // is odd and gives 4.
  return static_cast<std::int64_t>(f) % 2 == 0 ? f : f + 1.0;
}

// Narrows to f32 before taking the bits, since the folder holds floats as doubles. Copying with
// memcpy is the defined way to read one type's bytes as another's.
std::uint32_t float_bits(double f) {
  const float narrow = static_cast<float>(f);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &narrow, sizeof bits);
  return bits;
}

double bits_float(std::uint32_t bits) {
  float narrow = 0.0f;
  std::memcpy(&narrow, &bits, sizeof bits);
  return narrow;
}

// The bits of a 32-bit integer value as WGSL stores them.
std::uint32_t bits32(std::int64_t i) { return static_cast<std::uint32_t>(i); }

// Reads the top bit as a sign, so 4294967295 becomes -1.
std::int64_t as_i32(std::uint32_t bits) {
  return static_cast<std::int32_t>(bits);
}

// A 32-bit result as the folder holds it: sign-extended for i32, as is for
// u32.
std::int64_t signed_bits(std::uint32_t bits, bool is_signed) {
  return is_signed ? as_i32(bits) : static_cast<std::int64_t>(bits);
}

std::string_view scalar_name(TypeId t) {
  switch (t) {
    case kBoolType:
      return "bool";
    case kI32Type:
      return "i32";
    case kU32Type:
      return "u32";
    case kF32Type:
      return "f32";
    case kAbstractIntType:
      return "abstract-int";
    case kAbstractFloatType:
      return "abstract-float";
    default:
      return "?";
  }
}

}  // namespace

// The view stands over either a growing type table or a plain array of types; the table wins when
// it is set.
const Type& TypeView::operator[](TypeId id) const {
  return table_ != nullptr ? (*table_)[id] : types_[id];
}

// Writes the value with the suffix of its type, such as 5i or 5u, and returns the length without
// the terminator. Capacity must be at least 1, because a longer text is reported as capacity - 1.
std::size_t format_scalar(const Constant& c, char* out, std::size_t capacity) {
  int n = 0;
  switch (c.type) {
    case kBoolType:
      n = format_to(out, capacity, "%s", c.i != 0 ? "true" : "false");
      break;
    case kI32Type:
      n = format_to(out, capacity, "%lldi", static_cast<long long>(c.i));
      break;
    case kU32Type:
      n = format_to(out, capacity, "%lldu", static_cast<long long>(c.i));
      break;
    case kAbstractIntType:
      n = format_to(out, capacity, "%lld", static_cast<long long>(c.i));
      break;
    case kF32Type:
      // Nine significant digits are enough to tell any two f32 values apart, and the seventeen
      // used for abstract floats do the same for doubles.
      n = format_to(out, capacity, "%.9gf", c.f);
      break;
    default:
      n = format_to(out, capacity, "%.17g", c.f);
      break;
  }
  if (n < 0) n = 0;
  return static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n)
                                                : capacity - 1;
}

// Keeps the first failure only, so an outer caller that fails in turn does not hide the cause. The
// null result lets callers write return fail(...).
const Constant* ConstFolder::fail(SourcePos pos, std::string_view a,
                                  std::string_view b, std::string_view c,
                                  std::string_view d, std::string_view e) {
  if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c, d, e);
  return nullptr;
}

const Constant* ConstFolder::unrepresentable(SourcePos pos, const Constant& c,
                                             TypeId to) {
  // The value as a plain number: it has no type it fits.
  Constant plain = c;
  plain.type = c.type == kF32Type || c.type == kAbstractFloatType
                   ? kAbstractFloatType
                   : kAbstractIntType;
  // The longest text is a double such as -1.7976931348623157e+308, at 24 characters, so 48 leaves
  // room to spare.
  char value[48];
  const std::size_t n = format_scalar(plain, value, sizeof value);
  return fail(pos, "value ", std::string_view(value, n),
              " cannot be represented as '", scalar_name(to), "'");
}

// Counts the scalars at the leaves of a type: an array of 3 four-wide vectors gives 3 * 4 = 12.
// Callers compare the result with kMaxConstantScalars before allocating.
std::uint32_t ConstFolder::scalar_count(TypeId type) const {
  const Type& t = types_[type];
  std::uint64_t n = 1;
  switch (t.kind) {
    case TypeKind::kVector:
      n = t.width;
      break;
    case TypeKind::kArray:
      // The product is 64-bit and the inner count is already capped, so a huge array of arrays
      // cannot wrap round to a small number.
      n = std::uint64_t{t.count} * scalar_count(t.element);
      break;
    case TypeKind::kStruct:
      n = 0;
      for (const StructMember& m : t.members) n += scalar_count(m.type);
      break;
    default:
      break;
  }
  // One past the limit stands for any larger count, which is enough for the callers' test and
  // keeps the outer levels small.
  return n > kMaxConstantScalars ? kMaxConstantScalars + 1
                                 : static_cast<std::uint32_t>(n);
}

// Looks through vectors and arrays to the innermost element. A struct ends the walk as concrete.
bool ConstFolder::is_abstract(TypeId type) const {
  while (true) {
    const Type& t = types_[type];
    if (t.kind == TypeKind::kAbstractInt ||
        t.kind == TypeKind::kAbstractFloat) {
      return true;
    }
    if (t.kind != TypeKind::kVector && t.kind != TypeKind::kArray) return false;
    type = t.element;
  }
}

// Makes a Constant with room for its parts. Abstract values go to the separate arena when one is
// set, so they must not be used after that arena is dropped. An empty elements list is what marks
// a scalar elsewhere in the folder.
Constant* ConstFolder::alloc(TypeId type, std::size_t elements, SourcePos pos) {
  Arena& arena = abstract_arena_ != nullptr && is_abstract(type)
                     ? *abstract_arena_
                     : arena_;
  Constant* c = arena.make<Constant>();
  Constant* parts = elements ? arena.make<Constant>(elements) : nullptr;
  if (c == nullptr || (elements != 0 && parts == nullptr)) {
    fail(pos, "out of memory");
    return nullptr;
  }
  c->type = type;
  // The parts are exposed as const, and the methods that build a composite cast that away to fill
  // them in. Once the pointer has been returned the value may be shared and must not change.
  c->elements = std::span<const Constant>(parts, elements);
  return c;
}

// Takes no position from its caller, so a failed allocation is reported at 0, 0. The value is not
// range-checked here.
const Constant* ConstFolder::scalar(TypeId type, std::int64_t i, double f) {
  Constant value;
  value.type = type;
  value.i = i;
  value.f = f;
  return interned(value, {0, 0});
}

namespace {

std::size_t hash_of(const Constant& c) {
  const auto bits = std::bit_cast<std::uint64_t>(c.f);
  const std::uint64_t h = (static_cast<std::uint64_t>(c.i) ^ (bits >> 7) ^
                           (std::uint64_t{c.type} << 40)) *
                          0x9e3779b97f4a7c15ull;
  // Multiplication carries bits only upwards, so the upper half of the product mixes more of the
  // input than the lower half does.
  return static_cast<std::size_t>(h >> 32);
}

}  // namespace

// Concrete scalars are kept once each (a program's literals repeat): the
// table maps a value to its one Constant. Abstract ones are short-lived
// (set_abstract_arena) and are not kept.
const Constant* ConstFolder::interned(const Constant& value, SourcePos pos) {
  const auto same = [&value](const Constant& c) {
    // The same bits: -0.0 is not 0.0.
    return c.type == value.type && c.i == value.i &&
           std::bit_cast<std::uint64_t>(c.f) ==
               std::bit_cast<std::uint64_t>(value.f);
  };
  if (!is_abstract(value.type)) {
    // Grows when one more entry would pass three quarters full: with 256 slots the 192nd entry
    // still fits and the 193rd doubles the table. The probe below stops only at a match or a free
    // slot, so it depends on free slots remaining.
    if ((interned_count_ + 1) * 4 > slot_count_ * 3) grow_interned();
    if (slot_count_ != 0) {
      // The slot count is a power of two, so the mask does the work of a remainder.
      const std::size_t mask = slot_count_ - 1;
      for (std::size_t at = hash_of(value) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == nullptr) {
          // Allocated before the slot is written, so that a failure leaves the table as it was.
          Constant* c = alloc(value.type, 0, pos);
          if (c == nullptr) return nullptr;
          *c = value;
          slots_[at] = c;
          ++interned_count_;
          return c;
        }
        if (same(*slots_[at])) return slots_[at];
      }
    }
  }
  // Reached by abstract values, and by concrete ones while no table could be allocated. Callers
  // must therefore compare constants by value, not by address.
  Constant* c = alloc(value.type, 0, pos);
  if (c != nullptr) *c = value;
  return c;
}

void ConstFolder::grow_interned() {
  // Starting at 256 and doubling keeps the size a power of two, as the masks require.
  const std::size_t count = slot_count_ == 0 ? 256 : slot_count_ * 2;
  // The new slots must start out null, since null marks a free slot. The old array is left in the
  // arena.
  const Constant** grown = arena_.make<const Constant*>(count);
  if (grown == nullptr) return;  // constants are then made anew
  const std::size_t mask = count - 1;
  for (std::size_t i = 0; i < slot_count_; ++i) {
    const Constant* c = slots_[i];
    if (c == nullptr) continue;
    // The mask has changed, so each entry needs a new place. No equality test is needed because
    // the entries already differ from one another.
    std::size_t at = hash_of(*c) & mask;
    while (grown[at] != nullptr) at = (at + 1) & mask;
    grown[at] = c;
  }
  slots_ = grown;
  slot_count_ = count;
}

// A scalar answers for each lane, which lets a vector be combined with a scalar without building a
// splat first. The index is not checked against a vector's width.
const Constant* ConstFolder::lane(const Constant* c, std::uint32_t i) const {
  return c->elements.empty() ? c : &c->elements[i];
}

// Builds the zero value of a type by recursion. The size is tested before anything is allocated,
// so an enormous array is refused without using memory for it.
const Constant* ConstFolder::zero(TypeId type, SourcePos pos) {
  if (scalar_count(type) > kMaxConstantScalars) {
    return fail(pos, "not supported: a constant of more than 4096 values");
  }
  const Type t = types_[type];
  switch (t.kind) {
    case TypeKind::kVector:
    case TypeKind::kArray: {
      const std::uint32_t n = t.kind == TypeKind::kVector ? t.width : t.count;
      Constant* c = alloc(type, n, pos);
      if (c == nullptr) return nullptr;
      const Constant* element = zero(t.element, pos);
      if (element == nullptr) return nullptr;
      auto* parts = const_cast<Constant*>(c->elements.data());
      // The copy is shallow: in an array of vectors, the elements all point to the same zero
      // lanes. This works because finished constants are not modified.
      for (std::uint32_t i = 0; i < n; ++i) parts[i] = *element;
      return c;
    }
    case TypeKind::kStruct: {
      Constant* c = alloc(type, t.members.size(), pos);
      if (c == nullptr) return nullptr;
      auto* parts = const_cast<Constant*>(c->elements.data());
      for (std::size_t i = 0; i < t.members.size(); ++i) {
        const Constant* m = zero(t.members[i].type, pos);
        if (m == nullptr) return nullptr;
        parts[i] = *m;
      }
      return c;
    }
    default:
      // Clears both i and f, so the same call serves false, integer zero and floating point zero.
      return scalar(type, 0, 0.0);
  }
}

// Tests a computed value against its type and, for f32, rounds it in place. Integers are refused,
// not wrapped, so 0u - 1u is an error. Abstract integers pass untouched, as their 64-bit overflow
// has to be caught while computing.
bool ConstFolder::check_range(TypeId type, Constant* c, SourcePos pos) {
  bool ok = true;
  switch (type) {
    case kI32Type:
      ok = c->i >= kI32Min && c->i <= kI32Max;
      break;
    case kU32Type:
      ok = c->i >= 0 && c->i <= kU32Max;
      break;
    case kF32Type: {
      // Narrowing turns 1e39 into infinity, which is refused. The rounded value is stored only on
      // success, so the message shows the number before rounding.
      const double narrowed = static_cast<float>(c->f);
      ok = is_finite(narrowed) && is_finite(c->f);
      if (ok) c->f = narrowed;
      break;
    }
    case kAbstractFloatType:
      ok = is_finite(c->f);
      break;
    default:
      break;
  }
  if (!ok) unrepresentable(pos, *c, type);
  return ok;
}

// Float to integer: toward zero, saturated at the largest value the
// source float type can hold exactly (WGSL "scalar floating point to
// integral conversion"). An f32 converts as it does at run time; an
// abstract float (a double) saturates at the integer limits themselves.
static std::int64_t saturate(double f, TypeId to, bool from_f32) {
  if (from_f32) {
    const auto narrow = static_cast<float>(f);  // exact: f is an f32 value
    return to == kU32Type ? scalar::f32_to_u32(narrow)
                          : as_i32(scalar::f32_to_i32(narrow));
  }
  // NaN has to go first, because both range comparisons below would be false for it and the final
  // cast would be undefined.
  if (f != f) return 0;  // NaN
  const double t = trunc_double(f);
  // The limits are compared as doubles before the cast: for i32, 3e9 gives 2147483647 and -5.7
  // gives -5, while for u32, -5.7 gives 0.
  const double hi = to == kU32Type ? 4294967295.0 : 2147483647.0;
  const double lo = to == kU32Type ? 0.0 : -2147483648.0;
  if (t >= hi) return static_cast<std::int64_t>(hi);
  if (t <= lo) return static_cast<std::int64_t>(lo);
  return static_cast<std::int64_t>(t);
}

// Converts one scalar. Cases that are not allowed break out of the switch to the shared message at
// the end; values that are allowed but do not fit are reported by check_range.
bool ConstFolder::convert_scalar(const Constant& c, TypeId to, SourcePos pos,
                                 bool explicit_conversion, Constant* out) {
  *out = Constant{};
  out->type = to;
  const TypeId from = c.type;
  const bool from_float = from == kF32Type || from == kAbstractFloatType;
  if (from == to) {
    *out = c;
    return true;
  }
  switch (to) {
    case kBoolType:
      out->i = from_float ? (c.f != 0.0) : (c.i != 0);
      return true;
    case kI32Type:
    case kU32Type:
      if (from_float) {
        // A float becomes an integer only when the program asks for it by name, never implicitly.
        if (!explicit_conversion) break;
        out->i = saturate(c.f, to, from == kF32Type);
      } else if (from == kAbstractIntType) {
        // An abstract integer has to fit even in an explicit conversion: 3000000000 is refused for
        // i32, not wrapped.
        out->i = c.i;
        return check_range(to, out, pos);
      } else if (to == kI32Type) {
        // Between i32 and u32 the bits are kept and read anew, so 4294967295u becomes -1i. A bool
        // passes through as 0 or 1.
        out->i = as_i32(bits32(c.i));
      } else {
        out->i = bits32(c.i);
      }
      return true;
    case kF32Type:
    case kAbstractFloatType:
      // Only an abstract integer may become an abstract float; a concrete value never turns
      // abstract again.
      if (to == kAbstractFloatType && from != kAbstractIntType) break;
      // The 64-bit integer goes through a double, and check_range then rounds it for f32: 16777217
      // becomes 16777216.
      out->f = from_float ? c.f : static_cast<double>(c.i);
      return check_range(to, out, pos);
    default:
      break;
  }
  char value[48];
  const std::size_t n = format_scalar(c, value, sizeof value);
  fail(pos, "cannot convert ", std::string_view(value, n), " to '",
       scalar_name(to), "'");
  return false;
}

// Converts a scalar directly, and a vector or array element by element through recursion. The
// element count comes from the source, so a scalar given for a vector type is not spread over it;
// splat does that.
const Constant* ConstFolder::convert(const Constant* c, TypeId to,
                                     SourcePos pos, bool explicit_conversion) {
  const Type t = types_[to];
  if (t.kind != TypeKind::kVector && t.kind != TypeKind::kArray) {
    if (!c->elements.empty()) return fail(pos, "cannot convert a composite");
    Constant out;
    out.type = to;
    if (!convert_scalar(*c, to, pos, explicit_conversion, &out)) {
      return nullptr;
    }
    return interned(out, pos);
  }
  const std::size_t n = c->elements.size();
  Constant* out = alloc(to, n, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  for (std::size_t i = 0; i < n; ++i) {
    const Constant* e =
        convert(&c->elements[i], t.element, pos, explicit_conversion);
    if (e == nullptr) return nullptr;
    // Copies the element into the new array, so the parts of a composite lie side by side even
    // though scalars are shared elsewhere.
    parts[i] = *e;
  }
  return out;
}

// Applies the operator to a scalar or to each lane. Operand and result have the same type, so the
// result is allocated from the operand's.
const Constant* ConstFolder::unary(UnaryOp op, const Constant* c,
                                   SourcePos pos) {
  const std::size_t n = c->elements.size();
  Constant* out = alloc(c->type, n, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  // A scalar has no elements and still needs one pass, in which the result node itself plays the
  // part of the lane.
  for (std::size_t i = 0; i < (n == 0 ? 1 : n); ++i) {
    const Constant& in = n == 0 ? *c : c->elements[i];
    Constant& r = n == 0 ? *out : parts[i];
    r.type = in.type;
    switch (op) {
      case UnaryOp::kNegate:
        // Negating the smallest 64-bit integer would overflow and needs its own test. The smallest
        // i32 does not: it becomes 2147483648 in 64 bits and check_range refuses it.
        if (in.type == kF32Type || in.type == kAbstractFloatType) {
          r.f = -in.f;
        } else if (in.type == kAbstractIntType && in.i == INT64_MIN) {
          return unrepresentable(pos, in, in.type);
        } else {
          r.i = -in.i;
        }
        break;
      case UnaryOp::kNot:
        r.i = in.i == 0 ? 1 : 0;
        break;
      case UnaryOp::kComplement:
        // Complementing a u32 also sets the upper 32 bits of its 64-bit holder, so they are cut
        // off: ~0u is -1 before and 4294967295 after. Signed values are already sign-extended
        // correctly.
        r.i = in.type == kU32Type ? bits32(~in.i) : ~in.i;
        break;
    }
    if (!check_range(r.type, &r, pos)) return nullptr;
  }
  return out;
}

bool ConstFolder::fold_shift(BinaryOp op, TypeId type, std::int64_t a,
                             std::int64_t b, SourcePos pos, std::int64_t* out) {
  const std::int64_t width = type == kAbstractIntType ? 64 : 32;
  // Tested before any shift is made, because C++ leaves a negative count, or one as large as the
  // width, undefined.
  if (b < 0 || b >= width) {
    fail(pos, "shift count ",
         width == 64 ? "must be less than 64" : "must be less than 32");
    return false;
  }
  // The right shift fills with zeros for u32 and with the sign for signed types, so -8 >> 1 is -4.
  // No lost bits are reported in this direction.
  if (op == BinaryOp::kShiftRight) {
    *out =
        type == kU32Type ? static_cast<std::int64_t>(bits32(a) >> b) : a >> b;
    return true;
  }
  // Left shifts of constants must not lose bits (for signed types, must
  // not change the sign).
  bool ok = true;
  if (type == kU32Type) {
    // A 32-bit value shifted by at most 31 fits in 64 bits, so the lost bits can still be seen:
    // 2147483648u << 1 gives 4294967296 and is refused.
    const std::uint64_t r = static_cast<std::uint64_t>(a) << b;
    ok = r <= static_cast<std::uint64_t>(kU32Max);
    *out = static_cast<std::int64_t>(r);
  } else {
    // Shifting the limits down gives the operands that survive shifting up. For i32 and a count of
    // 4 they are -134217728 to 134217727. The shift itself is done unsigned, which is defined even
    // for negative operands.
    const std::int64_t lo = (type == kI32Type ? kI32Min : INT64_MIN) >> b;
    const std::int64_t hi = (type == kI32Type ? kI32Max : INT64_MAX) >> b;
    ok = a >= lo && a <= hi;
    *out = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b);
  }
  if (!ok) fail(pos, "left shift overflows its type in a constant");
  return ok;
}

// Computes in 64 bits whatever the type. A 32-bit result that leaves its own range, such as
// 2147483647i + 1i, is stored here as it is and refused by check_range in fold_scalar_binary.
bool ConstFolder::fold_int_binary(BinaryOp op, TypeId type, std::int64_t a,
                                  std::int64_t b, SourcePos pos,
                                  std::int64_t* out) {
  bool overflow = false;
  switch (op) {
    case BinaryOp::kAdd:
      overflow = __builtin_add_overflow(a, b, out);
      break;
    case BinaryOp::kSubtract:
      overflow = __builtin_sub_overflow(a, b, out);
      break;
    case BinaryOp::kMultiply:
      overflow = __builtin_mul_overflow(a, b, out);
      break;
    case BinaryOp::kDivide:
    case BinaryOp::kRemainder:
      if (b == 0) {
        fail(pos, "integer division by zero in a constant");
        return false;
      }
      // A divisor of -1 is handled apart because dividing the smallest 64-bit integer by it
      // overflows, and the remainder is undefined in C++ for the same operands, though its value
      // is plainly 0.
      if (b == -1 && op == BinaryOp::kRemainder) {
        *out = 0;
      } else if (b == -1) {
        overflow = a == INT64_MIN;
        *out = overflow ? a : -a;
      } else {
        *out = op == BinaryOp::kDivide ? a / b : a % b;
      }
      break;
    // The bitwise operators need no overflow test: two sign-extended or two zero-extended operands
    // give a result extended in the same way.
    case BinaryOp::kAnd:
      *out = a & b;
      break;
    case BinaryOp::kOr:
      *out = a | b;
      break;
    case BinaryOp::kXor:
      *out = a ^ b;
      break;
    case BinaryOp::kShiftLeft:
    case BinaryOp::kShiftRight:
      return fold_shift(op, type, a, b, pos, out);
    default:
      fail(pos, "invalid integer operation");
      return false;
  }
  if (overflow) {
    fail(pos, "value cannot be represented as 'abstract-int'");
    return false;
  }
  return true;
}

// Computes in double and does not look for infinities or NaN. Dividing 1.0 by 0.0 succeeds here
// and is refused by check_range afterwards.
bool ConstFolder::fold_float_binary(BinaryOp op, TypeId type, double a,
                                    double b, SourcePos pos, double* out) {
  (void)type;
  switch (op) {
    case BinaryOp::kAdd:
      *out = a + b;
      break;
    case BinaryOp::kSubtract:
      *out = a - b;
      break;
    case BinaryOp::kMultiply:
      *out = a * b;
      break;
    case BinaryOp::kDivide:
      *out = a / b;
      break;
    // The quotient is cut toward zero, so the result takes the sign of a: -7.5 % 2.0 is -7.5 - 2.0
    // * -3.0 = -1.5.
    case BinaryOp::kRemainder:
      *out = a - b * trunc_double(a / b);
      break;
    default:
      fail(pos, "invalid floating point operation");
      return false;
  }
  return true;
}

// A comparison of two folded values of one kind (doubles for floats, 64-bit
// integers for the rest).
template <typename T>
static bool compare(BinaryOp op, T a, T b) {
  switch (op) {
    case BinaryOp::kEqual:
      return a == b;
    case BinaryOp::kNotEqual:
      return a != b;
    case BinaryOp::kLess:
      return a < b;
    case BinaryOp::kLessEqual:
      return a <= b;
    case BinaryOp::kGreater:
      return a > b;
    // Stands for greater-or-equal, so op must have passed is_comparison first.
    default:
      return a >= b;
  }
}

static bool is_comparison(BinaryOp op) {
  // Depends on the order of the enumeration: the comparison operators must stay together, from
  // kEqual to kGreaterEqual, with no other operator between them.
  return op >= BinaryOp::kEqual && op <= BinaryOp::kGreaterEqual;
}

// Folds one lane. Comparisons and logic on booleans return early, since their 0 or 1 needs no
// range test; arithmetic goes on to the integer or float folder and then to check_range.
bool ConstFolder::fold_scalar_binary(BinaryOp op, const Constant& a,
                                     const Constant& b, TypeId result,
                                     SourcePos pos, Constant* out) {
  *out = Constant{};
  out->type = result;
  // Decided by the operand, not the result, because a comparison of floats has the result type
  // bool.
  const bool floats = a.type == kF32Type || a.type == kAbstractFloatType;
  if (is_comparison(op)) {
    out->i = floats ? compare(op, a.f, b.f) : compare(op, a.i, b.i);
    return true;
  }
  // On booleans, & gives the same answer as &&, while on integers it goes on to fold_int_binary.
  if (op == BinaryOp::kLogicalAnd ||
      (a.type == kBoolType && op == BinaryOp::kAnd)) {
    out->i = (a.i != 0 && b.i != 0) ? 1 : 0;
    return true;
  }
  if (op == BinaryOp::kLogicalOr ||
      (a.type == kBoolType && op == BinaryOp::kOr)) {
    out->i = (a.i != 0 || b.i != 0) ? 1 : 0;
    return true;
  }
  if (floats) {
    if (!fold_float_binary(op, result, a.f, b.f, pos, &out->f)) return false;
  } else if (!fold_int_binary(op, a.type, a.i, b.i, pos, &out->i)) {
    return false;
  }
  return check_range(result, out, pos);
}

// Takes the shape from the result type, so a vector may stand on either side with a scalar on the
// other, and lane() repeats the scalar.
const Constant* ConstFolder::binary(BinaryOp op, const Constant* a,
                                    const Constant* b, TypeId result,
                                    SourcePos pos) {
  const std::size_t n =
      types_[result].kind == TypeKind::kVector ? types_[result].width : 0;
  const TypeId lane_type = n != 0 ? types_[result].element : result;
  Constant* out = alloc(result, n, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  for (std::size_t i = 0; i < (n == 0 ? 1 : n); ++i) {
    const auto lane_index = static_cast<std::uint32_t>(i);
    Constant r = {};
    if (!fold_scalar_binary(op, *lane(a, lane_index), *lane(b, lane_index),
                            lane_type, pos, &r)) {
      return nullptr;
    }
    if (n == 0) {
      r.elements = {};
      *out = r;
    } else {
      parts[i] = r;
    }
  }
  return out;
}

// Builds a vector, array or struct from finished parts, which are copied into the new value. Null
// parts are not accepted.
const Constant* ConstFolder::composite(TypeId type,
                                       std::span<const Constant* const> parts,
                                       SourcePos pos) {
  if (scalar_count(type) > kMaxConstantScalars) {
    return fail(pos, "not supported: a constant of more than 4096 values");
  }
  const Type& t = types_[type];
  std::size_t n = parts.size();
  // A vector may have fewer parts than lanes: a four-wide one made from a pair and two scalars has
  // 3 parts but 4 lanes. Arrays and structs take one element per part.
  if (t.kind == TypeKind::kVector) n = t.width;
  Constant* out = alloc(type, n, pos);
  if (out == nullptr) return nullptr;
  auto* elements = const_cast<Constant*>(out->elements.data());
  std::size_t at = 0;
  for (const Constant* part : parts) {
    // A vector is built from scalars and smaller vectors alike.
    if (t.kind == TypeKind::kVector && !part->elements.empty()) {
      for (const Constant& e : part->elements) {
        // The bound keeps surplus components from being written past the allocation.
        if (at < n) elements[at++] = e;
      }
    } else if (at < n) {
      elements[at++] = *part;
    }
  }
  // Reached when the parts run out before the lanes are filled, as with three lanes and a single
  // pair.
  if (at != n) return fail(pos, "wrong number of components");
  return out;
}

// Expects a scalar and copies it into each lane of the vector type.
const Constant* ConstFolder::splat(TypeId vector, const Constant* c,
                                   SourcePos pos) {
  const std::uint32_t n = types_[vector].width;
  Constant* out = alloc(vector, n, pos);
  if (out == nullptr) return nullptr;
  auto* elements = const_cast<Constant*>(out->elements.data());
  for (std::uint32_t i = 0; i < n; ++i) elements[i] = *c;
  return out;
}

// Reinterprets the bits of a scalar, or of each lane, with the element count of the source. Lanes
// are taken as 32 bits wide on both sides.
const Constant* ConstFolder::bitcast(const Constant* c, TypeId to,
                                     SourcePos pos) {
  const std::size_t n = c->elements.size();
  Constant* out = alloc(to, n, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  const TypeId lane_type = n != 0 ? types_[to].element : to;
  for (std::size_t i = 0; i < (n == 0 ? 1 : n); ++i) {
    const Constant& in = n == 0 ? *c : c->elements[i];
    Constant& r = n == 0 ? *out : parts[i];
    r.type = lane_type;
    // A float has to be narrowed to its f32 pattern first, while an integer gives its low 32 bits.
    // So 1065353216u turns into 1.0f, and the other way round.
    const std::uint32_t bits =
        in.type == kF32Type ? float_bits(in.f) : bits32(in.i);
    if (lane_type == kF32Type) {
      r.f = bits_float(bits);
      // An integer can hold the pattern of an infinity or a NaN, which a constant may not have;
      // this path does not go through check_range, so the test is made here.
      if (!is_finite(r.f)) {
        return fail(pos, "bitcast gives a float that is not finite");
      }
    } else {
      r.i = lane_type == kI32Type ? as_i32(bits) : bits;
    }
  }
  return out;
}

const Constant* ConstFolder::swizzle(const Constant* c, TypeId result,
                                     std::uint8_t pattern, std::uint8_t count,
                                     SourcePos pos) {
  // A single component is returned as a pointer into the source, not a copy, so it lives only as
  // long as the source does.
  if (count == 1) return &c->elements[pattern & 3u];
  Constant* out = alloc(result, count, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    // The pattern holds two bits per component, the first one lowest. For zyx it is 2 + 1 * 4 + 0
    // * 16 = 6, which is read back as 2, 1, 0.
    parts[i] = c->elements[(pattern >> (2 * i)) & 3u];
  }
  return out;
}

bool ConstFolder::can_fold(BuiltinFn fn) {
  return builtin_info(fn).const_evaluable;
}

// Folds one lane of a built-in, with type being the lane's type. Operands are read through lane(),
// so a scalar operand serves all lanes of a vector call.
bool ConstFolder::builtin_scalar(BuiltinFn fn,
                                 std::span<const Constant* const> args,
                                 std::uint32_t i, TypeId type, SourcePos pos,
                                 Constant* out) {
  *out = Constant{};
  out->type = type;
  const Constant& a = *lane(args[0], i);
  // Missing operands stand for the first one: the checker has checked
  // arity, and this keeps every access defined.
  const Constant* b = args.size() > 1 ? lane(args[1], i) : &a;
  const Constant* c = args.size() > 2 ? lane(args[2], i) : &a;
  // These two are read from the operand itself, not per lane, and are used only by the integer
  // built-ins in the default case.
  const std::int64_t third = args.size() > 2 ? args[2]->i : 0;
  const std::int64_t fourth = args.size() > 3 ? args[3]->i : 0;
  const bool is_float = type == kF32Type || type == kAbstractFloatType;
  const bool is_signed = type == kI32Type || type == kAbstractIntType;
  double& f = out->f;
  std::int64_t& n = out->i;
  switch (fn) {
    case BuiltinFn::kAbs:
      if (is_float) {
        f = __builtin_fabs(a.f);
      } else {
        // abs of the most negative i32 is itself, as it wraps.
        n = a.i < 0 && !(type == kI32Type && a.i == kI32Min) ? -a.i : a.i;
      }
      break;
    case BuiltinFn::kMin:
      is_float ? (void)(f = a.f < b->f ? a.f : b->f)
               : (void)(n = a.i < b->i ? a.i : b->i);
      break;
    case BuiltinFn::kMax:
      is_float ? (void)(f = a.f > b->f ? a.f : b->f)
               : (void)(n = a.i > b->i ? a.i : b->i);
      break;
    case BuiltinFn::kClamp:
      // Tested for each lane, so a single lane with its bounds reversed fails the whole call.
      if (is_float ? b->f > c->f : b->i > c->i) {
        fail(pos, "clamp: low is greater than high");
        return false;
      }
      if (is_float) {
        f = a.f < b->f ? b->f : (a.f > c->f ? c->f : a.f);
      } else {
        n = a.i < b->i ? b->i : (a.i > c->i ? c->i : a.i);
      }
      break;
    // The condition comes last and picks the second operand when true. Read through lane(), it may
    // be one bool for all lanes or one for each.
    case BuiltinFn::kSelect:
      *out = c->i != 0 ? *b : a;
      out->elements = {};
      break;
    case BuiltinFn::kSign:
      if (is_float) {
        f = a.f > 0 ? 1.0 : (a.f < 0 ? -1.0 : 0.0);
      } else {
        n = a.i > 0 ? 1 : (a.i < 0 ? -1 : 0);
      }
      break;
    case BuiltinFn::kFloor:
      f = floor_double(a.f);
      break;
    case BuiltinFn::kCeil:
      f = ceil_double(a.f);
      break;
    case BuiltinFn::kRound:
      f = round_double(a.f);
      break;
    case BuiltinFn::kTrunc:
      f = trunc_double(a.f);
      break;
    case BuiltinFn::kFract:
      // Measured from the floor, so the result is not negative: -0.25 gives -0.25 - (-1) = 0.75.
      f = a.f - floor_double(a.f);
      break;
    case BuiltinFn::kStep:
      // The first operand is the edge and the second the value tested against it; equality counts
      // as reached.
      f = b->f >= a.f ? 1.0 : 0.0;
      break;
    case BuiltinFn::kMix:
      // Weights the two ends by the third operand: 2 and 4 at 0.25 give 2 * 0.75 + 4 * 0.25 = 2.5.
      f = a.f * (1.0 - c->f) + b->f * c->f;
      break;
    case BuiltinFn::kFma:
      f = a.f * b->f + c->f;
      break;
    default: {
      // The integer built-ins take the run-time functions on the operands'
      // bits; signed results are sign-extended back.
      const std::uint32_t bits[4] = {bits32(a.i), bits32(b->i), bits32(third),
                                     bits32(fourth)};
      std::uint32_t r = 0;
      // Floats are turned away before the call, since bits was filled from the integer fields and
      // would not hold their values.
      if (is_float || !scalar::integer_builtin(fn, is_signed, bits, &r)) {
        fail(pos, "not supported: ", builtin_name(fn),
             " in a const-expression");
        return false;
      }
      n = signed_bits(r, is_signed);
      break;
    }
  }
  return check_range(type, out, pos);
}

// Folds a whole call. Most built-ins work lane by lane in builtin_scalar, but all, any and dot
// reduce their operands to one scalar and are handled first.
const Constant* ConstFolder::builtin(BuiltinFn fn,
                                     std::span<const Constant* const> args,
                                     TypeId result, SourcePos pos) {
  if (!can_fold(fn) || args.empty()) {
    return fail(pos, "not supported: ", builtin_name(fn),
                " in a const-expression");
  }
  if (fn == BuiltinFn::kAll || fn == BuiltinFn::kAny) {
    const Constant* v = args[0];
    // Starts from the neutral value, true for all and false for any. A plain bool counts as a
    // single lane.
    std::int64_t r = fn == BuiltinFn::kAll ? 1 : 0;
    const std::size_t n = v->elements.empty() ? 1 : v->elements.size();
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool on = lane(v, i)->i != 0;
      r = fn == BuiltinFn::kAll ? (r != 0 && on) : (r != 0 || on);
    }
    return scalar(kBoolType, r, 0.0);
  }
  if (fn == BuiltinFn::kDot) {
    const std::size_t n = args[0]->elements.size();
    Constant sum = {};
    // The type must be set before the first addition, which looks at its left operand's type to
    // choose between integers and floats.
    sum.type = result;
    for (std::uint32_t i = 0; i < n; ++i) {
      Constant product = {};
      Constant next = {};
      // Each product and each partial sum is range-checked and, for f32, rounded on its own, so a
      // sum that overflows halfway is refused even if later terms would bring it back.
      if (!fold_scalar_binary(BinaryOp::kMultiply, args[0]->elements[i],
                              args[1]->elements[i], result, pos, &product) ||
          !fold_scalar_binary(BinaryOp::kAdd, sum, product, result, pos,
                              &next)) {
        return nullptr;
      }
      sum = next;
    }
    return scalar(result, sum.i, sum.f);
  }
  const Type& t = types_[result];
  const std::size_t n = t.kind == TypeKind::kVector ? t.width : 0;
  const TypeId lane_type = n != 0 ? t.element : result;
  Constant* out = alloc(result, n, pos);
  if (out == nullptr) return nullptr;
  auto* parts = const_cast<Constant*>(out->elements.data());
  for (std::size_t i = 0; i < (n == 0 ? 1 : n); ++i) {
    Constant r = {};
    if (!builtin_scalar(fn, args, static_cast<std::uint32_t>(i), lane_type, pos,
                        &r)) {
      return nullptr;
    }
    if (n == 0) {
      *out = r;
    } else {
      parts[i] = r;
    }
  }
  return out;
}

namespace {

// Gives the fewest operands a node must have before evaluate may read them. Kinds that need none,
// or that check for themselves, give 0.
std::size_t operand_count(ExprKind kind) {
  switch (kind) {
    case ExprKind::kBinary:
    case ExprKind::kIndex:
      return 2;
    case ExprKind::kUnary:
    case ExprKind::kConvert:
    case ExprKind::kSplat:
    case ExprKind::kBitcast:
    case ExprKind::kSwizzle:
    case ExprKind::kMember:
    case ExprKind::kBuiltin:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Evaluates a tree by recursion, operands first. The overrides table must already hold values, in
// the order of the nodes' index fields. The result may point into the tree, the table or another
// constant, so it must not be changed or outlive them.
const Constant* ConstFolder::evaluate(const Expr* e,
                                      std::span<const Constant> overrides) {
  const ExprKind kind = e->kind;  // read once: evaluate() recurses
  const std::size_t n = e->operands.size();
  const Constant* args[4] = {};
  // Short-circuit operators evaluate their right side only when needed.
  const bool short_circuit =
      kind == ExprKind::kBinary &&
      (e->op == static_cast<std::uint8_t>(BinaryOp::kLogicalAnd) ||
       e->op == static_cast<std::uint8_t>(BinaryOp::kLogicalOr));
  if (kind != ExprKind::kConstruct) {
    // Only constructors have more than four operands; every other kind
    // has as many as it needs (see module.h).
    const std::size_t needed = operand_count(kind);
    if (n > 4 || n < needed) return fail(e->pos, "malformed expression");
    for (std::size_t i = 0; i < n; ++i) {
      if (short_circuit && i == 1) {
        const bool lhs = args[0]->i != 0;
        // A left side that is true settles ||, and one that is false settles &&; it is then the
        // result. The right side is not visited, so a division by zero there does no harm.
        if (lhs == (e->op == static_cast<std::uint8_t>(BinaryOp::kLogicalOr))) {
          return args[0];
        }
      }
      args[i] = evaluate(e->operands[i], overrides);
      if (args[i] == nullptr) return nullptr;
    }
    for (std::size_t i = 0; i < needed; ++i) {
      if (args[i] == nullptr) return fail(e->pos, "malformed expression");
    }
  }
  switch (kind) {
    case ExprKind::kConstant:
      return e->constant;
    case ExprKind::kOverride:
      // Leaves the switch for the shared error at the end, as the other refused cases do.
      if (e->index >= overrides.size()) break;
      return &overrides[e->index];
    case ExprKind::kUnary:
      return unary(static_cast<UnaryOp>(e->op), args[0], e->pos);
    case ExprKind::kBinary:
      return binary(static_cast<BinaryOp>(e->op), args[0], args[1], e->type,
                    e->pos);
    case ExprKind::kConvert:
      // Passed as explicit so that every conversion the node can ask for is allowed, float to
      // integer included.
      return convert(args[0], e->type, e->pos, true);
    case ExprKind::kSplat:
      return splat(e->type, args[0], e->pos);
    case ExprKind::kBitcast:
      return bitcast(args[0], e->type, e->pos);
    case ExprKind::kSwizzle:
      return swizzle(args[0], e->type, e->swizzle, e->swizzle_count, e->pos);
    case ExprKind::kMember:
      if (args[0] == nullptr || e->index >= args[0]->elements.size()) break;
      return &args[0]->elements[e->index];
    case ExprKind::kIndex: {
      if (args[0] == nullptr || args[1] == nullptr) break;
      const std::size_t count = args[0]->elements.size();
      const std::int64_t i = args[1]->i;
      // The index may depend on an override, so it can be tested only now that the values are
      // known. The negative test comes first because the cast would turn -1 into a huge unsigned
      // number.
      if (i < 0 || static_cast<std::uint64_t>(i) >= count) {
        return fail(e->pos, "index out of bounds in an override-expression");
      }
      return &args[0]->elements[static_cast<std::size_t>(i)];
    }
    case ExprKind::kBuiltin:
      return builtin(static_cast<BuiltinFn>(e->op),
                     std::span<const Constant* const>(args, n), e->type,
                     e->pos);
    case ExprKind::kConstruct:
      return evaluate_construct(e, overrides);
    default:
      break;
  }
  return fail(e->pos, "expression is not an override-expression");
}

const Constant* ConstFolder::evaluate_construct(
    const Expr* e, std::span<const Constant> overrides) {
  // A constructor without arguments means the zero value of its type.
  if (e->operands.empty()) return zero(e->type, e->pos);
  // A constructor can have any number of operands, so the list is taken from the arena and not
  // from the four slots in evaluate.
  auto** parts = arena_.make<const Constant*>(e->operands.size());
  if (parts == nullptr) return fail(e->pos, "out of memory");
  for (std::size_t i = 0; i < e->operands.size(); ++i) {
    parts[i] = evaluate(e->operands[i], overrides);
    // Stops before composite is called, because it reads through each pointer without testing it.
    if (parts[i] == nullptr) return nullptr;
  }
  return composite(e->type,
                   std::span<const Constant* const>(parts, e->operands.size()),
                   e->pos);
}

}  // namespace shader
