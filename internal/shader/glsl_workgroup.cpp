// Workgroup memory starts at zero in WGSL. The invocations of a workgroup
// zero it together, each its share of every variable's elements, and one
// barrier ahead of the entry point's body makes the zeros visible to all.
//
// A variable is split into pieces that one store zeroes (a scalar, vector or
// atomic) reached through its arrays: array<S, 4> with S { a: array<u32, 3>,
// b: f32 } is the 12 elements v[i / 3u].a[i % 3u] and the 4 elements v[i].b.
// Each piece's elements are numbered 0 .. count - 1 and invocation k stores
// k, k + n, k + 2n, ... (n: the workgroup's invocations). Storing whole
// arrays from one invocation instead, through a function that returns the
// array, takes Mesa's CPU drivers seconds to compile and runs several times
// slower.
//
// The loops are the generator's own and always end: the count and the step
// are constants, and a type's size fits in 32 bits (types.cpp), so a count
// is below 2^30 and i + n cannot wrap. They take no part in the loop budget,
// as the interpreter zeroes workgroup memory without running any loop.
#include "shader/glsl_generator.h"

namespace shader::glsl {

namespace {

// The element number of a piece, in the loop or without one.
constexpr std::string_view kLoopIndex = "h_z";
constexpr std::string_view kInvocation = "gl_LocalInvocationIndex";

}  // namespace

// Elements of the piece at the end of zero_path_: the product of the
// counts of the arrays it is reached through.
std::uint64_t Generator::zero_piece_count() const {
  std::uint64_t count = 1;
  for (const ZeroStep& s : zero_path_.view()) {
    if (s.array) count *= type(s.type).count;
  }
  return count;
}

// The piece's place for element `element`: each array's index is the
// element number divided by the count of the arrays inside it, modulo its
// own count (the outermost needs no modulo: the number is below the
// product).
void Generator::zero_piece_place(Text& out, std::uint32_t variable,
                                 std::string_view element) {
  global_name(out, variable);
  std::uint64_t inner = zero_piece_count();
  bool outermost = true;
  for (const ZeroStep& s : zero_path_.view()) {
    if (!s.array) {
      out << '.';
      member_name(out, s.type, s.member);
      continue;
    }
    const std::uint64_t count = type(s.type).count;
    inner /= count;
    out << '[';
    if (count == 1) {
      out << "0u";
    } else {
      const bool divided = inner != 1;
      const bool wrapped = !outermost;
      if (divided && wrapped) out << '(';
      out << element;
      if (divided) {
        out << " / ";
        out.unsigned_number(inner) << 'u';
      }
      if (divided && wrapped) out << ')';
      if (wrapped) {
        out << " % ";
        out.unsigned_number(count) << 'u';
      }
      outermost = false;
    }
    out << ']';
  }
}

// One piece: a plain store where every invocation has exactly one element,
// a guarded store where some have none, a loop where some have more.
void Generator::zero_piece(std::uint32_t variable, TypeId leaf) {
  const std::uint64_t count = zero_piece_count();
  const std::uint64_t n = invocations_;
  std::string_view element = kInvocation;
  body_ << "  ";
  if (count < n) {
    body_ << "if (" << kInvocation << " < ";
    body_.unsigned_number(count) << "u) { ";
  } else if (count > n) {
    element = kLoopIndex;
    body_ << "for (uint " << kLoopIndex << " = " << kInvocation << "; "
          << kLoopIndex << " < ";
    body_.unsigned_number(count) << "u; " << kLoopIndex << " += ";
    body_.unsigned_number(n) << "u) { ";
  }
  zero_piece_place(body_, variable, element);
  body_ << " = ";
  zero_value(body_, leaf);
  body_ << (count == n ? ";\n" : "; }\n");
}

// Every piece of the value of type t at the end of zero_path_.
void Generator::zero_pieces(std::uint32_t variable, TypeId t) {
  const Type& ty = type(t);
  if (ty.kind == TypeKind::kArray) {
    if (!zero_path_.push({t, 0, true})) {
      fail({0, 0}, "out of memory");
      return;
    }
    zero_pieces(variable, ty.element);
    zero_path_.pop();
    return;
  }
  if (ty.kind == TypeKind::kStruct) {
    for (std::uint32_t m = 0; m < ty.members.size(); ++m) {
      if (!zero_path_.push({t, m, false})) {
        fail({0, 0}, "out of memory");
        return;
      }
      zero_pieces(variable, ty.members[m].type);
      zero_path_.pop();
    }
    return;
  }
  // A scalar, a vector or an atomic; GLSL's shared atomics are plain
  // integers that take plain stores.
  zero_piece(variable, t);
}

void Generator::zero_workgroup_memory() {
  bool any = false;
  for (const std::uint32_t index : entry_.globals) {
    const GlobalVar& g = module_.globals[index];
    if (g.space != AddressSpace::kWorkgroup) continue;
    any = true;
    zero_pieces(index, g.type);
  }
  // barrier() alone orders execution; shared memory's stores need their
  // own barrier to be visible to the other invocations.
  if (any) body_ << "  memoryBarrierShared();\n  barrier();\n";
}

}  // namespace shader::glsl
