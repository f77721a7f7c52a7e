/*
 * Builds type records and hands them out as ids, which are indices into one arena-backed list. The
 * shape builders fill in a record with its layout and flags and pass it to intern, which looks for
 * an equal one in an open-addressing slot table and otherwise appends it through push; structures
 * go straight to push. The constructor sets up the slots and the predeclared scalars, whose ids
 * are fixed by their order. Spelling works apart from the table: a bounded writer walks a span of
 * types recursively.
 */
#include "shader/types.h"

#include <cstdio>
#include <cstring>

#include "shader/arena.h"
#include "shader/text_format.h"

namespace shader {
namespace {

// The largest value that fits the 32-bit size fields; sums are done in 64 bits and compared with
// this before they are narrowed.
constexpr std::uint64_t kMaxSize = 0xffffffffull;

// Rounds n up to the next multiple of align: round_up(16, 12) is 27 / 16 * 16 = 16. Void and the
// abstract scalars have alignment 0, which would divide by zero without the first case.
std::uint64_t round_up(std::uint64_t align, std::uint64_t n) {
  return align == 0 ? n : (n + align - 1) / align * align;
}

Type scalar(TypeKind kind, std::uint32_t size, std::uint8_t flags) {
  Type t = {};
  t.kind = kind;
  t.align = size;
  t.size = size;
  t.flags = flags;
  t.element = kNoType;
  return t;
}

// Compares the same seven fields that hash mixes, so equal types probe the same chain. Size,
// alignment, stride and flags are left out because they follow from these.
bool same_key(const Type& a, const Type& b) {
  return a.kind == b.kind && a.width == b.width && a.space == b.space &&
         a.access == b.access && a.format == b.format &&
         a.element == b.element && a.count == b.count;
}

}  // namespace

TypeTable::TypeTable(Arena& arena) : types_(arena), arena_(arena) {
  using namespace type_flag;
  const std::uint8_t kPlain = kConstructible | kHostShareable;
  // The order is fixed: each push must return the id of its constant, so a moved line makes ok_
  // false. rehash comes first because intern needs slots; the scalars themselves get none, as they
  // are reached by constant.
  ok_ = rehash(64) && push(scalar(TypeKind::kVoid, 0, 0)) == kVoidType &&
        // bool has a size (workgroup and private memory hold it) but is not
        // host-shareable.
        push(scalar(TypeKind::kBool, 4, kConstructible)) == kBoolType &&
        push(scalar(TypeKind::kI32, 4, kPlain)) == kI32Type &&
        push(scalar(TypeKind::kU32, 4, kPlain)) == kU32Type &&
        push(scalar(TypeKind::kF32, 4, kPlain)) == kF32Type &&
        push(scalar(TypeKind::kAbstractInt, 0, kConstructible)) ==
            kAbstractIntType &&
        push(scalar(TypeKind::kAbstractFloat, 0, kConstructible)) ==
            kAbstractFloatType;
}

std::uint64_t TypeTable::hash(const Type& t) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(static_cast<std::uint64_t>(t.kind));
  mix(t.width);
  mix(static_cast<std::uint64_t>(t.space));
  mix(static_cast<std::uint64_t>(t.access));
  mix(static_cast<std::uint64_t>(t.format));
  mix(t.element);
  mix(t.count);
  return h;
}

// capacity has to be a power of two, since `capacity - 1` serves as the mask; 64 and its doublings
// are. On failure the old slots stay in place and usable.
bool TypeTable::rehash(std::size_t capacity) {
  auto* slots = arena_.make<std::uint32_t>(capacity);
  if (slots == nullptr) return false;
  // Bytes of 0xff make each slot 0xffffffff, and the empty test relies on that being kNoType.
  std::memset(slots, 0xff, capacity * sizeof(std::uint32_t));
  for (std::size_t i = 0; i < slot_count_; ++i) {
    const std::uint32_t id = slots_[i];
    if (id == kNoType || types_[id].kind == TypeKind::kStruct) continue;
    std::size_t at = hash(types_[id]) & (capacity - 1);
    while (slots[at] != kNoType) at = (at + 1) & (capacity - 1);
    slots[at] = id;
  }
  slots_ = slots;
  slot_count_ = capacity;
  return true;
}

