// The head-less backend of the window layer: windows are sizes, events come from `inject`, and
// drawables are plain GPU images.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Platform/Window/Window.h"

namespace veltrane {

namespace {

// Declared ahead so that Registry can name it before the class is defined.
class NullWindow;
// The system's list of open windows; each window takes itself off when it closes.
using Registry = std::map<std::uint32_t, NullWindow*>;

// A window whose frame is its pixel size, with no scaling. It enters itself in the system's
// registry so that poll can apply resizes to it. It holds the registry weakly, so a window that
// outlives its system has nothing to erase.
class NullWindow final : public Window {
public:
    NullWindow(std::uint32_t id, const WindowDesc& desc, const std::vector<WindowRect>& displays,
               std::shared_ptr<Registry> registry)
        : id_(id), title_(desc.title), borderless_(desc.borderless || desc.coverDisplay), displays_(displays),
          registry_(registry)
    {
        (*registry)[id] = this;
        // The requested display is clamped into range: display 5 with two displays gives index 1.
        // With no displays at all, a 1920x1080 screen at the origin is used.
        const WindowRect screen = displays_.empty()
                                      ? WindowRect{0, 0, 1920, 1080}
                                      : displays_[size_t(std::clamp(desc.display, 0, int(displays_.size()) - 1))];
        // A size of zero or less falls back to 800x600.
        frame_.width = desc.width > 0 ? desc.width : 800;
        frame_.height = desc.height > 0 ? desc.height : 600;
        // Covering a display takes that display's whole rectangle, and any given position and size
        // are ignored.
        if (desc.coverDisplay) {
            frame_ = screen;
        } else {
            // An unset position centres the window on the screen: 800 wide on a screen 1920 wide
            // gives x = 560.
            frame_.x = desc.x ? *desc.x : screen.x + (screen.width - frame_.width) / 2;
            frame_.y = desc.y ? *desc.y : screen.y + (screen.height - frame_.height) / 2;
        }
        // The minimum size is enforced only by setFrame; the size set at construction is not
        // clamped to it.
        minWidth_ = desc.minWidth;
        minHeight_ = desc.minHeight;
    }
    // Waits for the last committed command buffer before the texture it drew into is released with
    // the window.
    ~NullWindow() override
    {
        waitIdle();
        if (auto registry = registry_.lock()) registry->erase(id_);
    }

    std::uint32_t id() const override { return id_; }
    std::string title() const override { return title_; }
    int width() const override { return frame_.width; }
    int height() const override { return frame_.height; }
    int pixelWidth() const override { return frame_.width; }
    int pixelHeight() const override { return frame_.height; }
    WindowRect frame() const override { return frame_; }
    bool isBorderless() const override { return borderless_; }
    // Picks the display that contains the frame's centre, with right and bottom edges excluded. A
    // centre that lies on no display gives 0.
    int display() const override
    {
        const int cx = frame_.x + frame_.width / 2, cy = frame_.y + frame_.height / 2;
        for (size_t i = 0; i < displays_.size(); ++i) {
            const WindowRect& d = displays_[i];
            if (cx >= d.x && cx < d.x + d.width && cy >= d.y && cy < d.y + d.height) return int(i);
        }
        return 0;
    }
    // Only a lower bound is applied: a width of 100 with a minimum of 320 becomes 320.
    void setFrame(const WindowRect& r) override
    {
        frame_ = r;
        frame_.width = std::max(frame_.width, minWidth_);
        frame_.height = std::max(frame_.height, minHeight_);
    }
    void raise(bool) override {}
    void setPointerShape(PointerShape shape) override { pointerShape_ = shape; }
    PointerShape pointerShape() const override { return pointerShape_; }

