// Generated GLSL 4.50 run on a real Vulkan driver (Mesa's lavapipe, on the
// CPU): kernels whose results depend on WGSL's semantics where GLSL's
// differ, each checked against values computed here from WGSL's rules.
// Inputs come from a buffer so that nothing is folded at translation.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"
#include "support/scratch_dir.h"

namespace shader {
namespace {

// One compute device, one queue, host-visible buffers: enough to run a
// kernel over an input and an output buffer of 32-bit words.
class VulkanRunner {
 public:
  // The outcome of start() is kept in ready_ rather than raised, so a machine without Vulkan can
  // still construct the runner and the test can skip.
  VulkanRunner() { ready_ = start(); }
  ~VulkanRunner() {
    // A start() that stopped halfway leaves the later handles null, so each one is tested before
    // it is destroyed. The device goes first because it was created from the instance.
    if (device_ != VK_NULL_HANDLE) vkDestroyDevice(device_, nullptr);
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
  }
  // The destructor destroys the handles, so a copy would destroy the same device and instance a
  // second time.
  VulkanRunner(const VulkanRunner&) = delete;
  VulkanRunner& operator=(const VulkanRunner&) = delete;

  // Must be true before run() is called, since run() uses device_ and queue_ without checking
  // them.
  bool ready() const { return ready_; }

  // Runs SPIR-V with binding 0 = input, binding 1 = output (both set 0),
  // one workgroup; returns the output words.
  std::vector<std::uint32_t> run(const std::vector<std::uint32_t>& spirv,
                                 const std::vector<std::uint32_t>& input,
                                 std::size_t output_words);

 private:
  // A bare pair of handles with no destructor: whoever calls make_buffer() must pass the result to
  // free_buffer().
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
  };
  bool start();
  Buffer make_buffer(std::size_t bytes, const void* data);
  // The buffer is destroyed before the memory bound to it is freed. The device must have finished
  // with both, which run() ensures by waiting for the queue to go idle first.
  void free_buffer(Buffer b) {
    vkDestroyBuffer(device_, b.buffer, nullptr);
    vkFreeMemory(device_, b.memory, nullptr);
  }

  bool ready_ = false;
  VkInstance instance_ = VK_NULL_HANDLE;
  // Belongs to the instance and is never destroyed on its own, just as queue_ belongs to device_.
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  // Index of the first queue family with compute support. start() advances it from 0, and run()
  // needs the same value for its command pool, because command buffers may only be submitted to a
  // queue of their pool's family.
  std::uint32_t family_ = 0;
};

// Goes from the instance to the first physical device, to its first compute queue family, to a
// logical device with one queue. It returns false at the first step that fails and cleans up
// nothing itself: handles made so far stay in the members for the destructor.
bool VulkanRunner::start() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  // Matches the vulkan1.1 target the test passes to the GLSL compiler, so the SPIR-V version it
  // emits is one this instance is meant to accept.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) {
    return false;
  }
  // Room for one device only. When the machine has more, the call fills in the first and returns
  // VK_INCOMPLETE, a positive code, so only negative results count as errors. Success with no
  // devices is caught by the separate test for 0.
  std::uint32_t count = 1;
  if (vkEnumeratePhysicalDevices(instance_, &count, &physical_) < 0 ||
      count == 0) {
    return false;
  }
  // The first call, with a null array, only reports how many families there are; the second fills
  // the vector sized from that.
  std::uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, props.data());
  while (family_ < families &&
         (props[family_].queueFlags & VK_QUEUE_COMPUTE_BIT) == 0) {
    ++family_;
  }
  // The search ran off the end, so no family can run compute work.
  if (family_ == families) return false;
  // The queue description keeps only a pointer to this, so it has to stay alive until
  // vkCreateDevice returns.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo device{};
  device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device.queueCreateInfoCount = 1;
  device.pQueueCreateInfos = &queue;
  if (vkCreateDevice(physical_, &device, nullptr, &device_) != VK_SUCCESS) {
    return false;
  }
  vkGetDeviceQueue(device_, family_, 0, &queue_);
  return true;
}

