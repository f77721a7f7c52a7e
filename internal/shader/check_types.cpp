// Type specifiers: predeclared types and generators, aliases, structures.
#include "shader/checker.h"
#include "shader/text.h"

namespace shader {
namespace checker {

// Turns a type expression from the syntax tree into a TypeId, or reports a diagnostic and yields
// kNoType. Control enters at resolve_type, where a declared symbol takes precedence over a
// predeclared name; predeclared_type then picks a generator method by name. Generators call
// resolve_type again for their element or store types, so array<vec3<f32>, 4> is built from the
// inside out. A kNoType from a nested call is passed up without a second message. Types are built
// in types_, and each new one goes through checked, which turns a failed construction into a
// diagnostic at the type's position.
TypeId Checker::checked(TypeId t, SourcePos pos) {
  if (t == kNoType) {
    fail(pos, types_.too_large() ? "type is too large (over 4 GiB)"
                                 : "out of memory");
  }
  return t;
}

// Reads a template argument as a bare word, such as an access mode or a texel format, without
// looking it up, so a declaration of the same name has no effect here. On failure *name is left
// unset.
bool Checker::enumerant(const syntax::Expr* e, std::string_view* name) {
  if (e->kind != syntax::ExprKind::kName || !e->template_args.empty()) {
    return fail(e->pos, "expected a name");
  }
  *name = e->name;
  return true;
}

TypeId Checker::resolve_type(const syntax::Expr* e) {
  if (e->kind != syntax::ExprKind::kName) {
    fail(e->pos, "expected a type");
    return kNoType;
  }
  // Failure is kept apart from a name that is merely undeclared: the latter comes back as kNone
  // and goes on to the predeclared types.
  bool failed = false;
  const Symbol s = lookup(e->name, e->pos, &failed);
  if (failed) return kNoType;
  if (s.kind == SymbolKind::kType) {
    if (!e->template_args.empty()) {
      fail(e->pos, "type '", e->name, "' takes no template arguments");
      return kNoType;
    }
    return s.type;
  }
  if (s.kind != SymbolKind::kNone) {
    fail(e->pos, "'", e->name, "' is not a type");
    return kNoType;
  }
  bool known = false;
  const TypeId t = predeclared_type(e, &known);
  // A kNoType result alone does not mean the name is unknown, since array or ptr may have rejected
  // their arguments. Only a name that no branch recognised gets this message.
  if (!known && diag_.empty()) fail(e->pos, "unknown type '", e->name, "'");
  return t;
}

// Serves both spellings. vec3<f32> arrives with width 3 and fixed_scalar kNoType, so the component
// comes from the template argument; vec3f arrives with kF32Type and must have no arguments.
TypeId Checker::vector_type(const syntax::Expr* e, std::uint32_t width,
                            TypeId fixed_scalar) {
  TypeId scalar = fixed_scalar;
  if (scalar == kNoType) {
    if (e->template_args.size() != 1) {
      fail(e->pos, "'", e->name, "' needs one template argument, as in '",
           e->name, "<f32>'");
      return kNoType;
    }
    scalar = resolve_type(e->template_args[0]);
    if (scalar == kNoType) return kNoType;
    if (scalar != kBoolType && scalar != kI32Type && scalar != kU32Type &&
        scalar != kF32Type) {
      fail(syntax::start_of(e->template_args[0]),
           "vector components must be scalars, "
           "found '",
           name_of(scalar).view(), "'");
      return kNoType;
    }
  } else if (!e->template_args.empty()) {
    fail(e->pos, "type '", e->name, "' takes no template arguments");
    return kNoType;
  }
  return checked(types_.vector(scalar, width), e->pos);
}

// Evaluates the size argument of an array. *ok is set only at the end, so the 0 returned on every
// failure path must not be used as a count. For example, 4 yields 4, while 0 is refused for being
// below 1.
std::uint32_t Checker::array_count(const syntax::Expr* e, bool* ok) {
  *ok = false;
  // Evaluated first just to learn the phase, so that an override gets its own message before
  // required demands a constant.
  Value v = expression(e);
  if (v.expr == nullptr) return 0;
  if (v.phase == Phase::kOverride) {
    fail(e->pos, "not supported: arrays sized by an override");
    return 0;
  }
  v = required(e, Phase::kConst, "array size");
  // An untyped literal such as 4 has to take a concrete type here, because the test below accepts
  // only i32 and u32.
  if (v.expr == nullptr || (v = concretize(v, e->pos)).expr == nullptr) {
    return 0;
  }
  const Constant* c = v.expr->constant;
  if (c->type != kI32Type && c->type != kU32Type) {
    fail(e->pos, "array size must be an integer, found '",
         name_of(c->type).view(), "'");
    return 0;
  }
  if (c->i < 1) {
    fail(e->pos, "array size must be at least 1");
    return 0;
  }
  *ok = true;
  return static_cast<std::uint32_t>(c->i);
}

TypeId Checker::array_type(const syntax::Expr* e) {
  const std::size_t n = e->template_args.size();
  if (n != 1 && n != 2) {
    fail(e->pos, "'array' needs an element type and an optional size");
    return kNoType;
  }
  const TypeId element = resolve_type(e->template_args[0]);
  if (element == kNoType) return kNoType;
  // Pointers, textures and runtime-sized types are refused before the count is looked at, so both
  // the sized and the unsized form obey the same rule.
  const TypeKind k = types_[element].kind;
  if (k == TypeKind::kPointer || k == TypeKind::kTexture2d ||
      k == TypeKind::kStorageTexture2d ||
      types_.has_flag(element, type_flag::kRuntimeSized)) {
    fail(syntax::start_of(e->template_args[0]), "type '",
         name_of(element).view(), "' cannot be an array element");
    return kNoType;
  }
  // With no size argument, as in array<f32>, the result is a runtime-sized array, which in turn
  // cannot be the element of another array.
  if (n == 1) return checked(types_.runtime_array(element), e->pos);
  bool ok = false;
  const std::uint32_t count = array_count(e->template_args[1], &ok);
  if (!ok) return kNoType;
  return checked(types_.array(element, count), e->pos);
}

TypeId Checker::atomic_type(const syntax::Expr* e) {
  if (e->template_args.size() != 1) {
    fail(e->pos, "'atomic' needs one template argument");
    return kNoType;
  }
  const TypeId t = resolve_type(e->template_args[0]);
  if (t == kNoType) return kNoType;
  if (t != kI32Type && t != kU32Type) {
    fail(syntax::start_of(e->template_args[0]),
         "atomics hold i32 or u32, found '", name_of(t).view(), "'");
    return kNoType;
  }
  return checked(types_.atomic(t), e->pos);
}

// Arguments are handled in the order address space, access mode, store type, so an error in the
// space is reported ahead of one in the type.
TypeId Checker::pointer_type(const syntax::Expr* e) {
  const std::size_t n = e->template_args.size();
  if (n != 2 && n != 3) {
    fail(e->pos,
         "'ptr' needs an address space, a type and an optional "
         "access mode");
    return kNoType;
  }
  // A temporary declaration carrying only the first argument lets resolve_var_space interpret the
  // address space just as it does for a variable. The count check above guarantees that first(1)
  // has an element to take.
  syntax::Decl d = {};
  d.pos = e->pos;
  d.var_template = e->template_args.first(1);
  AddressSpace space = AddressSpace::kNone;
  AccessMode access = AccessMode::kNone;
  if (!resolve_var_space(d, &space, &access)) return kNoType;
  // An explicit third argument replaces the access mode that resolve_var_space chose; without one,
  // that choice stands.
  if (n == 3) {
    std::string_view word;
    if (!enumerant(e->template_args[2], &word)) return kNoType;
    if (word == "read")
      access = AccessMode::kRead;
    else if (word == "read_write")
      access = AccessMode::kReadWrite;
    else {
      fail(syntax::start_of(e->template_args[2]), "unknown access mode '", word,
           "'");
      return kNoType;
    }
  }
  const TypeId store = resolve_type(e->template_args[1]);
  if (store == kNoType) return kNoType;
  return checked(types_.pointer(space, store, access), e->pos);
}

namespace {

// WGSL's texel formats for storage textures; the subset takes the ones in
// formats/texture_formats.h, and refuses the others as not supported.
constexpr char kWgslTexelFormats[][12] = {
    "bgra8unorm",  "r32float",   "r32sint",     "r32uint",    "rg32float",
    "rg32sint",    "rg32uint",   "rgba16float", "rgba16sint", "rgba16uint",
    "rgba32float", "rgba32sint", "rgba32uint",  "rgba8sint",  "rgba8snorm",
    "rgba8uint",   "rgba8unorm",
};

// Used only to choose the wording of an error: a listed name is reported as not supported, any
// other as unknown.
bool is_wgsl_texel_format(std::string_view name) {
  for (const auto& f : kWgslTexelFormats) {
    if (name == std::string_view(f)) return true;
  }
  return false;
}

// WGSL's texture and sampler types beyond texture_2d and
// texture_storage_2d.
constexpr char kOtherWgslTextureTypes[][30] = {
    "sampler",
    "sampler_comparison",
    "texture_1d",
    "texture_2d_array",
    "texture_3d",
    "texture_cube",
    "texture_cube_array",
    "texture_multisampled_2d",
    "texture_depth_multisampled_2d",
    "texture_external",
    "texture_storage_1d",
    "texture_storage_2d_array",
    "texture_storage_3d",
    "texture_depth_2d",
    "texture_depth_2d_array",
    "texture_depth_cube",
    "texture_depth_cube_array",
};

// Lets predeclared_type report these names as not supported instead of unknown.
bool is_other_wgsl_texture_type(std::string_view name) {
  for (const auto& t : kOtherWgslTextureTypes) {
    if (name == std::string_view(t)) return true;
  }
  return false;
}

}  // namespace

// Builds a sampled texture, whose only accepted component is f32, or a storage texture, whose only
// accepted access mode is write.
TypeId Checker::texture_type(const syntax::Expr* e, bool storage) {
  const std::size_t n = e->template_args.size();
  if (!storage) {
    if (n != 1) {
      fail(e->pos, "'texture_2d' needs one template argument");
      return kNoType;
    }
    const TypeId t = resolve_type(e->template_args[0]);
    if (t == kNoType) return kNoType;
    if (t != kF32Type) {
      fail(syntax::start_of(e->template_args[0]), "not supported: texture_2d<",
           name_of(t).view(), ">");
      return kNoType;
    }
    return checked(types_.texture_2d(t), e->pos);
  }
  std::string_view format;
  std::string_view access;
  // The count is tested first, so the arguments are indexed only when both exist.
  if (n != 2 || !enumerant(e->template_args[0], &format) ||
      !enumerant(e->template_args[1], &access)) {
    // enumerant may already have reported a more exact error; the general message is for a wrong
    // number of arguments.
    if (diag_.empty()) {
      fail(e->pos,
           "'texture_storage_2d' needs a texel format and an "
           "access mode");
    }
    return kNoType;
  }
  // The format is settled before the access mode, so when both are bad the format is the one
  // reported.
  const TexelFormat f = formats::from_wgsl_name(format);
  if (f == TexelFormat::kNone) {
    const SourcePos at = syntax::start_of(e->template_args[0]);
    if (is_wgsl_texel_format(format)) {
      fail(at, "not supported: texel format ", format);
    } else {
      fail(at, "unknown texel format '", format, "'");
    }
    return kNoType;
  }
  if (access != "write") {
    const SourcePos at = syntax::start_of(e->template_args[1]);
    if (access == "read" || access == "read_write") {
      fail(at, "not supported: storage textures with ", access, " access");
    } else {
      fail(at, "unknown access mode '", access, "'");
    }
    return kNoType;
  }
  return checked(types_.storage_texture_2d(f, AccessMode::kWrite), e->pos);
}

namespace {

// vecN and its aliases: width, and the fixed scalar of an alias.
bool vector_name(std::string_view name, std::uint32_t* width, TypeId* scalar,
                 bool* half) {
  *half = false;
  // The length test comes first because name[3] is read afterwards; name[4] is read only once a
  // length of 4 has been ruled out.
  if (name.size() < 4 || name.size() > 5 || slice(name, 0, 3) != "vec" ||
      name[3] < '2' || name[3] > '4') {
    return false;
  }
  *width = static_cast<std::uint32_t>(name[3] - '0');
  *scalar = kNoType;
  // A bare vec2, vec3 or vec4 leaves *scalar as kNoType, which tells vector_type to read the
  // template argument.
  if (name.size() == 4) return true;
  switch (name[4]) {
    case 'f':
      *scalar = kF32Type;
      return true;
    case 'i':
      *scalar = kI32Type;
      return true;
    case 'u':
      *scalar = kU32Type;
      return true;
    case 'h':
      *half = true;
      return true;
    default:
      return false;
  }
}

// Matches mat2x2 to mat4x4 with an optional f or h suffix, so mat4x3 and mat2x2f both pass.
// Template arguments are not looked at.
bool is_matrix_name(std::string_view name) {
  return name.size() >= 6 && slice(name, 0, 3) == "mat" && name[3] >= '2' &&
         name[3] <= '4' && name[4] == 'x' && name[5] >= '2' && name[5] <= '4' &&
         (name.size() == 6 ||
          (name.size() == 7 && (name[6] == 'f' || name[6] == 'h')));
}

}  // namespace

// Sets *known to false only when no branch matches. A name that is recognised but refused keeps it
// true, with its diagnostic already reported.
TypeId Checker::predeclared_type(const syntax::Expr* e, bool* known) {
  *known = true;
  const std::string_view n = e->name;
  const auto plain = [&](TypeId t) -> TypeId {
    if (!e->template_args.empty()) {
      fail(e->pos, "type '", n, "' takes no template arguments");
      return kNoType;
    }
    return t;
  };
  if (n == "bool") return plain(kBoolType);
  if (n == "i32") return plain(kI32Type);
  if (n == "u32") return plain(kU32Type);
  if (n == "f32") return plain(kF32Type);
  std::uint32_t width = 0;
  TypeId scalar = kNoType;
  bool half = false;
  // The half test must come before the width is used: vec3h sets width 3 but leaves scalar as
  // kNoType, and would otherwise be handled like a plain vec3.
  if (n == "f16" || (vector_name(n, &width, &scalar, &half) && half)) {
    fail(e->pos, "not supported: f16");
    return kNoType;
  }
  if (width != 0) return vector_type(e, width, scalar);
  if (is_matrix_name(n)) {
    fail(e->pos, "not supported: matrices (", n, ")");
    return kNoType;
  }
  if (n == "array") return array_type(e);
  if (n == "atomic") return atomic_type(e);
  if (n == "ptr") return pointer_type(e);
  if (n == "texture_2d") return texture_type(e, false);
  if (n == "texture_storage_2d") return texture_type(e, true);
  if (is_other_wgsl_texture_type(n)) {
    fail(e->pos, "not supported: ", n);
    return kNoType;
  }
  *known = false;
  return kNoType;
}

}  // namespace checker
}  // namespace shader
