// A large generated WGSL compute shader of an exact size, for the
// translator's benchmark (bench/translate) and its size and memory tests.
// Test and benchmark code only (std::string): nothing linked into
// linkcheck includes it.
#ifndef LINKCHECK_INTERNAL_SHADER_GENERATED_SHADER_H_
#define LINKCHECK_INTERNAL_SHADER_GENERATED_SHADER_H_

#include <cstddef>
#include <string>

namespace shader::generated {

// One function of the shader; index makes every function's constants and
// names its own, so nothing folds away or repeats exactly.
inline void append_function(std::string& out, unsigned index) {
  const std::string i = std::to_string(index);
  const std::string c = std::to_string(index % 97 + 1);
  out += "fn work_" + i +
         "(x: f32, n: u32, p: ptr<function, vec4<f32>>) -> f32 {\n";
  out += "  var acc = x * " + c + ".5 - f32(n & " + c + "u);\n";
  out += "  var v = vec4<f32>(x, x * 0.5, x + " + c + ".0, 1.0);\n";
  out += "  var bits = n ^ " + i + "u;\n";
  out += "  for (var k = 0u; k < n; k++) {\n";
  out += "    let item = items[(k + " + i + "u) % arrayLength(&items)];\n";
  out +=
      "    acc += dot(item.weights, v) * 0.25 - f32(item.flags >> (k & 7u));\n";
  out += "    if (acc > " + c + "0.0 && item.kind != " + c + ") {\n";
  out += "      acc = acc * 0.5 + sqrt(abs(acc));\n";
  out += "    } else if (acc < -" + c + "0.0) {\n";
  out += "      acc = -acc / (1.0 + f32(k));\n";
  out += "    } else {\n";
  out += "      acc += fract(acc * " + c + ".25) * sign(v.y);\n";
  out += "    }\n";
  out += "    v = mix(v, item.weights.wzyx, vec4<f32>(0.25));\n";
  out += "    bits = (bits << 3u) | (bits >> 29u);\n";
  out += "    bits += countOneBits(item.flags) * " + c + "u;\n";
  out += "    switch (i32(k % 4u) + item.kind) {\n";
  out += "      case 0: { acc -= 1.0; }\n";
  out += "      case 1, 2: { acc += v.x * v.w; }\n";
  out += "      case " + std::to_string(index % 50 + 3) + ": { break; }\n";
  out += "      default: { acc = max(acc, f32(bits % 13u)); }\n";
  out += "    }\n";
  out += "  }\n";
  out += "  var j = 0;\n";
  out += "  loop {\n";
  out += "    if (j >= " + std::to_string(index % 5 + 2) + ") { break; }\n";
  out += "    acc = clamp(acc + f32(j) * 0.125, -1000.0, 1000.0);\n";
  out += "    (*p).x += acc * " + c + ".0;\n";
  out += "    continuing {\n";
  out += "      j++;\n";
  out += "      break if acc > 999.0;\n";
  out += "    }\n";
  out += "  }\n";
  out += "  while (bits > " + c + "000u) { bits = bits / 3u + (bits % 7u); }\n";
  out += "  let t = vec3<f32>(acc, f32(bits), x);\n";
  out += "  let q = normalize(cross(t, vec3<f32>(0.0, 1.0, " + c +
         ".0)) + vec3<f32>(1e-3));\n";
  out +=
      "  return acc + length(q) * exp2(-abs(x)) + select(0.0, 1.0, (bits & 1u) "
      "== 1u);\n";
  out += "}\n\n";
}

inline std::string call_of(unsigned index) {
  return "  total += work_" + std::to_string(index) + "(total, gid.y + " +
         std::to_string(index % 9) + "u, &state);\n";
}

struct Shader {
  std::string text;
  unsigned functions = 0;
};

// Functions with loops, branches, switches, pointers and built-in calls,
// all called from one entry point, `main`, then a comment that pads the
// text to exactly bytes (at least 1 KiB).
inline Shader shader_of_size(std::size_t bytes) {
  static constexpr const char kHead[] =
      "// Generated: a large compute shader.\n"
      "struct Item {\n"
      "  weights: vec4<f32>,\n"
      "  flags: u32,\n"
      "  kind: i32,\n"
      "}\n\n"
      "@group(0) @binding(0) var<storage, read> items: array<Item>;\n"
      "@group(0) @binding(1) var<storage, read_write> results: array<f32>;\n\n";
  static constexpr const char kMainHead[] =
      "@compute @workgroup_size(64)\n"
      "fn main(@builtin(global_invocation_id) gid: vec3<u32>) {\n"
      "  var total = f32(gid.x);\n"
      "  var state = vec4<f32>(0.0);\n";
  static constexpr const char kMainTail[] =
      "  results[gid.x] = total + state.x;\n"
      "}\n";
  Shader s;
  s.text = kHead;
  std::size_t calls = 0;  // bytes of main's calls so far
  const std::size_t fixed = sizeof(kMainHead) + sizeof(kMainTail) + 4;
  while (true) {
    const std::size_t before = s.text.size();
    std::string next;
    append_function(next, s.functions);
    const std::size_t call = call_of(s.functions).size();
    if (before + next.size() + calls + call + fixed > bytes) break;
    s.text += next;
    calls += call;
    ++s.functions;
  }
  s.text += kMainHead;
  for (unsigned i = 0; i < s.functions; ++i) s.text += call_of(i);
  s.text += kMainTail;
  if (s.text.size() + 3 <= bytes) {
    s.text += "//";
    s.text.append(bytes - s.text.size() - 1, '.');
    s.text += '\n';
  }
  s.text.resize(bytes, '\n');
  return s;
}

}  // namespace shader::generated

#endif  // LINKCHECK_INTERNAL_SHADER_GENERATED_SHADER_H_
