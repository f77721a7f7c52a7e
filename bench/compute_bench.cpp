// The compute benchmark behind bench/compute: a table of kernels (saxpy, a
// 256-bin atomic histogram, a workgroup reduction, a 3x3 texture blur), each
// at a small and a large size, on every backend that runs compute here,
// beside the same kernel as a plain C++ loop. The software backend runs
// twice: on a device of one worker ("software x1") and on one of N, the
// default device (DeviceOptions' cpu_threads 0: the CPUs this process may
// run on, capped). For each it measures, as the median of --reps runs:
//   create    shader module + compute pipeline
//   dispatch  one recorded dispatch submitted and waited for, buffers ready
//   total     create, upload, dispatch, read back and release
// and once, before those, on a device that has not run the kernel yet:
//   first     shader module + compute pipeline + the first dispatch (on
//             lavapipe and llvmpipe this includes the driver's JIT)
// and checks every backend's result against the loop's. Ratios are printed
// beside the times, so that figures from one run compare with each other;
// after each size, the reduction's first use against saxpy's on each
// backend, and a table of saxpy on the software backend with 1, 2, 4 and 8
// workers, each speed-up against one worker.
//
//   compute_bench [--reps N] [--small-only] [--backend NAME]...
// --small-only runs the small size alone: CI's short run, which checks that
// the benchmark still builds, runs and agrees with the loops.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/software/backend_software.h"
#include "gpu/software/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace bu = gpu::buffer_usage;
namespace tu = gpu::texture_usage;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F>
double time_us(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start)
      .count();
}

using Outputs = std::vector<std::vector<std::uint8_t>>;

struct Input {
  // Buffers in binding order (group 0): contents, and whether it is read
  // back and compared.
  struct Buffer {
    std::vector<std::uint8_t> bytes;
    bool output = false;
  };
  std::vector<Buffer> buffers;
  // A sampled rgba8unorm source and an rgba8unorm storage destination,
  // bound after the buffers, for the blur.
  std::uint32_t texture_size = 0;
  std::vector<std::uint8_t> texels;
  std::uint32_t workgroups = 1;
  std::uint32_t workgroups_y = 1;
};

struct Kernel {
  std::string name;
  const char* wgsl;
  Input input;
  // The same computation in C++ over the input already decoded (so that
  // only the loop is timed): run() computes, result() gives what each
  // output (buffers, then the destination texture) must hold afterwards.
  struct Loop {
    std::function<void()> run;
    std::function<std::vector<std::vector<std::uint8_t>>()> result;
  };
  std::function<Loop(const Input&)> loop;
};

template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

template <typename T>
std::vector<T> values_of(const std::vector<std::uint8_t>& b) {
  std::vector<T> v(b.size() / sizeof(T));
  std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

constexpr const char* kSaxpy = R"(
@group(0) @binding(0) var<storage, read> x: array<f32>;
@group(0) @binding(1) var<storage, read_write> y: array<f32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  if (id.x < arrayLength(&y)) { y[id.x] = 2.5 * x[id.x] + y[id.x]; }
})";

constexpr const char* kHistogram = R"(
@group(0) @binding(0) var<storage, read> values: array<u32>;
@group(0) @binding(1) var<storage, read_write> bins: array<atomic<u32>, 256>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3u) {
  if (id.x < arrayLength(&values)) { atomicAdd(&bins[values[id.x] & 255u], 1u); }
})";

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

constexpr const char* kBlur = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var dst: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let size = vec2i(textureDimensions(src));
  let p = vec2i(id.xy);
  if (p.x >= size.x || p.y >= size.y) { return; }
  var sum = vec4f(0.0);
  for (var dy = -1; dy <= 1; dy++) {
    for (var dx = -1; dx <= 1; dx++) {
      sum += textureLoad(src, clamp(p + vec2i(dx, dy), vec2i(0), size - 1), 0);
    }
  }
  textureStore(dst, p, sum / 9.0);
})";

std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

