// Buffers and textures of the Vulkan backend.
//
// Buffers: host-visible, host-coherent memory (host-cached where the driver
// has it, so that read-back is a plain memcpy from cached memory), mapped
// for the buffer's life. That makes queue writes and reads a memcpy under
// the device lock with no staging copy, at the price of shaders reading
// host memory on a discrete GPU; on lavapipe all memory is host memory.
//
// Textures: device-local where the driver has it, optimally tiled, kept in
// VK_IMAGE_LAYOUT_GENERAL (see TextureState). Host writes go through a
// staging buffer and vkCmdCopyBufferToImage.
#include <cstdint>
#include <cstring>

#include "gpu/backend_support.h"
#include "gpu/vulkan/vulkan_state.h"

namespace gpu::vulkan {

// Creates, fills, reads and releases buffers and textures, and keeps their Vulkan objects in two
// pools looked up by handle id. Ordinary buffers, the status buffer and the staging buffers of
// texture writes all come from one routine that allocates, maps and clears host memory. Textures
// use the same memory type search, but are cleared and written by commands that the calling thread
// waits for. The runtime's lock orders host copies, submissions and destruction among threads. A
// device's resources must be released while its state can still be looked up.
constinit HandlePool<BufferState, kMaxBuffers> buffers;
constinit HandlePool<TextureState, kMaxTextures> textures;

namespace {

// What new buffers are cleared from: a constant block (no relocation, and
// memcpy is an import linkcheck already has where memset is not).
constexpr std::size_t kZeroBlock = 4096;
constexpr unsigned char kZeros[kZeroBlock] = {};

// Copies from the zero block piece by piece: 10000 bytes take copies of 4096, 4096 and 1808. A
// size of 0 writes nothing.
void fill_zeros(unsigned char* memory, std::uint64_t size) {
  while (size > 0) {
    const std::size_t n =
        size < kZeroBlock ? static_cast<std::size_t>(size) : kZeroBlock;
    std::memcpy(memory, kZeros, n);
    memory += n;
    size -= n;
  }
}

// Each usage bit is translated on its own, so combined usages give combined flags. Bits without a
// Vulkan counterpart here add nothing, which is how flags can still be 0 at the end.
VkBufferUsageFlags vulkan_buffer_usage(std::uint32_t usage) {
  VkBufferUsageFlags flags = 0;
  if ((usage & buffer_usage::kCopySrc) != 0) {
    flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  }
  if ((usage & buffer_usage::kCopyDst) != 0) {
    flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  }
  if ((usage & buffer_usage::kUniform) != 0) {
    flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  }
  if ((usage & buffer_usage::kStorage) != 0) {
    flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  }
  if ((usage & buffer_usage::kIndirect) != 0) {
    flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  }
  // Map-only buffers are reached by the host alone, but Vulkan wants some
  // usage; a copy destination is what a kMapRead buffer is anyway.
  if (flags == 0) flags = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  return flags;
}

// Also cleans up half-built buffers, so each handle is tested. The mapping goes first and the
// memory last, after the buffer bound to it.
void destroy_buffer_objects(const DeviceState& device,
                            const BufferState& state) {
  if (state.mapped != nullptr)
    device.fn.unmap_memory(device.device, state.memory);
  if (state.buffer != VK_NULL_HANDLE) {
    device.fn.destroy_buffer(device.device, state.buffer, nullptr);
  }
  if (state.memory != VK_NULL_HANDLE) {
    device.fn.free_memory(device.device, state.memory, nullptr);
  }
}

// A mapped, zero-filled host buffer of at least `size` bytes. On failure
// nothing is left behind.
Outcome make_host_buffer(const DeviceState& device, std::uint64_t size,
                         VkBufferUsageFlags usage, BufferState* state) {
  const DeviceFunctions& fn = device.fn;
  // Vulkan has no empty buffers, and storage bindings are whole words.
  const std::uint64_t vk_size = size < 4 ? 4 : (size + 3) & ~std::uint64_t{3};
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // Sizes are rounded up to whole words: 0 and 3 give 4, 5 gives (5 + 3) & ~3 = 8, and 8 stays 8.
  info.size = vk_size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult made =
      fn.create_buffer(device.device, &info, nullptr, &state->buffer);
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kOutOfResources,
                            "vkCreateBuffer failed: ", made);
  }
  // The driver may ask for more bytes than the buffer has and may allow only some memory types, so
  // both are asked for before allocating.
  VkMemoryRequirements needs = {};
  fn.buffer_requirements(device.device, state->buffer, &needs);
  std::uint32_t type = 0;
  // Host-visible and coherent are both required, because the memory stays mapped and is written
  // and read with no flush or invalidate. Cached is only a preference, so a device without it
  // still gets its buffers.
  if (!find_memory_type(device.memory, needs.memoryTypeBits,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &type)) {
    destroy_buffer_objects(device, *state);
    return failure<void>(Status::kUnavailable,
                         "the Vulkan device has no host-visible, "
                         "host-coherent memory for buffers");
  }
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver's size, not vk_size, since it may be larger.
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  made = fn.allocate_memory(device.device, &allocate, nullptr, &state->memory);
  // Binding and mapping run only if the step before worked, so the one check below covers all
  // three calls and reports the first failure.
  if (made == VK_SUCCESS) {
    made =
        fn.bind_buffer_memory(device.device, state->buffer, state->memory, 0);
  }
  void* mapped = nullptr;
  if (made == VK_SUCCESS) {
    made = fn.map_memory(device.device, state->memory, 0, VK_WHOLE_SIZE, 0,
                         &mapped);
  }
  if (made != VK_SUCCESS) {
    // state->mapped is still null here, so the cleanup skips the unmap and destroys just the
    // handles that were made.
    destroy_buffer_objects(device, *state);
    return vk_failure<void>(Status::kOutOfResources,
                            "no Vulkan memory for a buffer: ", made);
  }
  state->mapped = static_cast<unsigned char*>(mapped);
  // New Vulkan memory has undefined contents. Clearing vk_size bytes also covers the padding: a
  // 5-byte buffer has 8 bytes cleared.
  fill_zeros(state->mapped, vk_size);
  return {};
}

