/*
 * Runs one kernel table row: compiles its WGSL, copies its buffers and textures into guarded
 * memory, dispatches once, then copies the memory back out as the outcome. Buffers come first in
 * the memory list and textures after them, and the read-back relies on that order.
 */
#include "gpu/software/interpreter/kernel_run_test_helpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/software/interpreter/disassembly_test_helpers.h"

namespace gpu::software::interp_testing {

using kernel_table::bound_bytes;
using kernel_table::BufferSpec;
using kernel_table::TextureSpec;
using kernel_table::Words;

Outcome run_kernel(const kernel_table::KernelRow& k, const RunLimits& limits,
                   const MathFunctions* math, const Execution& execution,
                   Uniformity uniformity) {
  Outcome out;
  const CompiledKernel compiled =
      compile_wgsl(k.wgsl, k.overrides, "main", uniformity);
  // The outcome then has only compile_error set: nothing ran, and guards_intact keeps its initial
  // true.
  if (compiled.program == nullptr) {
    out.compile_error = compiled.error;
    return out;
  }
  out.listing = interp_testing::disassembly(*compiled.program);
  std::vector<GuardedBytes> memory;
  std::vector<BoundResource> resources;
  // Room for every binding up front, so the list never reallocates while resources holds pointers
  // into its elements' bytes.
  memory.reserve(k.buffers.size() + k.textures.size());
  for (const BufferSpec& b : k.buffers) {
    const std::size_t n = bound_bytes(b);
    memory.emplace_back(n);
    if (!b.words.empty()) {
      // The initial words may be shorter or longer than the binding: 4 words in a 64-byte binding
      // fill 16 bytes, and the other 48 stay zero.
      std::memcpy(memory.back().data(), b.words.data(),
                  std::min(n, b.words.size() * 4));
    }
    BoundResource r;
    r.group = b.group;
    r.binding = b.binding;
    r.data = memory.back().data();
    r.size = n;
    resources.push_back(r);
  }
  for (const TextureSpec& t : k.textures) {
    memory.emplace_back(t.bytes.size());
    std::memcpy(memory.back().data(), t.bytes.data(), t.bytes.size());
    BoundResource r;
    r.group = t.group;
    r.binding = t.binding;
    r.kind = BoundResource::Kind::kTexture;
    r.format = t.format;
    r.width = t.width;
    r.height = t.height;
    r.data = memory.back().data();
    r.size = t.bytes.size();
    resources.push_back(r);
  }
  DispatchBindings bindings;
  bindings.resources = resources;
  bindings.math = math;
  // The contents are read back whether or not the run succeeded, so a test can see what a failed
  // dispatch wrote.
  out.run = run_dispatch(*compiled.program, bindings, k.groups.data(), limits,
                         execution);
  for (std::size_t i = 0; i < k.buffers.size(); ++i) {
    // Whole words only: a 10-byte binding gives 2 words.
    Words w(bound_bytes(k.buffers[i]) / 4);
    if (!w.empty()) std::memcpy(w.data(), memory[i].data(), w.size() * 4);
    out.contents.buffers.push_back(w);
    out.guards_intact = out.guards_intact && memory[i].guards_intact();
  }
  for (std::size_t i = 0; i < k.textures.size(); ++i) {
    // Texture i follows all the buffers: with 2 buffers, texture 0 is memory[2].
    GuardedBytes& m = memory[k.buffers.size() + i];
    out.contents.textures.emplace_back(
        reinterpret_cast<const std::uint8_t*>(m.data()),
        reinterpret_cast<const std::uint8_t*>(m.data()) + m.size());
    out.guards_intact = out.guards_intact && m.guards_intact();
  }
  return out;
}

}  // namespace gpu::software::interp_testing
