// Compute pipelines: WGSL's checked module -> GLSL 4.50 (the translator's
// generator) -> SPIR-V (shaderc) -> VkPipeline, with one descriptor set
// layout per bind group (set = group, binding = binding), and the loop
// budget's status buffer in kStatusSet.
#include <cstdint>
#include <string_view>

#include "gpu/backend_support.h"
#include "gpu/vulkan/shaderc_compiler.h"
#include "gpu/vulkan/vulkan_state.h"
#include "shader/arena.h"
#include "shader/translate.h"

namespace gpu::vulkan {

// Builds compute pipelines for a device and keeps their Vulkan objects in a pool, looked up by
// handle id. Creation passes through the GLSL generator, shaderc, the set layouts and the pipeline
// itself, and the first stage that fails ends it with that stage's reason. The objects are
// gathered in one PipelineState, so a single cleanup routine serves failed creation as well as
// release. Release takes the state out of the pool and then destroys the objects under the
// runtime's lock, so a device's pipelines must go while its state can still be looked up.
constinit HandlePool<PipelineState, kMaxPipelines> pipelines;

namespace {

// Goes through a zero-terminated copy, since a string_view need not end in a zero. Text that does
// not fit is cut: at most kCapacity - 1 characters are copied, and the last byte stays zero.
void append_view(Reason& reason, std::string_view text) {
  char part[Reason::kCapacity] = {};
  const std::size_t n =
      text.size() < sizeof part - 1 ? text.size() : sizeof part - 1;
  for (std::size_t i = 0; i < n; ++i) part[i] = text[i];
  reason.append(part);
}

// Loads shaderc on the device's first pipeline; a failure is kept, so that
// every later pipeline reports the same reason without trying again.
Outcome ensure_shaderc(const DeviceState& device) {
  DeviceRuntime& runtime = *device.runtime;
  // The lock covers the flag, the loaded functions and the kept failure together, so two threads
  // that make their first pipelines at once load the library only once.
  const LockGuard held(runtime.lock);
  if (!runtime.shaderc_tried) {
    runtime.shaderc_tried = true;
    const char* const defaults[] = {kDefaultShadercLibrary,
                                    kBundledShadercLibrary};
    const char* const chosen[] = {device.shaderc_library};
    // A library named on the device replaces both default names; they are not tried after it
    // fails.
    runtime.shaderc_failure = device.shaderc_library != nullptr
                                  ? load_shaderc(chosen, &runtime.shaderc)
                                  : load_shaderc(defaults, &runtime.shaderc);
  }
  return runtime.shaderc_failure;
}

// Accepts a half-built state: handles still null are skipped, so creation can call this after a
// failure at any step.
void destroy_pipeline_objects(const DeviceState& device,
                              const PipelineState& state) {
  const DeviceFunctions& fn = device.fn;
  if (state.pipeline != VK_NULL_HANDLE) {
    fn.destroy_pipeline(device.device, state.pipeline, nullptr);
  }
  if (state.layout != VK_NULL_HANDLE) {
    fn.destroy_pipeline_layout(device.device, state.layout, nullptr);
  }
  for (std::uint32_t g = 0; g < state.set_count; ++g) {
    if (state.sets[g] != VK_NULL_HANDLE) {
      fn.destroy_set_layout(device.device, state.sets[g], nullptr);
    }
  }
}

// One set layout per bind group, then the status set's.
Outcome make_set_layouts(const DeviceState& device,
                         const shader::EntryPoint& entry,
                         PipelineState* state) {
  // Set before the loop, so that cleanup after a failure half way visits the layouts already made.
  // A group without bindings still gets an empty layout, because Vulkan finds a set's layout by
  // its position: with groups 0 and 2 in use, position 1 must be filled too.
  state->set_count = kStatusSet + 1;
  for (std::uint32_t g = 0; g < state->set_count; ++g) {
    // Starts empty for each set and bounds it: one group may bring at most kMaxBindingsPerStage
    // bindings.
    VkDescriptorSetLayoutBinding bindings[kMaxBindingsPerStage] = {};
    std::uint32_t count = 0;
    for (const shader::ResourceBinding& b : entry.bindings) {
      if (b.group != g) continue;
      VkDescriptorSetLayoutBinding& out = bindings[count++];
      out.binding = b.binding;
      out.descriptorType = descriptor_type(b.kind);
      out.descriptorCount = 1;
      out.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    if (g == kStatusSet) {
      VkDescriptorSetLayoutBinding& out = bindings[count++];
      // Must match the set and binding that create_pipeline gives the generator in its LoopBudget.
      out.binding = 0;
      out.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      out.descriptorCount = 1;
      out.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    const VkResult made = device.fn.create_set_layout(device.device, &info,
                                                      nullptr, &state->sets[g]);
    if (made != VK_SUCCESS) {
      return vk_failure<void>(Status::kOutOfResources,
                              "vkCreateDescriptorSetLayout failed: ", made);
    }
  }
  VkPipelineLayoutCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = state->set_count;
  info.pSetLayouts = state->sets;
  const VkResult made = device.fn.create_pipeline_layout(
      device.device, &info, nullptr, &state->layout);
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kOutOfResources,
                            "vkCreatePipelineLayout failed: ", made);
  }
  return {};
}

// Needs state->layout, so make_set_layouts has to run first. The caller cleans up the state on
// failure.
Outcome make_pipeline(const DeviceState& device,
                      std::span<const std::uint32_t> words,
                      PipelineState* state) {
  const DeviceFunctions& fn = device.fn;
  VkShaderModuleCreateInfo module_info = {};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants bytes here, not words: 10 words give 40.
  module_info.codeSize = words.size_bytes();
  module_info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  VkResult made =
      fn.create_shader_module(device.device, &module_info, nullptr, &module);
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kInvalidShader,
                            "vkCreateShaderModule failed: ", made);
  }
  VkComputePipelineCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  // GLSL's entry point is always main, whatever name the WGSL function had.
  info.stage.pName = "main";
  info.layout = state->layout;
  made = fn.create_compute_pipelines(device.device, VK_NULL_HANDLE, 1, &info,
                                     nullptr, &state->pipeline);
  // The pipeline keeps what it needs of the module.
  fn.destroy_shader_module(device.device, module, nullptr);
  if (made != VK_SUCCESS) {
    // Keeps destroy_pipeline_objects from destroying a pipeline that was never made.
    state->pipeline = VK_NULL_HANDLE;
    return vk_failure<void>(Status::kInvalidShader,
                            "vkCreateComputePipelines failed: ", made);
  }
  return {};
}

