// The checker's table of interned types, with WGSL's memory layout.
//
// Each distinct type is stored once, so that types compare by id. Layout
// follows WGSL's "Memory Layout" rules: AlignOf/SizeOf of scalars and
// vectors (vec3 aligned to 16), arrays strided at roundUp(AlignOf(E),
// SizeOf(E)), structure members at roundUp(AlignOf(member), end of the
// previous member), structures sized to a multiple of their alignment.
#ifndef LINKCHECK_INTERNAL_SHADER_TYPES_H_
#define LINKCHECK_INTERNAL_SHADER_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "shader/list_builder.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace shader {

class TypeTable {
 public:
  explicit TypeTable(Arena& arena);

  // False when the arena ran out while adding the predeclared types.
  bool ok() const { return ok_; }

  const Type& operator[](TypeId id) const { return types_[id]; }
  std::span<const Type> all() const { return types_.view(); }

  // Each returns the interned type, or kNoType when memory runs out or
  // a size would pass 2^32 bytes (too_large() tells which).
  TypeId vector(TypeId element, std::uint32_t width);
  TypeId array(TypeId element, std::uint32_t count);
  TypeId runtime_array(TypeId element);
  TypeId atomic(TypeId element);
  TypeId pointer(AddressSpace space, TypeId store, AccessMode access);
  TypeId texture_2d(TypeId sampled);
  TypeId storage_texture_2d(TexelFormat format, AccessMode access);
  // A new structure (never interned with another). members' offsets, sizes
  // and alignments are filled in here; the span must stay alive.
  TypeId add_struct(std::string_view name, std::span<StructMember> members,
                    bool builtin);
  bool too_large() const { return too_large_; }

  // Queries.
  bool is_scalar(TypeId t) const {
    return t >= kBoolType && t <= kAbstractFloatType;
  }
  bool is_abstract(TypeId t) const;  // abstract scalar, or made of them
  bool is_integer_scalar(TypeId t) const {
    return t == kI32Type || t == kU32Type || t == kAbstractIntType;
  }
  bool is_float_scalar(TypeId t) const {
    return t == kF32Type || t == kAbstractFloatType;
  }
  bool is_numeric_scalar(TypeId t) const {
    return is_integer_scalar(t) || is_float_scalar(t);
  }
  bool is_vector(TypeId t) const { return types_[t].kind == TypeKind::kVector; }
  // The scalar of a scalar or vector; the type itself otherwise.
  TypeId scalar_of(TypeId t) const {
    return is_vector(t) ? types_[t].element : t;
  }
  std::uint32_t width_of(TypeId t) const {
    return is_vector(t) ? types_[t].width : 1;
  }
  // Same shape as like (scalar or vecN) with scalar replaced.
  TypeId with_scalar(TypeId like, TypeId scalar);
  // The concrete type an abstract one becomes by default (AbstractInt to
  // i32, AbstractFloat to f32, element by element); others unchanged.
  TypeId concretize(TypeId t);
  // The type t becomes when its abstract scalars become scalar.
  TypeId replace_abstract(TypeId t, TypeId scalar);
  bool has_flag(TypeId t, std::uint8_t flag) const {
    return (types_[t].flags & flag) != 0;
  }

 private:
  TypeId intern(const Type& t);
  TypeId push(const Type& t);
  bool rehash(std::size_t capacity);
  static std::uint64_t hash(const Type& t);

  ListBuilder<Type> types_;
  Arena& arena_;
  std::uint32_t* slots_ = nullptr;  // open addressing; kNoType is empty
  std::size_t slot_count_ = 0;
  bool ok_ = true;
  bool too_large_ = false;
};

// Writes WGSL's spelling of t into out (NUL-terminated, cut to fit);
// returns the length.
std::size_t format_type(std::span<const Type> types, TypeId t, char* out,
                        std::size_t capacity);

// A type's spelling held by value, for diagnostics.
class TypeSpelling {
 public:
  TypeSpelling(std::span<const Type> types, TypeId t) {
    size_ = format_type(types, t, text_, sizeof text_);
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[96] = {};
  std::size_t size_;
};

std::string_view address_space_name(AddressSpace space);

}  // namespace shader

#endif  // LINKCHECK_INTERNAL_SHADER_TYPES_H_
