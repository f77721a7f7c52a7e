// Adapters and devices of the Vulkan backend, and its registration. The
// objects made on a device are in resources.cpp, pipeline.cpp and
// execute.cpp.
#include "gpu/vulkan/backend_vulkan.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/shared_library.h"
#include "gpu/vulkan/device_functions.h"
#include "gpu/vulkan/device_limits.h"
#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {

// Adapters and devices are named by ids into these two pools, and a device state keeps its
// adapter's id, which is how release_adapter finds the devices to release with it. constinit keeps
// both out of dynamic initialisation, so the registration at the end of this file may refer to
// them while the program starts.
constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;

namespace {

// Enough for any machine we expect; further devices are not offered.
constexpr std::uint32_t kMaxPhysicalDevices = 16;
// The size of the stack array in pick_queue_family; a family with an index of 16 or more is not
// considered.
constexpr std::uint32_t kMaxQueueFamilies = 16;

// Holds the caller's pointer, not a copy of the string, so the string must stay valid for as long
// as it may be read through here. Null until a library is chosen.
constinit std::atomic<const char*> chosen_shaderc_library{nullptr};
// Like the library name above, a borrowed pointer: the observer has to outlive its installation.
// Null means none is installed.
constinit std::atomic<const SpirvObserver*> observer{nullptr};

// Null for a code without a name here, which append_result takes as the sign to print the number
// instead.
const char* result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FRAGMENTED_POOL:
      return "VK_ERROR_FRAGMENTED_POOL";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
      return "VK_ERROR_OUT_OF_POOL_MEMORY";
    default:
      return nullptr;
  }
}

// vkGetInstanceProcAddr returns one generic function pointer type, which must be cast back to the
// command's own type before the call. A command that is not found comes through as null, so
// callers test the result. With a null instance only the global commands, such as
// vkCreateInstance, can be asked for.
template <typename Fn>
Fn instance_function(PFN_vkGetInstanceProcAddr gipa, VkInstance instance,
                     const char* name) {
  return reinterpret_cast<Fn>(gipa(instance, name));
}

// The Vulkan loader, and the one entry point everything else is found by.
struct Loader {
  // Owns the loader until release() hands the handle on; gipa and everything found through it
  // point into this library and are usable only while it stays loaded.
  SharedLibrary library;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
};

// An empty result means success in this and the other checking helpers: it carries no adapter, and
// request_adapter looks only at ok() and passes a failure on unchanged.
AdapterResult open_loader(const char* soname, Loader& loader) {
  Reason why;
  loader.library = SharedLibrary::open(soname, &why);
  if (!loader.library.loaded()) {
    return unavailable<Adapter>("cannot load the Vulkan loader: ", why.c_str());
  }
  loader.gipa =
      loader.library.symbol<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  if (loader.gipa == nullptr) {
    return unavailable<Adapter>(soname, " has no vkGetInstanceProcAddr");
  }
  return {};
}

// Vulkan 1.1 when the loader offers it (SPIR-V 1.3, what shaderc's
// vulkan1.1 target writes), else 1.0: a 1.0 loader refuses any higher
// apiVersion.
std::uint32_t instance_version(PFN_vkGetInstanceProcAddr gipa) {
  // A Vulkan 1.0 loader does not have this command, so a null pointer is an ordinary answer and
  // means 1.0, not an error.
  const auto enumerate = instance_function<PFN_vkEnumerateInstanceVersion>(
      gipa, VK_NULL_HANDLE, "vkEnumerateInstanceVersion");
  std::uint32_t version = VK_API_VERSION_1_0;
  if (enumerate == nullptr || enumerate(&version) != VK_SUCCESS) {
    return VK_API_VERSION_1_0;
  }
  // Capped at 1.1 however new the loader is: one that reports 1.3 gives 1.1, and one that reports
  // 1.0 with some patch number gives plain 1.0.
  return version >= VK_API_VERSION_1_1 ? VK_API_VERSION_1_1
                                       : VK_API_VERSION_1_0;
}

