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
// An invocation's elements of a piece are written out as stores while they
// are few (kUnrolled rounds), and as a loop of that many stores an
// iteration beyond. The loops are the generator's own and always end: the
// count and the step are constants, and a type's size fits in 32 bits
// (types.cpp), so a count is below 2^30 and no element number wraps. They
// take no part in the loop budget, as the interpreter zeroes workgroup
// memory without running any loop; but Mesa's CPU drivers count every
// loop's iterations against one limit of 65,535 an invocation, which the
// budget of 65,000 leaves 535 of. Within the GPU layer's 16 KiB of
// workgroup memory (4096 elements at most) and 32 stores an iteration,
// the zeroing loops take at most 4096 / 32 iterations, plus one for each
// looping piece (of which there are fewer than 4096 / 33): under 256.
#include "shader/glsl_generator.h"

namespace shader::glsl {

namespace {

// The element number of a piece, in the loop or without one. Arrays, not
// string_views: a string_view constant whose address is taken is a pointer
// in constant data, which the loader relocates at every start.
constexpr char kLoopIndex[] = "h_z";
constexpr char kInvocation[] = "gl_LocalInvocationIndex";
// Rounds of n elements written out as stores, in a loop's body or alone.
constexpr std::uint64_t kUnrolled = 32;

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

// The piece's place for element number base + offset: each array's index
// is the element number divided by the count of the arrays inside it,
// modulo its own count (the outermost needs no modulo: the number is below
// the product).
void Generator::zero_piece_place(Text& out, std::uint32_t variable,
                                 std::string_view base, std::uint64_t offset) {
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
      const bool grouped = offset != 0 && (divided || wrapped);
      if (grouped) out << '(';
      out << base;
      if (offset != 0) {
        out << " + ";
        out.unsigned_number(offset) << 'u';
      }
      if (grouped) out << ')';
      if (divided) {
        out << " / ";
        out.unsigned_number(inner) << 'u';
      }
      if (wrapped) {
        out << " % ";
        out.unsigned_number(count) << 'u';
      }
      outermost = false;
    }
    out << ']';
  }
}

// One store of the piece's element base + offset, guarded where the number
// may reach the piece's count.
void Generator::zero_store(std::uint32_t variable, TypeId leaf,
                           std::string_view base, std::uint64_t offset,
                           bool guarded, std::uint32_t depth) {
  indent(body_, depth);
  if (guarded) {
    body_ << "if (" << base;
    if (offset != 0) {
      body_ << " + ";
      body_.unsigned_number(offset) << 'u';
    }
    body_ << " < ";
    body_.unsigned_number(zero_piece_count()) << "u) { ";
  }
  zero_piece_place(body_, variable, base, offset);
  body_ << " = ";
  zero_value(body_, leaf);
  body_ << (guarded ? "; }\n" : ";\n");
}

// One piece: invocation k stores elements k, k + n, k + 2n, ... below the
// count, as stores while there are at most kUnrolled rounds of them, as a
// loop of kUnrolled stores an iteration beyond.
void Generator::zero_piece(std::uint32_t variable, TypeId leaf) {
  const std::uint64_t count = zero_piece_count();
  const std::uint64_t n = invocations_;
  const std::uint64_t rounds = (count + n - 1) / n;
  if (rounds <= kUnrolled) {
    // Only the last round can reach past the count.
    for (std::uint64_t r = 0; r < rounds; ++r) {
      zero_store(variable, leaf, kInvocation, r * n, (r + 1) * n > count, 1);
    }
    return;
  }
  // An iteration's later stores can reach past the count only when the
  // count is not a whole number of iterations.
  const std::uint64_t step = kUnrolled * n;
  body_ << "  for (uint " << kLoopIndex << " = " << kInvocation << "; "
        << kLoopIndex << " < ";
  body_.unsigned_number(count) << "u; " << kLoopIndex << " += ";
  body_.unsigned_number(step) << "u) {\n";
  for (std::uint64_t r = 0; r < kUnrolled; ++r) {
    zero_store(variable, leaf, kLoopIndex, r * n, r != 0 && count % step != 0,
               2);
  }
  body_ << "  }\n";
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