// Makes a storage buffer the CPU can map, bound to its own allocation, and fills it from data, or
// with a marker pattern when data is null. The size is in bytes, not words.
VulkanRunner::Buffer VulkanRunner::make_buffer(std::size_t bytes,
                                               const void* data) {
  Buffer b;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = bytes;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  vkCreateBuffer(device_, &info, nullptr, &b.buffer);
  // Size and permitted memory types are known only once the buffer exists. The size may be larger
  // than the bytes asked for, so the allocation below uses req.size.
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_, b.buffer, &req);
  VkPhysicalDeviceMemoryProperties mem;
  vkGetPhysicalDeviceMemoryProperties(physical_, &mem);
  // Host-visible memory can be mapped; host-coherent memory needs no explicit flush after the
  // writes here and no invalidate before run() reads the results.
  const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Picks the first type that the buffer permits and that has both properties. Bit n of
  // memoryTypeBits stands for type n: with bits 101 in binary, types 0 and 2 are candidates and
  // type 1 is passed over whatever its properties.
  std::uint32_t type = 0;
  while (type < mem.memoryTypeCount &&
         !(((req.memoryTypeBits >> type) & 1u) != 0 &&
           (mem.memoryTypes[type].propertyFlags & want) == want)) {
    ++type;
  }
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  vkAllocateMemory(device_, &alloc, nullptr, &b.memory);
  vkBindBufferMemory(device_, b.buffer, b.memory, 0);
  void* mapped = nullptr;
  vkMapMemory(device_, b.memory, 0, bytes, 0, &mapped);
  if (data != nullptr) {
    std::memcpy(mapped, data, bytes);
  } else {
    // A word the kernel never writes reads back as 0xcdcdcdcd. With a zeroed buffer, a missing
    // store would go unnoticed in cases that expect 0, such as MemoryStartsInitialised.
    std::memset(mapped, 0xcd, bytes);
  }
  vkUnmapMemory(device_, b.memory);
  return b;
}

