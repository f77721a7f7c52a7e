#include "gpu/vulkan/backend_vulkan.h"

// Entry points come from the loader at run time; declaring the prototypes
// would invite a call that needs libvulkan.so.1 at link time.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/gpu.h"
#include "gpu/handle_pool.h"
#include "gpu/shared_library.h"

namespace gpu::vulkan {
namespace {

constexpr BackendKind kKind = BackendKind::kVulkan;

// Enough for any machine we expect; further devices are not offered.
constexpr std::uint32_t kMaxPhysicalDevices = 16;
constexpr std::uint32_t kMaxQueueFamilies = 16;

struct InstanceFunctions {
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_physical_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties get_physical_device_properties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties get_queue_family_properties =
      nullptr;
  PFN_vkCreateDevice create_device = nullptr;
  PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
};

struct AdapterState {
  LibraryHandle library;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  InstanceFunctions fn;
  char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {};
};

struct DeviceState {
  std::uint32_t adapter = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  PFN_vkDestroyDevice destroy_device = nullptr;
  PFN_vkDeviceWaitIdle wait_idle = nullptr;
};

constinit HandlePool<AdapterState, kMaxAdapters> adapters;
constinit HandlePool<DeviceState, kMaxDevices> devices;

const char* result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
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
    default:
      return nullptr;
  }
}

void append_result(Reason& reason, VkResult result) {
  if (const char* name = result_name(result)) {
    reason.append(name);
  } else {
    reason.append("VkResult ").append_int(result);
  }
}

template <typename Fn>
Fn instance_function(PFN_vkGetInstanceProcAddr gipa, VkInstance instance,
                     const char* name) {
  return reinterpret_cast<Fn>(gipa(instance, name));
}

template <typename Fn>
Fn device_function(PFN_vkGetDeviceProcAddr gdpa, VkDevice device,
                   const char* name) {
  return reinterpret_cast<Fn>(gdpa(device, name));
}

// The Vulkan loader, and the one entry point everything else is found by.
struct Loader {
  SharedLibrary library;
  PFN_vkGetInstanceProcAddr gipa = nullptr;
};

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

AdapterResult create_instance(PFN_vkGetInstanceProcAddr gipa,
                              VkInstance* instance) {
  const auto create = instance_function<PFN_vkCreateInstance>(
      gipa, VK_NULL_HANDLE, "vkCreateInstance");
  if (create == nullptr) {
    return unavailable<Adapter>("the Vulkan loader offers no vkCreateInstance");
  }
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "linkcheck";
  app.pEngineName = "linkcheck gpu";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo create_info = {};
  create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create_info.pApplicationInfo = &app;
  const VkResult created = create(&create_info, nullptr, instance);
  if (created != VK_SUCCESS) {
    AdapterResult result = unavailable<Adapter>("vkCreateInstance failed: ");
    append_result(result.reason, created);
    return result;
  }
  return {};
}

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
  if (fn.enumerate_physical_devices == nullptr ||
      fn.get_physical_device_properties == nullptr ||
      fn.get_queue_family_properties == nullptr ||
      fn.create_device == nullptr || fn.get_device_proc_addr == nullptr) {
    return unavailable<Adapter>(
        "the Vulkan instance lacks a Vulkan 1.0 core entry point");
  }
  VkPhysicalDevice physical[kMaxPhysicalDevices] = {};
  std::uint32_t count = kMaxPhysicalDevices;
  const VkResult enumerated =
      fn.enumerate_physical_devices(instance, &count, physical);
  // VK_INCOMPLETE only means there were more than we asked for.
  const bool failed = enumerated != VK_SUCCESS && enumerated != VK_INCOMPLETE;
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

AdapterState make_adapter_state(const InstanceFunctions& fn,
                                VkInstance instance, VkPhysicalDevice device) {
  AdapterState state;
  state.instance = instance;
  state.physical_device = device;
  state.fn = fn;
  VkPhysicalDeviceProperties properties = {};
  fn.get_physical_device_properties(device, &properties);
  static_assert(sizeof state.name == sizeof properties.deviceName);
  std::memcpy(state.name, properties.deviceName, sizeof state.name);
  state.name[sizeof state.name - 1] = '\0';
  return state;
}

