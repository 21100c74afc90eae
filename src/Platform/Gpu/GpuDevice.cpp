/*
 * Creates and owns the Vulkan instance, the physical and logical device, a single queue, a linear
 * sampler and an on-disk pipeline cache, and runs the thread that completes submitted command
 * buffers. create runs the setup steps in a fixed order, each using what the one before stored;
 * the shared device is made once, lazily, by systemDefaultOrThrow. queueSubmit sends command
 * buffers to the queue under submitMutex_, and submit lists them in inFlight_. completionLoop
 * takes them in submission order, waits on each fence, fills in timing and calls finish. A
 * process-wide counter and an exit handler hold process exit until that work is done.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "Platform/Gpu/GpuDevice.h"

namespace veltrane {

namespace {

// Lower is better: choosePhysicalDevice keeps the smallest rank. A discrete GPU (0) beats an
// integrated one (1), a virtual one (2) and a CPU (3), and unknown types rank 4.
int deviceRank(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
    }
}

// Uses the two-call enumeration: the first call gets the count, the second fills the vector.
bool hasExtension(VkPhysicalDevice device, const char* name)
{
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> props(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, props.data());
    for (auto& p : props)
        if (std::strcmp(p.extensionName, name) == 0) return true;
    return false;
}

// Set by the completion loop while it lets a command buffer go: the destructor, when it runs within
// that, tells the loop through it that the device is gone.
thread_local bool* destroyedOnThisThread = nullptr;

// The program's exit waits (a few seconds at most) for the GPU work submitted and not yet completed:
// the Vulkan loader and driver take their own state down as the process ends, and the completion of
// that work would use it, as would the device's teardown when the work held its last reference (a
// thread nobody joins). Work is counted done once its completion, teardown included, has returned.
// A plain atomic, as the wait runs among the exit handlers.
std::atomic<int> workInFlight{0};
std::once_flag exitWaitRegistered;

// Registered with atexit. It polls every millisecond until no work is in flight or five seconds
// have passed, so GPU work that never finishes cannot hold exit for longer than that.
void waitForGpuWork()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (workInFlight.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Uses the same two-call pattern as hasExtension, over the instance layers.
bool instanceHasLayer(const char* name)
{
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (auto& l : layers)
        if (std::strcmp(l.layerName, name) == 0) return true;
    return false;
}

// Pipeline-cache data goes back to a driver only with a whole version-one header naming this vendor,
// device and cache UUID: Vulkan leaves that check to the program, and a driver may crash on data it
// did not write.
bool pipelineCacheHeaderMatches(const std::vector<uint8_t>& data, const VkPhysicalDeviceProperties& device)
{
    VkPipelineCacheHeaderVersionOne header;
    static_assert(sizeof header == 32);
    // Data shorter than the 32-byte header is rejected before it is copied. A declared header size
    // larger than the data is rejected as well.
    if (data.size() < sizeof header) return false;
    std::memcpy(&header, data.data(), sizeof header);
    return header.headerSize >= sizeof header && header.headerSize <= data.size() &&
           header.headerVersion == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && header.vendorID == device.vendorID &&
           header.deviceID == device.deviceID &&
           std::memcmp(header.pipelineCacheUUID, device.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

} // namespace

// The steps depend on this order: the physical device needs the instance, the logical device needs
// the chosen queue family, and the sampler and pipeline cache need the logical device. The
// completion thread starts last. A throw from any step destroys the partly built device with its
// shared_ptr.
std::shared_ptr<GpuDevice> GpuDevice::create(const GpuDeviceOptions& options)
{
    std::shared_ptr<GpuDevice> device(new GpuDevice());
    device->createInstance(options);
    device->choosePhysicalDevice(options);
    device->createLogicalDevice();
    device->createSampler();
    device->createPipelineCache();
    device->startCompletionThread();
    return device;
}

namespace {

// Process-wide device state: the options to make it with, the device or error from the single
// attempt, and whether that attempt has happened.
struct SharedDevice {
    std::mutex mutex;
    GpuDeviceOptions options;
    std::shared_ptr<GpuDevice> device;
    bool tried = false;
    std::exception_ptr error;
};

SharedDevice& sharedDevice()
{
    static SharedDevice shared;
    return shared;
}

} // namespace

// Options count only before the first systemDefault call; after it they are ignored and false is
// returned.
bool GpuDevice::configureSystemDefault(const GpuDeviceOptions& options)
{
    SharedDevice& shared = sharedDevice();
    std::lock_guard lock(shared.mutex);
    if (shared.tried) return false;
    shared.options = options;
    return true;
}

// The first caller makes the device under the lock. Later callers get the same device, or the
// stored error rethrown, so a failed creation is neither retried nor printed twice. Only GpuError
// is caught here: other exceptions leave the first call, and later calls then return null.
std::shared_ptr<GpuDevice> GpuDevice::systemDefaultOrThrow()
{
    SharedDevice& shared = sharedDevice();
    std::lock_guard lock(shared.mutex);
    if (!shared.tried) {
        shared.tried = true;
        try {
            shared.device = create(shared.options);
        } catch (const GpuError& error) {
            shared.error = std::current_exception();
            std::fprintf(stderr, "GPU unavailable: %s\n", error.what());
        }
    }
    if (!shared.device && shared.error) std::rethrow_exception(shared.error);
    return shared.device;
}

// Same as systemDefaultOrThrow, but returns null where that would throw a GpuError.
std::shared_ptr<GpuDevice> GpuDevice::systemDefault()
{
    try {
        return systemDefaultOrThrow();
    } catch (const GpuError&) {
        return nullptr;
    }
}

// Prints warnings and errors, but keeps only errors for validationErrors. Returning VK_FALSE lets
// the Vulkan call that raised the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL GpuDevice::debugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
{
    auto* self = static_cast<GpuDevice*>(user);
    const char* text = data && data->pMessage ? data->pMessage : "";
    if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)) {
        std::fprintf(stderr, "vulkan validation: %s\n", text);
        if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
            std::lock_guard lock(self->messagesMutex_);
            self->errors_.emplace_back(text);
        }
    }
    return VK_FALSE;
}

void GpuDevice::createInstance(const GpuDeviceOptions& options)
{
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Veltrane";
    app.pEngineName = "Veltrane";
    app.apiVersion = VK_API_VERSION_1_3;

    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    for (const std::string& name : options.instanceExtensions) extensions.push_back(name.c_str());
    // Instance extensions come only from a caller that wants to present, so a non-empty list also
    // means a swapchain is wanted.
    wantsSwapchain_ = !options.instanceExtensions.empty();
    bool validation = options.validation && instanceHasLayer("VK_LAYER_KHRONOS_validation");
    // Asking for validation without the layer installed is an error, not a silent run without
    // checks.
    if (options.validation && !validation) throw GpuError("Vulkan validation layer not installed");
    if (validation) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    }
    // Synchronization validation checks the barriers that the command buffers rely on.
    VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messengerInfo.messageType =
        VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    // Performance advice is left out: images stay in the GENERAL layout on purpose.
    messengerInfo.pfnUserCallback = &GpuDevice::debugCallback;
    messengerInfo.pUserData = this;
    // Chaining the messenger info into instance creation also reports messages raised by
    // vkCreateInstance and vkDestroyInstance themselves.
    features.pNext = &messengerInfo;

    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledLayerCount = uint32_t(layers.size());
    instanceInfo.ppEnabledLayerNames = layers.data();
    instanceInfo.enabledExtensionCount = uint32_t(extensions.size());
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    if (validation) instanceInfo.pNext = &features;
    // No driver at all shows up as VK_ERROR_INCOMPATIBLE_DRIVER: that, like an empty device list, is
    // "no device".
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) throw GpuNoDeviceError();
    instance_ = VulkanInstance(instance);
    // The extension functions are looked up at run time. If the messenger cannot be made, messages
    // are not collected. setObjectName_ is loaded only with validation, so object names are set
    // only then.
    if (validation) {
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
        if (createMessenger && destroyMessenger &&
            createMessenger(instance, &messengerInfo, nullptr, &messenger) == VK_SUCCESS)
            messenger_ = VulkanMessenger(instance, messenger, destroyMessenger);
        setObjectName_ = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(instance, "vkSetDebugUtilsObjectNameEXT"));
    }
}

// The best device for the renderer: a discrete GPU before an integrated, virtual or CPU one (the CPU
// one first when asked for), with Vulkan 1.3 and push descriptors. Reads its limits and its queue.
void GpuDevice::choosePhysicalDevice(const GpuDeviceOptions& options)
{
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_.get(), &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_.get(), &count, devices.data());
    // 99 is above every possible rank (at most 14), so the first qualifying device replaces it. On
    // equal ranks the device listed first is kept, since the test is strictly less.
    int bestRank = 99;
    for (VkPhysicalDevice candidate : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(candidate, &props);
        if (props.apiVersion < VK_API_VERSION_1_3) continue;
        if (!hasExtension(candidate, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) continue;
        int rank = deviceRank(props.deviceType);
        // A device that cannot present comes after every one that can, when presenting is wanted.
        if (wantsSwapchain_ && !hasExtension(candidate, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) rank += 10;
        // -1 beats every other rank, so with preferCpu the first qualifying CPU device wins even
        // when it cannot present.
        if (options.preferCpu && props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) rank = -1;
        if (rank < bestRank) {
            bestRank = rank;
            physical_ = candidate;
        }
    }
    if (physical_ == VK_NULL_HANDLE) throw GpuNoDeviceError();

    // Properties are read again with the 1.1 struct chained, to get maxMemoryAllocationSize.
    VkPhysicalDeviceVulkan11Properties v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
    VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props2.pNext = &v11;
    vkGetPhysicalDeviceProperties2(physical_, &props2);
    properties_ = props2.properties;
    const VkPhysicalDeviceProperties& props = properties_;
    maxImageSide_ = props.limits.maxImageDimension2D;
    // The allocation limit is the smaller of the driver's limit and the option's, when the option
    // is given.
    maxAllocationBytes_ =
        std::min<uint64_t>(v11.maxMemoryAllocationSize, options.maxAllocationBytes.value_or(UINT64_MAX));
    name_ = props.deviceName;
    cpu_ = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    timestampPeriod_ = props.limits.timestampPeriod;
    maxTexelBufferElements_ = props.limits.maxTexelBufferElements;
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &familyCount, families.data());
    bool found = false;
    // The first family with both graphics and compute is used for everything, so one queue serves
    // all work.
    for (uint32_t i = 0; i < familyCount; ++i) {
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) {
            queueFamily_ = i;
            found = true;
            // GPU timestamps are used only on non-CPU devices whose queue family has valid
            // timestamp bits. Otherwise complete times command buffers by wall clock.
            timestamps_ = !cpu_ && families[i].timestampValidBits > 0;
            break;
        }
    }
    if (!found) throw GpuNoDeviceError();
}

void GpuDevice::createLogicalDevice()
{
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    v13.dynamicRendering = VK_TRUE;
    v13.synchronization2 = VK_TRUE;
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features2.pNext = &v13;
    // Storage images written without a format qualifier in the shaders need this.
    VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    vkGetPhysicalDeviceFeatures2(physical_, &supported);
    // Optional features are enabled only where the device supports them; float64_ records whether
    // shaders may use doubles.
    features2.features.shaderStorageImageWriteWithoutFormat = supported.features.shaderStorageImageWriteWithoutFormat;
    features2.features.shaderFloat64 = supported.features.shaderFloat64;
    float64_ = supported.features.shaderFloat64 == VK_TRUE;

    std::vector<const char*> deviceExtensions = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    // The swapchain extension is enabled only when presenting was asked for and this device has
    // it. present returns an error otherwise.
    swapchain_ = wantsSwapchain_ && hasExtension(physical_, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (swapchain_) deviceExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.pNext = &features2;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = uint32_t(deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(physical_, &deviceInfo, nullptr, &device) != VK_SUCCESS) throw GpuNoDeviceError();
    deviceOwner_ = VulkanDevice(device);
    device_ = device;
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    // Push descriptors are required, because flushBindings pushes every pass's bindings through
    // this function; without it the device counts as no device.
    pushDescriptorSet =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
    if (!pushDescriptorSet) throw GpuNoDeviceError();
}

// One linear, edge-clamped sampler, shared by every sampled-image binding.
void GpuDevice::createSampler()
{
    VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler;
    checkVk(vkCreateSampler(device_, &samplerInfo, nullptr, &sampler), "vkCreateSampler");
    sampler_ = VulkanHandle<VkSampler>(device_, sampler, vkDestroySampler);
}

// The cache is keyed by everything that decides whether a driver can use it: vendor, device, driver
// and its version, and the cache UUID the driver reports. Its file is read and checked here; a
// missing, foreign or damaged one leaves an empty cache.
void GpuDevice::createPipelineCache()
{
    VkPhysicalDeviceVulkan12Properties v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
    VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props2.pNext = &v12;
    vkGetPhysicalDeviceProperties2(physical_, &props2);
    pipelineCacheKey_ = GpuDiskCache::Hasher()
                            .number(properties_.vendorID)
                            .number(properties_.deviceID)
                            .number(uint64_t(v12.driverID))
                            .number(properties_.driverVersion)
                            .bytes(properties_.pipelineCacheUUID, VK_UUID_SIZE)
                            .digest();
    // File name: vendor and device in at least four hex digits, then the key's hex. For example,
    // vendor 0x1234 and device 0x5678 give "1234-5678.<key>.bin". savePipelineCache uses the same
    // prefix to find this device's other files.
    char name[32];
    std::snprintf(name, sizeof name, "%04x-%04x.", properties_.vendorID, properties_.deviceID);
    pipelineCacheFile_ =
        GpuDiskCache::folder(GpuDiskCache::Kind::pipelines) / (name + pipelineCacheKey_.hex() + ".bin");

    // Creates the Vulkan cache from the given data, or empty when given null. Returns false if the
    // driver refuses.
    auto make = [&](const std::vector<uint8_t>* data) {
        VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
        info.initialDataSize = data ? data->size() : 0;
        info.pInitialData = data ? data->data() : nullptr;
        VkPipelineCache cache = VK_NULL_HANDLE;
        if (vkCreatePipelineCache(device_, &info, nullptr, &cache) != VK_SUCCESS) return false;
        pipelineCache_ = VulkanHandle<VkPipelineCache>(device_, cache, vkDestroyPipelineCache);
        return true;
    };
    auto data = GpuDiskCache::read(pipelineCacheFile_, GpuDiskCache::Kind::pipelines, pipelineCacheKey_);
    // Stored data is used only if the disk cache returns it for this key and its header matches
    // this device. If the driver still refuses it, an empty cache is made instead.
    if (data && pipelineCacheHeaderMatches(*data, properties_) && make(&*data)) {
        pipelineCacheStats_.loaded = true;
        return;
    }
    // Without a cache every pipeline is still made, only from scratch.
    if (!make(nullptr)) pipelineCache_ = {};
}

// Counts a hit only when the feedback is valid and reports a hit in the application's cache. Every
// other creation, including one with invalid feedback, counts as a build.
void GpuDevice::notePipelineCreated(const VkPipelineCreationFeedback& feedback)
{
    std::lock_guard lock(pipelineCacheMutex_);
    bool hit = (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT) &&
               (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
    if (hit)
        ++pipelineCacheStats_.hits;
    else
        ++pipelineCacheStats_.builds;
}

GpuDevice::PipelineCacheStats GpuDevice::pipelineCacheStats() const
{
    std::lock_guard lock(pipelineCacheMutex_);
    return pipelineCacheStats_;
}

// noexcept, so every failure returns quietly and leaves the file as it was.
void GpuDevice::savePipelineCache() noexcept
{
    // Saves take turns; the statistics' lock is held only briefly, so pipelines made meanwhile (which
    // the driver's cache handles itself) never wait for a file to be written.
    std::lock_guard saving(pipelineSaveMutex_);
    int builds = 0;
    {
        std::lock_guard lock(pipelineCacheMutex_);
        builds = pipelineCacheStats_.builds;
    }
    // Nothing is written when no cache exists, or when no pipeline was built since the last
    // successful save.
    if (!pipelineCache_ || builds == buildsSaved_) return;
    size_t size = 0;
    // Size first, then the data. The second call may report fewer bytes, hence the resize after
    // it.
    if (vkGetPipelineCacheData(device_, pipelineCache_.get(), &size, nullptr) != VK_SUCCESS) return;
    std::vector<uint8_t> data;
    // The buffer for a large cache may fail to allocate; bad_alloc is caught because this function
    // may not throw.
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (vkGetPipelineCacheData(device_, pipelineCache_.get(), &size, data.data()) != VK_SUCCESS) return;
    data.resize(size);
    if (GpuDiskCache::write(pipelineCacheFile_, GpuDiskCache::Kind::pipelines, pipelineCacheKey_, data)) {
        // Only a successful write advances buildsSaved_, so a failed one is tried again at the
        // next save.
        buildsSaved_ = builds;
        // The files of earlier drivers of this device are of no use any more.
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%04x-%04x.", properties_.vendorID, properties_.deviceID);
        GpuDiskCache::removeOthers(pipelineCacheFile_, prefix);
    }
}

// The exit wait is registered once per process, however many devices are made.
void GpuDevice::startCompletionThread()
{
    std::call_once(exitWaitRegistered, [] { std::atexit(waitForGpuWork); });
    // The thread captures this. The destructor stops it and joins it, or detaches it when running
    // on it, before any member is destroyed.
    completionThread_ = std::thread([this] { completionLoop(); });
}

GpuDevice::~GpuDevice()
{
    // With stopping_ set, the loop returns only once inFlight_ is empty, so a join returns after
    // every listed buffer has completed.
    if (completionThread_.joinable()) {
        {
            std::lock_guard lock(flightMutex_);
            stopping_ = true;
        }
        flightChanged_.notify_all();
        if (completionThread_.get_id() == std::this_thread::get_id()) {
            // The last reference went with a command buffer the loop completed: the loop returns as soon as
            // this destructor has run, and a thread cannot wait for itself.
            if (destroyedOnThisThread) *destroyedOnThisThread = true;
            completionThread_.detach();
        } else {
            completionThread_.join();
        }
    }
    // Waits for any remaining GPU work before the members destroy the Vulkan objects. device_ is
    // null if creation failed before the logical device was made.
    if (device_) vkDeviceWaitIdle(device_);
    // The members go now: the sampler, the device, the messenger, the instance.
}

// Takes the first memory type that the requirements allow and that has every wanted property flag.
// For example, memoryTypeBits 0b0110 admits only types 1 and 2; with HOST_VISIBLE wanted, type 1
// is used if it has that flag, otherwise type 2.
VulkanHandle<VkDeviceMemory> GpuDevice::allocateMemory(const VkMemoryRequirements& requirements,
                                                       VkMemoryPropertyFlags wanted) const
{
    // Past the limit the driver may fail in its own way or not at all: refused here, with the sizes.
    if (requirements.size > maxAllocationBytes_)
        throw GpuError(std::to_string(requirements.size) + " bytes in one allocation, more than the device's " +
                       std::to_string(maxAllocationBytes_));
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        if (!(requirements.memoryTypeBits & (1u << i)) || (memory_.memoryTypes[i].propertyFlags & wanted) != wanted)
            continue;
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = requirements.size;
        alloc.memoryTypeIndex = i;
        VkDeviceMemory memory;
        checkVk(vkAllocateMemory(device_, &alloc, nullptr, &memory), "vkAllocateMemory");
        return VulkanHandle<VkDeviceMemory>(device_, memory, vkFreeMemory);
    }
    throw GpuError("no suitable GPU memory type");
}

// Names an object for debug tools. Does nothing without validation, where setObjectName_ is unset,
// or for an empty name.
void GpuDevice::setName(VkObjectType type, uint64_t handle, const std::string& name) const
{
    if (!setObjectName_ || name.empty()) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    setObjectName_(device_, &info);
}

// A positive change adds to both the made and the live counts; a negative one only lowers the live
// count. The atomics are relaxed, so the four counts read together are not one snapshot.
void GpuDevice::noteBuffer(int change)
{
    if (change > 0) buffersMade_.fetch_add(change, std::memory_order_relaxed);
    buffersLive_.fetch_add(change, std::memory_order_relaxed);
}

void GpuDevice::noteImage(int change)
{
    if (change > 0) imagesMade_.fetch_add(change, std::memory_order_relaxed);
    imagesLive_.fetch_add(change, std::memory_order_relaxed);
}

GpuDevice::ResourceCounts GpuDevice::resourceCounts() const
{
    return {buffersMade_.load(std::memory_order_relaxed), imagesMade_.load(std::memory_order_relaxed),
            buffersLive_.load(std::memory_order_relaxed), imagesLive_.load(std::memory_order_relaxed)};
}

int GpuDevice::validationErrorCount() const
{
    std::lock_guard lock(messagesMutex_);
    return int(errors_.size());
}

std::vector<std::string> GpuDevice::validationErrors() const
{
    std::lock_guard lock(messagesMutex_);
    return errors_;
}

std::shared_ptr<GpuBuffer> GpuDevice::makeBuffer(size_t bytes, const std::string& label)
{
    return std::make_shared<GpuBuffer>(shared_from_this(), bytes, label);
}

std::shared_ptr<GpuImage> GpuDevice::makeImage(const GpuImageDesc& desc)
{
    auto image = std::make_shared<GpuImage>(shared_from_this(), desc);
    // Every image lives in the GENERAL layout. The transition is submitted now; the barrier that opens
    // every later pass orders it before any use.
    auto cb = makeCommandBuffer("layout " + desc.label);
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    // NONE as the source stage with an UNDEFINED old layout: nothing has to finish first, and the
    // old contents are discarded.
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image->vk();
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    // The barrier goes straight into the new buffer's commands, and the image is retained so it
    // lives until the transition has run.
    vkCmdPipelineBarrier2(cb->cmd_, &dependency);
    cb->retained_.push_back(image);
    cb->commit();
    return image;
}

std::shared_ptr<GpuPipeline> GpuDevice::makeComputePipeline(const GpuComputePipelineDesc& desc)
{
    return std::make_shared<GpuPipeline>(shared_from_this(), desc);
}

std::shared_ptr<GpuPipeline> GpuDevice::makeRenderPipeline(const GpuRenderPipelineDesc& desc)
{
    return std::make_shared<GpuPipeline>(shared_from_this(), desc);
}

std::shared_ptr<GpuCommandBuffer> GpuDevice::makeCommandBuffer(const std::string& label)
{
    return std::make_shared<GpuCommandBuffer>(shared_from_this(), label);
}

// Synchronous read-back: copies the image into a new buffer of packed rows, commits, waits and
// returns the bytes. A failed command buffer becomes a GpuError carrying its error text.
std::vector<uint8_t> GpuDevice::readImage(const std::shared_ptr<GpuImage>& image)
{
    size_t bytes = size_t(image->width()) * size_t(image->height()) * image->bytesPerPixel();
    auto buffer = makeBuffer(bytes, "read-back " + image->label());
    auto cb = makeCommandBuffer("read-back");
    cb->copyImageToBuffer(image, buffer);
    cb->commit();
    cb->waitUntilCompleted();
    if (cb->status() != GpuCommandBuffer::Status::completed) throw GpuError(cb->errorText());
    const auto* data = static_cast<const uint8_t*>(buffer->contents());
    return std::vector<uint8_t>(data, data + bytes);
}

// Asynchronous upload: copies exactly width × height × bytes per pixel into a staging buffer,
// where extra input bytes are ignored and too few throw. Returns the committed command buffer,
// whose copy retains the staging buffer until the copy completes.
std::shared_ptr<GpuCommandBuffer> GpuDevice::uploadImage(const std::shared_ptr<GpuImage>& image, const void* pixels,
                                                         size_t bytes)
{
    const size_t needed = size_t(image->width()) * size_t(image->height()) * image->bytesPerPixel();
    if (bytes < needed)
        throw GpuError("upload into " + image->label() + ": " + std::to_string(bytes) + " bytes for " +
                       std::to_string(needed));
    auto staging = makeBuffer(needed, "upload " + image->label());
    std::memcpy(staging->contents(), pixels, needed);
    auto cb = makeCommandBuffer("upload " + image->label());
    cb->copyBufferToImage(staging, image);
    cb->commit();
    return cb;
}

// Vulkan requires external synchronization for a queue, so presents share submitMutex_ with
// submissions.
VkResult GpuDevice::present(const VkPresentInfoKHR& info)
{
    if (!swapchain_) return VK_ERROR_EXTENSION_NOT_PRESENT;
    std::lock_guard lock(submitMutex_);
    return vkQueuePresentKHR(queue_, &info);
}

// Takes the same queue lock as submissions and presents.
void GpuDevice::waitQueueIdle()
{
    std::lock_guard lock(submitMutex_);
    vkQueueWaitIdle(queue_);
}

// Empty until the first submission, since lastSubmission_ holds no real time before then.
std::optional<std::chrono::steady_clock::time_point> GpuDevice::lastSubmission() const
{
    std::lock_guard lock(submitMutex_);
    if (submissions_ == 0) return std::nullopt;
    return lastSubmission_;
}

// The time and the position are both taken under the lock just before the submit, so positions
// follow the real queue order, starting from 1. The raw VkResult goes back to the caller.
VkResult GpuDevice::queueSubmit(VkCommandBuffer cmd, VkFence fence, const std::vector<VkSemaphoreSubmitInfo>& waits,
                                const std::vector<VkSemaphoreSubmitInfo>& signals,
                                std::chrono::steady_clock::time_point& submitted, std::uint64_t& position)
{
    VkCommandBufferSubmitInfo cmdInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cmdInfo.commandBuffer = cmd;
    VkSubmitInfo2 submitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submitInfo.commandBufferInfoCount = 1;
    submitInfo.pCommandBufferInfos = &cmdInfo;
    submitInfo.waitSemaphoreInfoCount = uint32_t(waits.size());
    submitInfo.pWaitSemaphoreInfos = waits.data();
    submitInfo.signalSemaphoreInfoCount = uint32_t(signals.size());
    submitInfo.pSignalSemaphoreInfos = signals.data();
    std::lock_guard lock(submitMutex_);
    submitted = lastSubmission_ = std::chrono::steady_clock::now();
    position = ++submissions_;
    return vkQueueSubmit2(queue_, 1, &submitInfo, fence);
}

// A failed submission finishes the buffer at once with the error and never reaches the completion
// loop. A successful one is counted for the exit wait before it is listed.
void GpuDevice::submit(std::shared_ptr<GpuCommandBuffer> cb)
{
    const VkResult result =
        queueSubmit(cb->cmd_, cb->fence_.get(), cb->waits_, cb->signals_, cb->submitted_, cb->queuePosition_);
    if (result != VK_SUCCESS) {
        cb->finish(false, "queue submission failed (VkResult " + std::to_string(result) + ")");
        return;
    }
    workInFlight.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(flightMutex_);
        inFlight_.push_back(std::move(cb));
    }
    flightChanged_.notify_all();
}

// Completes buffers strictly in submission order, one at a time. The oldest stays in inFlight_
// while its fence is awaited.
void GpuDevice::completionLoop()
{
    for (;;) {
        std::shared_ptr<GpuCommandBuffer> cb;
        {
            std::unique_lock lock(flightMutex_);
            flightChanged_.wait(lock, [&] { return stopping_ || !inFlight_.empty(); });
            if (inFlight_.empty()) return; // stopping and nothing left
            // Copying the shared_ptr keeps the buffer alive after it is popped below.
            cb = inFlight_.front();
        }
        VkFence fence = cb->fence_.get();
        VkResult result;
        // Waits in 100 ms slices, since the timeout is in nanoseconds. Any result other than a
        // timeout ends the wait, whether it is success or an error.
        do {
            result = vkWaitForFences(device_, 1, &fence, VK_TRUE, 100'000'000);
        } while (result == VK_TIMEOUT);
        {
            std::lock_guard lock(flightMutex_);
            inFlight_.pop_front();
        }
        const bool alive = complete(std::move(cb), result);
        // Decremented only after complete has returned, device teardown included, so the exit wait
        // covers that too.
        workInFlight.fetch_sub(1, std::memory_order_release);
        if (!alive) return; // the device is gone: touch nothing of it
    }
}

bool GpuDevice::complete(std::shared_ptr<GpuCommandBuffer> cb, VkResult result)
{
    // lastCompletion_ keeps the time the previous buffer completed; it is used below as the
    // earliest start of this one.
    const auto now = std::chrono::steady_clock::now();
    const auto previous = std::exchange(lastCompletion_, now);
    if (result != VK_SUCCESS) {
        cb->finish(false, "GPU execution failed (VkResult " + std::to_string(result) + ")");
    } else {
        if (timestamps_ && cb->queries_) {
            uint64_t stamps[2] = {0, 0};
            if (vkGetQueryPoolResults(device_, cb->queries_.get(), 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                      VK_QUERY_RESULT_64_BIT) == VK_SUCCESS) {
                // Ticks times timestampPeriod (nanoseconds per tick) gives seconds. For example,
                // 2,000,000 ticks at 1.5 ns per tick is 0.003 s.
                cb->gpuStart_ = double(stamps[0]) * timestampPeriod_ * 1e-9;
                cb->gpuEnd_ = double(stamps[1]) * timestampPeriod_ * 1e-9;
            }
        } else {
            auto epoch = std::chrono::steady_clock::time_point{};
            // A buffer cannot start before the previous one completed, so time spent queued behind
            // it is left out. For example, submitted at 10.0 s, previous completion at 10.2 s, now
            // 10.5 s and 0.3 s of marked pieces gives start 9.9 and end 10.5. That 0.6 s span
            // covers every piece.
            const auto began = std::max(cb->submitted_, previous);
            cb->gpuStart_ = std::chrono::duration<double>(began - epoch).count() - cb->timedSeconds_;
            cb->gpuEnd_ = std::chrono::duration<double>(now - epoch).count();
        }
        cb->finish(true, "");
    }
    // The command buffer may hold the last reference to this device, in which case the device is
    // destroyed within this reset; the destructor says so through destroyedOnThisThread.
    bool destroyed = false;
    // The pointer names a local only for the length of the reset, so the destructor can report
    // through it without the loop touching the device afterwards.
    destroyedOnThisThread = &destroyed;
    cb.reset();
    destroyedOnThisThread = nullptr;
    return !destroyed;
}

} // namespace veltrane
