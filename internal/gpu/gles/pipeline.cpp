// The OpenGL ES backend's programs: a pipeline's compute program from the
// translator's GLSL ES 3.10, and the backend's own texture-copy program.
#include <cstdint>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/gles/gl_program.h"
#include "gpu/gles/gles_state.h"
#include "gpu/gles/texture_copy_shader.h"
#include "gpu/gpu.h"
#include "shader/arena.h"
#include "shader/translate.h"

namespace gpu::gles {

// ---------------------------------------------------------------------------
// Programs.

GLuint copy_program(const Current& current, bool uint_texels, Reason* why) {
  // Slot 0 holds the float program and slot 1 the uint one. The reference points into the device's
  // runtime entry, so the assignment below fills the cache itself; `current` holds the device's
  // lock, which keeps two threads from filling a slot at once.
  GLuint& program = current.runtime().copy_programs[uint_texels ? 1 : 0];
  if (program != 0) return program;
  const char* sources[] = {kCopyVersion, uint_texels ? kUintTexels : "",
                           kCopyShaderBody};
  // A refused build stores 0, which reads as an empty slot, so the next call compiles again and
  // reports its reason afresh.
  program = build_program(current.gl(), sources, nullptr, 3, why);
  return program;
}

namespace {

// ---------------------------------------------------------------------------
// Pipelines.

Result<BackendPipeline> create_pipeline(Device device,
                                        const PipelineBuild& build) {
  // The layer has resolved and checked the overrides; the generator
  // substitutes them (workgroup size included) into the text.
  shader::Arena arena;
  const shader::LoopBudget budget = {kLoopIterationBudget, 0, kStatusBinding};
  // Translation needs no GL, so it runs before the context is taken and a rejected shader never
  // waits for the device's lock.
  const shader::GlslResult glsl = shader::generate_glsl(
      *build.module, build.entry, shader::GlslDialect::kEs310, build.constants,
      budget, arena);
  if (!glsl.ok()) {
    Result<BackendPipeline> result;
    result.status = Status::kInvalidShader;
    const std::string_view message = glsl.diagnostic.message();
    char text[shader::Diagnostic::kCapacity + 1] = {};
    // A string_view need not end in a zero, but append needs one: at most kCapacity bytes are
    // copied, and the last byte of the zeroed array stays 0.
    std::memcpy(
        text, message.data(),
        message.size() < sizeof text - 1 ? message.size() : sizeof text - 1);
    result.reason.append("GLSL ES 3.10: ").append(text);
    result.line = glsl.diagnostic.line();
    result.column = glsl.diagnostic.column();
    return result;
  }
  const Current current(device);
  if (!current.ok()) return current.failure<BackendPipeline>();
  const char* sources[] = {glsl.text.data()};
  const GLint lengths[] = {static_cast<GLint>(glsl.text.size())};
  Reason why;
  const GLuint program = build_program(current.gl(), sources, lengths, 1, &why);
  if (program == 0) {
    return failure<BackendPipeline>(Status::kInvalidShader, why.c_str());
  }
  // The callback makes a GL call, so `current` must outlive publish.
  return publish(pipelines, PipelineState{device.id, program},
                 BackendPipeline{}, "OpenGL ES pipeline",
                 [&] { current.gl().delete_program(program); });
}

void release_pipeline(Device device, BackendPipeline pipeline) {
  const Current current(device);
  PipelineState held;
  // A handle belonging to another device fails the lookup and keeps its slot.
  if (find_pipeline(device, pipeline) == nullptr ||
      !pipelines.release(pipeline.id, &held)) {
    return;
  }
  // The slot is freed even when the context cannot be had; only the GL call is skipped.
  if (current.ok()) current.gl().delete_program(held.program);
}

}  // namespace

void describe_pipelines(BackendDescriptor& d) {
  d.create_pipeline = create_pipeline;
  d.release_pipeline = release_pipeline;
}

}  // namespace gpu::gles