// Builds every Vulkan object for a single dispatch, waits for it to end, copies the output and
// destroys everything again, so no state but the device and queue carries over from one kernel to
// the next.
std::vector<std::uint32_t> VulkanRunner::run(
    const std::vector<std::uint32_t>& spirv,
    const std::vector<std::uint32_t>& input, std::size_t output_words) {
  const Buffer in = make_buffer(input.size() * 4, input.data());
  const Buffer out = make_buffer(output_words * 4, nullptr);
  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Counted in bytes, although pCode points to 32-bit words.
  module_info.codeSize = spirv.size() * 4;
  module_info.pCode = spirv.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(device_, &module_info, nullptr, &module);
  VkDescriptorSetLayoutBinding bindings[2] = {};
  // Bindings 0 and 1 are the prelude's input and out. Both are plain storage buffers here; that
  // input is read-only is stated only in the shader.
  for (std::uint32_t i = 0; i < 2; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 2;
  set_info.pBindings = bindings;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layout);
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  vkCreatePipelineLayout(device_, &layout_info, nullptr, &layout);
  VkComputePipelineCreateInfo pipe_info{};
  pipe_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipe_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipe_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipe_info.stage.module = module;
  pipe_info.stage.pName = "main";
  pipe_info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipe_info, nullptr,
                           &pipeline);
  // Exactly enough for the one set allocated below, with its two storage buffers.
  VkDescriptorPoolSize pool_size{};
  pool_size.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  pool_size.descriptorCount = 2;
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &pool_size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCreateDescriptorPool(device_, &pool_info, nullptr, &pool);
  VkDescriptorSetAllocateInfo set_alloc{};
  set_alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  set_alloc.descriptorPool = pool;
  set_alloc.descriptorSetCount = 1;
  set_alloc.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  vkAllocateDescriptorSets(device_, &set_alloc, &set);
  // The whole buffer is bound, so the length the shader sees for a runtime-sized array follows
  // from the words given. IndicesClampIntoTheArray relies on this: with three input words,
  // input[1000] is clamped to input[2].
  const VkDescriptorBufferInfo buffer_infos[2] = {
      {in.buffer, 0, VK_WHOLE_SIZE}, {out.buffer, 0, VK_WHOLE_SIZE}};
  VkWriteDescriptorSet writes[2] = {};
  for (std::uint32_t i = 0; i < 2; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &buffer_infos[i];
  }
  vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
  VkCommandPoolCreateInfo cmd_pool_info{};
  cmd_pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  cmd_pool_info.queueFamilyIndex = family_;
  VkCommandPool cmd_pool = VK_NULL_HANDLE;
  vkCreateCommandPool(device_, &cmd_pool_info, nullptr, &cmd_pool);
  VkCommandBufferAllocateInfo cmd_alloc{};
  cmd_alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cmd_alloc.commandPool = cmd_pool;
  cmd_alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cmd_alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(device_, &cmd_alloc, &cmd);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cmd, &begin);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                          &set, 0, nullptr);
  // One workgroup is four invocations under the prelude's workgroup_size(4). Lanes 1 to 3 return
  // at once, so only lane 0 runs the case's statements and writes the output.
  vkCmdDispatch(cmd, 1, 1, 1);
  vkEndCommandBuffer(cmd);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
  // No fence is used; this blocks until the dispatch has ended. Both reading the output and
  // destroying the objects below depend on it.
  vkQueueWaitIdle(queue_);
  std::vector<std::uint32_t> result(output_words);
  void* mapped = nullptr;
  vkMapMemory(device_, out.memory, 0, output_words * 4, 0, &mapped);
  std::memcpy(result.data(), mapped, output_words * 4);
  vkUnmapMemory(device_, out.memory);
  // Destroying the two pools also frees the command buffer and the descriptor set allocated from
  // them, so neither is freed separately.
  vkDestroyCommandPool(device_, cmd_pool, nullptr);
  vkDestroyDescriptorPool(device_, pool, nullptr);
  vkDestroyPipeline(device_, pipeline, nullptr);
  vkDestroyPipelineLayout(device_, layout, nullptr);
  vkDestroyDescriptorSetLayout(device_, set_layout, nullptr);
  vkDestroyShaderModule(device_, module, nullptr);
  free_buffer(in);
  free_buffer(out);
  return result;
}

// Copies the representation instead of converting the value, so floats are compared bit for bit:
// -1.5f becomes 0xbfc00000, and 0.0 and -0.0 differ.
std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}
// Keeps the two's complement pattern, so -1 becomes 0xffffffff. The argument's type picks the
// overload, which is why float inputs in the cases carry the f suffix.
std::uint32_t bits(std::int32_t i) { return static_cast<std::uint32_t>(i); }

struct KernelRun {
  // Serves as the scratch files' base name and as the GoogleTest parameter name, so it must be
  // unique among the cases and hold only letters, digits and underscores.
  const char* name;
  const char* body;  // statements of main; see kPrelude
  std::vector<std::uint32_t> input;
  // Its length also sets the size of the output buffer, so a body that writes out[n] needs at
  // least n + 1 words here.
  std::vector<std::uint32_t> expected;
};

// input: the words given; out: as many words as expected.
constexpr const char* kPrelude = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
fn ii(k: u32) -> i32 { return bitcast<i32>(input[k]); }
fn ff(k: u32) -> f32 { return bitcast<f32>(input[k]); }
var<private> private_start: u32 = 41u;
var<workgroup> shared_words: array<u32, 4>;
var<workgroup> counter: atomic<u32>;
@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) lane: u32) {
  if (lane != 0u) { return; }
)";

const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

class GlslRuns : public ::testing::TestWithParam<KernelRun> {
 protected:
  // Created on first use and shared by all the cases, so the instance and device are set up once
  // per process.
  static VulkanRunner* runner() {
    static VulkanRunner r;
    return &r;
  }
};