TypeId TypeTable::push(const Type& t) {
  if (types_.size() >= 0x7fffffff || !types_.push(t)) return kNoType;
  return static_cast<TypeId>(types_.size() - 1);
}

TypeId TypeTable::intern(const Type& t) {
  std::size_t at = hash(t) & (slot_count_ - 1);
  while (slots_[at] != kNoType) {
    if (same_key(types_[slots_[at]], t)) return slots_[at];
    at = (at + 1) & (slot_count_ - 1);
  }
  const TypeId id = push(t);
  if (id == kNoType) return kNoType;
  slots_[at] = id;
  // Keeps the table at most half full, counting structures and scalars that take no slot: with 64
  // slots the 33rd type brings 66 > 64 and doubles it. The probe loops depend on there being an
  // empty slot to stop at.
  if (types_.size() * 2 > slot_count_ && !rehash(slot_count_ * 2)) {
    return kNoType;
  }
  return id;
}

TypeId TypeTable::vector(TypeId element, std::uint32_t width) {
  Type t = {};
  t.kind = TypeKind::kVector;
  t.element = element;
  t.width = static_cast<std::uint8_t>(width);
  const Type& e = types_[element];
  t.flags = e.flags;
  // vec2: 2x, vec3 and vec4: 4x the scalar's alignment; vec3 is 3x large.
  t.align = e.size * (width == 2 ? 2 : 4);
  // For f32, vec3 gets alignment 4 * 4 = 16 but size 4 * 3 = 12, so a following f32 member can sit
  // at offset 12. Vectors of abstract scalars come out with both 0.
  t.size = e.size * width;
  return intern(t);
}

TypeId TypeTable::array(TypeId element, std::uint32_t count) {
  const Type& e = types_[element];
  Type t = {};
  t.kind = TypeKind::kArray;
  t.element = element;
  t.count = count;
  t.flags = e.flags & ~type_flag::kBuiltinStruct;
  t.align = e.align;
  // array<vec3<f32>, 2> has stride round_up(16, 12) = 16 and size 32. The product is taken in 64
  // bits so that the check below sees the true size.
  const std::uint64_t stride = round_up(e.align, e.size);
  const std::uint64_t size = stride * count;
  if (size > kMaxSize) {
    too_large_ = true;
    return kNoType;
  }
  t.stride = static_cast<std::uint32_t>(stride);
  t.size = static_cast<std::uint32_t>(size);
  return intern(t);
}

TypeId TypeTable::runtime_array(TypeId element) {
  const Type& e = types_[element];
  Type t = {};
  t.kind = TypeKind::kRuntimeArray;
  t.element = element;
  t.flags = static_cast<std::uint8_t>(
      (e.flags & ~(type_flag::kConstructible | type_flag::kBuiltinStruct)) |
      type_flag::kRuntimeSized);
  t.align = e.align;
  t.stride = static_cast<std::uint32_t>(round_up(e.align, e.size));
  // Counts as one element, so that a structure ending in such an array has room for at least one:
  // a u32 followed by array<u32> comes to 8 bytes.
  t.size = t.stride;
  return intern(t);
}

TypeId TypeTable::atomic(TypeId element) {
  Type t = scalar(TypeKind::kAtomic, 4,
                  type_flag::kHostShareable | type_flag::kHasAtomic);
  t.element = element;
  return intern(t);
}

TypeId TypeTable::pointer(AddressSpace space, TypeId store, AccessMode access) {
  Type t = {};
  t.kind = TypeKind::kPointer;
  t.space = space;
  t.element = store;
  t.access = access;
  return intern(t);
}

TypeId TypeTable::texture_2d(TypeId sampled) {
  Type t = {};
  t.kind = TypeKind::kTexture2d;
  t.element = sampled;
  return intern(t);
}

