// The translator at the size of its input limit: a generated shader of
// exactly kMaxSourceBytes translates and one byte more is refused; the
// memory a translation holds stays a bounded multiple of its input; and
// what the memory savings rely on (a module keeps no abstract value, so
// those can live in memory dropped after each function) holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "shader/generated_shader.h"
#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// Bytes of arena (its high-water mark: syntax trees, module and GLSL text)
// per byte of the generated shader. Real shaders need less than this; the
// default arena limit (kArenaBytesPerSourceByte) leaves room above it.
constexpr double kMaxBytesPerSourceByte = 20.0;

struct Translation {
  bool ok = false;
  std::string message;
  std::size_t peak = 0;
  std::size_t glsl = 0;
};

Translation translate(std::string_view text, Arena& arena) {
  Translation t;
  const CheckResult checked = parse_and_check(text, arena);
  if (!checked.ok()) {
    t.message = test_helpers::describe(checked.diagnostic);
    return t;
  }
  const GlslResult glsl =
      generate_glsl(*checked.module, 0, GlslDialect::kGlsl450, {}, arena);
  if (!glsl.ok()) {
    t.message = test_helpers::describe(glsl.diagnostic);
    return t;
  }
  t.ok = true;
  t.peak = arena.peak_reserved();
  t.glsl = glsl.text.size();
  return t;
}

TEST(InputLimit, ExactlyTheLimitTranslatesAndOneByteMoreIsRefused) {
  const generated::Shader at_limit = generated::shader_of_size(kMaxSourceBytes);
  ASSERT_EQ(at_limit.text.size(), kMaxSourceBytes);
  {
    Arena arena;
    const Translation t = translate(at_limit.text, arena);
    EXPECT_TRUE(t.ok) << t.message;
    EXPECT_GT(t.glsl, kMaxSourceBytes);
  }
  const generated::Shader over = generated::shader_of_size(kMaxSourceBytes + 1);
  ASSERT_EQ(over.text.size(), kMaxSourceBytes + 1);
  Arena arena;
  const CheckResult r = parse_and_check(over.text, arena);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.diagnostic.message(),
            "not supported: shaders larger than 16 MiB");
  EXPECT_EQ(r.diagnostic.line(), 1u);
  EXPECT_EQ(r.diagnostic.column(), 1u);
}

// The whole translation, scratch memory included, within a multiple of
// the input, checked as an arena limit and as the high-water mark.
TEST(InputLimit, MemoryStaysAFixedMultipleOfTheInput) {
  for (const std::size_t bytes : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    const generated::Shader shader = generated::shader_of_size(bytes);
    const auto limit = static_cast<std::size_t>(kMaxBytesPerSourceByte *
                                                static_cast<double>(bytes));
    Arena arena(limit);
    const Translation t = translate(shader.text, arena);
    ASSERT_TRUE(t.ok) << bytes << ": " << t.message;
    EXPECT_LE(t.peak, limit) << bytes;
    EXPECT_GT(t.peak, bytes) << "the high-water mark counts the module";
  }
  // The scratch memory of parsing and checking (syntax trees, dropped when
  // checking ends) counts in the high-water mark, and in the limit.
  const std::size_t bytes = std::size_t{1} << 20;
  const generated::Shader shader = generated::shader_of_size(bytes);
  Arena arena;
  ASSERT_TRUE(parse_and_check(shader.text, arena).ok());
  EXPECT_GT(arena.peak_reserved(), arena.bytes_reserved() + bytes / 2);
  Arena small(arena.bytes_reserved());
  const CheckResult r = parse_and_check(shader.text, small);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.diagnostic.message(), "out of memory");
}

// Every constant and expression a module holds has a concrete type.
class ConcreteOnly {
 public:
  bool constant(const Constant* c) {
    if (c == nullptr) return true;
    if (c->type == kAbstractIntType || c->type == kAbstractFloatType ||
        is_abstract_composite(c->type)) {
      return false;
    }
    for (const Constant& e : c->elements) {
      if (!constant(&e)) return false;
    }
    return true;
  }
  bool expr(const Expr* e) {
    if (e == nullptr) return true;
    if (e->kind == ExprKind::kConstant || e->kind == ExprKind::kSplat ||
        e->kind == ExprKind::kConstruct) {
      if (e->type == kAbstractIntType || e->type == kAbstractFloatType ||
          is_abstract_composite(e->type)) {
        return false;
      }
    }
    if (!constant(e->constant)) return false;
    for (const Expr* o : e->operands) {
      if (!expr(o)) return false;
    }
    return true;
  }
  bool stmt(const Stmt* s) {
    if (s == nullptr) return true;
    if (!expr(s->value) || !expr(s->target) || !expr(s->condition) ||
        !expr(s->break_if) || !stmt(s->body) || !stmt(s->orelse) ||
        !stmt(s->continuing)) {
      return false;
    }
    for (const Stmt* t : s->statements) {
      if (!stmt(t)) return false;
    }
    for (const SwitchCase& c : s->cases) {
      if (!stmt(c.body)) return false;
    }
    return true;
  }
  bool module(const Module& m) {
    module_ = &m;
    for (const Function& f : m.functions) {
      if (!stmt(f.body)) return false;
    }
    for (const GlobalVar& g : m.globals) {
      if (!expr(g.initializer)) return false;
    }
    for (const Override& o : m.overrides) {
      if (!expr(o.initializer)) return false;
    }
    for (const EntryPoint& e : m.entry_points) {
      for (const WorkgroupDim& d : e.workgroup_size) {
        if (!expr(d.expr)) return false;
      }
    }
    return true;
  }

 private:
  bool is_abstract_composite(TypeId t) const {
    while (module_->types[t].kind == TypeKind::kVector ||
           module_->types[t].kind == TypeKind::kArray) {
      t = module_->types[t].element;
    }
    return t == kAbstractIntType || t == kAbstractFloatType;
  }
  const Module* module_ = nullptr;
};

TEST(ModuleMemory, HoldsNoAbstractValue) {
  const std::string constants = R"(
const scale = 2.5;
const sizes = array(1, 2, 3);
const corner = vec3(1.0, 2.0, 3.0) * 2;
override gain = 1.5 * scale;
override steps: u32 = 4;
var<private> bias = vec2(0.5, -0.5);
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
fn mix3(a: f32) -> f32 {
  const local = vec4(1, 2, 3, 4);
  let k = f32(sizes[1]) + local.y * 0.5 + corner.z;
  return a * k + bias.x + gain;
}
@compute @workgroup_size(8, steps / 2, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
  var x = 1.0 / 3.0 + f32(gid.x % 7u);
  for (var i = 0; i < 3; i++) { x += mix3(x) * 0.25 - f32(i) * 1e-3; }
  x = select(x, -x, x > 100.0) + dot(vec2(1.0, 2.0), vec2(x, 0.5));
  out[gid.x] = x;
}
)";
  for (const std::string& text :
       {constants, generated::shader_of_size(64 << 10).text}) {
    Arena arena;
    const Module* m = test_helpers::checked(text, arena);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(ConcreteOnly().module(*m)) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace shader
