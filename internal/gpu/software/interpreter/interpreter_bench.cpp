// saxpy over 2^16 floats, interpreted and as a plain C++ loop, in one run:
// prints instructions per invocation and the time ratio, and fails when the
// two results differ. No timed assertion: run it by hand on a quiet machine
// for the figures; CTest runs it once (--repeats 1) so that it keeps
// building and agreeing with the loop. --reduction runs bench/compute's
// workgroup reduction instead (256 invocations a workgroup, barriers), for
// profiling lane mode's divergence and barriers, and --histogram its 256-bin
// atomic histogram; --one-at-a-time runs the
// reference mode, --batch N sets lane mode's batch width for the kernels
// without barriers, and --workers N lends the dispatch N std::threads.
//   gpu_software_interpreter_bench [--repeats N] [--reduction | --histogram]
//                                  [--one-at-a-time] [--batch N]
//                                  [--workers N]
//   (default 15 repeats, the caller's thread alone)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/interpreter/interpreter_test_helpers.h"

namespace {

// Must stay a multiple of both 64 and 256: the workgroup counts below are plain divisions, 65536 /
// 64 = 1024 and 65536 / 256 = 256, and a remainder would leave the last elements without an
// invocation while the C++ side still expected them.
constexpr std::uint32_t kCount = 1u << 16;
constexpr int kDefaultRepeats = 15;

// The bounds test on params.n never fires in this benchmark, since 1024 groups of 64 give exactly
// n invocations, but its instructions still count towards the figure per invocation. The kernel
// adds into y, so repeated dispatches accumulate.
constexpr const char* kSaxpy = R"(
struct Params { a: f32, n: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> x: array<f32>;
@group(0) @binding(2) var<storage, read_write> y: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) gid: vec3u) {
  let i = gid.x;
  if (i >= params.n) { return; }
  y[i] = params.a * x[i] + y[i];
}
)";

// Kept out of line so that the compiler cannot fold it into the timing loop.
__attribute__((noinline)) void saxpy(float a, const float* x, float* y,
                                     std::uint32_t n) {
  // Updates y in place like the kernel does, so the two results can be compared only after the
  // same number of runs from the same starting values.
  for (std::uint32_t i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

// Workers as std::threads started for each dispatch.
void run_on_threads(void*, std::uint32_t count, gpu::software::Workers::Job job,
                    void* context) {
  // The calling thread is worker 0, so only count - 1 threads are started; a count of 1 starts
  // none and runs the job inline.
  std::vector<std::thread> threads;
  for (std::uint32_t w = 1; w < count; ++w)
    threads.emplace_back(job, context, w);
  job(context, 0);
  // Every thread must be joined before the vector goes out of scope, because destroying a joinable
  // std::thread terminates the process. It also means that no worker is still using context when
  // this returns.
  for (std::thread& t : threads) t.join();
}

// Keeps the shortest run rather than the mean, because other load on the machine can only lengthen
// a run. The result is in seconds. It needs repeats of at least 1, or the 1e30 starting value
// comes back; main accepts only positive counts.
template <typename F>
double best_seconds(int repeats, F&& run) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(end - start).count());
  }
  return best;
}

// Sums by halving: at stride 128 invocations 0 to 127 add in slots 128 to 255, at stride 64
// invocations 0 to 63 add in slots 64 to 127, and after eight rounds slot 0 holds the total.
// Within a round the slots written lie below stride and the partners read lie at or above it, so
// no invocation reads a slot another is writing. The barrier after each round makes its sums
// visible to the next, and the one before the loop does so for the initial loads.
constexpr const char* kReduction = R"(
var<workgroup> partial: array<u32, 256>;
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> sums: array<u32>;
@compute @workgroup_size(256)
fn main(@builtin(local_invocation_index) li: u32,
        @builtin(workgroup_id) wg: vec3u,
        @builtin(global_invocation_id) gid: vec3u) {
  partial[li] = values[gid.x];
  workgroupBarrier();
  for (var stride = 128u; stride > 0u; stride = stride / 2u) {
    if (li < stride) { partial[li] = partial[li] + partial[li + stride]; }
    workgroupBarrier();
  }
  if (li == 0u) { sums[wg.x] = partial[0]; }
})";