TypeId TypeTable::storage_texture_2d(TexelFormat format, AccessMode access) {
  Type t = {};
  t.kind = TypeKind::kStorageTexture2d;
  t.format = format;
  t.access = access;
  t.element = kNoType;
  return intern(t);
}

// Goes to push, not intern, so two structures with the same members keep separate ids. For members
// f32, vec3<f32>, f32 the offsets come to 0, 16 and 28, the end to 32, and the size, rounded to
// alignment 16, to 32.
TypeId TypeTable::add_struct(std::string_view name,
                             std::span<StructMember> members, bool builtin) {
  using namespace type_flag;
  Type t = {};
  t.kind = TypeKind::kStruct;
  t.name = name;
  t.element = kNoType;
  // `all` holds the flags that need each member's consent and shrinks; `any` holds those that one
  // member is enough for and grows.
  std::uint8_t all = kConstructible | kHostShareable;
  std::uint8_t any = builtin ? kBuiltinStruct : 0;
  std::uint64_t offset = 0;
  std::uint32_t align = 1;
  for (StructMember& m : members) {
    const Type& mt = types_[m.type];
    m.align = mt.align;
    m.size = mt.size;
    offset = round_up(m.align, offset);
    m.offset = static_cast<std::uint32_t>(offset);
    offset += m.size;
    if (m.align > align) align = m.align;
    all &= mt.flags;
    any |= mt.flags & (kHasAtomic | kRuntimeSized);
    if (offset > kMaxSize) {
      too_large_ = true;
      return kNoType;
    }
  }
  const std::uint64_t size = round_up(align, offset);
  // Rounding can pass the limit on its own: an end of 0xfffffffd at alignment 4 becomes
  // 0x100000000.
  if (size > kMaxSize) {
    too_large_ = true;
    return kNoType;
  }
  t.align = align;
  t.size = static_cast<std::uint32_t>(size);
  t.flags = static_cast<std::uint8_t>(all | any);
  t.members = members;
  return push(t);
}

bool TypeTable::is_abstract(TypeId t) const {
  const Type& type = types_[t];
  switch (type.kind) {
    case TypeKind::kAbstractInt:
    case TypeKind::kAbstractFloat:
      return true;
    case TypeKind::kVector:
    case TypeKind::kArray:
      return is_abstract(type.element);
    default:
      return false;
  }
}

TypeId TypeTable::with_scalar(TypeId like, TypeId scalar) {
  return is_vector(like) ? vector(scalar, types_[like].width) : scalar;
}

TypeId TypeTable::replace_abstract(TypeId t, TypeId scalar) {
  // A copy, because the recursion below may append to types_.
  const Type type = types_[t];
  switch (type.kind) {
    case TypeKind::kAbstractInt:
    case TypeKind::kAbstractFloat:
      return scalar;
    case TypeKind::kVector: {
      const TypeId e = replace_abstract(type.element, scalar);
      return e == kNoType ? kNoType : vector(e, type.width);
    }
    case TypeKind::kArray: {
      // The type is laid out afresh, which matters as abstract elements have size 0:
      // array<vec3<abstract-float>, 2> grows from 0 to 32 bytes with f32. A concrete element just
      // leads back to the same interned id.
      const TypeId e = replace_abstract(type.element, scalar);
      return e == kNoType ? kNoType : array(e, type.count);
    }
    default:
      return t;
  }
}

TypeId TypeTable::concretize(TypeId t) {
  const Type type = types_[t];
  switch (type.kind) {
    case TypeKind::kAbstractInt:
      return kI32Type;
    case TypeKind::kAbstractFloat:
      return kF32Type;
    case TypeKind::kVector: {
      const TypeId e = concretize(type.element);
      return e == kNoType ? kNoType : vector(e, type.width);
    }
    case TypeKind::kArray: {
      const TypeId e = concretize(type.element);
      return e == kNoType ? kNoType : array(e, type.count);
    }
    default:
      return t;
  }
}

