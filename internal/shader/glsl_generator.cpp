// The GLSL generator: declarations, the entry point and the assembly of
// one program (see glsl_generator.h).
#include "shader/glsl_generator.h"
#include "shader/text_format.h"

namespace shader::glsl {
namespace {

// The image type of a format's channels: image2D, iimage2D or uimage2D.
std::string_view image_type(TexelFormat f) {
  // Unorm and float channels are both floating-point values to a shader, so they share image2D.
  // The trailing space in each string separates the type from the variable name that follows.
  switch (formats::channel_type(f)) {
    case formats::ChannelType::kSint:
      return "iimage2D ";
    case formats::ChannelType::kUint:
      return "uimage2D ";
    case formats::ChannelType::kUnorm:
    case formats::ChannelType::kFloat:
      break;
  }
  return "image2D ";
}

// The GLSL variables have the unsigned types WGSL gives these inputs, uvec3 or, for the index,
// uint, so entry_prologue() can assign them without a conversion.
std::string_view builtin_variable(BuiltinValue b) {
  switch (b) {
    case BuiltinValue::kGlobalInvocationId:
      return "gl_GlobalInvocationID";
    case BuiltinValue::kLocalInvocationId:
      return "gl_LocalInvocationID";
    case BuiltinValue::kLocalInvocationIndex:
      return "gl_LocalInvocationIndex";
    case BuiltinValue::kWorkgroupId:
      return "gl_WorkGroupID";
    default:
      return "gl_NumWorkGroups";
  }
}

}  // namespace

// Writes no text yet. body_ and the lists after it are built on the caller's arena, and a loop
// budget has to be set before run().
Generator::Generator(const Module& module, const EntryPoint& entry,
                     GlslDialect dialect, std::span<const Constant> overrides,
                     Arena& arena)
    : module_(module),
      entry_(entry),
      dialect_(dialect),
      overrides_(overrides),
      arena_(arena),
      body_(arena),
      used_(arena),
      loops_(arena),
      hoisted_(arena),
      zero_path_(arena) {}

bool Generator::fail(SourcePos pos, std::string_view a, std::string_view b,
                     std::string_view c) {
  // Only the first diagnostic is kept, as later ones may merely follow from it. Writing goes on
  // after a failure; run() looks at diag_ once the text is complete.
  if (diag_.empty()) diag_ = Diagnostic::at(pos, a, b, c);
  return false;
}

// The workgroup's size, which the header declares and the zeroing of
// workgroup memory steps by; false (with the diagnostic) when GLSL cannot
// have it.
bool Generator::workgroup_size() {
  // The index comes from subtracting addresses, so entry_ must refer to an element of
  // module_.entry_points itself; a copy would give a meaningless number.
  const auto entry_index =
      static_cast<std::uint32_t>(&entry_ - module_.entry_points.data());
  const WorkgroupSizeResult size =
      evaluate_workgroup_size(module_, entry_index, overrides_);
  if (!size.ok()) {
    diag_ = size.diagnostic;
    return false;
  }
  // The largest sizes GLSL compilers accept (glslang's default resource
  // limits, and what Mesa's drivers offer); WebGPU's own limits, which the
  // GPU layer checks at pipeline creation, are lower still.
  static constexpr std::uint32_t kMaxSize[3] = {1024, 1024, 64};
  static constexpr char kAxis[3][2] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (size.size[i] > kMaxSize[i]) {
      // A 32-bit unsigned number has at most ten digits, so sixteen bytes hold it with its
      // terminator.
      char value[16];
      char limit[16];
      format_to(value, sizeof value, "%u", size.size[i]);
      format_to(limit, sizeof limit, "%u", kMaxSize[i]);
      diag_ = Diagnostic::at(entry_.pos, "not supported: workgroup size ",
                             value, " in ", kAxis[i], " (GLSL allows at most ",
                             limit, ")");
      return false;
    }
    size_[i] = size.size[i];
  }
  // At most 1024 * 1024 * 64 = 2^26.
  invocations_ = size_[0] * size_[1] * size_[2];
  return true;
}