// Invocations can hit the same bin at the same time, hence the atomic add. The mask keeps the
// index within the 256 bins whatever the input value.
constexpr const char* kHistogram = R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>, 256>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  if (id.x < arrayLength(&values)) { atomicAdd(&bins[values[id.x] & 255u], 1u); }
})";

// Adds to the counts already in bins, as the kernel does, so the caller has to allow for the
// number of runs.
__attribute__((noinline)) void count_bins(const std::uint32_t* values,
                                          std::uint32_t* bins,
                                          std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) ++bins[values[i] & 255u];
}

// Returns the process exit status: 0 when both sides agree, 1 when the kernel does not compile,
// the dispatch fails or the counts differ.
int run_histogram(int repeats, const gpu::software::Execution& execution) {
  using namespace gpu::software;
  const interp_testing::CompiledKernel k =
      interp_testing::compile_wgsl(kHistogram);
  if (k.program == nullptr) {
    std::fprintf(stderr, "histogram: %s\n", k.error.c_str());
    return 1;
  }
  std::vector<std::uint32_t> values(kCount);
  // The product wraps modulo 2^32 and is then shifted, as * binds tighter than >>. The mask later
  // picks bits 7 to 14 of the product, so neighbouring elements land in scattered bins: i = 1 goes
  // to bin 243. The multiplier is odd, so over 2^16 elements each bin gets exactly 256 per run.
  for (std::uint32_t i = 0; i < kCount; ++i) values[i] = i * 2654435761u >> 7;
  std::vector<std::uint32_t> bins(256);
  std::vector<std::uint32_t> bins_ref(256);
  BoundResource resources[2];
  // Binding numbers match the @binding attributes in the shader, and sizes are in bytes. The
  // pointers lead straight into the vectors, so these must not be resized before the last
  // dispatch.
  resources[0].binding = 0;
  resources[0].data = reinterpret_cast<std::byte*>(values.data());
  resources[0].size = values.size() * 4;
  resources[1].binding = 1;
  resources[1].data = reinterpret_cast<std::byte*>(bins.data());
  resources[1].size = bins.size() * 4;
  DispatchBindings bindings;
  bindings.resources = resources;
  const std::uint32_t groups[3] = {kCount / 64, 1, 1};
  RunResult last;
  // The bins are not cleared between repeats, so the runs are counted and divided out before
  // comparing: after 15 runs a bin holds 3840, and 3840 / 15 = 256.
  int runs = 0;
  const double interpreted = best_seconds(repeats, [&] {
    ++runs;
    // Overwritten on each repeat, so the instruction count printed below belongs to a single
    // dispatch and is divided by kCount alone, not by the repeats as well.
    last = run_dispatch(*k.program, bindings, groups, {}, execution);
  });
  if (!last.ok) {
    std::fprintf(stderr, "histogram: %s\n", last.reason.c_str());
    return 1;
  }
  int native_runs = 0;
  const double native = best_seconds(repeats, [&] {
    ++native_runs;
    count_bins(values.data(), bins_ref.data(), kCount);
  });
  // Every run added to the same bins.
  for (std::uint32_t b = 0; b < 256; ++b) {
    if (bins[b] / static_cast<std::uint32_t>(runs) !=
        bins_ref[b] / static_cast<std::uint32_t>(native_runs)) {
      std::fprintf(stderr, "histogram: interpreted and C++ results differ\n");
      return 1;
    }
  }
  std::printf("histogram, %u elements, best of %d runs\n", kCount, repeats);
  std::printf("  interpreter: %.3f ms, %.2f instructions per invocation\n",
              interpreted * 1e3,
              static_cast<double>(last.instructions) / kCount);
  std::printf("  C++ loop:    %.3f ms\n", native * 1e3);
  std::printf("  ratio:       %.0f (interpreter / C++)\n",
              interpreted / native);
  return 0;
}