// Makes an instance with no layers and no extensions. *instance is meaningful only when the result
// is ok, and from then on the caller has to destroy it.
AdapterResult create_instance(PFN_vkGetInstanceProcAddr gipa,
                              std::uint32_t version, VkInstance* instance) {
  const auto create = instance_function<PFN_vkCreateInstance>(
      gipa, VK_NULL_HANDLE, "vkCreateInstance");
  if (create == nullptr) {
    return unavailable<Adapter>("the Vulkan loader offers no vkCreateInstance");
  }
  // The empty braces zero the fields not set below, pNext among them, which the driver would
  // otherwise follow as a pointer.
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "linkcheck";
  app.pEngineName = "linkcheck gpu";
  app.apiVersion = version;
  VkInstanceCreateInfo create_info = {};
  create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create_info.pApplicationInfo = &app;
  const VkResult created = create(&create_info, nullptr, instance);
  if (created != VK_SUCCESS) {
    return vk_failure<Adapter>(Status::kUnavailable,
                               "vkCreateInstance failed: ", created);
  }
  return {};
}

// Stores null for any entry point that is missing and reports nothing itself. request_adapter
// tests destroy_instance, and first_physical_device tests the other seven before the first of them
// is called.
InstanceFunctions resolve_instance_functions(PFN_vkGetInstanceProcAddr gipa,
                                             VkInstance instance) {
  InstanceFunctions fn;
  fn.destroy_instance = instance_function<PFN_vkDestroyInstance>(
      gipa, instance, "vkDestroyInstance");
  fn.enumerate_physical_devices =
      instance_function<PFN_vkEnumeratePhysicalDevices>(
          gipa, instance, "vkEnumeratePhysicalDevices");
  fn.get_physical_device_properties =
      instance_function<PFN_vkGetPhysicalDeviceProperties>(
          gipa, instance, "vkGetPhysicalDeviceProperties");
  fn.get_queue_family_properties =
      instance_function<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
          gipa, instance, "vkGetPhysicalDeviceQueueFamilyProperties");
  fn.get_memory_properties =
      instance_function<PFN_vkGetPhysicalDeviceMemoryProperties>(
          gipa, instance, "vkGetPhysicalDeviceMemoryProperties");
  fn.get_format_properties =
      instance_function<PFN_vkGetPhysicalDeviceFormatProperties>(
          gipa, instance, "vkGetPhysicalDeviceFormatProperties");
  fn.create_device =
      instance_function<PFN_vkCreateDevice>(gipa, instance, "vkCreateDevice");
  fn.get_device_proc_addr = instance_function<PFN_vkGetDeviceProcAddr>(
      gipa, instance, "vkGetDeviceProcAddr");
  return fn;
}

// The first physical device of a live instance; the caller destroys the
// instance when this fails.
AdapterResult first_physical_device(const InstanceFunctions& fn,
                                    VkInstance instance,
                                    VkPhysicalDevice* device) {
  // destroy_instance is left out because request_adapter has tested it before calling here; it
  // needs that one to clean up after this very failure.
  if (fn.enumerate_physical_devices == nullptr ||
      fn.get_physical_device_properties == nullptr ||
      fn.get_queue_family_properties == nullptr ||
      fn.get_memory_properties == nullptr ||
      fn.get_format_properties == nullptr || fn.create_device == nullptr ||
      fn.get_device_proc_addr == nullptr) {
    return unavailable<Adapter>(
        "the Vulkan instance lacks a Vulkan 1.0 core entry point");
  }
  VkPhysicalDevice physical[kMaxPhysicalDevices] = {};
  // Goes in as the room in the array and comes back as the number of devices written to it.
  std::uint32_t count = kMaxPhysicalDevices;
  const VkResult enumerated =
      fn.enumerate_physical_devices(instance, &count, physical);
  // VK_INCOMPLETE only means there were more than we asked for.
  const bool failed = enumerated != VK_SUCCESS && enumerated != VK_INCOMPLETE;
  // A call that succeeds with no devices is a failure too, since physical[0] would be a null
  // handle. The two cases end the message differently: one names the VkResult, the other has no
  // error code to name.
  if (failed || count == 0) {
    AdapterResult result = unavailable<Adapter>("no Vulkan physical device: ");
    if (failed) {
      append_result(result.reason, enumerated);
    } else {
      result.reason.append("the instance reports none");
    }
    return result;
  }
  *device = physical[0];
  return {};
}