AdapterResult request_adapter(const AdapterOptions& options) {
  const char* soname =
      options.library != nullptr ? options.library : kDefaultLibrary;
  Loader loader;
  if (AdapterResult failed = open_loader(soname, loader); !failed.ok()) {
    return failed;
  }
  VkInstance instance = VK_NULL_HANDLE;
  if (AdapterResult failed = create_instance(loader.gipa, &instance);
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
  if (AdapterResult failed = first_physical_device(fn, instance, &physical);
      !failed.ok()) {
    fn.destroy_instance(instance, nullptr);
    return failed;
  }

  AdapterState state = make_adapter_state(fn, instance, physical);
  state.library = loader.library.release();
  const std::uint32_t id = adapters.acquire(state);
  if (id == 0) {
    fn.destroy_instance(instance, nullptr);
    state.library.close();
    return all_slots_in_use<Adapter>("Vulkan adapter");
  }
  AdapterResult result;
  result.handle = Adapter{kKind, id};
  return result;
}

Status get_adapter_info(Adapter adapter, AdapterInfo* info) {
  const AdapterState* state = adapters.get(adapter.id);
  if (state == nullptr) return Status::kInvalidArgument;
  info->backend = kKind;
  info->name = state->name;
  return Status::kOk;
}

void release_device(Device device) {
  DeviceState state;
  if (!devices.release(device.id, &state)) return;
  // A device may only be destroyed once the work it was given is done.
  state.wait_idle(state.device);
  state.destroy_device(state.device, nullptr);
}

void release_adapter(Adapter adapter) {
  if (adapters.get(adapter.id) == nullptr) return;
  devices.for_each([&](std::uint32_t id, const DeviceState& device) {
    if (device.adapter == adapter.id) release_device(Device{kKind, id});
  });
  AdapterState state;
  if (!adapters.release(adapter.id, &state)) return;
  state.fn.destroy_instance(state.instance, nullptr);
  state.library.close();
}

constexpr std::uint32_t kNoQueueFamily = ~std::uint32_t{0};

// WebGPU's one queue does both kinds of work; prefer a family that does,
// then any that computes.
std::uint32_t pick_queue_family(const AdapterState& adapter) {
  VkQueueFamilyProperties families[kMaxQueueFamilies] = {};
  std::uint32_t count = kMaxQueueFamilies;
  adapter.fn.get_queue_family_properties(adapter.physical_device, &count,
                                         families);
  const VkQueueFlags both = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & both) == both) return i;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) return i;
  }
  return kNoQueueFamily;
}

DeviceResult create_device(const AdapterState& adapter, std::uint32_t family,
                           VkDevice* device) {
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
    DeviceResult result = unavailable<Device>("vkCreateDevice failed: ");
    append_result(result.reason, created);
    return result;
  }
  return {};
}

// Fills the slot's entry points and its queue from a new device; destroys
// the device when one is missing and it can.
DeviceResult complete_device_state(PFN_vkGetDeviceProcAddr gdpa,
                                   std::uint32_t family, DeviceState& state) {
  const VkDevice device = state.device;
  state.destroy_device =
      device_function<PFN_vkDestroyDevice>(gdpa, device, "vkDestroyDevice");
  state.wait_idle =
      device_function<PFN_vkDeviceWaitIdle>(gdpa, device, "vkDeviceWaitIdle");
  const auto get_device_queue =
      device_function<PFN_vkGetDeviceQueue>(gdpa, device, "vkGetDeviceQueue");
  if (state.destroy_device == nullptr) {
    return unavailable<Device>("the Vulkan device offers no vkDestroyDevice");
  }
  if (get_device_queue == nullptr || state.wait_idle == nullptr) {
    state.destroy_device(device, nullptr);
    return unavailable<Device>(
        "the Vulkan device lacks a Vulkan 1.0 core entry point");
  }
  get_device_queue(device, family, 0, &state.queue);
  return {};
}

DeviceResult request_device(Adapter adapter) {
  const AdapterState* adapter_state = adapters.get(adapter.id);
  if (adapter_state == nullptr) {
    return failure<Device>(Status::kInvalidArgument,
                           "not a live Vulkan adapter");
  }
  const std::uint32_t family = pick_queue_family(*adapter_state);
  if (family == kNoQueueFamily) {
    return unavailable<Device>("the Vulkan adapter has no compute queue");
  }
  DeviceState state;
  state.adapter = adapter.id;
  if (DeviceResult failed =
          create_device(*adapter_state, family, &state.device);
      !failed.ok()) {
    return failed;
  }
  if (DeviceResult failed = complete_device_state(
          adapter_state->fn.get_device_proc_addr, family, state);
      !failed.ok()) {
    return failed;
  }
  const std::uint32_t id = devices.acquire(state);
  if (id == 0) {
    state.destroy_device(state.device, nullptr);
    return all_slots_in_use<Device>("Vulkan device");
  }
  DeviceResult result;
  result.handle = Device{kKind, id};
  return result;
}

constexpr BackendDescriptor kDescriptor = {
    .kind = kKind,
    .name = "vulkan",
    .registrant = "gpu::vulkan",
    .request_adapter = request_adapter,
    .get_adapter_info = get_adapter_info,
    .release_adapter = release_adapter,
    .request_device = request_device,
    .get_queue = queue_of<kKind, devices>,
    .release_device = release_device,
};

}  // namespace

// Runs while the program starts; it only fills the registry's slot and
// loads nothing.
const Registration registration =
    register_backend_or_abort(registry(), kDescriptor);

}  // namespace gpu::vulkan
