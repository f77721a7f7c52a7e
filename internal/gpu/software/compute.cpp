/*
 * Compiles a shader entry point into an interpreter program, keeps it in a pool under the
 * pipeline's id, and runs command lists against host memory. describe_compute installs
 * create_pipeline, release_pipeline and execute in the backend's descriptor. execute walks a list
 * in order and passes its dispatches to run, which turns handles into raw memory ranges for the
 * interpreter; copies are plain memcpy calls. Handles are looked up when a command runs, so a
 * pipeline or buffer that is gone by then is found missing at that point.
 */
#include "gpu/software/compute.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gpu/backend_support.h"
#include "gpu/handle_pool.h"
#include "gpu/software/backend_software.h"
#include "gpu/software/interpreter/interpreter.h"
#include "gpu/software/math.h"
#include "gpu/software/memory.h"
#include "shader/arena.h"

namespace gpu::software {
namespace {

// A plain record with no destructor: the program points into the arena, so whoever takes the
// record out of the pool must pass the arena to free_arena, and not before the last use of the
// program.
struct PipelineState {
  // Id of the device that created the pipeline; release_pipelines_of selects by it.
  std::uint32_t device = 0;
  // The program lives in this arena (malloc'd, freed with the pipeline).
  shader::Arena* arena = nullptr;
  const Program* program = nullptr;
  // Null when the program calls no transcendental function.
  const MathFunctions* math = nullptr;
};

constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

// Undoes create_pipeline's calloc and construct_at in reverse order: the destructor must run while
// the memory is still allocated.
void free_arena(shader::Arena* arena) {
  if (arena == nullptr) return;
  std::destroy_at(arena);
  std::free(arena);
}

Outcome execution_failure(const char* what, const char* detail = nullptr) {
  return failure<void>(Status::kExecutionFailed, what, detail);
}

// Runs one dispatch to completion. A dispatch with nothing to do counts as success, so the
// commands after it still run.
Outcome run(const gpu::DispatchCommand& dispatch,
            std::span<const gpu::BoundResource> resources,
            const Workers& workers) {
  const PipelineState* pipeline = pipelines.get(dispatch.pipeline.id);
  if (pipeline == nullptr)
    return execution_failure("no such software pipeline");
  std::uint32_t counts[3] = {dispatch.workgroups[0], dispatch.workgroups[1],
                             dispatch.workgroups[2]};
  if (dispatch.indirect) {
    const BufferState* args = buffers.get(dispatch.indirect.id);
    if (args == nullptr) return execution_failure("no such software buffer");
    // Read when the dispatch runs: an earlier dispatch may have written
    // the counts.
    std::memcpy(counts, args->memory + dispatch.indirect_offset, sizeof counts);
    // Indirect counts are known only now, so the limit is applied here: one count above it turns
    // the whole dispatch into a successful no-op.
    for (std::uint32_t c : counts) {
      if (c > kLimits.max_compute_workgroups_per_dimension) return Outcome{};
    }
  }
  // A zero in one dimension means no workgroups at all, as in 4 x 0 x 1. This returns before the
  // resources are looked up.
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return Outcome{};

  // The bindings point into this stack array, so it has to outlive run_dispatch. The size check
  // must come before the loop that fills it.
  software::BoundResource bound[kMaxBindingsPerStage];
  if (resources.size() > kMaxBindingsPerStage) {
    return execution_failure("more resources than a stage may bind");
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const gpu::BoundResource& r = resources[i];
    software::BoundResource& b = bound[i];
    b.group = r.group;
    b.binding = r.binding;
    if (r.texture) {
      const TextureState* t = textures.get(r.texture.id);
      if (t == nullptr) return execution_failure("no such software texture");
      b.kind = software::BoundResource::Kind::kTexture;
      // The interpreter and the layer share one format enum.
      b.format = t->format;
      b.width = t->width;
      b.height = t->height;
      b.data = reinterpret_cast<std::byte*>(t->texels);
      // Widening the first factor makes the whole product std::size_t. A 16 x 8 texture of 4-byte
      // texels gives 512 bytes.
      b.size = std::size_t{t->width} * t->height * bytes_per_texel(t->format);
    } else {
      const BufferState* m = buffers.get(r.buffer.id);
      if (m == nullptr) return execution_failure("no such software buffer");
      b.kind = software::BoundResource::Kind::kBuffer;
      // The offset is applied here, so the shader's byte 0 is the start of the binding, and the
      // size ends its range at the binding rather than at the buffer.
      b.data = reinterpret_cast<std::byte*>(m->memory + r.offset);
      b.size = static_cast<std::size_t>(r.size);
    }
  }
  DispatchBindings bindings;
  bindings.resources = {bound, resources.size()};
  bindings.math = pipeline->math;
  RunLimits limits;
  limits.max_loop_iterations = kLoopIterationBudget;
  Execution execution;
  execution.workers = workers;
  const RunResult result =
      run_dispatch(*pipeline->program, bindings, counts, limits, execution);
  // Tested before ok, so that a spent loop budget gets its own outcome instead of the general
  // execution failure.
  if (result.loop_budget_spent) return loop_budget_spent();
  if (!result.ok) return execution_failure(result.reason.c_str());
  return Outcome{};
}

void copy_texture(const TextureCopyCommand& copy) {
  const TextureState* t = textures.get(copy.source.id);
  const BufferState* b = buffers.get(copy.destination.id);
  if (t == nullptr || b == nullptr) return;
  const std::size_t texel = bytes_per_texel(t->format);
  const std::size_t row = std::size_t{copy.width} * texel;
  for (std::uint32_t r = 0; r < copy.height; ++r) {
    // Copied row by row because the strides differ: texture rows are packed, buffer rows lie
    // bytes_per_row apart. With a texture 8 wide, 4-byte texels, x 2 and y 1, row 0 is read from
    // byte (1 * 8 + 2) * 4 = 40 and row 1 from byte 72.
    std::memcpy(
        b->memory + copy.destination_offset +
            std::size_t{r} * copy.bytes_per_row,
        t->texels + (std::size_t{copy.y + r} * t->width + copy.x) * texel, row);
  }
}

// The arena belongs to this function until publish stores it, so each failure return after its
// construction frees it first, and publish is handed a cleanup that does the same.
Result<BackendPipeline> create_pipeline(Device device,
                                        const PipelineBuild& build) {
  void* memory = std::calloc(1, sizeof(shader::Arena));
  if (memory == nullptr) {
    return failure<BackendPipeline>(Status::kOutOfResources,
                                    "host memory exhausted");
  }
  shader::Arena* arena = std::construct_at(static_cast<shader::Arena*>(memory));
  const ProgramResult compiled = compile_program(*build.module, build.entry,
                                                 build.override_values, *arena);
  if (!compiled.ok()) {
    free_arena(arena);
    return failure<BackendPipeline>(
        Status::kInvalidShader,
        "the interpreter cannot run it: ", compiled.reason.c_str());
  }
  const MathFunctions* math = nullptr;
  // The math functions are requested only for programs that use them, so a failure to obtain them
  // does not stop other pipelines from being created.
  if (compiled.program->math_used != 0) {
    Reason why;
    math = process_math(&why);
    if (math == nullptr) {
      free_arena(arena);
      return failure<BackendPipeline>(Status::kUnavailable, why.c_str());
    }
  }
  return publish(
      pipelines, PipelineState{device.id, arena, compiled.program, math},
      BackendPipeline{}, "software pipeline", [arena] { free_arena(arena); });
}

void release_pipeline(Device, BackendPipeline pipeline) {
  PipelineState held;
  // The arena is freed only when the pool reports that it gave up the slot; otherwise held is not
  // used.
  if (pipelines.release(pipeline.id, &held)) free_arena(held.arena);
}

// Stops at the first failing dispatch or buffer copy and returns its outcome; what earlier
// commands wrote stays written.
Outcome execute(Device device, const CommandList& list) {
  const Workers workers = device_workers(device);
  for (const Command& command : list.commands) {
    switch (command.kind) {
      case CommandKind::kDispatch:
      case CommandKind::kDispatchIndirect: {
        const DispatchCommand& d = command.dispatch;
        // The list keeps all dispatches' resources in one array: first_resource 3 with
        // resource_count 2 selects entries 3 and 4.
        const Outcome ran =
            run(d, list.resources.subspan(d.first_resource, d.resource_count),
                workers);
        if (!ran.ok()) return ran;
        break;
      }
      case CommandKind::kCopyBufferToBuffer: {
        const BufferCopyCommand& c = command.buffer_copy;
        const BufferState* from = buffers.get(c.source.id);
        const BufferState* to = buffers.get(c.destination.id);
        if (from == nullptr || to == nullptr) {
          return execution_failure("no such software buffer");
        }
        std::memcpy(to->memory + c.destination_offset,
                    from->memory + c.source_offset,
                    static_cast<std::size_t>(c.size));
        break;
      }
      case CommandKind::kCopyTextureToBuffer:
        copy_texture(command.texture_copy);
        break;
    }
  }
  return Outcome{};
}

}  // namespace

void describe_compute(BackendDescriptor& d) {
  d.create_pipeline = create_pipeline;
  d.release_pipeline = release_pipeline;
  d.execute = execute;
}

// Goes through release_pipeline rather than the pool alone, so that each arena is freed along with
// its slot.
void release_pipelines_of(Device device) {
  pipelines.for_each([&](std::uint32_t id, const PipelineState& state) {
    if (state.device == device.id)
      release_pipeline(device, BackendPipeline{id});
  });
}

}  // namespace gpu::software
