// The least a process can spend to draw anything with Vulkan on this machine: start, make an
// instance, open the first device, make one compute pipeline of a trivial kernel, run it once, read
// the result and tear down. No code of ours on the way, so it is the floor under any start-up figure
// of our tools (a still, a thumbnail, the window).
//
//   build/bench/Platform/Gpu/bench_BareVulkanStart --benchmark_repetitions=9
//   build/bench/Platform/Gpu/bench_BareVulkanStart --once     (one start, its steps on standard error)
//
// The benchmark runs itself with --once as a child process per iteration and times it from fork to
// exit, as a user's start would be timed.
#include "../../Support/WallTime.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's environment, handed to posix_spawn so each child starts with the same variables as
// the benchmark.
extern char** environ;

namespace {

// SPIR-V of this kernel (shaderc, optimised for size):
//   #version 450
//   layout(local_size_x = 64) in;
//   layout(binding = 0) buffer B { uint v[]; } b;
//   void main() { b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }
const uint32_t kKernel[] = {
    0x07230203, 0x00010000, 0x000d000b, 0x0000001b, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0006000f, 0x00000005,
    0x00000004, 0x6e69616d, 0x00000000, 0x0000000f, 0x00060010, 0x00000004, 0x00000011, 0x00000040, 0x00000001,
    0x00000001, 0x00040047, 0x00000007, 0x00000006, 0x00000004, 0x00050048, 0x00000008, 0x00000000, 0x00000023,
    0x00000000, 0x00030047, 0x00000008, 0x00000003, 0x00040047, 0x0000000a, 0x00000022, 0x00000000, 0x00040047,
    0x0000000a, 0x00000021, 0x00000000, 0x00040047, 0x0000000f, 0x0000000b, 0x0000001c, 0x00040047, 0x0000001a,
    0x0000000b, 0x00000019, 0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002, 0x00040015, 0x00000006,
    0x00000020, 0x00000000, 0x0003001d, 0x00000007, 0x00000006, 0x0003001e, 0x00000008, 0x00000007, 0x00040020,
    0x00000009, 0x00000002, 0x00000008, 0x0004003b, 0x00000009, 0x0000000a, 0x00000002, 0x00040015, 0x0000000b,
    0x00000020, 0x00000001, 0x0004002b, 0x0000000b, 0x0000000c, 0x00000000, 0x00040017, 0x0000000d, 0x00000006,
    0x00000003, 0x00040020, 0x0000000e, 0x00000001, 0x0000000d, 0x0004003b, 0x0000000e, 0x0000000f, 0x00000001,
    0x0004002b, 0x00000006, 0x00000010, 0x00000000, 0x00040020, 0x00000011, 0x00000001, 0x00000006, 0x00040020,
    0x00000016, 0x00000002, 0x00000006, 0x0004002b, 0x00000006, 0x00000018, 0x00000040, 0x0004002b, 0x00000006,
    0x00000019, 0x00000001, 0x0006002c, 0x0000000d, 0x0000001a, 0x00000018, 0x00000019, 0x00000019, 0x00050036,
    0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x00050041, 0x00000011, 0x00000012,
    0x0000000f, 0x00000010, 0x0004003d, 0x00000006, 0x00000013, 0x00000012, 0x00060041, 0x00000016, 0x00000017,
    0x0000000a, 0x0000000c, 0x00000013, 0x0003003e, 0x00000017, 0x00000013, 0x000100fd, 0x00010038,
};

// 4096 values, one per invocation of the dispatch, so each index is written exactly once.
constexpr uint32_t kValues = 64 * 64;

// Monotonic seconds as a double; only differences between two calls mean anything, since
// steady_clock's epoch is unspecified.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Prints the failing step and its VkResult as an integer, then returns 1, the exit status that
// makes the spawning benchmark skip with an error.
int fail(const char* step, VkResult result)
{
    std::fprintf(stderr, "bare Vulkan start: %s failed (%d)\n", step, int(result));
    return 1;
}

// One start, each step timed; 0 when the kernel wrote what it should.
int startOnce()
{
    // t0 to t5 split one start into five spans, printed at the end: instance, device, pipeline,
    // dispatch and read, teardown.
    const double t0 = seconds();
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &app;
    VkInstance instance;
    // VK_SUCCESS is 0, so any nonzero result converts to true and takes the failure path.
    if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &instance)) return fail("vkCreateInstance", r);
    // count starts at 1 so enumeration fills at most one handle, the first device; with more
    // devices the call returns VK_INCOMPLETE, which is not treated as failure, and with none count
    // becomes 0.
    uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    if (count == 0) return fail("vkEnumeratePhysicalDevices", VK_ERROR_INITIALIZATION_FAILED);
    const double t1 = seconds();

    // The two-call pattern: the first call only reports how many families there are, the second
    // fills a list of that size.
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> familyList(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, familyList.data());
    // The search stops at the first family whose flags include the compute bit.
    uint32_t family = 0;
    while (family < families && !(familyList[family].queueFlags & VK_QUEUE_COMPUTE_BIT)) ++family;
    // The single queue gets priority 1.0; with one queue there is nothing for it to rank against.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    VkDevice device;
    if (VkResult r = vkCreateDevice(physical, &deviceInfo, nullptr, &device)) return fail("vkCreateDevice", r);
    VkQueue queue;
    // Queue index 0 of the chosen family, the only queue asked for.
    vkGetDeviceQueue(device, family, 0, &queue);
    const double t2 = seconds();

    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes, so it is the size of the whole array, not its element count.
    moduleInfo.codeSize = sizeof kKernel;
    moduleInfo.pCode = kKernel;
    VkShaderModule module;
    if (VkResult r = vkCreateShaderModule(device, &moduleInfo, nullptr, &module))
        return fail("vkCreateShaderModule", r);
    // Binding 0 of set 0, one storage buffer visible to the compute stage, matching the kernel's
    // layout(binding = 0) buffer.
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo setLayoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    setLayoutInfo.bindingCount = 1;
    setLayoutInfo.pBindings = &binding;
    VkDescriptorSetLayout setLayout;
    vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout);
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    VkPipelineLayout layout;
    vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
    VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    // Entry point "main", no flags and no specialisation constants.
    pipelineInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                          nullptr,
                          0,
                          VK_SHADER_STAGE_COMPUTE_BIT,
                          module,
                          "main",
                          nullptr};
    pipelineInfo.layout = layout;
    VkPipeline pipeline;
    // No application pipeline cache is passed, so this span includes building the kernel's
    // pipeline on every start.
    if (VkResult r = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline))
        return fail("vkCreateComputePipelines", r);
    const double t3 = seconds();

    // A host-visible buffer for the kernel to fill, one dispatch, and a wait for it.
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // 4096 values of four bytes, 16,384 bytes.
    bufferInfo.size = kValues * sizeof(uint32_t);
    bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer;
    vkCreateBuffer(device, &bufferInfo, nullptr, &buffer);
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    // Host-visible so the result can be mapped and read; host-coherent so the kernel's writes need
    // no explicit invalidate before reading.
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Walks memory types for the first that the buffer accepts (its bit set in memoryTypeBits) and
    // that has both wanted flags; for example memoryTypeBits 0b0110 admits only types 1 and 2.
    uint32_t type = 0;
    while (type < memory.memoryTypeCount &&
           (!(needs.memoryTypeBits & (1u << type)) || (memory.memoryTypes[type].propertyFlags & wanted) != wanted))
        ++type;
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = type;
    VkDeviceMemory bufferMemory;
    if (VkResult r = vkAllocateMemory(device, &allocation, nullptr, &bufferMemory)) return fail("vkAllocateMemory", r);
    // Bound at offset 0; the allocation is exactly the size the buffer asked for.
    vkBindBufferMemory(device, buffer, bufferMemory, 0);

    // The pool holds exactly one set with one storage buffer, all that this start allocates from
    // it.
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    VkDescriptorPool pool;
    vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
    VkDescriptorSetAllocateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    setInfo.descriptorPool = pool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &setLayout;
    VkDescriptorSet set;
    vkAllocateDescriptorSets(device, &setInfo, &set);
    // The descriptor covers the whole buffer from offset 0.
    VkDescriptorBufferInfo described{buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &described;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    // The command pool uses the queue's family, since its buffer is submitted to that queue.
    VkCommandPoolCreateInfo commandPoolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    commandPoolInfo.queueFamilyIndex = family;
    VkCommandPool commandPool;
    vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool);
    VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    commandInfo.commandPool = commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    VkCommandBuffer commands;
    vkAllocateCommandBuffers(device, &commandInfo, &commands);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(commands, &begin);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    // 4096 / 64 = 64 workgroups along x; with 64 invocations per group the global ids run 0 to
    // 4095, one per value.
    vkCmdDispatch(commands, kValues / 64, 1, 1);
    vkEndCommandBuffer(commands);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // No fence: vkQueueWaitIdle blocks until this single submission has finished.
    vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    vkQueueWaitIdle(queue);
    void* mapped = nullptr;
    // Read only after the queue is idle, so the kernel's writes are complete; coherent memory
    // makes them visible without an invalidate.
    vkMapMemory(device, bufferMemory, 0, VK_WHOLE_SIZE, 0, &mapped);
    const auto* values = static_cast<const uint32_t*>(mapped);
    bool right = true;
    // right stays true only if every value equals its own index.
    for (uint32_t i = 0; i < kValues; ++i) right = right && values[i] == i;
    vkUnmapMemory(device, bufferMemory);
    const double t4 = seconds();

    // Children go before their parents: destroying a pool frees what was allocated from it, each
    // object goes before its device, and the device before the instance.
    vkDestroyCommandPool(device, commandPool, nullptr);
    vkDestroyDescriptorPool(device, pool, nullptr);
    vkFreeMemory(device, bufferMemory, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    vkDestroyPipeline(device, pipeline, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    vkDestroyShaderModule(device, module, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    const double t5 = seconds();
    // One line on standard error; the benchmark points each child's standard error at /dev/null,
    // so it shows only when run with --once by hand.
    std::fprintf(stderr,
                 "instance %.3f s, device %.3f s, pipeline %.3f s, dispatch and read %.3f s, teardown %.3f s%s\n",
                 t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, right ? "" : " (wrong values)");
    // A start that runs but writes wrong values exits 1 too, so the benchmark fails on it.
    return right ? 0 : 1;
}

// One whole child process per iteration, its standard error closed so that its step line stays out
// of the report.
void BM_BareVulkanProcess(benchmark::State& state)
{
    // On Linux /proc/self/exe is the running executable, so each child runs this same program.
    char self[] = "/proc/self/exe";
    char once[] = "--once";
    char* argv[] = {self, once, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard error is reopened write-only on /dev/null, keeping each child's step
    // line out of the report.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        // An iteration counts only when the spawn succeeds, waitpid reaps this child, and it exits
        // normally with status 0; a signal or a nonzero exit ends the loop with an error.
        if (posix_spawn(&child, self, &actions, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child start failed (run with --once to see why)");
            break;
        }
    }
    // Destroyed once after the loop, since every spawn used the same actions.
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BareVulkanProcess)->Apply(bench::wallTimeWithMin);

} // namespace

int main(int argc, char** argv)
{
    // --once must be the only argument, and it is checked before benchmark::Initialize, so the
    // library never sees it.
    if (argc == 2 && std::strcmp(argv[1], "--once") == 0) return startOnce();
    benchmark::Initialize(&argc, argv);
    // Any argument the library does not recognise ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