// A format that is not valid falls back to entry 0, which keeps the index inside the table.
VkFormat vulkan_format(TextureFormat format) {
  return kVulkanFormats[formats::is_valid(format) ? formats::index_of(format)
                                                  : 0];
}

VkImageUsageFlags vulkan_texture_usage(std::uint32_t usage) {
  // Every texture is cleared at creation and may be written from the host.
  VkImageUsageFlags flags = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((usage & texture_usage::kCopySrc) != 0) {
    flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  }
  if ((usage & texture_usage::kTextureBinding) != 0) {
    flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  }
  if ((usage & texture_usage::kStorageBinding) != 0) {
    flags |= VK_IMAGE_USAGE_STORAGE_BIT;
  }
  return flags;
}

// The colour aspect, mip level 0 and array layer 0, one of each. It has to agree with the
// mipLevels and arrayLayers of 1 in make_image, since the view, the first barrier and the clear
// all use it.
constexpr VkImageSubresourceRange kWholeImage = {VK_IMAGE_ASPECT_COLOR_BIT, 0,
                                                 1, 0, 1};

// The view refers to the image and the image to the memory, so they go in that order. Null handles
// are skipped, for textures whose creation stopped early and for those without a view.
void destroy_texture_objects(const DeviceState& device,
                             const TextureState& state) {
  const DeviceFunctions& fn = device.fn;
  if (state.view != VK_NULL_HANDLE) {
    fn.destroy_image_view(device.device, state.view, nullptr);
  }
  if (state.image != VK_NULL_HANDLE) {
    fn.destroy_image(device.device, state.image, nullptr);
  }
  if (state.memory != VK_NULL_HANDLE) {
    fn.free_memory(device.device, state.memory, nullptr);
  }
}