// The features an optimally tiled image of `format` needs for the
// bindings the format allows (copies need nothing beyond Vulkan 1.1's).
VkFormatFeatureFlags features_needed(TextureFormat format) {
  // A format that allows both bindings needs both feature bits; one that allows neither needs 0,
  // which any device satisfies in check_formats.
  const std::uint32_t allowed = formats::usages_allowed(format);
  VkFormatFeatureFlags needed = 0;
  if ((allowed & formats::allows::kTextureBinding) != 0) {
    needed |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  }
  if ((allowed & formats::allows::kStorageBinding) != 0) {
    needed |= VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  }
  return needed;
}

// Each texture format must serve every usage the layer may ask of it.
AdapterResult check_formats(const InstanceFunctions& fn,
                            VkPhysicalDevice device) {
  // The index is also the TextureFormat value, so kVulkanFormats must keep the enum's order. Entry
  // 0 is skipped.
  for (std::size_t i = 1; i < std::size(kVulkanFormats); ++i) {
    const VkFormat format = kVulkanFormats[i];
    const VkFormatFeatureFlags needed =
        features_needed(static_cast<TextureFormat>(i));
    VkFormatProperties properties = {};
    fn.get_format_properties(device, format, &properties);
    // Compares with the whole mask, since testing for non-zero would accept a partial match. With
    // sampled (1) and storage (2) needed, the mask is 3; a device offering only sampled gives 1,
    // which differs from 3, and is refused.
    if ((properties.optimalTilingFeatures & needed) != needed) {
      AdapterResult result = unavailable<Adapter>(
          "the Vulkan device cannot sample and store images of VkFormat ");
      result.reason.append_int(format);
      return result;
    }
  }
  return {};
}

// The adapter's slot value for a physical device that passed the checks.
AdapterState make_adapter_state(const InstanceFunctions& fn,
                                VkInstance instance, VkPhysicalDevice device,
                                const VkPhysicalDeviceProperties& properties,
                                std::uint32_t version) {
  // The library handle is not set here: request_adapter moves it in once nothing can fail before
  // publishing.
  AdapterState state;
  state.instance = instance;
  state.physical_device = device;
  state.fn = fn;
  // The lower of what the instance was made for and what the device supports: a 1.1 instance on a
  // 1.0 device gives 1.0, and so does a 1.0 instance on a 1.3 device.
  state.api_version = properties.apiVersion >= VK_API_VERSION_1_1
                          ? version
                          : VK_API_VERSION_1_0;
  fn.get_memory_properties(device, &state.memory);
  // Read once per adapter, and request_device copies it from there, so a later set_shaderc_library
  // changes only adapters requested after it.
  state.shaderc_library = shaderc_library();
  // The copy below takes the full array, so a size mismatch would overrun one of the two; this
  // stops the build instead.
  static_assert(sizeof state.name == sizeof properties.deviceName);
  std::memcpy(state.name, properties.deviceName, sizeof state.name);
  state.name[sizeof state.name - 1] = '\0';
  return state;
}