std::vector<Kernel> kernels(std::uint32_t n, std::uint32_t side) {
  std::vector<Kernel> table;
  std::uint32_t seed = 7;
  {
    std::vector<float> x(n), y(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      x[i] = float(next_random(seed) % 1000) / 7.0f;
      y[i] = float(next_random(seed) % 1000) / 3.0f;
    }
    Input in;
    in.buffers = {{bytes_of(x), false}, {bytes_of(y), true}};
    in.workgroups = (n + 63) / 64;
    table.push_back({"saxpy", kSaxpy, in, [](const Input& i) {
                       auto x = std::make_shared<std::vector<float>>(
                           values_of<float>(i.buffers[0].bytes));
                       auto y = std::make_shared<std::vector<float>>(
                           values_of<float>(i.buffers[1].bytes));
                       return Kernel::Loop{
                           [x, y] {
                             for (std::size_t k = 0; k < y->size(); ++k) {
                               (*y)[k] = 2.5f * (*x)[k] + (*y)[k];
                             }
                           },
                           [y] { return Outputs{bytes_of(*y)}; }};
                     }});
  }
  {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t& e : v) e = next_random(seed);
    Input in;
    in.buffers = {{bytes_of(v), false},
                  {std::vector<std::uint8_t>(256 * 4, 0), true}};
    in.workgroups = (n + 63) / 64;
    table.push_back(
        {"histogram", kHistogram, in, [](const Input& i) {
           auto v = std::make_shared<std::vector<std::uint32_t>>(
               values_of<std::uint32_t>(i.buffers[0].bytes));
           auto bins = std::make_shared<std::vector<std::uint32_t>>(256);
           return Kernel::Loop{[v, bins] {
                                 std::fill(bins->begin(), bins->end(), 0u);
                                 for (std::uint32_t e : *v) ++(*bins)[e & 255u];
                               },
                               [bins] { return Outputs{bytes_of(*bins)}; }};
         }});
  }
  {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t& e : v) e = next_random(seed) % 4096;
    Input in;
    in.buffers = {{bytes_of(v), false},
                  {std::vector<std::uint8_t>(n / 256 * 4, 0), true}};
    in.workgroups = n / 256;
    table.push_back(
        {"reduction", kReduction, in, [](const Input& i) {
           auto v = std::make_shared<std::vector<std::uint32_t>>(
               values_of<std::uint32_t>(i.buffers[0].bytes));
           auto sums =
               std::make_shared<std::vector<std::uint32_t>>(v->size() / 256);
           return Kernel::Loop{[v, sums] {
                                 std::fill(sums->begin(), sums->end(), 0u);
                                 for (std::size_t k = 0; k < v->size(); ++k) {
                                   (*sums)[k / 256] += (*v)[k];
                                 }
                               },
                               [sums] { return Outputs{bytes_of(*sums)}; }};
         }});
  }
  {
    Input in;
    in.texture_size = side;
    in.texels.resize(std::size_t{side} * side * 4);
    for (std::uint8_t& t : in.texels)
      t = static_cast<std::uint8_t>(next_random(seed));
    in.workgroups = (side + 7) / 8;
    in.workgroups_y = (side + 7) / 8;
    table.push_back(
        {"blur", kBlur, in, [](const Input& i) {
           const int side = static_cast<int>(i.texture_size);
           auto src = std::make_shared<std::vector<std::uint8_t>>(i.texels);
           auto out =
               std::make_shared<std::vector<std::uint8_t>>(i.texels.size());
           return Kernel::Loop{
               [side, src, out] {
                 const int s = side;
                 for (int y = 0; y < s; ++y) {
                   for (int x = 0; x < s; ++x) {
                     for (int c = 0; c < 4; ++c) {
                       float sum = 0;
                       for (int dy = -1; dy <= 1; ++dy) {
                         for (int dx = -1; dx <= 1; ++dx) {
                           const int xx = std::clamp(x + dx, 0, s - 1);
                           const int yy = std::clamp(y + dy, 0, s - 1);
                           sum += (*src)[(std::size_t(yy) * s + xx) * 4 + c] /
                                  255.0f;
                         }
                       }
                       const float v = std::clamp(sum / 9.0f, 0.0f, 1.0f);
                       (*out)[(std::size_t(y) * s + x) * 4 + c] =
                           static_cast<std::uint8_t>(std::lround(v * 255.0f));
                     }
                   }
                 }
               },
               [out] { return Outputs{*out}; }};
         }});
  }
  return table;
}

