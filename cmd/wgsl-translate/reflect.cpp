/*
 * Writes what a pipeline needs to know about a checked module as one JSON document. reflect_json
 * resolves the override values once, then passes a single JsonWriter down through the entry points
 * and their bindings, and each helper appends its keys and values in output order. Resolved
 * carries either the values or the reason they are missing. That reason does not stop the output:
 * what depends on the overrides becomes null and a note says why.
 */
#include "reflect.h"

#include "json_writer.h"

namespace wgsl_translate {
namespace {

using shader::AccessMode;
using shader::GlBindingClass;
using shader::ResourceKind;
using shader::TexelFormat;

// The names of GPUBufferBindingType and of the binding layouts WebGPU
// users write for textures.
std::string_view kind_name(ResourceKind kind) {
  // There is no default case, so a compiler can warn when an enumerator has no name here; the
  // return after the switch covers values outside the enumerators.
  switch (kind) {
    case ResourceKind::kUniformBuffer:
      return "uniform";
    case ResourceKind::kStorageBufferRead:
      return "read-only-storage";
    case ResourceKind::kStorageBufferReadWrite:
      return "storage";
    case ResourceKind::kTexture2d:
      return "texture";
    case ResourceKind::kStorageTexture2d:
      return "storage-texture";
  }
  return "unknown";
}

// WGSL's spelling (the translator's own names); empty for kNone, which
// the document gives as null.
std::string_view access_name(AccessMode access) {
  return access == AccessMode::kNone ? std::string_view{}
                                     : shader::access_mode_name(access);
}

std::string_view format_name(TexelFormat format) {
  return format == TexelFormat::kNone ? std::string_view{}
                                      : shader::texel_format_name(format);
}

std::string_view gl_class_name(GlBindingClass gl_class) {
  switch (gl_class) {
    case GlBindingClass::kShaderStorageBuffer:
      return "shader-storage-buffer";
    case GlBindingClass::kUniformBuffer:
      return "uniform-buffer";
    case GlBindingClass::kTextureUnit:
      return "texture-unit";
    case GlBindingClass::kImageUnit:
      return "image-unit";
  }
  return "unknown";
}

void string_or_null(JsonWriter& json, std::string_view text) {
  if (text.empty()) {
    json.null();
  } else {
    json.string(text);
  }
}

// The text is built from the length format_type returns, not up to a terminating NUL, so that
// length has to stay within the 256 bytes of buffer.
std::string type_name(const shader::Module& module, shader::TypeId type) {
  char buffer[256];
  const std::size_t length =
      shader::format_type(module, type, buffer, sizeof buffer);
  return std::string(buffer, length);
}

void write_binding(JsonWriter& json, const shader::Module& module,
                   const shader::ResourceBinding& binding) {
  json.begin_object();
  json.key("group");
  // Here and below, std::int64_t{} picks the integer overload of number, and its braces compile
  // only if the field's type converts without loss.
  json.number(std::int64_t{binding.group});
  json.key("binding");
  json.number(std::int64_t{binding.binding});
  json.key("variable");
  json.string(module.globals[binding.global].name);
  json.key("kind");
  json.string(kind_name(binding.kind));
  json.key("access");
  string_or_null(json, access_name(binding.access));
  json.key("format");
  string_or_null(json, format_name(binding.format));
  json.key("type");
  json.string(type_name(module, binding.type));
  json.key("min_binding_size");
  json.number(std::int64_t{binding.min_binding_size});
  json.key("runtime_array_offset");
  json.number(std::int64_t{binding.runtime_array_offset});
  json.key("runtime_array_stride");
  json.number(std::int64_t{binding.runtime_array_stride});
  json.key("gl_class");
  json.string(gl_class_name(binding.gl_class));
  json.key("gl_binding");
  json.number(std::int64_t{binding.gl_binding});
  json.end_object();
}

// A diagnostic with its place when it has one ("3:14: message").
std::string describe(const shader::Diagnostic& diagnostic) {
  std::string text;
  if (diagnostic.line() != 0) {
    text = std::to_string(diagnostic.line()) + ":" +
           std::to_string(diagnostic.column()) + ": ";
  }
  text += diagnostic.message();
  return text;
}

// The override values in effect, or the reason there are none.
struct Resolved {
  // Owns nothing, so what it points at must outlive the Resolved. reflect_json keeps both the
  // override result and the arena alive while it writes.
  std::span<const shader::Constant> values;
  // Empty when values can be used. The functions below test this rather than values, as an empty
  // span may simply mean a module without overrides.
  std::string note;
};

void write_entry_point(JsonWriter& json, const shader::Module& module,
                       std::uint32_t index, const Resolved& resolved) {
  const shader::EntryPoint& entry = module.entry_points[index];
  json.begin_object();
  json.key("name");
  json.string(entry.name);
  json.key("line");
  json.number(std::int64_t{entry.pos.line});
  json.key("column");
  json.number(std::int64_t{entry.pos.column});

  std::string overridden;  // "x, z": the dimensions set by overrides
  for (int d = 0; d < 3; ++d) {
    if (entry.workgroup_size[d].expr == nullptr) continue;
    if (!overridden.empty()) overridden += ", ";
    overridden += "xyz"[d];
  }
  std::string failure;
  shader::WorkgroupSizeResult size;
  if (!overridden.empty()) {
    // Without override values there is nothing to evaluate with, so the reason is passed on.
    // Otherwise one call gives the sizes of all three dimensions.
    if (!resolved.note.empty()) {
      failure = resolved.note;
    } else {
      size = shader::evaluate_workgroup_size(module, index, resolved.values);
      if (!size.ok()) failure = describe(size.diagnostic);
    }
  }
  json.key("workgroup_size");
  json.begin_array();
  for (int d = 0; d < 3; ++d) {
    const shader::WorkgroupDim& dim = entry.workgroup_size[d];
    // A fixed dimension is written even when another fails: with x fixed at 8, y set by an
    // override without a value and z fixed at 1, the array is [8, null, 1].
    if (dim.expr == nullptr) {
      json.number(std::int64_t{dim.value});
    } else if (failure.empty()) {
      json.number(std::int64_t{size.size[d]});
    } else {
      json.null();
    }
  }
  json.end_array();
  if (!overridden.empty()) {
    json.key("workgroup_size_note");
    std::string note = "set by an override-expression: " + overridden;
    if (!failure.empty()) note += "; cannot be evaluated: " + failure;
    json.string(note);
  }
  json.key("workgroup_storage_size");
  json.number(std::int64_t{entry.workgroup_storage_size});
  json.key("bindings");
  json.begin_array();
  for (const shader::ResourceBinding& binding : entry.bindings) {
    write_binding(json, module, binding);
  }
  json.end_array();
  json.end_object();
}

void write_constant(JsonWriter& json, const shader::Constant& value) {
  switch (value.type) {
    case shader::kBoolType:
      json.boolean(value.i != 0);
      break;
    case shader::kF32Type:
      // The f32 is held in a double. Narrowing it first gives 0.1 where the double's own digits
      // would be 0.10000000149011612.
      json.number_f32(static_cast<float>(value.f));
      break;
    case shader::kAbstractFloatType:
      json.number(value.f);
      break;
    default:
      // The remaining types are written as integers, so a type that does not keep its value in i
      // needs a case of its own.
      json.number(value.i);
  }
}

}  // namespace

std::string reflect_json(const ReflectInput& input, shader::Arena& arena) {
  const shader::Module& module = *input.module;
  Resolved resolved;
  // Done before any output, since both the workgroup sizes and the list of overrides depend on it.
  const shader::OverrideResult result =
      shader::resolve_overrides(module, input.overrides, arena);
  if (result.ok()) {
    resolved.values = result.values;
  } else {
    resolved.note = describe(result.diagnostic);
  }

  JsonWriter json;
  json.begin_object();
  json.key("file");
  json.string(input.file);
  json.key("entry_points");
  json.begin_array();
  for (std::uint32_t i = 0; i < module.entry_points.size(); ++i) {
    // kNone selects all entry points. With one chosen the others are skipped, but the overrides
    // below are still listed in full.
    if (input.entry == shader::kNone || input.entry == i) {
      write_entry_point(json, module, i, resolved);
    }
  }
  json.end_array();
  json.key("overrides");
  json.begin_array();
  for (std::size_t i = 0; i < module.overrides.size(); ++i) {
    const shader::Override& override_decl = module.overrides[i];
    json.begin_object();
    json.key("name");
    json.string(override_decl.name);
    json.key("id");
    if (override_decl.id == shader::kNone) {
      json.null();
    } else {
      json.number(std::int64_t{override_decl.id});
    }
    json.key("type");
    json.string(type_name(module, override_decl.type));
    json.key("has_default");
    json.boolean(override_decl.initializer != nullptr);
    json.key("value");
    if (resolved.note.empty()) {
      // Relies on values having one element per override, in the order of module.overrides.
      write_constant(json, resolved.values[i]);
    } else {
      json.null();
    }
    json.end_object();
  }
  json.end_array();
  if (!resolved.note.empty()) {
    json.key("overrides_note");
    json.string(resolved.note);
  }
  json.end_object();
  return json.text();
}

}  // namespace wgsl_translate