void Generator::header(Text& out) {
  if (es()) {
    // The version line must come before everything else in a GLSL program, so run() calls header()
    // first.
    out << "#version 310 es\nprecision highp float;\nprecision highp int;\n";
  } else {
    out << "#version 450\n";
    // One request is enough, hence the break at the first sampled texture. Extension lines have to
    // precede all declarations, so this cannot wait until resources() meets the texture.
    for (const ResourceBinding& r : entry_.bindings) {
      if (r.kind == ResourceKind::kTexture2d) {
        // texelFetch on a texture without a sampler, as WGSL has it.
        out << "#extension GL_EXT_samplerless_texture_functions : require\n";
        break;
      }
    }
  }
  out << "layout(local_size_x = ";
  // size_ is filled by workgroup_size(), which must have succeeded before this is written.
  out.unsigned_number(size_[0]) << ", local_size_y = ";
  out.unsigned_number(size_[1]) << ", local_size_z = ";
  out.unsigned_number(size_[2]) << ") in;\n";
}

void Generator::structs(Text& out) {
  // GLSL needs a structure declared before it is used, so walking the ids upwards relies on a
  // member's type having a lower id than the structure that holds it. All structures of the module
  // are written, whether or not this entry point uses them.
  for (TypeId t = 0; t < module_.types.size(); ++t) {
    const Type& s = type(t);
    // A structure ending in a runtime-sized array only exists as a buffer
    // block, whose members are written there.
    if (s.kind != TypeKind::kStruct ||
        (s.flags & type_flag::kRuntimeSized) != 0) {
      continue;
    }
    out << "struct ";
    struct_name(out, t);
    out << " {\n";
    for (std::uint32_t m = 0; m < s.members.size(); ++m) {
      out << "  ";
      type_name(out, s.members[m].type);
      out << ' ';
      member_name(out, t, m);
      out << ";\n";
    }
    out << "};\n";
  }
}

void Generator::layout_binding(Text& out, const ResourceBinding& r) {
  // GLSL ES has no descriptor sets, so a resource there is found by the single number gl_binding.
  // The desktop dialect keeps WGSL's pair: group 1, binding 2 becomes "set = 1, binding = 2".
  if (es()) {
    out << "binding = ";
    out.unsigned_number(r.gl_binding);
  } else {
    out << "set = ";
    out.unsigned_number(r.group) << ", binding = ";
    out.unsigned_number(r.binding);
  }
}

// GLSL gives a block a name of its own besides its instance, hence B and g with the same index. A
// storage buffer "data" of array<u32>, global 0, becomes buffer B0_data { uint v[]; } g0_data, and
// expr() reaches it as g0_data.v.
void Generator::buffer_block(Text& out, const GlobalVar& g, std::uint32_t index,
                             const ResourceBinding& r) {
  const bool uniform = g.space == AddressSpace::kUniform;
  out << (uniform ? "layout(std140, " : "layout(std430, ");
  layout_binding(out, r);
  out << ") " << (g.access == AccessMode::kRead && !uniform ? "readonly " : "")
      << (uniform ? "uniform B" : "buffer B");
  out.unsigned_number(index) << '_';
  sanitized(out, g.name);
  out << " {\n";
  const Type& t = type(g.type);
  const auto member = [&](TypeId member_type, const auto& write_name) {
    out << "  ";
    // A runtime-sized array has its element type before the name and [] after it. With
    // array<array<f32, 2>> this gives float[2] v[], an unsized array of float[2], because brackets
    // after the name are the outer dimension.
    const bool runtime = type(member_type).kind == TypeKind::kRuntimeArray;
    type_name(out, runtime ? type(member_type).element : member_type);
    out << ' ';
    write_name();
    out << (runtime ? "[];\n" : ";\n");
  };
  // The same test as in expr(): a flattened structure puts its members straight into the block,
  // and anything else becomes the one member v.
  if (global_flattened(g)) {
    for (std::uint32_t m = 0; m < t.members.size(); ++m) {
      member(t.members[m].type, [&] { member_name(out, g.type, m); });
    }
  } else {
    member(g.type, [&] { out << 'v'; });
  }
  out << "} ";
  global_name(out, index);
  out << ";\n";
}

