// Shader modules and compute pipelines: WGSL is parsed and checked once per
// module here; a pipeline resolves its overrides and workgroup size, is
// held to kLimits, and only then does the backend build its program.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gpu/backend.h"
#include "gpu/backend_support.h"
#include "gpu/core_records.h"
#include "gpu/gpu.h"
#include "shader/arena.h"
#include "shader/module.h"
#include "shader/translate.h"

namespace gpu {
namespace core {

// The count starts at 1 and that reference belongs to the caller, who must pass it to a record or
// drop it. The module pointer stays null until a check has succeeded.
SharedModule* make_shared_module() {
  void* memory = std::calloc(1, sizeof(SharedModule));
  if (memory == nullptr) return nullptr;
  return std::construct_at(static_cast<SharedModule*>(memory));
}

void retain(SharedModule* shared) {
  // The caller must know that another reference keeps the object alive during this call. Relaxed
  // order is enough, because the increment publishes no data.
  shared->references.fetch_add(1, std::memory_order_relaxed);
}

void drop(SharedModule* shared) {
  // Null is accepted and does nothing. Otherwise fetch_sub returns the count before the decrement,
  // so 1 marks the last holder. With a module record and one pipeline the count is 2: releasing
  // the module leaves 1, and releasing the pipeline then frees the memory.
  if (shared == nullptr) return;
  // The last holder frees it; acq_rel so that every other holder's reads
  // of the module happen before the arena goes.
  if (shared->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The destructor has to run before the free, since it is what gives back the arena's memory.
  std::destroy_at(shared);
  std::free(shared);
}

// Both the limit counts and the reported layout go through this mapping, so a binding is counted
// as the same type that callers see.
BindingType binding_type(shader::ResourceKind kind) {
  switch (kind) {
    case shader::ResourceKind::kUniformBuffer:
      return BindingType::kUniformBuffer;
    case shader::ResourceKind::kStorageBufferRead:
      return BindingType::kReadOnlyStorageBuffer;
    case shader::ResourceKind::kStorageBufferReadWrite:
      return BindingType::kStorageBuffer;
    case shader::ResourceKind::kTexture2d:
      return BindingType::kSampledTexture;
    case shader::ResourceKind::kStorageTexture2d:
      return BindingType::kStorageTexture;
  }
  // Reached only by a value outside the cases above; it gives every path a return value.
  return BindingType::kUniformBuffer;
}

}  // namespace core

namespace {

using core::backend_of;
using core::find;
using core::is_live;

template <typename Handle>
Result<Handle> invalid_result(const char* what, const char* detail = nullptr) {
  return failure<Handle>(Status::kInvalidArgument, what, detail);
}

// A shader's own fault, at `pos` of its text.
ComputePipelineResult shader_failure(shader::SourcePos pos, const char* what) {
  // The text in `what` begins the reason and callers may append to it; an empty one leaves the
  // whole wording to the appended message.
  ComputePipelineResult result =
      failure<ComputePipeline>(Status::kInvalidShader, what);
  result.line = pos.line;
  result.column = pos.column;
  return result;
}

// A string_view need not end in a null character, so the text is copied into a terminated buffer
// first. Longer text is cut to kCapacity - 1 characters: with a capacity of 8, "workgroup" would
// go in as "workgro".
Reason& append(Reason& reason, std::string_view text) {
  char piece[Reason::kCapacity];
  const std::size_t n =
      text.size() < sizeof piece - 1 ? text.size() : sizeof piece - 1;
  for (std::size_t i = 0; i < n; ++i) piece[i] = text[i];
  piece[n] = '\0';
  return reason.append(piece);
}

// A limit broken by the entry point: "<what> <value> exceeds <limit name>
// (<limit>)".
ComputePipelineResult over_limit(shader::SourcePos pos, const char* what,
                                 std::uint64_t value, const char* limit_name,
                                 std::uint64_t limit) {
  // `what` must end with a space, as the number follows directly. A size of 300 against a limit of
  // 256 would read "workgroup size 300 exceeds maxComputeWorkgroupSizeX (256)".
  ComputePipelineResult result = shader_failure(pos, what);
  result.reason.append_int(static_cast<std::int64_t>(value))
      .append(" exceeds ")
      .append(limit_name)
      .append(" (")
      .append_int(static_cast<std::int64_t>(limit))
      .append(")");
  return result;
}

// Holds the workgroup size and the entry point's resources to kLimits, and
// fills the record's group table.
ComputePipelineResult check_limits(const shader::EntryPoint& entry,
                                   const std::uint32_t size[3],
                                   core::PipelineRecord& record) {
  // The record must arrive with its group table zeroed, because the counts below are added to what
  // is there. A failure can leave the table partly filled, so the caller must discard the record
  // then.
  const std::uint32_t max[3] = {kLimits.max_compute_workgroup_size_x,
                                kLimits.max_compute_workgroup_size_y,
                                kLimits.max_compute_workgroup_size_z};
  for (int d = 0; d < 3; ++d) {
    if (size[d] > max[d]) {
      // Spelled out rather than a table of names: a table of pointers costs
      // a relocation each at every start of linkcheck.
      const char* name = d == 0   ? "maxComputeWorkgroupSizeX"
                         : d == 1 ? "maxComputeWorkgroupSizeY"
                                  : "maxComputeWorkgroupSizeZ";
      return over_limit(entry.pos, "workgroup size ", size[d], name, max[d]);
    }
  }
  // Widening the first factor makes the whole product 64-bit. The check is needed besides the one
  // per axis: 64 x 64 x 1 can pass on each axis and still be 4096 invocations.
  const std::uint64_t invocations = std::uint64_t{size[0]} * size[1] * size[2];
  if (invocations > kLimits.max_compute_invocations_per_workgroup) {
    return over_limit(entry.pos, "invocations per workgroup ", invocations,
                      "maxComputeInvocationsPerWorkgroup",
                      kLimits.max_compute_invocations_per_workgroup);
  }
  if (entry.workgroup_storage_size >
      kLimits.max_compute_workgroup_storage_size) {
    return over_limit(entry.pos, "var<workgroup> bytes ",
                      entry.workgroup_storage_size,
                      "maxComputeWorkgroupStorageSize",
                      kLimits.max_compute_workgroup_storage_size);
  }
  // One counter per binding type, indexed by the enum's value; a new BindingType needs a larger
  // array.
  std::uint32_t counts[5] = {};
  for (std::uint32_t i = 0; i < entry.bindings.size(); ++i) {
    const shader::ResourceBinding& b = entry.bindings[i];
    // This must come before the group table is touched, since b.group indexes arrays of
    // max_bind_groups elements.
    if (b.group >= kLimits.max_bind_groups) {
      return over_limit(entry.pos, "@group ", b.group, "maxBindGroups - 1",
                        kLimits.max_bind_groups - 1);
    }
    if (b.binding >= kLimits.max_bindings_per_bind_group) {
      return over_limit(entry.pos, "@binding ", b.binding,
                        "maxBindingsPerBindGroup - 1",
                        kLimits.max_bindings_per_bind_group - 1);
    }
    ++counts[static_cast<int>(core::binding_type(b.kind))];
    // A count of 0 means the group has not been seen yet, so i is its first binding. This relies
    // on a group's bindings being adjacent in the list. For groups 0, 0, 2 the table holds first 0
    // and count 2 for group 0, first 2 and count 1 for group 2, and bind_group_count becomes 3
    // with group 1 empty.
    if (record.group_count[b.group] == 0) record.group_first[b.group] = i;
    ++record.group_count[b.group];
    if (b.group + 1 > record.bind_group_count) {
      record.bind_group_count = b.group + 1;
    }
  }
  // Read-only and writable storage buffers share one limit, so 5 of one and 4 of the other count
  // as 9.
  const std::uint32_t storage =
      counts[static_cast<int>(BindingType::kStorageBuffer)] +
      counts[static_cast<int>(BindingType::kReadOnlyStorageBuffer)];
  if (storage > kLimits.max_storage_buffers_per_shader_stage) {
    return over_limit(entry.pos, "storage buffers ", storage,
                      "maxStorageBuffersPerShaderStage",
                      kLimits.max_storage_buffers_per_shader_stage);
  }
  const std::uint32_t uniform =
      counts[static_cast<int>(BindingType::kUniformBuffer)];
  if (uniform > kLimits.max_uniform_buffers_per_shader_stage) {
    return over_limit(entry.pos, "uniform buffers ", uniform,
                      "maxUniformBuffersPerShaderStage",
                      kLimits.max_uniform_buffers_per_shader_stage);
  }
  const std::uint32_t sampled =
      counts[static_cast<int>(BindingType::kSampledTexture)];
  if (sampled > kLimits.max_sampled_textures_per_shader_stage) {
    return over_limit(entry.pos, "sampled textures ", sampled,
                      "maxSampledTexturesPerShaderStage",
                      kLimits.max_sampled_textures_per_shader_stage);
  }
  const std::uint32_t images =
      counts[static_cast<int>(BindingType::kStorageTexture)];
  if (images > kLimits.max_storage_textures_per_shader_stage) {
    return over_limit(entry.pos, "storage textures ", images,
                      "maxStorageTexturesPerShaderStage",
                      kLimits.max_storage_textures_per_shader_stage);
  }
  return ComputePipelineResult{};
}

// The entry point the descriptor names, or the module's only one.
ComputePipelineResult choose_entry(const shader::Module& module,
                                   const char* name, std::uint32_t* entry) {
  // Without a name the choice must be unambiguous. No entry point at all is reported as the
  // shader's fault, while several are the caller's, who has to name one.
  if (name == nullptr) {
    if (module.entry_points.size() == 1) {
      *entry = 0;
      return ComputePipelineResult{};
    }
    if (module.entry_points.empty()) {
      // Position 0, 0 is used because there is no entry point whose place in the text could be
      // given.
      return shader_failure({0, 0}, "the module has no @compute entry point");
    }
    ComputePipelineResult result = invalid_result<ComputePipeline>(
        "create_compute_pipeline: the module has ");
    result.reason
        .append_int(static_cast<std::int64_t>(module.entry_points.size()))
        .append(" entry points; name one");
    return result;
  }
  *entry = shader::find_entry_point(module, name);
  // On this path *entry holds kNone, which is no index; callers may use it only after an ok
  // result.
  if (*entry == shader::kNone) {
    ComputePipelineResult result = invalid_result<ComputePipeline>(
        "create_compute_pipeline: no entry point called '", name);
    result.reason.append("'");
    return result;
  }
  return ComputePipelineResult{};
}

}  // namespace

ShaderModuleResult create_shader_module(
    Device device, const ShaderModuleDescriptor& descriptor) {
  // The checks up to the allocation have nothing to undo. Once the shared module exists, every
  // path must either drop it or hand it to the published record.
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) {
    return failure<ShaderModule>(Status::kNotRegistered,
                                 "no backend of this kind is linked in");
  }
  if (!is_live(*backend, device)) {
    return invalid_result<ShaderModule>(
        "create_shader_module: not a live device");
  }
  // A null pointer is refused only when a size comes with it; empty text goes on to the parser,
  // which decides what to make of it.
  if (descriptor.code == nullptr && descriptor.size != 0) {
    return invalid_result<ShaderModule>("create_shader_module: no code");
  }
  core::SharedModule* shared = core::make_shared_module();
  if (shared == nullptr) {
    return failure<ShaderModule>(Status::kOutOfResources,
                                 "host memory exhausted");
  }
  const std::string_view text =
      descriptor.size == 0 ? std::string_view{}
                           : std::string_view{descriptor.code, descriptor.size};
  // The parsed module is built in the shared arena, so it lives exactly as long as the references
  // to it.
  const shader::CheckResult checked =
      shader::parse_and_check(text, shared->arena);
  if (!checked.ok()) {
    ShaderModuleResult result;
    result.status = Status::kInvalidShader;
    // The diagnostic is copied into the result before the drop below frees the arena the check
    // worked in.
    append(result.reason, checked.diagnostic.message());
    result.line = checked.diagnostic.line();
    result.column = checked.diagnostic.column();
    core::drop(shared);
    return result;
  }
  shared->module = checked.module;
  // On success the record takes over the single reference; the callback gives it up if publishing
  // fails.
  return publish(core::modules, core::ModuleRecord{device, shared},
                 ShaderModule{device.backend}, "shader module",
                 [&] { core::drop(shared); });
}

ComputePipelineResult create_compute_pipeline(
    Device device, const ComputePipelineDescriptor& descriptor) {
  // Until the backend has built its pipeline, this function owns nothing but locals, so the early
  // returns need no cleanup. From then on a failure has to undo the backend object and the module
  // reference.
  const BackendDescriptor* backend = backend_of(device.backend);
  if (backend == nullptr) {
    return failure<ComputePipeline>(Status::kNotRegistered,
                                    "no backend of this kind is linked in");
  }
  if (!is_live(*backend, device)) {
    return invalid_result<ComputePipeline>(
        "create_compute_pipeline: not a live device");
  }
  const core::ModuleRecord* module_record =
      find(core::modules, descriptor.module);
  if (module_record == nullptr) {
    return invalid_result<ComputePipeline>(
        "create_compute_pipeline: not a live shader module of this backend");
  }
  // find compares only the backend kind, so a module made on a second device of the same backend
  // gets past it and is caught here.
  if (!core::same_device(module_record->device, device)) {
    return invalid_result<ComputePipeline>(
        "create_compute_pipeline: the module belongs to another device");
  }
  // Borrowed from the module's record for now; the pipeline's own reference is taken only once the
  // backend has succeeded.
  core::SharedModule* shared = module_record->shared;
  const shader::Module& module = *shared->module;

  std::uint32_t entry = 0;
  ComputePipelineResult chosen =
      choose_entry(module, descriptor.entry_point, &entry);
  if (!chosen.ok()) return chosen;
  const shader::EntryPoint& entry_point = module.entry_points[entry];

  // Override values live only as long as this call: the backend copies
  // what it keeps (backend.h).
  shader::Arena scratch;
  const std::size_t constant_count = descriptor.constants.size();
  // Nothing is allocated for zero constants, so a null pointer combined with a nonzero count can
  // only mean that memory ran out.
  shader::OverrideValue* given =
      constant_count == 0 ? nullptr
                          : scratch.make<shader::OverrideValue>(constant_count);
  if (constant_count != 0 && given == nullptr) {
    return failure<ComputePipeline>(Status::kOutOfResources,
                                    "host memory exhausted");
  }
  for (std::size_t i = 0; i < constant_count; ++i) {
    const ConstantEntry& c = descriptor.constants[i];
    if (c.key == nullptr) {
      return invalid_result<ComputePipeline>(
          "create_compute_pipeline: a constant has no key");
    }
    given[i] = shader::OverrideValue{c.key, c.value};
  }
  const std::span<const shader::OverrideValue> constants(given, constant_count);
  // The resolved values use the scratch arena, which therefore has to outlive the backend call
  // below. A failure is reported as an invalid argument, since the constants come from the caller,
  // but it still carries the diagnostic's line and column.
  const shader::OverrideResult overrides =
      shader::resolve_overrides(module, constants, scratch);
  if (!overrides.ok()) {
    ComputePipelineResult result =
        invalid_result<ComputePipeline>("create_compute_pipeline: constants: ");
    append(result.reason, overrides.diagnostic.message());
    result.line = overrides.diagnostic.line();
    result.column = overrides.diagnostic.column();
    return result;
  }
  // This has to follow the overrides, because a workgroup size may depend on them: with
  // @workgroup_size(n) and the constant n given as 16, x is 16.
  const shader::WorkgroupSizeResult size =
      shader::evaluate_workgroup_size(module, entry, overrides.values);
  if (!size.ok()) {
    ComputePipelineResult result = shader_failure(size.diagnostic.pos(), "");
    append(result.reason, size.diagnostic.message());
    return result;
  }

  // The record stays local until it is complete, because records may not change once published.
  core::PipelineRecord record;
  record.device = device;
  record.shared = shared;
  record.entry = entry;
  for (int d = 0; d < 3; ++d) record.workgroup_size[d] = size.size[d];
  ComputePipelineResult limits = check_limits(entry_point, size.size, record);
  if (!limits.ok()) return limits;

  // Asked only after the shader checks, so a faulty shader gets its own error even on a backend
  // without compute pipelines.
  if (backend->create_pipeline == nullptr) {
    ComputePipelineResult result =
        failure<ComputePipeline>(Status::kUnsupported, "the ", backend->name);
    result.reason.append(" backend has no compute pipelines");
    return result;
  }
  // The build only points at the module, the entry point and the scratch values, so it is valid
  // just for the duration of the call.
  PipelineBuild build;
  build.module = &module;
  build.entry = entry;
  build.entry_point = &entry_point;
  build.override_values = overrides.values;
  build.constants = constants;
  for (int d = 0; d < 3; ++d) build.workgroup_size[d] = size.size[d];
  const Result<BackendPipeline> made = backend->create_pipeline(device, build);
  if (!made.ok()) {
    // The backend's status, reason and position are passed on, so its own build errors reach the
    // caller unchanged in kind.
    ComputePipelineResult result =
        failure<ComputePipeline>(made.status, made.reason.c_str());
    result.line = made.line;
    result.column = made.column;
    return result;
  }
  record.object = made.handle;
  // The reference is taken before publishing: once the record is visible, a release could drop it
  // at once, and without this the module's own reference would be the one lost.
  core::retain(shared);
  return publish(core::pipelines, record, ComputePipeline{device.backend},
                 "compute pipeline", [&] {
                   // Undoes the two steps in reverse order: the backend's pipeline goes first,
                   // then the module reference it was built from.
                   backend->release_pipeline(device, made.handle);
                   core::drop(shared);
                 });
}

Outcome get_compute_pipeline_info(ComputePipeline pipeline,
                                  ComputePipelineInfo* info) {
  // The answer comes from the record alone, without asking the backend. On failure *info is left
  // as it was.
  const core::PipelineRecord* record = find(core::pipelines, pipeline);
  if (record == nullptr) {
    return core::invalid(
        "get_compute_pipeline_info: not a live compute pipeline");
  }
  if (info == nullptr)
    return core::invalid("get_compute_pipeline_info: no info");
  for (int d = 0; d < 3; ++d)
    info->workgroup_size[d] = record->workgroup_size[d];
  // This is the highest group index used plus one, not the number of groups in use: groups 0 and 2
  // alone give 3.
  info->bind_group_count = record->bind_group_count;
  return Outcome{};
}

Outcome get_bind_group_layout(ComputePipeline pipeline, std::uint32_t group,
                              BindGroupLayoutInfo* info) {
  const core::PipelineRecord* record = find(core::pipelines, pipeline);
  if (record == nullptr) {
    return core::invalid("get_bind_group_layout: not a live compute pipeline");
  }
  if (info == nullptr) return core::invalid("get_bind_group_layout: no info");
  // Guards the indexing of the group arrays. A group within the limit that the shader does not use
  // is no error and yields an entry_count of 0.
  if (group >= kLimits.max_bind_groups) {
    return core::invalid(
        "get_bind_group_layout: group index above maxBindGroups");
  }
  // These bindings live in the shared module's arena, which the pipeline's reference keeps alive
  // even after the caller has released the module handle.
  const auto bindings = record->entry_point().bindings;
  *info = BindGroupLayoutInfo{};
  info->entry_count = record->group_count[group];
  for (std::uint32_t i = 0; i < info->entry_count; ++i) {
    // Entries are packed from 0 in list order, not placed by binding number: with group_first 2
    // and bindings 1 and 4, list items 2 and 3 become entries 0 and 1.
    const shader::ResourceBinding& b = bindings[record->group_first[group] + i];
    BindGroupLayoutEntry& e = info->entries[i];
    e.binding = b.binding;
    e.type = core::binding_type(b.kind);
    e.min_binding_size = b.min_binding_size;
    // Bindings other than storage textures keep the entry's default.
    if (b.format != shader::TexelFormat::kNone) e.format = b.format;
  }
  return Outcome{};
}

void release(ComputePipeline pipeline) {
  const BackendDescriptor* backend = backend_of(pipeline.backend);
  // The pool's release takes only an id, so find must first reject a handle whose backend does not
  // match the record; otherwise it could free another backend's pipeline. Null and stale handles
  // end here without effect.
  if (backend == nullptr || find(core::pipelines, pipeline) == nullptr) return;
  core::PipelineRecord held;
  // The release can still fail if the record went away after find; only the call that succeeds
  // goes on to free what the record held.
  if (!core::pipelines.release(pipeline.id, &held)) return;
  if (backend->release_pipeline != nullptr) {
    // The device comes from the released record, since a pipeline handle names only its backend
    // and id.
    backend->release_pipeline(held.device, held.object);
  }
  core::drop(held.shared);
}

void release(ShaderModule module) {
  // No backend call is needed, as a module record holds no backend object. Pipelines made from the
  // module keep working, because each has its own reference.
  if (find(core::modules, module) == nullptr) return;
  core::ModuleRecord held;
  if (core::modules.release(module.id, &held)) core::drop(held.shared);
}

}  // namespace gpu