// One backend's device, with the objects one kernel needs.
class Runner {
 public:
  Runner(gpu::BackendKind kind, const gpu::DeviceOptions& options)
      : kind_(kind), options_(options) {}
  ~Runner() { gpu::release(adapter_); }

  // Empty when the backend runs compute here, else why not.
  std::string open() {
    const gpu::AdapterResult a = gpu::request_adapter(kind_);
    if (!a.ok()) return a.reason.c_str();
    adapter_ = a.handle;
    const gpu::DeviceResult d = gpu::request_device(adapter_, options_);
    if (!d.ok()) return d.reason.c_str();
    device_ = d.handle;
    queue_ = gpu::get_queue(device_);
    return "";
  }

  // Module and pipeline; empty string on success.
  std::string create(const char* wgsl, gpu::ComputePipeline* pipeline) {
    const gpu::ShaderModuleResult m =
        gpu::create_shader_module(device_, {wgsl, std::strlen(wgsl)});
    if (!m.ok()) return m.reason.c_str();
    gpu::ComputePipelineDescriptor descriptor;
    descriptor.module = m.handle;
    const gpu::ComputePipelineResult p =
        gpu::create_compute_pipeline(device_, descriptor);
    gpu::release(m.handle);
    if (!p.ok()) return p.reason.c_str();
    *pipeline = p.handle;
    return "";
  }

  struct Bound {
    std::vector<gpu::Buffer> buffers;
    gpu::Texture src;
    gpu::Texture dst;
    gpu::BindGroup group;
  };

  std::string upload(gpu::ComputePipeline pipeline, const Input& in, Bound* b) {
    std::vector<gpu::BindGroupEntry> entries;
    std::uint32_t binding = 0;
    for (const Input::Buffer& data : in.buffers) {
      const gpu::BufferResult buffer = gpu::create_buffer(
          device_,
          {data.bytes.size(), bu::kStorage | bu::kCopyDst | bu::kCopySrc});
      if (!buffer.ok()) return buffer.reason.c_str();
      const gpu::Outcome wrote = gpu::write_buffer(
          queue_, buffer.handle, 0, data.bytes.data(), data.bytes.size());
      if (!wrote.ok()) return wrote.reason.c_str();
      b->buffers.push_back(buffer.handle);
      gpu::BindGroupEntry e;
      e.binding = binding++;
      e.buffer = buffer.handle;
      entries.push_back(e);
    }
    if (in.texture_size != 0) {
      const std::uint32_t s = in.texture_size;
      const gpu::TextureResult src =
          gpu::create_texture(device_, {s, s, gpu::TextureFormat::kRgba8Unorm,
                                        tu::kTextureBinding | tu::kCopyDst});
      const gpu::TextureResult dst =
          gpu::create_texture(device_, {s, s, gpu::TextureFormat::kRgba8Unorm,
                                        tu::kStorageBinding | tu::kCopySrc});
      if (!src.ok() || !dst.ok()) return "textures unavailable";
      const gpu::Outcome wrote =
          gpu::write_texture(queue_, {src.handle, 0, 0}, in.texels.data(),
                             in.texels.size(), {0, s * 4}, {s, s});
      if (!wrote.ok()) return wrote.reason.c_str();
      b->src = src.handle;
      b->dst = dst.handle;
      gpu::BindGroupEntry e0;
      e0.binding = 0;
      e0.texture = src.handle;
      gpu::BindGroupEntry e1;
      e1.binding = 1;
      e1.texture = dst.handle;
      entries = {e0, e1};
    }
    const gpu::BindGroupResult group =
        gpu::create_bind_group(device_, {pipeline, 0, entries});
    if (!group.ok()) return group.reason.c_str();
    b->group = group.handle;
    return "";
  }

