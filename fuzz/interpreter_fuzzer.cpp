// Fuzzes the software backend's execution of shaders: WGSL text through the
// translator's front end, then every entry point compiled by the interpreter
// and dispatched over bindings of random sizes with a small instruction
// budget. Every binding sits between guard bytes that must come out
// untouched: a shader may never reach outside its bindings, whatever its
// indices. Overrides without a default get 1.
//
// It is also a differential check of the run loops: each dispatch runs in
// one-at-a-time mode (the reference), in lane mode one invocation a batch
// (which must agree with it byte for byte, races and all: the invocations
// run in the same order), and in lane mode as it runs by default, which
// must agree too unless the shader races (a race lets the interleaving of
// invocations decide, and lanes interleave them). A difference aborts, with
// the bytecode.
//
// A finding shows the bytecode that ran: a write outside a binding and an
// AddressSanitizer report print the disassembly of the program being
// dispatched, and with INTERPRETER_FUZZER_DISASSEMBLE=1 in the environment
// (fuzz/run-interpreter sets it when it replays a finding) every program is
// printed before it runs, so that a UBSan report, a timeout or a leak has
// its listing too.
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/disassembler.h"
#include "gpu/software/interpreter/interpreter.h"
#include "shader/arena.h"
#include "shader/translate.h"