void Generator::texture_declaration(Text& out, const GlobalVar& g,
                                    std::uint32_t index,
                                    const ResourceBinding& r) {
  out << "layout(";
  if (r.kind == ResourceKind::kStorageTexture2d) {
    if (es()) {
      out << formats::glsl_image_format(r.format) << ", ";
      layout_binding(out, r);
    } else {
      layout_binding(out, r);
      out << ", " << formats::glsl_image_format(r.format);
    }
    // GLSL ES has no default precision for image types, so highp must be spelled out; the
    // sampler2D below would otherwise default to lowp.
    out << ") writeonly uniform " << (es() ? "highp " : "")
        << image_type(r.format);
  } else {
    layout_binding(out, r);
    // GLSL ES has no texture type separate from its sampler, so a sampled texture is a sampler2D
    // there. The desktop dialect declares a bare texture2D, which is what the extension in
    // header() is for.
    out << (es() ? ") uniform highp sampler2D " : ") uniform texture2D ");
  }
  (void)g;
  global_name(out, index);
  out << ";\n";
}

void Generator::resources(Text& out) {
  for (const std::uint32_t index : entry_.globals) {
    const GlobalVar& g = module_.globals[index];
    const ResourceBinding* r = nullptr;
    for (const ResourceBinding& b : entry_.bindings) {
      if (b.global == index) r = &b;
    }
    const bool resource = g.space == AddressSpace::kUniform ||
                          g.space == AddressSpace::kStorage ||
                          g.space == AddressSpace::kHandle;
    // The cases below dereference r, so a resource without a binding must stop here. The return
    // leaves the declarations incomplete, which does no harm because run() finds the diagnostic
    // and discards the text.
    if (resource && r == nullptr) {
      fail(g.pos, "internal error: resource '", g.name, "' has no binding");
      return;
    }
    switch (g.space) {
      case AddressSpace::kUniform:
      case AddressSpace::kStorage:
        buffer_block(out, g, index, *r);
        break;
      case AddressSpace::kHandle:
        texture_declaration(out, g, index, *r);
        break;
      default:
        // Private and workgroup variables start at their initializer or
        // zero: the entry point sets them (GLSL ES allows only constant
        // initializers at global scope, shared variables none).
        if (g.space == AddressSpace::kWorkgroup) out << "shared ";
        type_name(out, g.type);
        out << ' ';
        global_name(out, index);
        out << ";\n";
        break;
    }
  }
}

// main() takes no parameters in GLSL, so the entry point's inputs become locals set from
// built-ins, for example uvec3 p0_id = gl_GlobalInvocationID. Private variables get their values
// next and workgroup memory last, all before the first statement of the body. param_name() needs
// current_function_, which function() has set by then.
void Generator::entry_prologue(const Function& f) {
  for (std::uint32_t i = 0; i < f.params.size(); ++i) {
    body_ << "  ";
    type_name(body_, f.params[i].type);
    body_ << ' ';
    param_name(body_, i);
    body_ << " = ";
    const Type& t = type(f.params[i].type);
    if (t.kind == TypeKind::kStruct) {
      // A structure of inputs is built from its members' built-ins.
      type_name(body_, f.params[i].type);
      body_ << '(';
      // Arguments follow member order, as structs() declares them, because a GLSL structure
      // constructor matches by position.
      for (std::size_t m = 0; m < t.members.size(); ++m) {
        if (m != 0) body_ << ", ";
        body_ << builtin_variable(t.members[m].builtin);
      }
      body_ << ')';
    } else {
      body_ << builtin_variable(f.params[i].builtin);
    }
    body_ << ";\n";
  }
  for (const std::uint32_t index : entry_.globals) {
    const GlobalVar& g = module_.globals[index];
    if (g.space != AddressSpace::kPrivate) continue;
    body_ << "  ";
    global_name(body_, index);
    body_ << " = ";
    if (g.initializer != nullptr) {
      expr(body_, g.initializer);
    } else {
      zero_value(body_, g.type);
    }
    body_ << ";\n";
  }
  zero_workgroup_memory();
}