// Loads the loader, makes an instance, picks the first physical device, checks its limits and
// formats, and publishes the result as an adapter. Until the handle is released, the local Loader
// owns the library. The instance has no such owner, so each failure after its creation has to deal
// with it explicitly.
AdapterResult request_adapter(const AdapterOptions& options) {
  const char* soname =
      options.library != nullptr ? options.library : kDefaultLibrary;
  Loader loader;
  if (AdapterResult failed = open_loader(soname, loader); !failed.ok()) {
    return failed;
  }
  const std::uint32_t version = instance_version(loader.gipa);
  VkInstance instance = VK_NULL_HANDLE;
  if (AdapterResult failed = create_instance(loader.gipa, version, &instance);
      !failed.ok()) {
    return failed;
  }
  const InstanceFunctions fn =
      resolve_instance_functions(loader.gipa, instance);
  if (fn.destroy_instance == nullptr) {
    // Without it the instance cannot be given back; leave the library
    // loaded rather than unload code the instance may still run.
    static_cast<void>(loader.library.release());
    return unavailable<Adapter>(
        "the Vulkan loader offers no vkDestroyInstance");
  }
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  // Carries the first failure through the checks below: each runs only while this is ok, so the
  // instance is destroyed in one place and the first reason is the one reported.
  AdapterResult checked = first_physical_device(fn, instance, &physical);
  VkPhysicalDeviceProperties properties = {};
  if (checked.ok()) {
    fn.get_physical_device_properties(physical, &properties);
    // An empty reason means that every limit is met; otherwise it says which one falls short and
    // ends up in the message.
    const Reason short_of = limits_shortfall(properties.limits);
    if (!short_of.empty()) {
      checked = unavailable<Adapter>(
          "the Vulkan device offers less than WebGPU's default limits: ",
          short_of.c_str());
    }
  }
  if (checked.ok()) checked = check_formats(fn, physical);
  if (!checked.ok()) {
    // Must come before the return: leaving the function ends the Loader's ownership of the library
    // that this function pointer leads into.
    fn.destroy_instance(instance, nullptr);
    return checked;
  }

  AdapterState state =
      make_adapter_state(fn, instance, physical, properties, version);
  // From here the state owns the library, and the local Loader no longer does.
  state.library = loader.library.release();
  // The lambda gives back what the state owns if it cannot be published. The instance goes first,
  // because destroying it runs code in the library closed after it.
  return publish(adapters, state, Adapter{kKind}, "Vulkan adapter", [&] {
    fn.destroy_instance(instance, nullptr);
    state.library.close();
  });
}

// Destroys what a device's runtime holds, in the reverse order of
// make_runtime; null members are skipped.
void destroy_runtime(const DeviceState& state) {
  // May be given a runtime that make_runtime left half built, or none at all, hence the null
  // tests. The device must still exist, since the fence and the command pool belong to it.
  DeviceRuntime* runtime = state.runtime;
  if (runtime == nullptr) return;
  unload_shaderc(&runtime->shaderc);
  if (runtime->fence != VK_NULL_HANDLE) {
    state.fn.destroy_fence(state.device, runtime->fence, nullptr);
  }
  // Destroying the pool frees its command buffer.
  if (runtime->command_pool != VK_NULL_HANDLE) {
    state.fn.destroy_command_pool(state.device, runtime->command_pool, nullptr);
  }
  // Undoes construct_at and calloc separately; delete would not match the way make_runtime got the
  // memory.
  std::destroy_at(runtime);
  std::free(runtime);
}

// The runtime goes first, because Vulkan requires a device's children to be destroyed before the
// device. The caller makes sure that the device is idle and that destroy_device was resolved.
void destroy_device_state(const DeviceState& state) {
  destroy_runtime(state);
  state.fn.destroy_device(state.device, nullptr);
}

// Releasing a handle that is no longer live does nothing. Resources and pipelines are released by
// device id while the slot is still occupied; only then is the state taken out, the queue drained
// and the device destroyed.
void release_device(Device device) {
  if (devices.get(device.id) == nullptr) return;
  // The layer has released every object it made here; this catches what a
  // caller left when it released the adapter first.
  release_resources_of(device.id);
  release_pipelines_of(device.id);
  DeviceState state;
  // Takes the state out of the slot into a local copy, which is all the destruction below works
  // from. When there is nothing to take out, there is nothing to destroy.
  if (!devices.release(device.id, &state)) return;
  // A device may only be destroyed once the work it was given is done.
  state.fn.wait_idle(state.device);
  destroy_device_state(state);
}

// Goes from the inside out: devices, then the instance they were made from, then the library
// holding the code that destroys both. Vulkan does not allow an instance to be destroyed while a
// device made from it exists.
void release_adapter(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) return;
  // release_device empties the slot being visited, so for_each must tolerate a release during the
  // walk.
  devices.for_each([&](std::uint32_t id, const DeviceState& device) {
    if (device.adapter == adapter.id) release_device(Device{kKind, id});
  });
  AdapterState state;
  if (!adapters.release(adapter.id, &state)) return;
  state.fn.destroy_instance(state.instance, nullptr);
  state.library.close();
}