TEST_P(GlslRuns, GivesWgslResultsOnVulkan) {
  // A missing device skips the case, whereas a missing GLSLANG_VALIDATOR further down fails it.
  if (!runner()->ready()) GTEST_SKIP() << "no Vulkan compute device here";
  const KernelRun& c = GetParam();
  // The prelude ends inside main, after the lane check; the brace added here closes the function.
  const std::string wgsl = std::string(kPrelude) + c.body + "\n}\n";
  const std::string glsl = test_helpers::glsl(wgsl, GlslDialect::kGlsl450);
  ASSERT_FALSE(glsl.empty());
  const char* validator = std::getenv("GLSLANG_VALIDATOR");
  ASSERT_NE(validator, nullptr);
  const test_support::ScratchDir dir("shader_run");
  ASSERT_FALSE(dir.path().empty()) << "no scratch directory";
  const std::string base = (dir / c.name).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the validator opens it.
  std::ofstream(base + ".comp") << glsl;
  const std::string command = std::string(validator) +
                              " -S comp --target-env vulkan1.1 -o " + base +
                              ".spv " + base + ".comp > " + base + ".log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << glsl;
  std::ifstream spv(base + ".spv", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(spv)),
                          std::istreambuf_iterator<char>());
  // SPIR-V is a stream of 32-bit words; copying the bytes into a word vector gives run() properly
  // aligned data.
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  const std::vector<std::uint32_t> got =
      runner()->run(words, c.input, c.expected.size());
  // EXPECT rather than ASSERT, so one run reports every wrong word, each with the GLSL that
  // produced it.
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(got[i], c.expected[i]) << "word " << i << "\n" << glsl;
  }
}