  std::string dispatch(gpu::ComputePipeline pipeline, const Input& in,
                       const Bound& b) {
    const gpu::CommandEncoderResult encoder =
        gpu::create_command_encoder(device_);
    const gpu::ComputePass pass =
        gpu::begin_compute_pass(encoder.handle).handle;
    for (const gpu::Outcome& recorded :
         {gpu::set_pipeline(pass, pipeline),
          gpu::set_bind_group(pass, 0, b.group),
          gpu::dispatch_workgroups(pass, in.workgroups, in.workgroups_y),
          gpu::end_compute_pass(pass)}) {
      if (!recorded.ok()) return recorded.reason.c_str();
    }
    const gpu::CommandBuffer commands = gpu::finish(encoder.handle).handle;
    const gpu::Outcome done = gpu::submit(queue_, {&commands, 1});
    return done.ok() ? "" : done.reason.c_str();
  }

  std::vector<std::vector<std::uint8_t>> read_back(const Input& in,
                                                   const Bound& b) {
    std::vector<std::vector<std::uint8_t>> out;
    const gpu::CommandEncoderResult encoder =
        gpu::create_command_encoder(device_);
    std::vector<std::pair<gpu::Buffer, std::size_t>> staging;
    for (std::size_t i = 0; i < in.buffers.size(); ++i) {
      if (!in.buffers[i].output) continue;
      const std::size_t size = in.buffers[i].bytes.size();
      const gpu::Buffer s =
          gpu::create_buffer(device_, {size, bu::kMapRead | bu::kCopyDst})
              .handle;
      if (!gpu::copy_buffer_to_buffer(encoder.handle, b.buffers[i], 0, s, 0,
                                      size)
               .ok()) {
        return out;
      }
      staging.emplace_back(s, size);
    }
    std::uint32_t row = 0;
    if (in.texture_size != 0) {
      const std::uint32_t s = in.texture_size;
      row = (s * 4 + 255) / 256 * 256;
      const std::size_t size = std::size_t{row} * s;
      const gpu::Buffer t =
          gpu::create_buffer(device_, {size, bu::kMapRead | bu::kCopyDst})
              .handle;
      if (!gpu::copy_texture_to_buffer(encoder.handle, {b.dst, 0, 0}, t,
                                       {0, row}, {s, s})
               .ok()) {
        return out;
      }
      staging.emplace_back(t, size);
    }
    const gpu::CommandBuffer commands = gpu::finish(encoder.handle).handle;
    // A failed step leaves outputs missing, which the comparison with the
    // loop then reports.
    if (!gpu::submit(queue_, {&commands, 1}).ok()) return out;
    for (const auto& [buffer, size] : staging) {
      std::vector<std::uint8_t> bytes(size);
      if (!gpu::read_buffer(buffer, 0, bytes.data(), size).ok()) bytes.clear();
      gpu::release(buffer);
      out.push_back(std::move(bytes));
    }
    if (in.texture_size != 0) {
      // Strip the row padding.
      const std::uint32_t s = in.texture_size;
      std::vector<std::uint8_t> packed;
      for (std::uint32_t y = 0; y < s; ++y) {
        packed.insert(packed.end(),
                      out.back().begin() + std::ptrdiff_t{y} * row,
                      out.back().begin() + std::ptrdiff_t{y} * row + s * 4);
      }
      out.back() = std::move(packed);
    }
    return out;
  }

  void release_bound(const Bound& b) {
    for (gpu::Buffer buffer : b.buffers) gpu::release(buffer);
    gpu::release(b.src);
    gpu::release(b.dst);
    gpu::release(b.group);
  }