// All bits set, which cannot be mistaken for a real result: pick_queue_family returns indices
// below kMaxQueueFamilies.
constexpr std::uint32_t kNoQueueFamily = ~std::uint32_t{0};

// WebGPU's one queue does both kinds of work; prefer a family that does,
// then any that computes.
std::uint32_t pick_queue_family(const AdapterState& adapter) {
  VkQueueFamilyProperties families[kMaxQueueFamilies] = {};
  // In: the room in the array. Out: the number of families filled in, which bounds both loops.
  std::uint32_t count = kMaxQueueFamilies;
  adapter.fn.get_queue_family_properties(adapter.physical_device, &count,
                                         families);
  const VkQueueFlags both = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  // Two passes, so that a family doing both wins over an earlier one that only computes. With
  // families transfer, compute, graphics and compute, this loop returns 2; without the last, it
  // finds nothing and the second loop returns 1.
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & both) == both) return i;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) return i;
  }
  return kNoQueueFamily;
}

// Makes a device with one queue of the given family and asks for no extensions and no optional
// features. The family must be one the physical device reported, as pick_queue_family's result is
// once kNoQueueFamily is ruled out.
DeviceResult create_device(const AdapterState& adapter, std::uint32_t family,
                           VkDevice* device) {
  // Passed by address, so it has to live until create_device returns.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = {};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info = {};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  const VkResult created = adapter.fn.create_device(
      adapter.physical_device, &device_info, nullptr, device);
  if (created != VK_SUCCESS) {
    return vk_failure<Device>(Status::kUnavailable,
                              "vkCreateDevice failed: ", created);
  }
  return {};
}

// The command pool, its one command buffer and the fence every submission
// of the device uses, in calloc'd memory (a pool slot is immutable).
DeviceResult make_runtime(std::uint32_t family, DeviceState& state) {
  // Zeroed memory; construct_at then begins the object's lifetime in it, without operator new.
  void* memory = std::calloc(1, sizeof(DeviceRuntime));
  if (memory == nullptr) {
    return failure<Device>(Status::kOutOfResources,
                           "no host memory for a Vulkan device");
  }
  DeviceRuntime* runtime =
      std::construct_at(static_cast<DeviceRuntime*>(memory));
  // Stored before the first Vulkan call, so that when a later step fails, the caller can reach
  // what was already made through destroy_device_state. This function cleans up nothing itself.
  state.runtime = runtime;
  const DeviceFunctions& fn = state.fn;

  VkCommandPoolCreateInfo pool_info = {};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the one command buffer be reset and recorded again for each submission; without this flag
  // only the whole pool could be reset.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = family;
  VkResult made = fn.create_command_pool(state.device, &pool_info, nullptr,
                                         &runtime->command_pool);
  if (made != VK_SUCCESS) {
    return vk_failure<Device>(Status::kUnavailable,
                              "vkCreateCommandPool failed: ", made);
  }
  VkCommandBufferAllocateInfo buffer_info = {};
  buffer_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  buffer_info.commandPool = runtime->command_pool;
  buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffer_info.commandBufferCount = 1;
  made = fn.allocate_command_buffers(state.device, &buffer_info,
                                     &runtime->command_buffer);
  if (made != VK_SUCCESS) {
    return vk_failure<Device>(Status::kUnavailable,
                              "vkAllocateCommandBuffers failed: ", made);
  }
  // With flags left at zero, the fence starts unsignalled, so a wait on it cannot return before a
  // submission has signalled it.
  VkFenceCreateInfo fence_info = {};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  made = fn.create_fence(state.device, &fence_info, nullptr, &runtime->fence);
  if (made != VK_SUCCESS) {
    return vk_failure<Device>(Status::kUnavailable,
                              "vkCreateFence failed: ", made);
  }
  return {};
}