    void attach(std::shared_ptr<GpuDevice> device, const SwapchainDesc&) override { device_ = std::move(device); }
    // Gives nothing until a device is attached or while the frame is empty. The one texture is
    // reused, so the previous frame's buffer must complete before it is drawn again. The texture
    // is remade whenever the frame's size has changed.
    std::optional<Drawable> nextDrawable() override
    {
        if (!device_ || frame_.width <= 0 || frame_.height <= 0) return std::nullopt;
        if (inFlight_) inFlight_->waitUntilCompleted();
        inFlight_.reset();
        if (!texture_ || texture_->width() != frame_.width || texture_->height() != frame_.height)
            texture_ = device_->makeImage(
                {frame_.width, frame_.height, GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "drawable"});
        return Drawable{texture_, 0, 0};
    }
    // The slot is busy only while the last presented buffer is committed and not yet finished.
    bool frameSlotFree() const override
    {
        return !inFlight_ || inFlight_->status() != GpuCommandBuffer::Status::committed;
    }
    // The buffer retains the drawable, so the texture lives until the GPU is done with it. last_
    // keeps it for lastPresented.
    void present(const Drawable& drawable, const std::shared_ptr<GpuCommandBuffer>& cb) override
    {
        cb->retain(drawable.texture);
        cb->commit();
        inFlight_ = cb;
        last_ = drawable.texture;
    }
    void waitIdle() override
    {
        if (inFlight_) inFlight_->waitUntilCompleted();
        inFlight_.reset();
    }
    std::shared_ptr<GpuImage> lastPresented() const override { return last_; }

    void setDisplays(const std::vector<WindowRect>& displays) { displays_ = displays; }

private:
    std::uint32_t id_;
    std::string title_;
    bool borderless_;
    std::vector<WindowRect> displays_;
    std::weak_ptr<Registry> registry_;
    WindowRect frame_;
    int minWidth_ = 0, minHeight_ = 0;
    PointerShape pointerShape_ = PointerShape::arrow;
    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<GpuImage> texture_, last_;
    std::shared_ptr<GpuCommandBuffer> inFlight_;
};

class NullWindowSystem final : public WindowSystem {
public:
    Backend backend() const override { return Backend::null; }

    // Ids start at 1 and rise with each window opened; the window shares the registry.
    std::unique_ptr<Window> open(const WindowDesc& desc) override
    {
        return std::make_unique<NullWindow>(nextId_++, desc, displays(), windows_);
    }
    std::vector<DisplayInfo> displayList() const override { return displays_; }
    std::vector<std::string> vulkanInstanceExtensions() const override { return {}; }

    // Resizes go through setFrame, so the window's minimum size still applies. Events for windows
    // that are already closed are still delivered, just without a resize.
    void poll(std::vector<WindowEvent>& events) override
    {
        for (WindowEvent& e : pending_) {
            // A size change reaches the window before its event is seen, as with a real window system.
            if (e.kind == WindowEvent::Kind::resized) {
                if (NullWindow* w = find(e.window)) {
                    WindowRect f = w->frame();
                    f.width = e.width;
                    f.height = e.height;
                    w->setFrame(f);
                }
            }
            events.push_back(std::move(e));
        }
        pending_.clear();
    }
    // A negative wait counts as 0. Clearing woken_ lets one wake end one wait, and a wake that
    // came before the wait ends it at once.
    void waitForEvents(double seconds) override
    {
        std::unique_lock lock(wakeMutex_);
        wakeChanged_.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)), [this] { return woken_; });
        woken_ = false;
    }
    void wake() override
    {
        {
            std::lock_guard lock(wakeMutex_);
            woken_ = true;
        }
        wakeChanged_.notify_all();
    }

    // The parent window is ignored; alerts are only recorded for alertsShown.
    void alert(const std::string& title, const std::string& message, Window*) override
    {
        alerts_.push_back({title, message});
    }

    // Injected events wait for the next poll. Injecting does not wake a waiting thread.
    void inject(const WindowEvent& event) override { pending_.push_back(event); }
    // Every open window gets the new rectangles, so display() follows the new layout.
    void setDisplayList(std::vector<DisplayInfo> displays) override
    {
        displays_ = std::move(displays);
        for (auto& [id, w] : *windows_) w->setDisplays(this->displays());
    }
    std::vector<Alert> alertsShown() const override { return alerts_; }

private:
    // Returns null for an id that has no open window.
    NullWindow* find(std::uint32_t id)
    {
        auto it = windows_->find(id);
        return it == windows_->end() ? nullptr : it->second;
    }

    std::uint32_t nextId_ = 1;
    // By default the system has one 1920x1080 display at the origin.
    std::vector<DisplayInfo> displays_{{"display 1", {0, 0, 1920, 1080}}};
    std::shared_ptr<Registry> windows_ = std::make_shared<Registry>();
    std::vector<WindowEvent> pending_;
    std::vector<Alert> alerts_;
    std::mutex wakeMutex_;
    std::condition_variable wakeChanged_;
    bool woken_ = false;
};

} // namespace

std::unique_ptr<WindowSystem> makeNullWindowSystem() { return std::make_unique<NullWindowSystem>(); }

} // namespace veltrane