 private:
  gpu::BackendKind kind_;
  gpu::DeviceOptions options_;
  gpu::Adapter adapter_;
  gpu::Device device_;
  gpu::Queue queue_;
};

// Whether a backend's result is the loop's: integers equal, unorm texels
// within one step (GLSL rounds the conversion its own way).
bool same(const std::vector<std::vector<std::uint8_t>>& got,
          const std::vector<std::vector<std::uint8_t>>& want, bool texels,
          bool floats) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() != want[i].size()) return false;
    if (texels) {
      for (std::size_t k = 0; k < got[i].size(); ++k) {
        if (std::abs(int(got[i][k]) - int(want[i][k])) > 1) return false;
      }
    } else if (floats) {
      const auto g = values_of<float>(got[i]);
      const auto w = values_of<float>(want[i]);
      for (std::size_t k = 0; k < g.size(); ++k) {
        if (std::fabs(g[k] - w[k]) > 1e-5f * std::fabs(w[k])) return false;
      }
    } else if (got[i] != want[i]) {
      return false;
    }
  }
  return true;
}

// A ratio with at least three significant digits whatever its size ("%.1f"
// printed 0.0 for a backend twenty times faster than another), in plain
// notation above 100.
std::string ratio(double a, double b) {
  const double r = b == 0 ? 0.0 : a / b;
  char text[32];
  std::snprintf(text, sizeof text, r >= 100 ? "%.0f" : "%.3g", r);
  return text;
}

// A device to measure on: a backend and, for the software backend, the
// workers it is opened with (DeviceOptions::cpu_threads; 0 the default).
struct Config {
  gpu::BackendKind kind = gpu::BackendKind::kSoftware;
  std::uint32_t cpu_threads = 0;
  std::string label;
};

struct Row {
  std::string backend;
  double create = 0;
  double first = 0;
  double dispatch = 0;
  double total = 0;
  bool same = true;
  std::string note;
};

// Kernel `k` on a device of `config`, checked against the loop's `want`:
// first its first use on the new device, then `reps` repetitions.
Row measure(const Config& config, const Kernel& k, int reps,
            const Outputs& want) {
  Row row;
  row.backend = config.label;
  Runner runner(config.kind, gpu::DeviceOptions{config.cpu_threads});
  const std::string why = runner.open();
  if (!why.empty()) {
    row.note = "unavailable: " + why;
    return row;
  }
  std::string failure;
  {
    // Nothing has run on this device yet: the driver compiles the kernel
    // here, at pipeline creation or at the first dispatch.
    gpu::ComputePipeline p;
    const double created =
        time_us([&] { failure = runner.create(k.wgsl, &p); });
    Runner::Bound b;
    if (failure.empty()) failure = runner.upload(p, k.input, &b);
    if (failure.empty()) {
      const double dispatched =
          time_us([&] { failure = runner.dispatch(p, k.input, b); });
      row.first = created + dispatched;
    }
    runner.release_bound(b);
    gpu::release(p);
  }
  std::vector<double> create, dispatch, total;
  Outputs got;
  for (int r = 0; r < reps && failure.empty(); ++r) {
    gpu::ComputePipeline p;
    create.push_back(time_us([&] { failure = runner.create(k.wgsl, &p); }));
    if (!failure.empty()) break;
    Runner::Bound b;
    failure = runner.upload(p, k.input, &b);
    if (!failure.empty()) break;
    dispatch.push_back(
        time_us([&] { failure = runner.dispatch(p, k.input, b); }));
    runner.release_bound(b);
    gpu::release(p);
    total.push_back(time_us([&] {
      gpu::ComputePipeline q;
      Runner::Bound c;
      if (runner.create(k.wgsl, &q).empty() &&
          runner.upload(q, k.input, &c).empty() &&
          runner.dispatch(q, k.input, c).empty()) {
        got = runner.read_back(k.input, c);
      }
      runner.release_bound(c);
      gpu::release(q);
    }));
  }
  if (!failure.empty()) {
    row.note = "fails: " + failure;
    row.first = 0;
    return row;
  }
  row.create = median(create);
  row.dispatch = median(dispatch);
  row.total = median(total);
  row.same = same(got, want, k.input.texture_size != 0, k.name == "saxpy");
  row.note = row.same ? "same as the loop" : "DIFFERS from the loop";
  return row;
}