std::string_view address_space_name(AddressSpace space) {
  switch (space) {
    case AddressSpace::kNone:
      return "none";
    case AddressSpace::kFunction:
      return "function";
    case AddressSpace::kPrivate:
      return "private";
    case AddressSpace::kWorkgroup:
      return "workgroup";
    case AddressSpace::kUniform:
      return "uniform";
    case AddressSpace::kStorage:
      return "storage";
    case AddressSpace::kHandle:
      return "handle";
  }
  return "?";
}

std::string_view access_mode_name(AccessMode access) {
  switch (access) {
    case AccessMode::kNone:
      return "none";
    case AccessMode::kRead:
      return "read";
    case AccessMode::kWrite:
      return "write";
    case AccessMode::kReadWrite:
      return "read_write";
  }
  return "?";
}

std::string_view texel_format_name(TexelFormat format) {
  if (format == TexelFormat::kNone) return "none";
  const std::string_view name = formats::wgsl_name(format);
  return name.empty() ? "?" : name;
}

namespace {

// Appends text to a caller's buffer and silently drops what does not fit, keeping a byte for the
// NUL: a capacity of 96 takes 95 characters.
class Writer {
 public:
  Writer(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  void put(std::string_view s) {
    for (char c : s) {
      if (size_ + 1 < capacity_) out_[size_++] = c;
    }
  }
  void number(std::uint32_t n) {
    char digits[16];
    const int length = format_to(digits, sizeof digits, "%u", n);
    put(std::string_view(digits, static_cast<std::size_t>(length)));
  }
  std::size_t finish() {
    // With capacity 0 there is no byte to write. The result is the length after cutting, not the
    // length the full text needs.
    if (capacity_ > 0) out_[size_] = '\0';
    return size_;
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Leaf types return early; the templated ones break out of the switch to share the closing `>`, as
// in `vec3<f32>`. An id outside the span or nesting deeper than 80 prints `?`, which bounds the
// recursion.
void write_type(std::span<const Type> types, TypeId id, Writer& w,
                std::uint32_t depth) {
  if (id >= types.size() || depth > 80) {
    w.put("?");
    return;
  }
  const Type& t = types[id];
  const auto templated = [&](std::string_view name) {
    w.put(name);
    w.put("<");
    write_type(types, t.element, w, depth + 1);
  };
  switch (t.kind) {
    case TypeKind::kVoid:
      w.put("void");
      return;
    case TypeKind::kBool:
      w.put("bool");
      return;
    case TypeKind::kI32:
      w.put("i32");
      return;
    case TypeKind::kU32:
      w.put("u32");
      return;
    case TypeKind::kF32:
      w.put("f32");
      return;
    case TypeKind::kAbstractInt:
      w.put("abstract-int");
      return;
    case TypeKind::kAbstractFloat:
      w.put("abstract-float");
      return;
    case TypeKind::kStruct:
      w.put(t.name);
      return;
    case TypeKind::kVector:
      w.put("vec");
      w.number(t.width);
      w.put("<");
      write_type(types, t.element, w, depth + 1);
      break;
    case TypeKind::kArray:
      templated("array");
      w.put(", ");
      w.number(t.count);
      break;
    case TypeKind::kRuntimeArray:
      templated("array");
      break;
    case TypeKind::kAtomic:
      templated("atomic");
      break;
    case TypeKind::kTexture2d:
      templated("texture_2d");
      break;
    case TypeKind::kPointer:
      w.put("ptr<");
      w.put(address_space_name(t.space));
      w.put(", ");
      write_type(types, t.element, w, depth + 1);
      // WGSL lets the access mode be written for storage pointers only; the other spaces imply
      // theirs.
      if (t.space == AddressSpace::kStorage) {
        w.put(", ");
        w.put(access_mode_name(t.access));
      }
      break;
    case TypeKind::kStorageTexture2d:
      w.put("texture_storage_2d<");
      w.put(texel_format_name(t.format));
      w.put(", ");
      w.put(access_mode_name(t.access));
      break;
  }
  w.put(">");
}

}  // namespace

std::size_t format_type(std::span<const Type> types, TypeId t, char* out,
                        std::size_t capacity) {
  Writer w(out, capacity);
  write_type(types, t, w, 0);
  return w.finish();
}

}  // namespace shader