// Fills the slot's entry points, its queue and its runtime from a new
// device; destroys the device when that fails and it can.
DeviceResult complete_device_state(PFN_vkGetDeviceProcAddr gdpa,
                                   std::uint32_t family, DeviceState& state) {
  const VkDevice device = state.device;
  // Gives the name of a missing entry point, or null when all were found. destroy_device may be
  // the missing one, hence the test before it is called.
  if (const char* missing = resolve_device_functions(gdpa, device, &state.fn)) {
    if (state.fn.destroy_device != nullptr) {
      state.fn.destroy_device(device, nullptr);
    }
    return unavailable<Device>("the Vulkan device offers no ", missing);
  }
  // Index 0 is the only queue create_device asked for. The queue belongs to the device and is not
  // destroyed separately.
  state.fn.get_device_queue(device, family, 0, &state.queue);
  if (DeviceResult failed = make_runtime(family, state); !failed.ok()) {
    // Works at whichever step make_runtime stopped, since destroy_runtime skips what is still
    // null.
    destroy_device_state(state);
    return failed;
  }
  return {};
}

// The options are the software backend's: lavapipe picks its own threads.
DeviceResult request_device(Adapter adapter, const DeviceOptions&) {
  const AdapterState* adapter_state = adapters.get(adapter.id);
  if (adapter_state == nullptr) {
    return failure<Device>(Status::kInvalidArgument,
                           "not a live Vulkan adapter");
  }
  // Used twice below, and it must be the same family both times: the device's queue is created
  // from it, and command buffers can be submitted only to queues of their pool's family.
  const std::uint32_t family = pick_queue_family(*adapter_state);
  if (family == kNoQueueFamily) {
    return unavailable<Device>("the Vulkan adapter has no compute queue");
  }
  // Copies what the device needs from the adapter, so that later work on the device need not look
  // the adapter up again.
  DeviceState state;
  state.adapter = adapter.id;
  state.api_version = adapter_state->api_version;
  state.memory = adapter_state->memory;
  state.shaderc_library = adapter_state->shaderc_library;
  if (DeviceResult failed =
          create_device(*adapter_state, family, &state.device);
      !failed.ok()) {
    return failed;
  }
  // Nothing to destroy when this fails: complete_device_state has already given the device back
  // where it could.
  if (DeviceResult failed = complete_device_state(
          adapter_state->fn.get_device_proc_addr, family, state);
      !failed.ok()) {
    return failed;
  }
  // Here the device is complete, so a failure to publish it has to undo the runtime as well as the
  // device.
  return publish(devices, state, Device{kKind}, "Vulkan device",
                 [&] { destroy_device_state(state); });
}

// Filled in by the registration while the program starts, rather than
// constant-initialised: each function pointer in constant data is a
// relocation the loader applies at every start, a store from code is one
// instruction (backend.h).
constinit BackendDescriptor descriptor{};

// Fills the one static descriptor in steps and returns a reference to it, so what the registry is
// given stays valid for the whole run of the program.
const BackendDescriptor& describe() {
  BackendDescriptor& d = describe_backend<kKind, adapters, devices>(
      descriptor, "vulkan", "gpu::vulkan", request_adapter, release_adapter,
      request_device, release_device);
  describe_resources(d);
  describe_pipelines(d);
  describe_execution(d);
  return d;
}

}  // namespace

// Appends the name where result_name has one, such as VK_ERROR_DEVICE_LOST, and the number
// otherwise: VK_INCOMPLETE has no case there and reads "VkResult 5".
void append_result(Reason& reason, VkResult result) {
  if (const char* name = result_name(result)) {
    reason.append(name);
  } else {
    reason.append("VkResult ").append_int(result);
  }
}

// The release store pairs with the acquire load in shaderc_library, so a thread that reads the new
// pointer also sees the characters written before it was set. Null clears the choice.
void set_shaderc_library(const char* soname) {
  chosen_shaderc_library.store(soname, std::memory_order_release);
}

const char* shaderc_library() {
  return chosen_shaderc_library.load(std::memory_order_acquire);
}

// Replaces any earlier observer; null removes it. The same release and acquire pairing makes the
// observer's fields visible to a thread that picks up the pointer.
void set_spirv_observer(const SpirvObserver* installed) {
  observer.store(installed, std::memory_order_release);
}

// May return null, so callers test it before use.
const SpirvObserver* spirv_observer() {
  return observer.load(std::memory_order_acquire);
}

// Runs while the program starts; it only fills the descriptor and the
// registry's slot, and loads nothing.
const Registration registration =
    register_backend_or_abort(registry(), describe());

}  // namespace gpu::vulkan