std::string software_label(std::uint32_t workers) {
  return "software x" + std::to_string(workers);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool small_only = false;
  std::vector<gpu::BackendKind> backends;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--small-only") {
      small_only = true;
    } else if (a == "--backend" && i + 1 < argc) {
      const std::string name = argv[++i];
      for (gpu::BackendKind k :
           {gpu::BackendKind::kSoftware, gpu::BackendKind::kVulkan,
            gpu::BackendKind::kOpenGlEs}) {
        if (name == gpu::to_string(k)) backends.push_back(k);
      }
    } else {
      std::fprintf(stderr,
                   "usage: compute_bench [--reps N] [--small-only] "
                   "[--backend NAME]...\n");
      return 2;
    }
  }
  if (backends.empty()) {
    backends = {gpu::BackendKind::kSoftware, gpu::BackendKind::kVulkan,
                gpu::BackendKind::kOpenGlEs};
  }
  // The default device's workers: the CPUs this process may run on, capped
  // (DeviceOptions).
  const std::uint32_t n_workers =
      gpu::software::worker_count(gpu::DeviceOptions{});
  std::vector<Config> configs;
  bool software = false;
  for (gpu::BackendKind kind : backends) {
    if (kind == gpu::BackendKind::kSoftware) {
      software = true;
      configs.push_back({kind, 1, software_label(1)});
      configs.push_back({kind, 0, software_label(n_workers)});
    } else {
      configs.push_back({kind, 0, gpu::to_string(kind)});
    }
  }
  bool all_same = true;
  std::printf(
      "software x%u is the default device: the %u CPUs this process may "
      "run on, at most %u\n\n",
      n_workers, gpu::software::available_cpus(), gpu::kDefaultCpuThreadLimit);
  std::printf("%-10s %-8s %-12s %12s %12s %12s %12s %12s  %s\n", "kernel",
              "size", "backend", "create us", "first us", "dispatch us",
              "total us", "loop us", "result");
  for (const auto& [n, side, label] : {std::tuple{1u << 10, 32u, "small"},
                                       std::tuple{1u << 20, 512u, "large"}}) {
    if (small_only && std::string_view(label) == "large") continue;
    const std::string elements =
        "2^" + std::to_string(n == (1u << 10) ? 10 : 20);
    // Each configuration's first use of saxpy and of the reduction.
    std::vector<double> saxpy_first(configs.size(), 0);
    std::vector<double> reduction_first(configs.size(), 0);
    const Kernel* saxpy = nullptr;
    Outputs saxpy_want;
    const std::vector<Kernel> table = kernels(n, side);
    for (const Kernel& k : table) {
      const std::string size =
          k.input.texture_size != 0 ? std::to_string(side) + "^2" : elements;
      std::vector<double> loop_times;
      Outputs want;
      for (int r = 0; r < reps; ++r) {
        // Each repetition starts from the inputs (saxpy updates y).
        const Kernel::Loop loop = k.loop(k.input);
        loop_times.push_back(time_us(loop.run));
        want = loop.result();
      }
      const double loop = median(loop_times);
      if (k.name == "saxpy") {
        saxpy = &k;
        saxpy_want = want;
      }
      std::vector<Row> rows;
      for (std::size_t c = 0; c < configs.size(); ++c) {
        rows.push_back(measure(configs[c], k, reps, want));
        all_same = all_same && rows.back().same;
        if (k.name == "saxpy") saxpy_first[c] = rows.back().first;
        if (k.name == "reduction") reduction_first[c] = rows.back().first;
      }
      for (const Row& row : rows) {
        if (row.create == 0) {
          std::printf("%-10s %-8s %-12s %12s %12s %12s %12s %12.0f  %s\n",
                      k.name.c_str(), size.c_str(), row.backend.c_str(), "-",
                      "-", "-", "-", loop, row.note.c_str());
        } else {
          std::printf(
              "%-10s %-8s %-12s %12.0f %12.0f %12.0f %12.0f %12.0f  %s\n",
              k.name.c_str(), size.c_str(), row.backend.c_str(), row.create,
              row.first, row.dispatch, row.total, loop, row.note.c_str());
        }
      }
      // The ratios the goals are stated in: software (the default device)
      // against Vulkan, and the default device against one worker.
      const Row* sw1 = nullptr;
      const Row* sw = nullptr;
      const Row* vk = nullptr;
      for (std::size_t c = 0; c < configs.size(); ++c) {
        const Row& row = rows[c];
        if (row.create == 0) continue;
        if (configs[c].kind == gpu::BackendKind::kSoftware) {
          (configs[c].cpu_threads == 1 ? sw1 : sw) = &row;
        }
        if (configs[c].kind == gpu::BackendKind::kVulkan) vk = &row;
      }
      if (sw != nullptr) {
        std::printf("%-10s %-8s %-12s dispatch/loop %s", "", "",
                    sw->backend.c_str(), ratio(sw->dispatch, loop).c_str());
        if (sw1 != nullptr) {
          std::printf("  dispatch x1/x%u %s", n_workers,
                      ratio(sw1->dispatch, sw->dispatch).c_str());
        }
        if (vk != nullptr) {
          std::printf(
              "  create vulkan/software %s  total vulkan/software %s"
              "  dispatch software/vulkan %s",
              ratio(vk->create, sw->create).c_str(),
              ratio(vk->total, sw->total).c_str(),
              ratio(sw->dispatch, vk->dispatch).c_str());
        }
        std::printf("\n");
      }
    }
    // First use: what a kernel costs before it has run once, the driver's
    // compilation included, for the reduction (barriers, workgroup memory,
    // a loop) against saxpy (one line).
    std::printf("\nfirst use at %s: module + pipeline + first dispatch\n",
                elements.c_str());
    std::printf("  %-12s %12s %12s  %s\n", "backend", "saxpy us",
                "reduction us", "reduction/saxpy");
    for (std::size_t c = 0; c < configs.size(); ++c) {
      if (saxpy_first[c] == 0 || reduction_first[c] == 0) {
        std::printf("  %-12s %12s %12s  -\n", configs[c].label.c_str(), "-",
                    "-");
        continue;
      }
      std::printf("  %-12s %12.0f %12.0f  %s\n", configs[c].label.c_str(),
                  saxpy_first[c], reduction_first[c],
                  ratio(reduction_first[c], saxpy_first[c]).c_str());
    }
    // Thread scaling: saxpy's dispatch on software devices of 1, 2, 4 and 8
    // workers, each against one worker (a ratio above 1 is faster).
    if (software && saxpy != nullptr) {
      std::printf("\nsoftware thread scaling, saxpy %s (dispatch)\n",
                  elements.c_str());
      std::printf("  %-8s %12s %10s  %s\n", "workers", "dispatch us",
                  "speed-up", "result");
      double one = 0;
      for (const std::uint32_t workers : {1u, 2u, 4u, 8u}) {
        const Config config{gpu::BackendKind::kSoftware, workers,
                            software_label(workers)};
        const Row row = measure(config, *saxpy, reps, saxpy_want);
        all_same = all_same && row.same;
        if (row.create == 0) {
          std::printf("  %-8u %12s %10s  %s\n", workers, "-", "-",
                      row.note.c_str());
          continue;
        }
        if (workers == 1) one = row.dispatch;
        std::printf("  %-8u %12.0f %10s  %s\n", workers, row.dispatch,
                    ratio(one, row.dispatch).c_str(), row.note.c_str());
      }
    }
    std::printf("\n");
  }
  return all_same ? 0 : 1;
}