// Unlike make_host_buffer, this leaves the objects it made in the state when it fails;
// create_texture destroys them.
Outcome make_image(const DeviceState& device, const TextureDescriptor& d,
                   TextureState* state) {
  const DeviceFunctions& fn = device.fn;
  VkImageCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = vulkan_format(d.format);
  info.extent = {d.width, d.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = vulkan_texture_usage(d.usage);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Vulkan does not let an image start in the general layout, so clear_new_image has to move it
  // there before any other use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult made = fn.create_image(device.device, &info, nullptr, &state->image);
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kOutOfResources,
                            "vkCreateImage failed: ", made);
  }
  VkMemoryRequirements needs = {};
  fn.image_requirements(device.device, state->image, &needs);
  std::uint32_t type = 0;
  // Nothing is required, so each type the image allows will do, and device-local memory is taken
  // if there is some.
  if (!find_memory_type(device.memory, needs.memoryTypeBits, 0,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &type)) {
    return failure<void>(Status::kUnavailable,
                         "the Vulkan device has no memory type for images");
  }
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  made = fn.allocate_memory(device.device, &allocate, nullptr, &state->memory);
  if (made == VK_SUCCESS) {
    made = fn.bind_image_memory(device.device, state->image, state->memory, 0);
  }
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kOutOfResources,
                            "no Vulkan memory for a texture: ", made);
  }
  // Views serve shader bindings only; a texture only copied has none.
  if ((info.usage &
       (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT)) == 0) {
    // The view stays null, which is no failure; cleanup expects it.
    return {};
  }
  VkImageViewCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = state->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  // The image is created without the flag that permits views of another format, so the two formats
  // must be equal.
  view.format = info.format;
  view.subresourceRange = kWholeImage;
  made = fn.create_image_view(device.device, &view, nullptr, &state->view);
  if (made != VK_SUCCESS) {
    return vk_failure<void>(Status::kOutOfResources,
                            "vkCreateImageView failed: ", made);
  }
  return {};
}

// Moves a new image into the general layout and clears it, so that it
// reads as zeros.
VkResult clear_new_image(const DeviceState& device, VkImage image) {
  // Waits until the queue has finished, so a texture is already zero when its handle is given out.
  // The caller holds the runtime's lock.
  return submit_and_wait(device, [&](VkCommandBuffer commands) {
    VkImageMemoryBarrier to_general = {};
    to_general.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Nothing has touched the new image yet, so there is no earlier access to wait for; this goes
    // with the top-of-pipe source stage below.
    to_general.srcAccessMask = 0;
    to_general.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // An undefined old layout lets the driver drop the old contents, which costs nothing because
    // the clear overwrites them all.
    to_general.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Both families are ignored because the image does not change queue ownership.
    to_general.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_general.image = image;
    to_general.subresourceRange = kWholeImage;
    device.fn.cmd_pipeline_barrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                   VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                   nullptr, 0, nullptr, 1, &to_general);
    // All-zero bits mean zero in the float, signed and unsigned members of this union alike, so
    // one value suits each colour format.
    const VkClearColorValue zero = {};
    device.fn.cmd_clear_color_image(commands, image, VK_IMAGE_LAYOUT_GENERAL,
                                    &zero, 1, &kWholeImage);
  });
}

// Takes no lock: nothing is submitted, and no other thread has the handle yet.
Result<BackendBuffer> create_buffer(Device device,
                                    const BufferDescriptor& descriptor) {
  const DeviceState& d = *device_state(device);
  BufferState state;
  state.device = device.id;
  if (Outcome made = make_host_buffer(
          d, descriptor.size, vulkan_buffer_usage(descriptor.usage), &state);
      !made.ok()) {
    return failure<BackendBuffer>(made.status, made.reason.c_str());
  }
  return publish(buffers, state, BackendBuffer{}, "Vulkan buffer",
                 [&] { destroy_buffer_objects(d, state); });
}