void Generator::function(const Function& f, std::uint32_t index, bool entry) {
  // Must come first: the names of parameters and locals are looked up in this function.
  current_function_ = index;
  if (entry) {
    body_ << "void main() {\n";
    entry_prologue(f);
  } else {
    type_name(body_, f.return_type);
    body_ << ' ';
    function_name(body_, index);
    body_ << '(';
    for (std::uint32_t i = 0; i < f.params.size(); ++i) {
      if (i != 0) body_ << ", ";
      const Type& t = type(f.params[i].type);
      // A pointer parameter is the variable itself, copied in and out.
      if (t.kind == TypeKind::kPointer) body_ << "inout ";
      // GLSL has no pointers, so the parameter is declared with the type pointed to, and expr()
      // writes a dereference as the bare name.
      type_name(body_,
                t.kind == TypeKind::kPointer ? t.element : f.params[i].type);
      body_ << ' ';
      param_name(body_, i);
    }
    body_ << ") {\n";
  }
  for (const Stmt* s : f.body->statements) statement(body_, s, 1);
  body_ << "}\n";
}

GlslResult Generator::run() {
  GlslResult result;
  // Comes before any function because the entry point's zeroing of workgroup memory needs the
  // sizes.
  if (!workgroup_size()) {
    result.diagnostic = diag_;
    return result;
  }
  // Bodies are written first although they end up last in the program: writing them is what
  // records the helpers to define. No prototypes are written, so entry_.functions must list a
  // function before those that call it.
  for (const std::uint32_t f : entry_.functions) {
    function(module_.functions[f], f, f == entry_.function);
  }
  Text out(arena_);
  header(out);
  structs(out);
  resources(out);
  // With zero iterations there is no loop budget, and neither the status block nor the counter is
  // declared.
  if (budget_.iterations != 0) {
    // h_ names are the generator's own; no WGSL name can take one.
    out << "layout(std430, ";
    if (!es()) {
      out << "set = ";
      out.unsigned_number(budget_.status_set) << ", ";
    }
    out << "binding = ";
    out.unsigned_number(budget_.status_binding)
        << ") buffer h_status_block { uint h_status; };\nuint h_loops = 0u;\n";
  }
  // Needs the bodies finished, so that every use() they made is known, and follows the structures
  // because a helper such as h_zero_ returns one.
  helpers(out);
  // The declarations go in front of the functions, which are the bulk of
  // the text.
  body_.prepend(out.view());
  // Running out of memory is checked once here rather than after each write. As fail() keeps the
  // first diagnostic, an earlier and more precise one is not replaced.
  if (!out.ok() || !body_.ok()) fail({0, 0}, "out of memory");
  if (!diag_.empty()) {
    result.diagnostic = diag_;
    return result;
  }
  result.text = body_.view();
  return result;
}

}  // namespace shader::glsl

namespace shader {

GlslResult generate_glsl(const Module& module, std::uint32_t entry,
                         GlslDialect dialect,
                         std::span<const OverrideValue> overrides,
                         const LoopBudget& budget, Arena& arena) {
  GlslResult result;
  // Must precede the indexing of entry_points below.
  if (entry >= module.entry_points.size()) {
    result.diagnostic = Diagnostic::at({0, 0}, "no such entry point");
    return result;
  }
  // Overrides get their final values before generation, since both the workgroup size and the
  // constants in the text depend on them. values outlives g, which matters because the generator
  // is handed a span.
  const OverrideResult values = resolve_overrides(module, overrides, arena);
  if (!values.ok()) {
    result.diagnostic = values.diagnostic;
    return result;
  }
  glsl::Generator g(module, module.entry_points[entry], dialect, values.values,
                    arena);
  g.set_loop_budget(budget);
  return g.run();
}

GlslResult generate_glsl(const Module& module, std::uint32_t entry,
                         GlslDialect dialect,
                         std::span<const OverrideValue> overrides,
                         Arena& arena) {
  // Delegates with a value-initialized budget, so both overloads go through the same checks.
  return generate_glsl(module, entry, dialect, overrides, LoopBudget{}, arena);
}

}  // namespace shader
