// The translator's entry points: parse and check, reflection helpers and
// override evaluation. GLSL generation is in glsl_generator.cpp.
#include "shader/translate.h"

#include "shader/checker.h"
#include "shader/const_eval.h"
#include "shader/list_builder.h"
#include "shader/parser.h"
#include "shader/text.h"
#include "shader/token.h"
#include "shader/types.h"
#include "shader/uniformity.h"

namespace shader {

CheckResult parse_and_check(std::string_view text, Arena& arena) {
  CheckResult result;
  if (text.size() > kMaxSourceBytes) {
    result.diagnostic = Diagnostic::at({1, 1},
                                       "not supported: shaders "
                                       "larger than 16 MiB");
    return result;
  }
  // The syntax tree lives only while checking; the module and the names it
  // keeps are copied into the caller's arena. The tree draws on the
  // caller's limit and counts in its high-water mark.
  Arena scratch(arena);
  const ParseResult tree = parse(text, scratch);
  if (!tree.ok()) {
    result.diagnostic = tree.diagnostic;
    return result;
  }
  result = check(*tree.unit, text, scratch, arena);
  if (!result.ok()) {
    // The checker parses each body as it checks it; an error in the tokens
    // or the grammar of any body outranks its error, as if the whole text
    // were lexed and parsed first.
    ListBuilder<LexStart> starts(scratch);
    for (const syntax::Global& g : tree.unit->globals) {
      if (g.kind == syntax::GlobalKind::kFunction &&
          !starts.push(g.body_start)) {
        return result;
      }
    }
    const BodyErrors errors = body_errors(text, starts.view(), scratch);
    if (!errors.lexical.empty()) {
      result.diagnostic = errors.lexical;
    } else if (!errors.grammar.empty()) {
      result.diagnostic = errors.grammar;
    }
    return result;
  }
  // The tokens and the tree are done with; their memory serves the
  // uniformity analysis, which keeps nothing once it has answered.
  scratch.release();
  const Diagnostic uniformity = check_uniformity(*result.module, scratch);
  if (!uniformity.empty()) {
    result.module = nullptr;
    result.diagnostic = uniformity;
  }
  return result;
}

std::uint32_t find_entry_point(const Module& module, std::string_view name) {
  for (std::uint32_t i = 0; i < module.entry_points.size(); ++i) {
    if (module.entry_points[i].name == name) return i;
  }
  return kNone;
}

std::size_t format_type(const Module& module, TypeId type, char* out,
                        std::size_t capacity) {
  return format_type(module.types, type, out, capacity);
}

std::string_view dialect_name(GlslDialect dialect) {
  return dialect == GlslDialect::kEs310 ? "glsl-es-310" : "glsl-450";
}

bool parse_dialect(std::string_view name, GlslDialect* dialect) {
  if (name == "glsl-es-310") {
    *dialect = GlslDialect::kEs310;
    return true;
  }
  if (name == "glsl-450") {
    *dialect = GlslDialect::kGlsl450;
    return true;
  }
  return false;
}

namespace {

bool key_matches(const Override& o, std::string_view key) {
  if (o.id == kNone) return key == o.name;
  return key == Decimal(o.id).view();
}

// A pipeline constant (a double, as WebGPU passes them) as a value of the
// override's type.
bool override_value(const Override& o, double value, Constant* out,
                    Diagnostic* diag) {
  *out = Constant{};
  out->type = o.type;
  const auto reject = [&](std::string_view why) {
    *diag = Diagnostic::at({0, 0}, "override '", o.name, "': ", why);
    return false;
  };
  if (!(value - value == 0.0)) return reject("the value is not finite");
  switch (o.type) {
    case kBoolType:
      out->i = value != 0.0;
      return true;
    case kF32Type: {
      const float narrow = static_cast<float>(value);
      if (!(narrow - narrow == 0.0f)) return reject("out of range for 'f32'");
      out->f = narrow;
      return true;
    }
    default: {
      const bool is_i32 = o.type == kI32Type;
      const double lo = is_i32 ? -2147483648.0 : 0.0;
      const double hi = is_i32 ? 2147483647.0 : 4294967295.0;
      if (value < lo || value > hi) {
        return reject(is_i32 ? "out of range for 'i32'"
                             : "out of range for 'u32'");
      }
      const auto whole = static_cast<std::int64_t>(value);
      if (static_cast<double>(whole) != value) {
        return reject("not a whole number");
      }
      out->i = whole;
      return true;
    }
  }
}

}  // namespace

OverrideResult resolve_overrides(const Module& module,
                                 std::span<const OverrideValue> given,
                                 Arena& arena) {
  OverrideResult result;
  const std::size_t n = module.overrides.size();
  Constant* values = arena.make<Constant>(n == 0 ? 1 : n);
  if (values == nullptr) {
    result.diagnostic = Diagnostic::at({0, 0}, "out of memory");
    return result;
  }
  for (const OverrideValue& g : given) {
    bool found = false;
    for (const Override& o : module.overrides)
      found = found || key_matches(o, g.key);
    if (!found) {
      result.diagnostic =
          Diagnostic::at({0, 0}, "no override is called '", g.key, "'");
      return result;
    }
  }
  ConstFolder folder(TypeView(module.types), arena);
  // An initializer refers only to overrides declared before it was
  // resolved, which come first in the list.
  for (std::size_t i = 0; i < n; ++i) {
    const Override& o = module.overrides[i];
    const OverrideValue* value = nullptr;
    for (const OverrideValue& g : given) {
      if (key_matches(o, g.key)) value = &g;
    }
    if (value != nullptr) {
      if (!override_value(o, value->value, &values[i], &result.diagnostic)) {
        return result;
      }
      continue;
    }
    if (o.initializer == nullptr) {
      result.diagnostic = Diagnostic::at(o.pos, "override '", o.name,
                                         "' has no value and no default");
      return result;
    }
    const Constant* c =
        folder.evaluate(o.initializer, std::span<const Constant>(values, i));
    if (c == nullptr) {
      result.diagnostic = folder.diagnostic();
      return result;
    }
    values[i] = *c;
  }
  result.values = std::span<const Constant>(values, n);
  return result;
}

WorkgroupSizeResult evaluate_workgroup_size(
    const Module& module, std::uint32_t entry,
    std::span<const Constant> override_values) {
  WorkgroupSizeResult result;
  if (entry >= module.entry_points.size()) {
    result.diagnostic = Diagnostic::at({0, 0}, "no such entry point");
    return result;
  }
  Arena scratch(std::size_t{1} << 20);
  ConstFolder folder(TypeView(module.types), scratch);
  const EntryPoint& e = module.entry_points[entry];
  for (int i = 0; i < 3; ++i) {
    const WorkgroupDim& d = e.workgroup_size[i];
    if (d.expr == nullptr) {
      result.size[i] = d.value;
      continue;
    }
    const Constant* c = folder.evaluate(d.expr, override_values);
    if (c == nullptr) {
      result.diagnostic = folder.diagnostic();
      return result;
    }
    if (c->i < 1 || c->i > 0xffffffffll) {
      result.diagnostic = Diagnostic::at(d.expr->pos,
                                         "@workgroup_size values must be at "
                                         "least 1");
      return result;
    }
    result.size[i] = static_cast<std::uint32_t>(c->i);
  }
  return result;
}

}  // namespace shader