// Two expectations traced. LoopContinuing, with 3 and 10: k = 0 takes the case, becomes 1, and the
// continuing block makes it 2; sums are then taken at k = 2, 5 and 8, giving 15, and from k = 9
// the case and the continuing block reach 11, where the loop breaks. BitFieldsClamp: offset 28
// with count 8 leaves 4 bits, so the extract gives 0xf; offset 30 leaves 2 bits, and inserting 01
// there turns the top nibble f into 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlslRuns,
    ::testing::Values(
        // x / 0 is x, x % 0 is 0, MIN / -1 is MIN, MIN % -1 is 0; the
        // remainder has the dividend's sign.
        KernelRun{"SignedDivision",
                  "out[0] = bitcast<u32>(ii(0) / ii(1));"
                  " out[1] = bitcast<u32>(ii(0) % ii(1));"
                  " out[2] = bitcast<u32>(ii(2) / ii(3));"
                  " out[3] = bitcast<u32>(ii(2) % ii(3));"
                  " out[4] = bitcast<u32>(ii(4) % ii(5));"
                  " out[5] = bitcast<u32>(ii(4) / ii(5));",
                  {7, 0, bits(kMin), bits(-1), bits(-7), 2},
                  {7, 0, bits(kMin), 0, bits(-1), bits(-3)}},
        KernelRun{
            "UnsignedDivision",
            "out[0] = input[0] / input[1]; out[1] = input[0] % input[1];"
            " out[2] = input[2] / input[3]; out[3] = input[2] % input[3];",
            {9, 0, 4000000000u, 7},
            {9, 0, 571428571u, 4000000000u % 7u}},
        // Shift counts are taken modulo 32.
        KernelRun{
            "ShiftCountsWrap",
            "out[0] = input[0] << input[1]; out[1] = input[0] >> input[2];"
            " out[2] = bitcast<u32>(ii(3) >> input[1]);",
            {0x10u, 33u, 36u, bits(-64)},
            {0x20u, 0x1u, bits(-32)}},
        // Out-of-range indices read the last element, negative ones the
        // first.
        KernelRun{
            "IndicesClampIntoTheArray",
            "let a = array<u32, 3>(10u, 20u, 30u);"
            " out[0] = a[input[0]]; out[1] = a[ii(1)];"
            " out[2] = input[input[2]];"
            " var v = vec3<u32>(1u, 2u, 3u); v[input[0]] = 9u; out[3] = v.z;",
            {7, bits(-1), 1000},
            {30, 10, 1000, 9}},
        // select(f, t, c) is t where c holds.
        KernelRun{
            "SelectOrder",
            "out[0] = select(input[0], input[1], input[2] > 0u);"
            " let v = select(vec2<u32>(input[0]), vec2<u32>(input[1]),"
            " vec2<bool>(true, input[2] == 0u)); out[1] = v.x; out[2] = v.y;",
            {5, 6, 1},
            {6, 6, 5}},
        // Float remainder truncates: -7.5 % 2 is -1.5 (GLSL's mod gives 0.5).
        KernelRun{"FloatRemainder",
                  "out[0] = bitcast<u32>(ff(0) % ff(1));"
                  " out[1] = bitcast<u32>(ff(2) % ff(1));",
                  {bits(-7.5f), bits(2.0f), bits(7.5f)},
                  {bits(-1.5f), bits(1.5f)}},
        // Float to integer conversions saturate.
        KernelRun{"ConversionsSaturate",
                  "out[0] = bitcast<u32>(i32(ff(0))); out[1] = u32(ff(1));"
                  " out[2] = u32(ff(0)); out[3] = bitcast<u32>(i32(ff(2)));",
                  {bits(3e9f), bits(-5.0f), bits(-3e9f)},
                  {2147483520u, 0u, 3000000000u, bits(-2147483647 - 1)}},
        KernelRun{"BitFieldsClamp",
                  "out[0] = extractBits(input[0], input[1], input[2]);"
                  " out[1] = insertBits(input[0], 0x1u, input[3], input[2]);"
                  " out[2] = bitcast<u32>(extractBits(ii(4), 4u, 4u));"
                  " out[3] = extractBits(input[0], 40u, 4u);",
                  {0xf0f0f0f0u, 28u, 8u, 30u, bits(-16)},
                  {0xfu, 0x70f0f0f0u, bits(-1), 0u}},
        KernelRun{"BitCountsOnUnsigned",
                  "out[0] = countOneBits(input[0]); out[1] = "
                  "firstLeadingBit(input[1]);"
                  " out[2] = firstTrailingBit(input[1]); out[3] = "
                  "reverseBits(input[2]);"
                  " out[4] = bitcast<u32>(firstLeadingBit(ii(3)));",
                  {0xffu, 0u, 1u, bits(-16)},
                  {8u, 0xffffffffu, 0xffffffffu, 0x80000000u, 3u}},
        // continue runs the continuing block and `break if`, also from a
        // switch.
        KernelRun{"LoopContinuing",
                  "var k = 0u; var sum = 0u;"
                  " loop {"
                  "   switch (k % input[0]) { case 0u: { k += 1u; continue; } "
                  "default: {} }"
                  "   sum += k;"
                  "   continuing { k += 1u; break if k >= input[1]; }"
                  " }"
                  " out[0] = sum; out[1] = k;",
                  {3, 10},
                  {2 + 5 + 8, 11}},
        // Private variables start at their initializer, workgroup memory at
        // zero.
        KernelRun{"MemoryStartsInitialised",
                  "out[0] = private_start; out[1] = shared_words[input[0]];",
                  {2},
                  {41, 0}},
        // GLSL has no atomic load, store or compare-exchange result; the
        // emulations must read, write and compare like WGSL's.
        KernelRun{
            "AtomicsCompareExchange",
            "atomicStore(&counter, 5u);"
            " let r = atomicCompareExchangeWeak(&counter, input[0], 9u);"
            " out[0] = r.old_value; out[1] = u32(r.exchanged);"
            " out[2] = atomicLoad(&counter);"
            " let r2 = atomicCompareExchangeWeak(&counter, 5u, 1u);"
            " out[3] = u32(r2.exchanged); out[4] = atomicSub(&counter, 2u);"
            " out[5] = atomicLoad(&counter);",
            {5},
            {5, 1, 9, 0, 9, 7}}),
    [](const ::testing::TestParamInfo<KernelRun>& info) {
      // Shows the case's name in the test's full name in place of a running index, so a single
      // kernel can be picked with a filter.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace shader