Outcome write_buffer(Device device, BackendBuffer buffer, std::uint64_t offset,
                     const void* data, std::size_t size) {
  const DeviceState& d = *device_state(device);
  // The pool's answer is used unchecked, so the handle must be live, and offset + size must lie
  // inside the buffer.
  const BufferState& state = *buffers.get(buffer.id);
  // Under the lock, a write lands between submissions, in queue order.
  const LockGuard held(d.runtime->lock);
  // memcpy may not be given a null pointer even for 0 bytes, so an empty write is skipped.
  if (size != 0) std::memcpy(state.mapped + offset, data, size);
  return {};
}

Outcome read_buffer(Device device, BackendBuffer buffer, std::uint64_t offset,
                    void* data, std::size_t size) {
  const DeviceState& d = *device_state(device);
  const BufferState& state = *buffers.get(buffer.id);
  // Waits for a running submission, so a shader cannot change the bytes during the copy. The
  // handle and range must be valid, as for a write.
  const LockGuard held(d.runtime->lock);
  if (size != 0) std::memcpy(data, state.mapped + offset, size);
  return {};
}

void release_buffer(Device device, BackendBuffer buffer) {
  const DeviceState* d = device_state(device);
  BufferState state;
  // An unknown device or handle makes this a no-op. The handle leaves the pool before the wait for
  // the lock, so it is already invalid while a submission finishes.
  if (d == nullptr || !buffers.release(buffer.id, &state)) return;
  // A submission of another thread that still runs keeps the lock.
  const LockGuard held(d->runtime->lock);
  destroy_buffer_objects(*d, state);
}

Result<BackendTexture> create_texture(Device device,
                                      const TextureDescriptor& descriptor) {
  const DeviceState& d = *device_state(device);
  TextureState state;
  state.device = device.id;
  state.format = descriptor.format;
  // Taken before the image is made and kept to the end, because clearing the image submits to the
  // queue.
  const LockGuard held(d.runtime->lock);
  Outcome made = make_image(d, descriptor, &state);
  if (made.ok()) {
    const VkResult cleared = clear_new_image(d, state.image);
    if (cleared != VK_SUCCESS) {
      made = vk_failure<void>(Status::kOutOfResources,
                              "clearing a new texture failed: ", cleared);
    }
  }
  if (!made.ok()) {
    // Serves both failures, a half-built image and a clear that did not work.
    destroy_texture_objects(d, state);
    return failure<BackendTexture>(made.status, made.reason.c_str());
  }
  return publish(textures, state, BackendTexture{}, "Vulkan texture",
                 [&] { destroy_texture_objects(d, state); });
}