namespace {

constexpr std::size_t kGuard = 64;
constexpr std::byte kGuardByte{0xa5};
constexpr std::uint64_t kBudget = 1u << 20;

float f_sin(float x) { return std::sin(x); }
float f_cos(float x) { return std::cos(x); }
float f_tan(float x) { return std::tan(x); }
float f_asin(float x) { return std::asin(x); }
float f_acos(float x) { return std::acos(x); }
float f_atan(float x) { return std::atan(x); }
float f_atan2(float y, float x) { return std::atan2(y, x); }
float f_exp(float x) { return std::exp(x); }
float f_exp2(float x) { return std::exp2(x); }
float f_log(float x) { return std::log(x); }
float f_log2(float x) { return std::log2(x); }
float f_pow(float x, float y) { return std::pow(x, y); }

const gpu::software::MathFunctions kMath = {
    f_sin,   f_cos, f_tan,  f_asin, f_acos, f_atan,
    f_atan2, f_exp, f_exp2, f_log,  f_log2, f_pow,
};

struct Guarded {
  std::vector<std::byte> bytes;
  std::byte* data() { return bytes.data() + kGuard; }
  bool intact(std::size_t size) const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != kGuardByte || bytes[kGuard + size + i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }
};

// The program being dispatched, for the reports of a finding.
const gpu::software::Program* g_running = nullptr;
std::uint32_t g_running_entry = 0;
bool g_disassemble_every_program = false;

// Prints the program's listing to stderr. A static buffer: this also runs
// inside a sanitizer's error report, where allocating is unwise.
void print_disassembly(const gpu::software::Program& program,
                       std::uint32_t entry) {
  static char text[1 << 20];
  std::fprintf(stderr,
               "interpreter_fuzzer: entry point %u, workgroup size %u x %u x "
               "%u, bytecode:\n",
               entry, program.workgroup_size[0], program.workgroup_size[1],
               program.workgroup_size[2]);
  if (program.code == nullptr) {
    std::fprintf(stderr, "(no code)\n");
    return;
  }
  const std::size_t length =
      gpu::software::disassemble(*program.code, text, sizeof text);
  std::fwrite(text, 1, length < sizeof text ? length : sizeof text - 1, stderr);
  if (length >= sizeof text) {
    std::fprintf(stderr, "... (%zu more characters)\n",
                 length - (sizeof text - 1));
  }
  std::fflush(stderr);
}

void print_running_program(const char*) {
  if (g_running != nullptr) print_disassembly(*g_running, g_running_entry);
}

std::size_t texel_bytes(shader::TexelFormat format) {
  return format == shader::TexelFormat::kRgba32float ? 16 : 4;
}

// Whether invocations of the program may observe each other's writes: a
// region that invocations share (a buffer, a storage texture, workgroup
// memory) that it both writes and reads (atomics do both). Where every
// shared region is only written or only read, nothing an invocation sees
// depends on the others, and lane mode must agree with one invocation
// after another (stores to one word land in lane order, as they would one
// invocation after another). Conservative: y[i] = y[i] + 1 counts too.
bool races(const gpu::software::Program& program) {
  using gpu::software::Op;
  bool stores[256] = {};
  bool loads[256] = {};
  const gpu::software::Code& code = *program.code;
  for (std::uint32_t pc = 0; pc < code.instr_count; ++pc) {
    const gpu::software::Instr& in = code.instrs[pc];
    switch (in.op) {
      case Op::kSt:
      case Op::kStRtS:
      case Op::kStRtU:
      case Op::kZeroMem:
      case Op::kTexStore:
        stores[in.region] = true;
        break;
      case Op::kLd:
      case Op::kLdRtS:
      case Op::kLdRtU:
      case Op::kTexLoad:
        loads[in.region] = true;
        break;
      default:
        if (in.op >= Op::kAtomicAdd && in.op <= Op::kAtomicCmpXchg) {
          stores[in.region] = loads[in.region] = true;
        }
        break;
    }
  }
  for (std::uint32_t r = gpu::software::kWorkgroupRegion; r < 256; ++r) {
    if (stores[r] && loads[r]) return true;
  }
  return false;
}

void run_entry(const shader::Module& module, std::uint32_t entry,
               std::uint32_t seed) {
  shader::Arena arena;
  std::vector<shader::OverrideValue> given;
  for (const shader::Override& o : module.overrides) {
    if (o.initializer == nullptr) given.push_back({o.name, 1.0});
  }
  const shader::OverrideResult overrides =
      shader::resolve_overrides(module, given, arena);
  if (!overrides.ok()) return;
  const gpu::software::ProgramResult compiled =
      gpu::software::compile_program(module, entry, overrides.values, arena);
  if (!compiled.ok()) return;
  const gpu::software::Program& program = *compiled.program;

  // One dispatch over fresh bindings made from the seed, every time the
  // same: what the bindings hold afterwards, and how the run ended.
  struct Run {
    std::vector<std::vector<std::byte>> bytes;
    gpu::software::RunResult result;
  };
  auto dispatch = [&](const gpu::software::Execution& execution) {
    std::uint32_t s = seed;
    std::vector<Guarded> memory(program.bindings.size());
    std::vector<gpu::software::BoundResource> resources(
        program.bindings.size());
    for (std::size_t i = 0; i < program.bindings.size(); ++i) {
      const gpu::software::ProgramBinding& b = program.bindings[i];
      gpu::software::BoundResource& r = resources[i];
      r.group = b.group;
      r.binding = b.binding;
      const bool texture = b.kind == shader::ResourceKind::kTexture2d ||
                           b.kind == shader::ResourceKind::kStorageTexture2d;
      s = s * 1664525u + 1013904223u;
      if (texture) {
        r.kind = gpu::software::BoundResource::Kind::kTexture;
        r.format = b.kind == shader::ResourceKind::kTexture2d
                       ? shader::TexelFormat::kRgba32float
                       : b.format;
        r.width = 1 + (s >> 8) % 8;
        r.height = 1 + (s >> 16) % 8;
        r.size = r.width * r.height * texel_bytes(r.format);
      } else {
        // At least the binding's minimum, as the layer guarantees, plus up
        // to a few elements of a runtime-sized array.
        const std::size_t extra =
            b.runtime_array_stride * ((s >> 8) % 5) + 4 * ((s >> 12) % 3);
        r.size = b.min_binding_size + extra;
      }
      memory[i].bytes.assign(r.size + 2 * kGuard, kGuardByte);
      for (std::size_t k = 0; k < r.size; ++k) {
        memory[i].data()[k] = std::byte(static_cast<unsigned char>(s + k * 7));
      }
      r.data = memory[i].data();
    }
    const gpu::software::DispatchBindings bindings{resources, &kMath};
    const std::uint32_t workgroups[3] = {1 + s % 3, 1 + (s >> 4) % 2, 1};
    if (g_disassemble_every_program) print_disassembly(program, entry);
    g_running = &program;
    g_running_entry = entry;
    Run run;
    run.result = gpu::software::run_dispatch(program, bindings, workgroups,
                                             gpu::software::RunLimits{kBudget},
                                             execution);
    g_running = nullptr;
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (!memory[i].intact(resources[i].size)) {
        std::fprintf(stderr,
                     "interpreter_fuzzer: the guard bytes around binding "
                     "(group %u, binding %u) were written\n",
                     program.bindings[i].group, program.bindings[i].binding);
        print_disassembly(program, entry);
        std::abort();
      }
      run.bytes.emplace_back(memory[i].data(),
                             memory[i].data() + resources[i].size);
    }
    return run;
  };
  auto differ = [&](const Run& a, const Run& b, const char* what) {
    const bool same =
        a.result.ok == b.result.ok &&
        a.result.loop_budget_spent == b.result.loop_budget_spent &&
        (!a.result.ok || (a.result.instructions == b.result.instructions &&
                          a.bytes == b.bytes));
    if (same) return;
    std::fprintf(stderr,
                 "interpreter_fuzzer: %s differs from one-at-a-time mode: "
                 "ok %d / %d, instructions %llu / %llu, bindings %s\n",
                 what, b.result.ok, a.result.ok,
                 static_cast<unsigned long long>(b.result.instructions),
                 static_cast<unsigned long long>(a.result.instructions),
                 a.bytes == b.bytes ? "equal" : "different");
    print_disassembly(program, entry);
    std::abort();
  };
  gpu::software::Execution reference;
  reference.mode = gpu::software::ExecutionMode::kOneAtATime;
  const Run one = dispatch(reference);
  // With barriers or workgroup memory a batch is a whole workgroup, and
  // the order within it is no longer one invocation after another.
  if (!program.uses_barrier && program.code->workgroup_memory_size == 0) {
    gpu::software::Execution single;
    single.batch_lanes = 1;
    differ(one, dispatch(single), "lane mode one invocation a batch");
  }
  if (!races(program)) differ(one, dispatch({}), "lane mode");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* every = std::getenv("INTERPRETER_FUZZER_DISASSEMBLE");
  g_disassemble_every_program = every != nullptr && every[0] == '1';
  __asan_set_error_report_callback(print_running_program);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, sizeof seed);
  const std::string_view text(reinterpret_cast<const char*>(data) + 4,
                              size - 4);
  shader::Arena arena;
  const shader::CheckResult checked = shader::parse_and_check(text, arena);
  if (!checked.ok()) return 0;
  for (std::uint32_t e = 0; e < checked.module->entry_points.size(); ++e) {
    run_entry(*checked.module, e, seed + e);
  }
  return 0;
}