__attribute__((noinline)) void reduce(const std::uint32_t* values,
                                      std::uint32_t* sums, std::uint32_t n) {
  // Each block of 256 values matches one workgroup of the kernel. Unsigned addition wraps modulo
  // 2^32 in both languages, so this left-to-right sum equals the kernel's pairwise one exactly,
  // even when it overflows.
  for (std::uint32_t g = 0; g < n / 256; ++g) {
    std::uint32_t s = 0;
    for (std::uint32_t i = 0; i < 256; ++i) s += values[g * 256 + i];
    sums[g] = s;
  }
}

int run_reduction(int repeats, const gpu::software::Execution& execution) {
  using namespace gpu::software;
  const interp_testing::CompiledKernel k =
      interp_testing::compile_wgsl(kReduction);
  if (k.program == nullptr) {
    std::fprintf(stderr, "reduction: %s\n", k.error.c_str());
    return 1;
  }
  std::vector<std::uint32_t> values(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) values[i] = i * 2654435761u;
  // One sum per workgroup, 65536 / 256 = 256 in all. The kernel indexes this buffer by
  // workgroup_id, so its length has to follow the group count.
  std::vector<std::uint32_t> sums(kCount / 256);
  std::vector<std::uint32_t> sums_ref(kCount / 256);
  BoundResource resources[2];
  resources[0].binding = 0;
  resources[0].data = reinterpret_cast<std::byte*>(values.data());
  resources[0].size = values.size() * 4;
  resources[1].binding = 1;
  resources[1].data = reinterpret_cast<std::byte*>(sums.data());
  resources[1].size = sums.size() * 4;
  DispatchBindings bindings;
  bindings.resources = resources;
  const std::uint32_t groups[3] = {kCount / 256, 1, 1};
  RunResult last;
  // Each repeat overwrites the sums instead of adding to them, so no run counter is needed here
  // and the vectors can be compared directly.
  const double interpreted = best_seconds(repeats, [&] {
    last = run_dispatch(*k.program, bindings, groups, {}, execution);
  });
  if (!last.ok) {
    std::fprintf(stderr, "reduction: %s\n", last.reason.c_str());
    return 1;
  }
  const double native = best_seconds(
      repeats, [&] { reduce(values.data(), sums_ref.data(), kCount); });
  if (sums != sums_ref) {
    std::fprintf(stderr, "reduction: interpreted and C++ results differ\n");
    return 1;
  }
  std::printf("reduction, %u elements, best of %d runs\n", kCount, repeats);
  std::printf("  interpreter: %.3f ms, %.2f instructions per invocation\n",
              interpreted * 1e3,
              static_cast<double>(last.instructions) / kCount);
  std::printf("  C++ loop:    %.3f ms\n", native * 1e3);
  std::printf("  ratio:       %.0f (interpreter / C++)\n",
              interpreted / native);
  return 0;
}

}  // namespace