Result<BackendPipeline> create_pipeline(Device device,
                                        const PipelineBuild& build) {
  const DeviceState& d = *device_state(device);
  // Declared ahead of the generator's result, so that it outlives anything in the result that
  // points into it.
  shader::Arena arena;
  const shader::LoopBudget budget = {kLoopIterationBudget, kStatusSet, 0};
  const shader::GlslResult glsl = shader::generate_glsl(
      *build.module, build.entry, shader::GlslDialect::kGlsl450,
      build.constants, budget, arena);
  if (!glsl.ok()) {
    Result<BackendPipeline> failed = failure<BackendPipeline>(
        Status::kInvalidShader, "the GLSL generator failed: ");
    // The generator's message and its position are passed on, so that the caller can point at the
    // source.
    append_view(failed.reason, glsl.diagnostic.message());
    failed.line = glsl.diagnostic.line();
    failed.column = glsl.diagnostic.column();
    return failed;
  }
  if (Outcome loaded = ensure_shaderc(d); !loaded.ok()) {
    return failure<BackendPipeline>(loaded.status, loaded.reason.c_str());
  }
  SpirvModule spirv;
  if (Outcome compiled =
          compile_glsl(d.runtime->shaderc, glsl.text, d.api_version, &spirv);
      !compiled.ok()) {
    return failure<BackendPipeline>(compiled.status, compiled.reason.c_str());
  }
  // The observer is optional and runs before any Vulkan object exists, so it also sees modules
  // that the driver later rejects.
  if (const SpirvObserver* observer = spirv_observer()) {
    observer->observe(observer->context, spirv.words().data(),
                      spirv.words().size());
  }

  PipelineState state;
  state.device = device.id;
  Outcome made = make_set_layouts(d, *build.entry_point, &state);
  // Runs only once the layouts exist; either failure ends in the same cleanup below.
  if (made.ok()) made = make_pipeline(d, spirv.words(), &state);
  if (!made.ok()) {
    destroy_pipeline_objects(d, state);
    return failure<BackendPipeline>(made.status, made.reason.c_str());
  }
  // The lambda gives publish the way to undo the objects if the state cannot be published.
  return publish(pipelines, state, BackendPipeline{}, "Vulkan pipeline",
                 [&] { destroy_pipeline_objects(d, state); });
}

void release_pipeline(Device device, BackendPipeline pipeline) {
  const DeviceState* d = device_state(device);
  PipelineState state;
  // The state is copied out as its handle leaves the pool, so only the caller that got it goes on
  // to destroy the objects.
  if (d == nullptr || !pipelines.release(pipeline.id, &state)) return;
  // Vulkan forbids destroying a pipeline that a running submission uses; submissions keep this
  // lock until they are done.
  const LockGuard held(d->runtime->lock);
  destroy_pipeline_objects(*d, state);
}

}  // namespace

void describe_pipelines(BackendDescriptor& d) {
  d.create_pipeline = create_pipeline;
  d.release_pipeline = release_pipeline;
}

void release_pipelines_of(std::uint32_t device) {
  const Device owner{kKind, device};
  pipelines.for_each([&](std::uint32_t id, const PipelineState& state) {
    // The device must still be known to device_state here, because release_pipeline returns early
    // without it and would leave the pipeline in place. The entry being visited is released during
    // the walk.
    if (state.device == device) release_pipeline(owner, BackendPipeline{id});
  });
}

}  // namespace gpu::vulkan
