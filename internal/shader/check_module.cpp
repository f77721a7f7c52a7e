// Module scope: declarations in any order, resolved on first use, then
// function bodies, the call graph and the entry points.
#include <cstring>

#include "shader/checker.h"
#include "shader/limits.h"
#include "shader/text.h"
#include "shader/translate.h"

namespace shader {
namespace checker {
namespace {

// Checks a whole parsed module and builds the Module that check() returns. declare_globals()
// enters each named declaration in a hash table; resolve() then settles one on first use, so order
// in the source does not matter and a name met again while in progress is a cycle. Function
// signatures are resolved with the other declarations and bodies only afterwards, because bodies
// supply the callee lists that check_recursion() and then build_entry_points() walk. Steps report
// through fail(), which keeps the first error in diag_, and return false up to run(), which then
// gives no module.
std::uint32_t hash_name(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// The built-in values a compute entry point can receive, with the WGSL
// spelling, the width of the vector<u32> (1: a plain u32) each has, and
// whether every invocation of a workgroup receives the same value (the
// uniformity analysis, uniformity.cpp, reads this column).
struct ComputeInput {
  // Room for 23 characters and the terminating zero; the longest name, local_invocation_index, has
  // 22. A longer one than fits does not compile.
  char name[24];
  BuiltinValue value;
  std::uint8_t width;
  bool uniform;
};

constexpr ComputeInput kComputeInputs[] = {
    {"global_invocation_id", BuiltinValue::kGlobalInvocationId, 3, false},
    {"local_invocation_id", BuiltinValue::kLocalInvocationId, 3, false},
    {"local_invocation_index", BuiltinValue::kLocalInvocationIndex, 1, false},
    {"workgroup_id", BuiltinValue::kWorkgroupId, 3, true},
    {"num_workgroups", BuiltinValue::kNumWorkgroups, 3, true},
};

// One bit per BuiltinValue in a 32-bit set of the inputs seen.
static_assert(sizeof kComputeInputs / sizeof kComputeInputs[0] < 32);

// Null means a name this table does not have; io_attributes() then reports the @builtin as not
// supported.
const ComputeInput* compute_input(std::string_view word) {
  for (const ComputeInput& input : kComputeInputs) {
    if (word == input.name) return &input;
  }
  return nullptr;
}

}  // namespace

// The '?' is for values without a row, such as kNone. entry_inputs() passes values that
// io_attributes() took from the table, so its messages show real names.
std::string_view compute_input_name(BuiltinValue b) {
  for (const ComputeInput& input : kComputeInputs) {
    if (input.value == b) return input.name;
  }
  return "?";
}

bool compute_input_is_uniform(BuiltinValue b) {
  for (const ComputeInput& input : kComputeInputs) {
    if (input.value == b) return input.uniform;
  }
  return true;
}

namespace {

// What `enable` and `requires` may name; none is in the subset.
constexpr char kEnableExtensions[][24] = {"clip_distances",
                                          "dual_source_blending", "f16",
                                          "primitive_index", "subgroups"};
// The row length fits the longest name exactly: readonly_and_readwrite_storage_textures has 39
// characters and takes the 40th byte for its terminating zero. A longer name needs a wider row.
constexpr char kLanguageExtensions[][40] = {
    "packed_4x8_integer_dot_product", "pointer_composite_access",
    "readonly_and_readwrite_storage_textures",
    "unrestricted_pointer_parameters"};

// The list only separates two errors of check_directives(): a name found here is 'not supported',
// others are 'unknown'.
bool is_enable_extension(std::string_view name) {
  for (const auto& e : kEnableExtensions) {
    if (name == std::string_view(e)) return true;
  }
  return false;
}

bool is_language_extension(std::string_view name) {
  for (const auto& e : kLanguageExtensions) {
    if (name == std::string_view(e)) return true;
  }
  return false;
}

}  // namespace

// Two arenas with different uses: arena holds what the finished module points at, and syntax_arena
// serves as scratch_ for abstract constants and their nodes, which must not remain in the module.
Checker::Checker(const syntax::TranslationUnit& unit, std::string_view text,
                 Arena& syntax_arena, Arena& arena)
    : arena_(arena),
      unit_(unit),
      text_(text),
      scratch_(syntax_arena),
      types_(arena),
      folder_(TypeView(&types_), arena),
      globals_(arena),
      overrides_(arena),
      functions_(arena),
      entry_points_(arena),
      function_syntax_(arena),
      function_globals_(arena),
      entry_of_function_(arena),
      scope_(arena) {
  folder_.set_abstract_arena(scratch_);
}

// The first error wins; later ones, often a result of it, are dropped. It returns false so that a
// bool method can report and leave with one return statement.
bool Checker::fail(SourcePos pos, std::string_view a, std::string_view b,
                   std::string_view c, std::string_view d, std::string_view e,
                   std::string_view f, std::string_view g, std::string_view h) {
  if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c, d, e, f, g, h);
  return false;
}

// Takes over the diagnostic that folder_ recorded when a fold returned null, under the same rule
// that the first error stays.
bool Checker::folder_failed() {
  if (diag_.empty()) diag_ = folder_.diagnostic();
  return false;
}

std::string_view Checker::copy(std::string_view text) {
  const std::string_view out = arena_.copy(text);
  if (out.data() == nullptr) out_of_memory({0, 0});
  return out;
}

Expr* Checker::new_expr(ExprKind kind, TypeId type, SourcePos pos) {
  return new_expr(kind, type, pos, arena_);
}

Expr* Checker::new_expr(ExprKind kind, TypeId type, SourcePos pos,
                        Arena& arena) {
  Expr* e = arena.make<Expr>();
  if (e == nullptr) {
    out_of_memory(pos);
    return nullptr;
  }
  e->kind = kind;
  e->type = type;
  e->pos = pos;
  // kNone stands for a node that refers to no declaration or member; symbol_value() and member()
  // overwrite it for those that do.
  e->index = kNone;
  return e;
}

template <typename T>
std::span<const T> Checker::copy_list(const ListBuilder<T>& list) {
  return list.view();
}

// The severity word is checked for spelling and then dropped, as nothing is stored. Both the
// directive and the attribute on functions come through here.
bool Checker::diagnostic_severity(std::string_view word, SourcePos pos) {
  if (word == "error" || word == "warning" || word == "info" || word == "off") {
    return true;
  }
  return fail(pos, "unknown diagnostic severity '", word,
              "'; use error, warning, info or off");
}

// A diagnostic directive with a valid severity passes. The other directives always end in an
// error: a known extension name as not supported, another as unknown.
bool Checker::check_directives() {
  for (const syntax::Directive& d : unit_.directives) {
    if (d.keyword == "diagnostic") {
      if (!diagnostic_severity(d.first, d.pos)) return false;
      continue;
    }
    if (d.keyword == "enable") {
      if (d.first == "f16") return fail(d.pos, "not supported: f16");
      if (!is_enable_extension(d.first)) {
        return fail(d.pos, "unknown extension '", d.first, "'");
      }
    } else if (!is_language_extension(d.first)) {
      return fail(d.pos, "unknown language extension '", d.first, "'");
    }
    return fail(d.pos, "not supported: ", d.keyword, " ", d.first);
  }
  return true;
}

bool Checker::declare_globals() {
  const std::size_t n = unit_.globals.size();
  entries_ = arena_.make<ModuleEntry>(n == 0 ? 1 : n);
  // The table size is a power of two, so a mask can replace a division, and at least twice the
  // number of declarations, so every probe meets a free slot and ends. For 20 declarations it
  // grows 16, 32, 64.
  std::uint32_t slots = 16;
  while (slots < n * 2) slots *= 2;
  name_slots_ = arena_.make<std::uint32_t>(slots);
  if (entries_ == nullptr || name_slots_ == nullptr) {
    return out_of_memory({1, 1});
  }
  // Filling with 0xff makes each 32-bit slot all ones, which the probes read as the free mark;
  // kNone must keep that value.
  std::memset(name_slots_, 0xff, slots * sizeof(std::uint32_t));
  name_slot_count_ = slots;
  entry_count_ = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < entry_count_; ++i) {
    const syntax::Global& g = unit_.globals[i];
    entries_[i].syntax = &g;
    // A const_assert has no name to enter, but it keeps its place in entries_, so that entries_
    // and unit_.globals share one index.
    if (g.kind == syntax::GlobalKind::kConstAssert) continue;
    // Linear probing: on a collision the next slot is tried, wrapping at the end. A slot holds an
    // index into unit_.globals, so a hit is confirmed by comparing the names. lookup_module() must
    // probe in the same way.
    std::uint32_t at = hash_name(g.name) & (slots - 1);
    while (name_slots_[at] != kNone) {
      if (unit_.globals[name_slots_[at]].name == g.name) {
        return fail(g.pos, "redeclaration of '", g.name, "'");
      }
      at = (at + 1) & (slots - 1);
    }
    name_slots_[at] = i;
  }
  return true;
}

// An empty Symbol has two meanings: with *failed set an error has been reported, without it the
// module has no such name. A declaration not yet resolved is resolved here, which is what lets the
// source use names before they are declared.
Symbol Checker::lookup_module(std::string_view name, SourcePos pos,
                              bool* failed) {
  *failed = false;
  std::uint32_t at = hash_name(name) & (name_slot_count_ - 1);
  while (name_slots_[at] != kNone) {
    const std::uint32_t i = name_slots_[at];
    if (entries_[i].syntax->name == name) {
      if (entries_[i].state != State::kResolved) {
        // With 'const a = b; const b = a;', resolving a marks it kResolving and asks for b, which
        // asks for a again and ends here. Functions that call each other do not, as only their
        // signatures are resolved in this way; check_recursion() finds those.
        if (entries_[i].state == State::kResolving) {
          *failed = true;
          fail(pos, "cyclic dependency: '", name, "' refers to itself");
          return {};
        }
        if (!resolve(i)) {
          *failed = true;
          return {};
        }
      }
      return entries_[i].symbol;
    }
    at = (at + 1) & (name_slot_count_ - 1);
  }
  return {};
}

bool Checker::resolve(std::uint32_t i) {
  ModuleEntry& entry = entries_[i];
  if (entry.state == State::kResolved) return true;
  // Each level is a native recursion through lookup_module(), so the limit bounds the stack that a
  // long chain of declarations can use.
  if (resolve_depth_ >= kMaxNestingDepth) {
    return fail(entry.syntax->pos,
                "declarations depend on one another more than 64 deep");
  }
  // Resolving a declaration from inside a function body must not see
  // that function's locals.
  FunctionState* saved_fn = fn_;
  const std::size_t saved_base = scope_base_;
  fn_ = nullptr;
  // Raising the base to the current top hides the interrupted function's names without removing
  // them. Both saved values are put back on failure as well as on success.
  scope_base_ = scope_.size();
  ++resolve_depth_;
  // The state must change before the declaration is looked at, or a cycle would recurse instead of
  // being seen by lookup_module().
  entry.state = State::kResolving;
  const bool ok = resolve_declaration(entry);
  --resolve_depth_;
  scope_base_ = saved_base;
  fn_ = saved_fn;
  if (ok) entry.state = State::kResolved;
  return ok;
}

bool Checker::resolve_declaration(ModuleEntry& entry) {
  const syntax::Global& g = *entry.syntax;
  Symbol& s = entry.symbol;
  switch (g.kind) {
    case syntax::GlobalKind::kVar:
      return resolve_global_var(g, &s);
    case syntax::GlobalKind::kConst:
      for (const syntax::Attribute& a : g.attributes) {
        return fail(a.pos, "attribute '@", a.name, "' is not valid here");
      }
      return resolve_const(*g.decl, &s);
    case syntax::GlobalKind::kOverride:
      return resolve_override(g, &s);
    case syntax::GlobalKind::kLet:
      return fail(g.pos,
                  "'let' declarations are not allowed at module "
                  "scope; use 'const'");
    case syntax::GlobalKind::kAlias: {
      const TypeId t = resolve_type(g.type);
      if (t == kNoType) return false;
      // The alias symbol carries the TypeId of its target and no type of its own, so the two
      // compare equal in later type tests.
      s = {SymbolKind::kType, 0, t, nullptr};
      return true;
    }
    case syntax::GlobalKind::kStruct:
      return resolve_struct(g, &s);
    case syntax::GlobalKind::kFunction:
      return resolve_function_signature(g, &s);
    case syntax::GlobalKind::kConstAssert:
      return true;
  }
  return true;
}

// Accepts a constant integer expression, not just a literal: '@group(N + 1)' works with a const N.
// *out is written only on success.
bool Checker::const_u32_attribute(const syntax::Attribute& a,
                                  std::uint32_t* out) {
  if (a.args.size() != 1) {
    return fail(a.pos, "attribute '@", a.name, "' takes one argument");
  }
  Value v = required(a.args[0], Phase::kConst, "attribute argument");
  if (v.expr == nullptr) return false;
  v = concretize(v, a.pos);
  if (v.expr == nullptr) return false;
  const Constant* c = v.expr->constant;
  if (c->type != kI32Type && c->type != kU32Type) {
    return fail(syntax::start_of(a.args[0]), "attribute '@", a.name,
                "' must be an integer, found '", name_of(c->type).view(), "'");
  }
  // Tested before the cast below, which would turn -1 into 4294967295.
  if (c->i < 0) {
    return fail(syntax::start_of(a.args[0]), "attribute '@", a.name,
                "' must not be negative");
  }
  *out = static_cast<std::uint32_t>(c->i);
  return true;
}

// A plain 'var' leaves kNone, which resolve_global_var() later turns into kHandle for textures.
// 'var<storage>' without a mode means read; uniform is always read, and the function, private and
// workgroup spaces are read_write.
bool Checker::resolve_var_space(const syntax::Decl& d, AddressSpace* space,
                                AccessMode* access) {
  *space = AddressSpace::kNone;
  *access = AccessMode::kNone;
  const std::size_t n = d.var_template.size();
  if (n > 2) return fail(d.pos, "too many arguments in 'var<...>'");
  std::string_view word;
  if (n >= 1) {
    if (!enumerant(d.var_template[0], &word)) return false;
    if (word == "function")
      *space = AddressSpace::kFunction;
    else if (word == "private")
      *space = AddressSpace::kPrivate;
    else if (word == "workgroup")
      *space = AddressSpace::kWorkgroup;
    else if (word == "uniform")
      *space = AddressSpace::kUniform;
    else if (word == "storage")
      *space = AddressSpace::kStorage;
    else
      return fail(d.var_template[0]->pos, "unknown address space '", word, "'");
  }
  if (n == 2) {
    if (*space != AddressSpace::kStorage) {
      return fail(d.var_template[1]->pos,
                  "only the 'storage' address space takes an access mode");
    }
    if (!enumerant(d.var_template[1], &word)) return false;
    if (word == "read")
      *access = AccessMode::kRead;
    else if (word == "read_write")
      *access = AccessMode::kReadWrite;
    else if (word == "write") {
      return fail(d.var_template[1]->pos,
                  "storage buffers cannot be write-only; use 'read_write'");
    } else {
      return fail(d.var_template[1]->pos, "unknown access mode '", word, "'");
    }
  } else if (*space == AddressSpace::kStorage) {
    *access = AccessMode::kRead;
  }
  if (*space == AddressSpace::kUniform) *access = AccessMode::kRead;
  if (*space == AddressSpace::kFunction || *space == AddressSpace::kPrivate ||
      *space == AddressSpace::kWorkgroup) {
    *access = AccessMode::kReadWrite;
  }
  return true;
}

bool Checker::binding_attributes(const syntax::Global& g, GlobalVar* var) {
  // kNone means not given. It serves to spot a repeated attribute and, after the loop, a missing
  // one.
  var->group = kNone;
  var->binding = kNone;
  for (const syntax::Attribute& a : g.attributes) {
    std::uint32_t* slot = nullptr;
    if (a.name == "group")
      slot = &var->group;
    else if (a.name == "binding")
      slot = &var->binding;
    else
      return fail(a.pos, "attribute '@", a.name, "' is not valid here");
    if (*slot != kNone) {
      return fail(a.pos, "duplicate attribute '@", a.name, "'");
    }
    if (!const_u32_attribute(a, slot)) return false;
  }
  // The space must be final by now, with textures already moved from kNone to kHandle; otherwise a
  // texture would count as no resource and its @group would be refused.
  const bool resource = var->space == AddressSpace::kUniform ||
                        var->space == AddressSpace::kStorage ||
                        var->space == AddressSpace::kHandle;
  if (resource && (var->group == kNone || var->binding == kNone)) {
    return fail(g.pos, "resource variable '", g.name,
                "' needs @group and @binding");
  }
  if (!resource && (var->group != kNone || var->binding != kNone)) {
    return fail(g.pos, "only resource variables have @group and @binding");
  }
  return true;
}

// Applies WGSL's extra layout rules for uniform buffers, going down through arrays and structures.
// An array<f32, 4> has a stride of 4 and is refused; with vec4<f32> elements the stride is 16 and
// passes.
bool Checker::check_uniform_layout(TypeId type, SourcePos pos) {
  const Type t = types_[type];
  if (t.kind == TypeKind::kArray) {
    if (t.stride % 16 != 0) {
      return fail(pos,
                  "uniform buffers need array strides that are a "
                  "multiple of 16; '",
                  name_of(type).view(), "' has stride ",
                  Decimal(t.stride).view());
    }
    return check_uniform_layout(t.element, pos);
  }
  if (t.kind != TypeKind::kStruct) return true;
  for (std::size_t i = 0; i < t.members.size(); ++i) {
    const StructMember& m = t.members[i];
    const Type& mt = types_[m.type];
    const bool aggregate =
        mt.kind == TypeKind::kStruct || mt.kind == TypeKind::kArray;
    if (aggregate && m.offset % 16 != 0) {
      return fail(m.pos, "uniform buffers need member '", m.name, "' of '",
                  t.name, "' at an offset that is a multiple of 16");
    }
    // What follows a nested structure must start at or after its size rounded up to 16. A
    // structure of 8 bytes at offset 16 rounds to 16, so the next member may start at 32 but not
    // at 24. The last member has nothing after it to test.
    if (mt.kind == TypeKind::kStruct && i + 1 < t.members.size() &&
        t.members[i + 1].offset - m.offset < (mt.size + 15) / 16 * 16) {
      return fail(t.members[i + 1].pos, "uniform buffers need member '",
                  t.members[i + 1].name,
                  "' to start at least a multiple of 16 bytes after the "
                  "structure before it");
    }
    if (!check_uniform_layout(m.type, m.pos)) return false;
  }
  return true;
}

bool Checker::check_resource_type(const syntax::Global& g, TypeId type,
                                  AddressSpace space, AccessMode access) {
  const Type& t = types_[type];
  const TypeSpelling spelled = name_of(type);
  const std::string_view where = address_space_name(space);
  switch (space) {
    case AddressSpace::kFunction:
      return fail(g.pos,
                  "the 'function' address space is only for "
                  "variables inside functions");
    case AddressSpace::kPrivate:
    case AddressSpace::kWorkgroup:
      // Workgroup variables may hold atomics, which are not constructible, so only the private
      // space asks for that flag.
      if (types_.has_flag(type, type_flag::kRuntimeSized) ||
          t.kind == TypeKind::kPointer || t.kind == TypeKind::kTexture2d ||
          t.kind == TypeKind::kStorageTexture2d ||
          (space == AddressSpace::kPrivate &&
           !types_.has_flag(type, type_flag::kConstructible))) {
        return fail(g.pos, "type '", spelled.view(),
                    "' cannot be used in the '", where, "' address space");
      }
      return true;
    case AddressSpace::kUniform:
    case AddressSpace::kStorage:
      if (!types_.has_flag(type, type_flag::kHostShareable)) {
        return fail(g.pos, "type '", spelled.view(),
                    "' cannot be used in the '", where, "' address space");
      }
      // Host-shareable types include runtime-sized arrays and atomics, which fit storage buffers
      // but not uniform ones, so the two are refused separately here.
      if (space == AddressSpace::kUniform &&
          (types_.has_flag(type, type_flag::kRuntimeSized) ||
           types_.has_flag(type, type_flag::kHasAtomic))) {
        return fail(g.pos, "type '", spelled.view(),
                    "' cannot be used in the 'uniform' address space");
      }
      // 'var<storage>' defaults to read, so a buffer with atomics has to spell out read_write.
      if (types_.has_flag(type, type_flag::kHasAtomic) &&
          access != AccessMode::kReadWrite) {
        return fail(g.pos,
                    "atomics in storage buffers need 'read_write' "
                    "access");
      }
      return space != AddressSpace::kUniform ||
             check_uniform_layout(type, g.pos);
    // Textures arrive here as kHandle, set by resolve_global_var(). Anything else is a variable
    // written without an address space, still at kNone.
    default:
      if (t.kind == TypeKind::kTexture2d ||
          t.kind == TypeKind::kStorageTexture2d) {
        return true;
      }
      return fail(g.pos,
                  "module-scope 'var' declarations need an address "
                  "space, as in 'var<private>'");
  }
}

// The order matters: the space decides whether an initializer is allowed, the type decides whether
// a variable without a space is a texture, and both checks at the end need the final space.
bool Checker::resolve_global_var(const syntax::Global& g, Symbol* out) {
  const syntax::Decl& d = *g.decl;
  GlobalVar var = {};
  var.name = copy(g.name);
  var.pos = g.pos;
  if (!resolve_var_space(d, &var.space, &var.access)) return false;
  TypeId type = kNoType;
  if (d.type != nullptr && (type = resolve_type(d.type)) == kNoType) {
    return false;
  }
  if (d.init != nullptr) {
    if (var.space != AddressSpace::kPrivate) {
      return fail(syntax::start_of(d.init),
                  "only 'private' variables at module scope "
                  "may have an initializer");
    }
    Value init = required(d.init, Phase::kOverride, "initializer");
    if (init.expr == nullptr) return false;
    // Without a declared type 'var<private> x = 1;' gets i32, the concrete form of AbstractInt;
    // with f32 declared the same 1 is converted to f32.
    init = type == kNoType ? concretize(init, syntax::start_of(d.init))
                           : convert_to(init, type, syntax::start_of(d.init));
    if (init.expr == nullptr) return false;
    type = init.expr->type;
    var.initializer = init.expr;
  }
  if (type == kNoType) {
    return fail(g.pos, "variable '", g.name, "' needs a type");
  }
  if (var.space == AddressSpace::kNone) {
    const TypeKind k = types_[type].kind;
    if (k == TypeKind::kTexture2d || k == TypeKind::kStorageTexture2d) {
      var.space = AddressSpace::kHandle;
      var.access = k == TypeKind::kStorageTexture2d ? AccessMode::kWrite
                                                    : AccessMode::kRead;
    }
  }
  if (!check_resource_type(g, type, var.space, var.access) ||
      !binding_attributes(g, &var)) {
    return false;
  }
  var.type = type;
  // The symbol stores the position just filled, which symbol_value() uses as an index into
  // globals_, so the list must not be reordered afterwards.
  if (!globals_.push(var)) return out_of_memory(g.pos);
  *out = {SymbolKind::kGlobalVar,
          static_cast<std::uint32_t>(globals_.size() - 1), type, nullptr};
  return true;
}

// Without a declared type the value is left abstract, unlike for var and override: 'const n = 1;'
// can be used as i32 in one place and as f32 in another.
bool Checker::resolve_const(const syntax::Decl& d, Symbol* out) {
  Value init = required(d.init, Phase::kConst, "'const' initializer");
  if (init.expr == nullptr) return false;
  if (d.type != nullptr) {
    const TypeId type = resolve_type(d.type);
    if (type == kNoType) return false;
    init = convert_to(init, type, syntax::start_of(d.init));
    if (init.expr == nullptr) return false;
  }
  *out = {SymbolKind::kConst, 0, init.expr->type, init.expr->constant};
  return true;
}

bool Checker::resolve_override(const syntax::Global& g, Symbol* out) {
  const syntax::Decl& d = *g.decl;
  Override o = {};
  o.name = copy(g.name);
  o.pos = g.pos;
  o.id = kNone;
  for (const syntax::Attribute& a : g.attributes) {
    if (a.name != "id") {
      return fail(a.pos, "attribute '@", a.name, "' is not valid here");
    }
    if (!const_u32_attribute(a, &o.id)) return false;
    if (o.id > 65535) return fail(a.pos, "@id must be less than 65536");
    // Overrides resolved earlier are the ones listed, so each pair is compared when its second
    // member is resolved. Those without @id hold kNone, which cannot match an id below 65536.
    for (const Override& other : overrides_.view()) {
      if (other.id == o.id) {
        return fail(a.pos, "@id(", Decimal(o.id).view(),
                    ") is already used by '", other.name, "'");
      }
    }
  }
  TypeId type = kNoType;
  if (d.type != nullptr && (type = resolve_type(d.type)) == kNoType) {
    return false;
  }
  if (d.init != nullptr) {
    Value init = required(d.init, Phase::kOverride, "'override' initializer");
    if (init.expr == nullptr) return false;
    init = type == kNoType ? concretize(init, syntax::start_of(d.init))
                           : convert_to(init, type, syntax::start_of(d.init));
    if (init.expr == nullptr) return false;
    type = init.expr->type;
    o.initializer = init.expr;
  }
  if (type == kNoType) {
    return fail(g.pos, "override '", g.name,
                "' needs a type or an initializer");
  }
  if (type != kBoolType && type != kI32Type && type != kU32Type &&
      type != kF32Type) {
    return fail(g.pos, "override '", g.name, "' must be a scalar, found '",
                name_of(type).view(), "'");
  }
  o.type = type;
  if (!overrides_.push(o)) return out_of_memory(g.pos);
  *out = {SymbolKind::kOverride,
          static_cast<std::uint32_t>(overrides_.size() - 1), type, nullptr};
  return true;
}

bool Checker::resolve_struct(const syntax::Global& g, Symbol* out) {
  const std::size_t n = g.members.size();
  StructMember* members = arena_.make<StructMember>(n);
  if (members == nullptr) return out_of_memory(g.pos);
  for (std::size_t i = 0; i < n; ++i) {
    const syntax::Member& m = g.members[i];
    for (std::size_t k = 0; k < i; ++k) {
      if (g.members[k].name == m.name) {
        return fail(m.pos, "redeclaration of member '", m.name, "'");
      }
    }
    const TypeId t = resolve_type(m.type);
    SourcePos builtin_pos = {};
    if (t == kNoType || !io_attributes(m.attributes, m.type, t, true,
                                       &members[i].builtin, &builtin_pos)) {
      return false;
    }
    const TypeKind k = types_[t].kind;
    // A runtime-sized member is allowed only in last place and only as a bare array: a structure
    // that ends in such an array is itself runtime-sized but cannot be nested.
    if (k == TypeKind::kPointer || k == TypeKind::kTexture2d ||
        k == TypeKind::kStorageTexture2d ||
        (types_.has_flag(t, type_flag::kRuntimeSized) &&
         (i + 1 != n || k != TypeKind::kRuntimeArray))) {
      return fail(m.type->pos, "type '", name_of(t).view(),
                  "' cannot be a member here",
                  k == TypeKind::kRuntimeArray
                      ? ": a runtime-sized array must be the last member"
                      : "");
    }
    members[i].name = copy(m.name);
    members[i].type = t;
    members[i].pos = m.pos;
  }
  // Only name, type, position and builtin are filled in here. The offsets that the uniform checks
  // read come from add_struct(), which is given the members as a writable span.
  const TypeId id = types_.add_struct(
      copy(g.name), std::span<StructMember>(members, n), false);
  if (id == kNoType) {
    return fail(
        g.pos, types_.too_large() ? "structure is too large" : "out of memory");
  }
  *out = {SymbolKind::kType, 0, id, nullptr};
  return true;
}

// Finds at most one @builtin for a parameter or structure member and checks that the type is the
// one it needs. *out stays kNone if there is none; *builtin_pos is then left as it was.
bool Checker::io_attributes(std::span<const syntax::Attribute> attributes,
                            const syntax::Expr* type_syntax, TypeId type,
                            bool member, BuiltinValue* out,
                            SourcePos* builtin_pos) {
  *out = BuiltinValue::kNone;
  for (const syntax::Attribute& a : attributes) {
    if (a.name == "location" || a.name == "interpolate" ||
        a.name == "invariant" || a.name == "blend_src") {
      return fail(a.pos, "not supported: @", a.name,
                  " (vertex and fragment shader inputs and outputs)");
    }
    if (member && (a.name == "align" || a.name == "size")) {
      return fail(a.pos, "not supported: @", a.name, " on structure members");
    }
    if (a.name != "builtin") {
      return fail(a.pos, "attribute '@", a.name, "' is not valid here");
    }
    if (*out != BuiltinValue::kNone) {
      return fail(a.pos, "duplicate attribute '@builtin'");
    }
    std::string_view word;
    if (a.args.size() != 1 || !enumerant(a.args[0], &word)) {
      return fail(a.pos, "@builtin takes the name of a built-in value");
    }
    const ComputeInput* input = compute_input(word);
    if (input == nullptr) {
      return fail(syntax::start_of(a.args[0]), "not supported: @builtin(", word,
                  ")");
    }
    // Width 1 means a plain u32, as for local_invocation_index; width 3 gives vec3<u32>. The
    // comparison is by TypeId, so an alias of the type is accepted.
    const TypeId want =
        input->width == 1 ? kU32Type : types_.vector(kU32Type, input->width);
    if (type != want) {
      return fail(type_syntax->pos, "@builtin(", word, ") must be '",
                  name_of(want).view(), "', found '", name_of(type).view(),
                  "'");
    }
    *out = input->value;
    *builtin_pos = a.pos;
  }
  return true;
}

// An entry point's inputs: each parameter is a built-in value, or a
// structure whose members all are; no built-in value comes twice.
bool Checker::entry_inputs(const syntax::Global& g, std::span<Param> params,
                           std::span<const SourcePos> builtin_at) {
  // The second of two, in parameter order, is the one reported.
  std::uint32_t seen = 0;
  const auto take = [&](BuiltinValue b, SourcePos pos) {
    // An enumerator's value is its bit number, so the values must stay below 32 or the shift is
    // undefined.
    const auto bit = 1u << static_cast<std::uint32_t>(b);
    if ((seen & bit) != 0) {
      return fail(pos, "@builtin(", compute_input_name(b),
                  ") is already an input of entry point '", g.name, "'");
    }
    seen |= bit;
    return true;
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    const syntax::Param& p = g.params[i];
    if (params[i].builtin != BuiltinValue::kNone) {
      if (!take(params[i].builtin, builtin_at[i])) return false;
      continue;
    }
    // Without a @builtin of its own the parameter must be a structure, whose members are then
    // taken one by one. Two parameters of the same structure type fail at the second, as their
    // members repeat.
    const Type& t = types_[params[i].type];
    if (t.kind != TypeKind::kStruct) {
      return fail(p.pos, "entry point parameter '", p.name,
                  "' needs a @builtin attribute");
    }
    for (const StructMember& m : t.members) {
      if (m.builtin == BuiltinValue::kNone) {
        return fail(m.pos, "member '", m.name, "' of '", t.name,
                    "' needs a @builtin attribute to be an input of entry "
                    "point '",
                    g.name, "'");
      }
      if (!take(m.builtin, m.pos)) return false;
    }
  }
  return true;
}

// fn->name must be set before the call, since the entry takes it over; entry->function is filled
// in later by resolve_function_signature().
bool Checker::function_attributes(const syntax::Global& g, Function* fn,
                                  EntryPoint* entry, bool* is_entry) {
  *is_entry = false;
  const syntax::Attribute* size = nullptr;
  for (const syntax::Attribute& a : g.attributes) {
    if (a.name == "compute") {
      *is_entry = true;
    } else if (a.name == "workgroup_size") {
      // Kept for after the loop, so @workgroup_size may stand before or after @compute.
      size = &a;
    } else if (a.name == "vertex" || a.name == "fragment") {
      return fail(a.pos, "not supported: ", a.name, " shaders");
    } else if (a.name == "diagnostic") {
      // As the directive: checked, then ignored.
      std::string_view severity;
      if (a.args.size() != 2 || !enumerant(a.args[0], &severity)) {
        return fail(a.pos, "@diagnostic takes a severity and a rule name");
      }
      if (!diagnostic_severity(severity, a.args[0]->pos)) return false;
    } else if (a.name != "must_use") {
      return fail(a.pos, "attribute '@", a.name, "' is not valid here");
    }
  }
  if (!*is_entry) {
    if (size != nullptr) {
      return fail(size->pos, "@workgroup_size needs @compute");
    }
    return true;
  }
  fn->stage = Stage::kCompute;
  if (size == nullptr || size->args.empty() || size->args.size() > 3) {
    return fail(size ? size->pos : g.pos,
                "a compute entry point needs @workgroup_size with one to "
                "three values");
  }
  // The values share one type: an abstract value takes the type of a
  // concrete one.
  Value values[3] = {};
  TypeId shared = kI32Type;
  for (std::size_t i = 0; i < size->args.size(); ++i) {
    values[i] = required(size->args[i], Phase::kOverride, "@workgroup_size");
    if (values[i].expr == nullptr) return false;
    // For '(8, 4u)' shared becomes u32 and 8 is converted to it. For '(8i, 4u)' the last concrete
    // type wins, u32, and convert_to() then refuses 8i. With abstract integers alone, i32 stays.
    if (!types_.is_abstract(values[i].expr->type)) {
      shared = values[i].expr->type;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    // Dimensions not given are 1, so '(8, 4)' means 8 by 4 by 1.
    entry->workgroup_size[i] = {1, nullptr};
    if (i >= size->args.size()) continue;
    const Value v =
        convert_to(values[i], shared, syntax::start_of(size->args[i]));
    if (v.expr == nullptr) return false;
    if (shared != kI32Type && shared != kU32Type) {
      return fail(syntax::start_of(size->args[i]),
                  "@workgroup_size values must all be i32 or all u32");
    }
    // A constant is stored as a number. A size that depends on an override is kept as an
    // expression with value 0, which no constant size can have because of the test for at least 1.
    if (v.expr->kind == ExprKind::kConstant) {
      if (v.expr->constant->i < 1) {
        return fail(syntax::start_of(size->args[i]),
                    "@workgroup_size values must be at least 1");
      }
      entry->workgroup_size[i].value =
          static_cast<std::uint32_t>(v.expr->constant->i);
    } else {
      entry->workgroup_size[i] = {0, v.expr};
    }
  }
  if (g.return_type != nullptr) {
    return fail(g.return_type->pos,
                "a compute entry point must not return a value");
  }
  entry->name = fn->name;
  entry->pos = g.pos;
  return true;
}

// Only the signature is handled, so functions may call each other in any order; function_body()
// takes the body later through function_syntax_.
bool Checker::resolve_function_signature(const syntax::Global& g, Symbol* out) {
  Function fn = {};
  fn.name = copy(g.name);
  fn.pos = g.pos;
  fn.return_type = kVoidType;
  EntryPoint entry = {};
  bool is_entry = false;
  if (!function_attributes(g, &fn, &entry, &is_entry)) return false;
  if (g.return_type != nullptr) {
    for (const syntax::Attribute& a : g.return_attributes) {
      return fail(a.pos, "attribute '@", a.name, "' is not valid here");
    }
    fn.return_type = resolve_type(g.return_type);
    if (fn.return_type == kNoType) return false;
    if (!types_.has_flag(fn.return_type, type_flag::kConstructible)) {
      return fail(g.return_type->pos, "functions cannot return '",
                  name_of(fn.return_type).view(), "'");
    }
  }
  Param* params = arena_.make<Param>(g.params.size());
  // Where each parameter's @builtin is, for the duplicate-input error.
  SourcePos* builtin_at = arena_.make<SourcePos>(g.params.size() + 1);
  if (params == nullptr || builtin_at == nullptr) return out_of_memory(g.pos);
  for (std::size_t i = 0; i < g.params.size(); ++i) {
    const syntax::Param& p = g.params[i];
    for (std::size_t k = 0; k < i; ++k) {
      if (g.params[k].name == p.name) {
        return fail(p.pos, "redeclaration of '", p.name, "'");
      }
    }
    const TypeId t = resolve_type(p.type);
    if (t == kNoType || !io_attributes(p.attributes, p.type, t, false,
                                       &params[i].builtin, &builtin_at[i])) {
      return false;
    }
    const Type& pt = types_[t];
    if (!is_entry && params[i].builtin != BuiltinValue::kNone) {
      return fail(p.pos, "@builtin is only valid on entry point parameters");
    }
    // Pointers are not constructible, so they need a branch of their own; other parameters are
    // plain values and must have the flag.
    if (pt.kind == TypeKind::kPointer) {
      if (pt.space != AddressSpace::kFunction &&
          pt.space != AddressSpace::kPrivate) {
        return fail(p.type->pos, "not supported: pointer parameters in the ",
                    address_space_name(pt.space), " address space");
      }
    } else if (!types_.has_flag(t, type_flag::kConstructible)) {
      return fail(p.type->pos, "not supported: parameters of type ",
                  name_of(t).view());
    }
    params[i].name = copy(p.name);
    params[i].type = t;
    params[i].pos = p.pos;
  }
  fn.params = std::span<const Param>(params, g.params.size());
  if (is_entry &&
      !entry_inputs(g, std::span<Param>(params, g.params.size()),
                    std::span<const SourcePos>(builtin_at, g.params.size()))) {
    return false;
  }
  // functions_, function_syntax_, function_globals_ and entry_of_function_ are parallel lists
  // under this index, so every function must add to all four, with kNone as the entry index of an
  // ordinary function.
  const auto index = static_cast<std::uint32_t>(functions_.size());
  std::uint32_t entry_index = kNone;
  if (is_entry) {
    entry.function = index;
    entry_index = static_cast<std::uint32_t>(entry_points_.size());
    if (!entry_points_.push(entry)) return out_of_memory(g.pos);
  }
  if (!functions_.push(fn) || !function_syntax_.push(&g) ||
      !function_globals_.push({}) || !entry_of_function_.push(entry_index)) {
    return out_of_memory(g.pos);
  }
  *out = {SymbolKind::kFunction, index, fn.return_type, nullptr};
  return true;
}

bool Checker::check_function_bodies() {
  // Resolving a body can resolve more signatures, so the count may grow.
  for (std::uint32_t i = 0; i < functions_.size(); ++i) {
    if (!function_body(*function_syntax_[i], i)) return false;
  }
  return true;
}

bool Checker::check_module_asserts() {
  for (const syntax::Global& g : unit_.globals) {
    if (g.kind != syntax::GlobalKind::kConstAssert) continue;
    Value v = required(g.condition, Phase::kConst, "const_assert");
    if (v.expr == nullptr) return false;
    if (v.expr->type != kBoolType) {
      return fail(syntax::start_of(g.condition),
                  "const_assert needs a bool, found '",
                  name_of(v.expr->type).view(), "'");
    }
    // A bool constant is held in the integer field, 0 for false.
    if (v.expr->constant->i == 0) {
      return fail(g.pos, "const assertion failed");
    }
  }
  return true;
}

// WGSL forbids recursion: a depth-first walk of the call graph (with an
// explicit stack, as the graph may be deep) must find no cycle.
bool Checker::check_recursion() {
  const std::size_t n = functions_.size();
  // 0 is not visited, 1 on the current path, 2 finished. next[f] counts the callees of f already
  // followed. The walk relies on the arena giving zeroed arrays, and as a function is pushed only
  // when it is 0, n slots suffice for the stack.
  auto* color = arena_.make<std::uint8_t>(n + 1);
  auto* stack = arena_.make<std::uint32_t>(n + 1);
  auto* next = arena_.make<std::uint32_t>(n + 1);
  if (color == nullptr || stack == nullptr || next == nullptr) {
    return out_of_memory({1, 1});
  }
  for (std::uint32_t root = 0; root < n; ++root) {
    if (color[root] != 0) continue;
    std::size_t depth = 0;
    stack[depth++] = root;
    color[root] = 1;
    while (depth > 0) {
      const std::uint32_t f = stack[depth - 1];
      const std::span<const std::uint32_t> callees = functions_[f].callees;
      if (next[f] == callees.size()) {
        color[f] = 2;
        --depth;
        continue;
      }
      const std::uint32_t g = callees[next[f]++];
      // A callee that is still on the path closes a cycle: if a calls b and b calls a, the walk
      // from a reaches b and finds a at 1. A callee at 2 is shared, not recursive, and is skipped.
      if (color[g] == 1) {
        return g == f ? fail(functions_[f].pos, "recursion is not allowed: '",
                             functions_[f].name, "' calls itself")
                      : fail(functions_[g].pos, "recursion is not allowed: '",
                             functions_[g].name, "' is called again from '",
                             functions_[f].name, "'");
      }
      if (color[g] == 0) {
        color[g] = 1;
        stack[depth++] = g;
      }
    }
  }
  return true;
}

bool Checker::collect_bindings(EntryPoint& entry) {
  ListBuilder<ResourceBinding> list(arena_);
  for (const std::uint32_t g : entry.globals) {
    const GlobalVar& var = globals_[g];
    // Private and workgroup variables have no group, since binding_attributes() refuses it for
    // them.
    if (var.group == kNone) continue;
    ResourceBinding r = {};
    r.group = var.group;
    r.binding = var.binding;
    r.global = g;
    r.access = var.access;
    r.type = var.type;
    const Type& t = types_[var.type];
    switch (var.space) {
      case AddressSpace::kUniform:
        r.kind = ResourceKind::kUniformBuffer;
        r.gl_class = GlBindingClass::kUniformBuffer;
        break;
      case AddressSpace::kStorage:
        r.kind = var.access == AccessMode::kReadWrite
                     ? ResourceKind::kStorageBufferReadWrite
                     : ResourceKind::kStorageBufferRead;
        r.gl_class = GlBindingClass::kShaderStorageBuffer;
        break;
      // Only textures remain, as check_resource_type() admits no other types without an address
      // space.
      default:
        r.kind = t.kind == TypeKind::kTexture2d
                     ? ResourceKind::kTexture2d
                     : ResourceKind::kStorageTexture2d;
        r.gl_class = t.kind == TypeKind::kTexture2d
                         ? GlBindingClass::kTextureUnit
                         : GlBindingClass::kImageUnit;
        r.format = t.format;
        break;
    }
    if (var.space == AddressSpace::kUniform ||
        var.space == AddressSpace::kStorage) {
      r.min_binding_size = t.size;
      // A bare runtime-sized array starts at offset 0, so only its stride is set; in a structure
      // it is the last member, as resolve_struct() demands, and its offset is needed as well.
      if (t.kind == TypeKind::kRuntimeArray) {
        r.runtime_array_stride = t.stride;
      } else if (t.kind == TypeKind::kStruct &&
                 types_.has_flag(var.type, type_flag::kRuntimeSized)) {
        const StructMember& last = t.members.back();
        r.runtime_array_offset = last.offset;
        r.runtime_array_stride = types_[last.type].stride;
      }
    }
    // Keep the list sorted by (group, binding): insertion into place.
    if (!list.push(r)) return out_of_memory(entry.pos);
    // Adding (0, 1) to (0, 2), (1, 0) moves both one place up and puts the new one first.
    std::size_t at = list.size() - 1;
    while (at > 0 && (list[at - 1].group > r.group ||
                      (list[at - 1].group == r.group &&
                       list[at - 1].binding > r.binding))) {
      list[at] = list[at - 1];
      --at;
    }
    list[at] = r;
    // The shift stops at an equal pair, so a duplicate is now the direct neighbour below and one
    // comparison finds it.
    if (at > 0 && list[at - 1].group == r.group &&
        list[at - 1].binding == r.binding) {
      return fail(var.pos, "'", var.name, "' and '",
                  globals_[list[at - 1].global].name,
                  "' use the same @group and @binding in one entry point");
    }
  }
  // Each of the four classes counts from 0 by itself, in (group, binding) order. A uniform buffer
  // at (0, 0), a storage buffer at (0, 1) and a uniform buffer at (1, 0) get 0, 0 and 1.
  std::uint32_t next[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].gl_binding = next[static_cast<std::size_t>(list[i].gl_class)]++;
  }
  entry.bindings = list.view();
  return true;
}

// Walks the calls from the entry function to find what it can reach. check_recursion() must have
// passed before, because this walk does not look for cycles and its order depends on there being
// none.
bool Checker::build_entry_point(EntryPoint& entry) {
  const std::size_t n = functions_.size();
  auto* seen = arena_.make<bool>(n);
  auto* stack = arena_.make<std::uint32_t>(n + 1);
  auto* next = arena_.make<std::uint32_t>(n + 1);
  if (seen == nullptr || stack == nullptr || next == nullptr) {
    return out_of_memory(entry.pos);
  }
  ListBuilder<std::uint32_t> order(arena_);
  auto* used = arena_.make<bool>(globals_.size() + 1);
  if (used == nullptr) return out_of_memory(entry.pos);
  std::size_t depth = 0;
  stack[depth++] = entry.function;
  seen[entry.function] = true;
  while (depth > 0) {
    const std::uint32_t f = stack[depth - 1];
    const std::span<const std::uint32_t> callees = functions_[f].callees;
    if (next[f] < callees.size()) {
      const std::uint32_t g = callees[next[f]++];
      if (!seen[g]) {
        seen[g] = true;
        stack[depth++] = g;
      }
      continue;
    }
    --depth;
    // A function is added once its callees are done, so callees come before callers: main calling
    // a, which calls b, gives b, a, main.
    if (!order.push(f)) return out_of_memory(entry.pos);
    for (const std::uint32_t g : function_globals_[f]) used[g] = true;
  }
  entry.functions = order.view();
  ListBuilder<std::uint32_t> globals(arena_);
  for (std::uint32_t g = 0; g < globals_.size(); ++g) {
    if (!used[g]) continue;
    if (!globals.push(g)) return out_of_memory(entry.pos);
    // Each workgroup variable is rounded up to 16 bytes: one of 4 counts as 16, one of 20 as 32.
    if (globals_[g].space == AddressSpace::kWorkgroup) {
      entry.workgroup_storage_size +=
          (types_[globals_[g].type].size + 15) / 16 * 16;
    }
  }
  entry.globals = globals.view();
  return collect_bindings(entry);
}

bool Checker::build_entry_points() {
  for (std::size_t i = 0; i < entry_points_.size(); ++i) {
    if (!build_entry_point(entry_points_[i])) return false;
  }
  return true;
}

// The spans point at the lists' storage in arena_, so nothing may be added to them after this. The
// module can then outlive the Checker, which check() destroys on return.
const Module* Checker::finish() {
  Module* m = arena_.make<Module>();
  if (m == nullptr) {
    out_of_memory({1, 1});
    return nullptr;
  }
  m->types = types_.all();
  m->globals = globals_.view();
  m->overrides = overrides_.view();
  m->functions = functions_.view();
  m->entry_points = entry_points_.view();
  return m;
}

const Module* Checker::run() {
  nothing_ = new_stmt(StmtKind::kBlock, {1, 1});
  if (!types_.ok() || nothing_ == nullptr) {
    out_of_memory({1, 1});
    return nullptr;
  }
  if (!check_directives() || !declare_globals()) return nullptr;
  // Declarations that nothing uses are resolved as well, so their errors are reported too. One
  // already settled through an earlier lookup returns at once.
  for (std::uint32_t i = 0; i < entry_count_; ++i) {
    if (!resolve(i)) return nullptr;
  }
  if (!check_function_bodies() || !check_module_asserts() ||
      !check_recursion() || !build_entry_points()) {
    return nullptr;
  }
  return finish();
}

}  // namespace checker

CheckResult check(const syntax::TranslationUnit& unit, std::string_view text,
                  Arena& syntax_arena, Arena& arena) {
  checker::Checker c(unit, text, syntax_arena, arena);
  CheckResult result;
  result.module = c.run();
  if (result.module == nullptr) result.diagnostic = c.diagnostic();
  // A caller can count on a text for each failure, even if a step returned false without reporting
  // one.
  if (result.module == nullptr && result.diagnostic.empty()) {
    result.diagnostic = Diagnostic::at({1, 1}, "internal error");
  }
  return result;
}

}  // namespace shader