// Exit status 0 means the two results agreed, 1 a compile, dispatch or comparison failure, and 2 a
// bad command line.
int main(int argc, char** argv) {
  using namespace gpu::software;
  int repeats = kDefaultRepeats;
  bool reduction = false;
  bool histogram = false;
  Execution execution;
  for (int i = 1; i < argc; ++i) {
    // The i + 1 < argc test must come before atoi reads the next argument. A missing, zero or
    // non-numeric value fails the whole condition, matches no later branch and ends at the usage
    // message.
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc &&
        std::atoi(argv[i + 1]) > 0) {
      repeats = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--reduction") == 0) {
      reduction = true;
    } else if (std::strcmp(argv[i], "--histogram") == 0) {
      histogram = true;
    } else if (std::strcmp(argv[i], "--one-at-a-time") == 0) {
      execution.mode = ExecutionMode::kOneAtATime;
    } else if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc &&
               std::atoi(argv[i + 1]) > 0) {
      execution.batch_lanes = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc &&
               std::atoi(argv[i + 1]) > 0) {
      // The count and the function that starts the workers are set together; without the option
      // both keep the defaults of Execution.
      execution.workers.count =
          static_cast<std::uint32_t>(std::atoi(argv[++i]));
      execution.workers.run = run_on_threads;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--repeats N] [--reduction | --histogram] "
                   "[--one-at-a-time] "
                   "[--batch N] [--workers N]\n",
                   argv[0]);
      return 2;
    }
  }
  // Reduction wins when both options are given. With neither, the saxpy benchmark below runs.
  if (reduction) return run_reduction(repeats, execution);
  if (histogram) return run_histogram(repeats, execution);
  const interp_testing::CompiledKernel k = interp_testing::compile_wgsl(kSaxpy);
  if (k.program == nullptr) {
    std::fprintf(stderr, "saxpy: %s\n", k.error.c_str());
    return 1;
  }
  std::vector<float> x(kCount);
  std::vector<float> y(kCount);
  std::vector<float> y_ref(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // Inputs run from 0 to about 0.999 and repeat every 1000 elements. Both outputs start at 1, so
    // each run adds less than 0.5 and the values stay small and finite for ordinary repeat counts.
    x[i] = static_cast<float>(i % 1000) * 0.001f;
    y[i] = y_ref[i] = 1.0f;
  }
  // Has to match the shader's Params byte for byte: the f32 at offset 0 and the u32 at offset 4, 8
  // bytes in all.
  struct {
    float a;
    std::uint32_t n;
  } params = {0.5f, kCount};
  BoundResource resources[3];
  resources[0].binding = 0;
  resources[0].data = reinterpret_cast<std::byte*>(&params);
  resources[0].size = sizeof params;
  resources[1].binding = 1;
  resources[1].data = reinterpret_cast<std::byte*>(x.data());
  resources[1].size = x.size() * 4;
  resources[2].binding = 2;
  resources[2].data = reinterpret_cast<std::byte*>(y.data());
  resources[2].size = y.size() * 4;
  DispatchBindings bindings;
  bindings.resources = resources;
  bindings.math = &interp_testing::host_math();
  const std::uint32_t groups[3] = {kCount / 64, 1, 1};

  RunResult last;
  const double interpreted = best_seconds(repeats, [&] {
    last = run_dispatch(*k.program, bindings, groups, {}, execution);
  });
  if (!last.ok) {
    std::fprintf(stderr, "saxpy: %s\n", last.reason.c_str());
    return 1;
  }
  // Must use the same factor as params.a and the same number of repeats as the interpreted side,
  // since both outputs accumulate: after r runs an element is about 1 + r * 0.5 * x.
  const double native = best_seconds(
      repeats, [&] { saxpy(0.5f, x.data(), y_ref.data(), kCount); });
  // Compares bits, with no tolerance. Multiplying these inputs by 0.5 is exact, so each step
  // rounds only in the addition, and a compiler that fuses the multiply and add gets the same
  // bits. A factor that is not a power of two could lose that.
  if (std::memcmp(y.data(), y_ref.data(), y.size() * 4) != 0) {
    std::fprintf(stderr, "saxpy: interpreted and C++ results differ\n");
    return 1;
  }
  std::printf("saxpy, %u elements, best of %d runs\n", kCount, repeats);
  std::printf(
      "  interpreter: %.3f ms, %.1f ns per invocation, %.2f instructions per "
      "invocation\n",
      interpreted * 1e3, interpreted * 1e9 / kCount,
      static_cast<double>(last.instructions) / kCount);
  std::printf("  C++ loop:    %.3f ms, %.2f ns per element\n", native * 1e3,
              native * 1e9 / kCount);
  std::printf("  ratio:       %.0f (interpreter / C++)\n",
              interpreted / native);
  return 0;
}