// The rectangle must lie inside the texture and the handle must be live; neither is checked here.
Outcome write_texture(Device device, BackendTexture texture,
                      const TextureWrite& write) {
  const DeviceState& d = *device_state(device);
  const TextureState& state = *textures.get(texture.id);
  // Vulkan has no empty copies.
  if (write.width == 0 || write.height == 0) return {};
  // Widened before multiplying, so that a large width cannot overflow 32 bits. A width of 256 at 4
  // bytes a texel gives 1024 bytes.
  const std::uint64_t row =
      std::uint64_t{write.width} * bytes_per_texel(state.format);
  BufferState staging;
  if (Outcome made = make_host_buffer(
          d, row * write.height, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging);
      !made.ok()) {
    // Nothing to clean up, as make_host_buffer undoes its own failures.
    return made;
  }
  // The staging rows are packed: bufferRowLength 0 means "as wide as the
  // copied rectangle".
  for (std::uint32_t y = 0; y < write.height; ++y) {
    // Source rows are bytes_per_row apart, staging rows just row bytes. With 1280 and 1024, row 2
    // is copied from offset 2560 to offset 2048, and the gap between source rows is never read.
    std::memcpy(staging.mapped + y * row,
                write.data + std::uint64_t{y} * write.bytes_per_row, row);
  }
  // Taken only now, so that filling the staging buffer does not hold up the submissions of other
  // threads.
  const LockGuard held(d.runtime->lock);
  const VkResult copied = submit_and_wait(d, [&](VkCommandBuffer commands) {
    // Earlier submissions may still read or write the texture.
    memory_barrier(
        d, commands,
        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Vulkan's image offsets are signed, hence the casts.
    region.imageOffset = {static_cast<std::int32_t>(write.x),
                          static_cast<std::int32_t>(write.y), 0};
    region.imageExtent = {write.width, write.height, 1};
    // The layout named here must be the one the image is in, which has been the general one since
    // clear_new_image.
    d.fn.cmd_copy_buffer_to_image(commands, staging.buffer, state.image,
                                  VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  });
  // Must come after the wait, since the copy reads this buffer on the device. It stands before the
  // check so that a failed copy frees the buffer as well.
  destroy_buffer_objects(d, staging);
  if (copied != VK_SUCCESS) {
    return vk_failure<void>(Status::kExecutionFailed,
                            "writing the texture failed: ", copied);
  }
  return {};
}

void release_texture(Device device, BackendTexture texture) {
  const DeviceState* d = device_state(device);
  TextureState state;
  // Follows release_buffer: out of the pool first, then the lock, then the objects.
  if (d == nullptr || !textures.release(texture.id, &state)) return;
  const LockGuard held(d->runtime->lock);
  destroy_texture_objects(*d, state);
}

}  // namespace

// One zeroed word in host memory. It is not put in the pool, so the caller owns it and must give
// it back through destroy_status_buffer.
Outcome make_status_buffer(const DeviceState& device, BufferState* state) {
  return make_host_buffer(device, 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, state);
}

void destroy_status_buffer(const DeviceState& device,
                           const BufferState& state) {
  destroy_buffer_objects(device, state);
}

// Returns the first type with all required and preferred flags, or else the first with the
// required ones. If type 0 has only the required flags and type 2 has both, the answer is 2;
// without type 2 it is 0. When nothing fits, *index is left unchanged.
bool find_memory_type(const VkPhysicalDeviceMemoryProperties& memory,
                      std::uint32_t type_bits, VkMemoryPropertyFlags required,
                      VkMemoryPropertyFlags preferred, std::uint32_t* index) {
  bool found = false;
  for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
    // Bit i of type_bits allows type i, so 0b101 allows types 0 and 2. Vulkan has at most 32
    // memory types, which keeps the shift in range. With required == 0 the second test lets every
    // allowed type through.
    if ((type_bits & (1u << i)) == 0 || (flags & required) != required) {
      continue;
    }
    if ((flags & preferred) == preferred) {
      *index = i;
      return true;
    }
    // Only the first fallback is stored; the search goes on for a type that also has the preferred
    // flags.
    if (!found) *index = i;
    found = true;
  }
  return found;
}

void describe_resources(BackendDescriptor& d) {
  d.create_buffer = create_buffer;
  d.write_buffer = write_buffer;
  d.read_buffer = read_buffer;
  d.release_buffer = release_buffer;
  d.create_texture = create_texture;
  d.write_texture = write_texture;
  d.release_texture = release_texture;
}

void release_resources_of(std::uint32_t device) {
  const Device owner{kKind, device};
  buffers.for_each([&](std::uint32_t id, const BufferState& state) {
    // Releasing goes through the normal path, which takes the lock for each object, so the caller
    // must not already hold it unless the lock can be taken twice by one thread. Entries of other
    // devices are left alone.
    if (state.device == device) release_buffer(owner, BackendBuffer{id});
  });
  textures.for_each([&](std::uint32_t id, const TextureState& state) {
    if (state.device == device) release_texture(owner, BackendTexture{id});
  });
}

}  // namespace gpu::vulkan
