#pragma once
// The interface layer's context: our thin layer on Dear ImGui 1.86 for drawing the HUD.
//
// What it does:
// - Holds one ImGui context (for the window, or off screen for tests, tools and movie frames) with
//   no settings file, and the fonts the caller lists: the system face (Inter regular, medium and
//   semibold, with DejaVu Sans merged in for the symbols Inter lacks and DejaVu Serif for the few
//   DejaVu Sans lacks too) and the monospaced face (DejaVu Sans Mono), each size rasterised once at
//   the target's pixel scale. The font files are read from the resource folder's `Fonts` (the build
//   copies them there). A font that is missing or unreadable neither stops the program nor blanks
//   the interface: ImGui's built-in font stands in for every key, with one log line.
// - Takes the input the caller routes to it (the window layer's events), and keeps per frame what
//   happened since the last one: where the pointer is, which buttons are held, which went down and
//   up (a click within one frame is not lost), the wheel, the keys and the text typed.
// - Hands ImGui's own widgets (UiWidgets.h) the same input in the order it came: ImGui 1.86 reads a
//   button or a key once a frame, so each frame takes the text typed up to the next button or key
//   event and that one event, and the rest waits for the frames after (a press and its release in
//   one frame reach it as a press, then a release, at the place each happened).
// - Records drawing through `UiPainter` (UiPainter.h) into the frame's draw data, which UiRenderer
//   draws on the GPU: the painter's cached layer is ImGui's background draw list, its live layer the
//   foreground one; the painter's higher levels are lists of the context's own, and the frame's draw
//   data holds them level by level (cached, then live), with ImGui's own windows (the menu bar, menus
//   and dialogs of UiWidgets) over all of them, counting as live. Keeps the pointer shape the frame
//   asked for.
//
// What it does not do: widgets of its own for the HUD (the HUD's controls do their own hit testing
// on the rectangles they lay out), docking, several viewports, platform accessibility (labels, values
// and traits live in the HUD's semantic tree), input methods, a clipboard shared with other programs,
// or kerning.
//
// Threads: one context belongs to one thread at a time; every call makes its ImGui context the
// current one, so several contexts may live on one thread. Dear ImGui's current context is one
// pointer for the whole process, not one per thread: contexts of one process are driven from one
// thread (the main thread), and UiKeepCurrent leaves that pointer as it found it.
#include "Platform/Ui/UiTypes.h"
#include "Platform/Window/Window.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImDrawData;
struct ImFont;
struct ImDrawList;

namespace veltrane {

class UiPainter;
class UiWidgets;

// What happened to the input since the previous frame, and where it stands now.
struct UiInput {
    static constexpr int buttonCount = 3; // MouseButton left, right, middle

    UiPoint pointer{-1e9f, -1e9f}; // where the pointer is; far away while it is outside the window
    bool pointerInside = false;
    std::uint32_t modifiers = 0; // KeyInput::Modifier bits held at the last event

    std::array<bool, buttonCount> down{};     // held now
    std::array<bool, buttonCount> pressed{};  // went down since the previous frame
    std::array<bool, buttonCount> released{}; // went up since the previous frame
    std::array<UiPoint, buttonCount> pressedAt{};
    // Where the last release happened: the pointer may have moved on, or left the window, before the
    // frame that sees the release (a quick click and flick within one frame is still a click).
    std::array<UiPoint, buttonCount> releasedAt{};
    std::array<int, buttonCount> clicks{}; // of the last press: 2 for a double-click

    float wheelX = 0, wheelY = 0; // notches (or points / 40 for a touchpad); y > 0 away from the user
    std::vector<KeyInput> keys;   // key-downs, in order
    std::string text;             // the characters typed, UTF-8

    bool pressedAny() const { return pressed[0] || pressed[1] || pressed[2]; }
};

class UiContext {
public:
    struct Desc {
        float pixelScale = 1;          // target pixels per point
        std::vector<UiFontKey> fonts;  // every face, weight and size the views draw with
        std::filesystem::path fontDir; // empty: the resource folder's "Fonts"
        // One line for the log; empty: standard error.
        std::function<void(const std::string&)> log;
    };

    explicit UiContext(const Desc& desc);
    ~UiContext();
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    float pixelScale() const { return pixelScale_; }

    // ---- fonts ----
    // The atlas the renderer uploads: white with the coverage in alpha, 4 bytes per pixel.
    struct FontAtlas {
        const std::uint8_t* rgba = nullptr;
        int width = 0, height = 0;
        std::array<float, 2> whitePixel{}; // where solid shapes take their texture coordinate
    };
    FontAtlas fontAtlas() const;
    // The renderer's id of the uploaded atlas, which the draw data then names.
    void setFontTexture(std::uint64_t textureId);
    // True when the fonts could not be read and ImGui's built-in font stands in.
    bool usingBuiltInFont() const { return builtIn_; }
    double fontBuildSeconds() const { return fontBuildSeconds_; }
    std::size_t fontAtlasBytes() const;
    // The font drawn for a key (the same face and weight at the nearest rasterised size), the factor
    // from its glyphs' pixels to points at the key's size, its line height and the height of its
    // baseline below the line's top, in points.
    struct FontRef {
        ImFont* font = nullptr;
        float scale = 1;
        float lineHeight = 0;
        float ascent = 0;
    };
    FontRef font(const UiFontKey& key) const;

    // ---- input ----
    // Pointer, button, wheel and key events the caller routes to the interface, and the loss of the
    // focus (which releases the buttons held); others are ignored.
    void handle(const WindowEvent& event);
    // The pointer left the window, or moved where the interface must not see it.
    void pointerLeft();
    // This frame's input (from beginFrame to the next beginFrame).
    const UiInput& input() const { return input_; }

    // ---- frames ----
    // Starts a frame of `size` points at time `now` (seconds, any clock that only grows): the
    // input gathered since the previous frame becomes this frame's.
    void beginFrame(double now, UiSize size);
    UiPainter& painter() { return *painter_; }
    UiWidgets& widgets() { return *widgets_; }
    void requestPointer(UiPointer shape) { pointerShape_ = shape; }
    UiPointer pointerShape() const { return pointerShape_; }
    // The window layer's shape for what this frame asked for.
    PointerShape windowPointerShape() const;
    // Ends the frame; its draw data stays valid until the next beginFrame.
    void endFrame();
    const ImDrawData* drawData() const;
    UiSize size() const { return size_; }
    double now() const { return now_; }
    // Whether this context is Dear ImGui's current one (for tests of code that draws with several).
    bool isCurrent() const;

private:
    friend class UiWidgets;
    // An event for ImGui's widgets, waiting for its frame.
    struct WidgetEvent {
        enum class Kind : std::uint8_t { button, key, text };
        Kind kind = Kind::text;
        std::uint8_t index = 0; // the button, or ImGui's key
        bool down = false;
        UiPoint at;
        std::uint32_t modifiers = 0;
        std::array<char, 16> text{}; // UTF-8, ending in 0
    };
    void queueWidgetEvent(const WidgetEvent& event);
    void feedWidgets();

    void makeCurrent() const;
    void buildFonts(const Desc& desc);
    void log(const std::string& line) const;

    float pixelScale_ = 1;
    std::function<void(const std::string&)> log_;
    ImGuiContext* context_ = nullptr;
    struct LoadedFont {
        UiFontKey key;
        ImFont* font = nullptr;
    };
    std::vector<LoadedFont> fonts_;
    std::vector<std::vector<std::uint8_t>> fontFiles_; // the atlas reads them until it is built
    std::vector<std::string> fontNames_;
    bool builtIn_ = false;
    double fontBuildSeconds_ = 0;

    UiInput pending_; // gathered since the last beginFrame
    UiInput input_;
    std::vector<WidgetEvent> widgetEvents_;
    std::array<bool, UiInput::buttonCount> widgetDown_{};
    std::vector<int> widgetKeysDown_; // pressed for one frame, up again at the next
    std::unique_ptr<UiPainter> painter_;
    std::unique_ptr<UiWidgets> widgets_;
    // The painter's lists above level 0 (cached and live per level), and the frame's draw data:
    // ImGui's, with every level's lists in order before ImGui's windows.
    std::array<std::array<std::unique_ptr<ImDrawList>, 2>, uiLevelCount - 1> levelLists_;
    std::unique_ptr<ImDrawData> drawData_;
    std::vector<ImDrawList*> drawLists_;
    bool drawDataValid_ = false;
    UiPointer pointerShape_ = UiPointer::arrow;
    UiSize size_;
    double now_ = 0;
    double lastFrame_ = -1;
    bool inFrame_ = false;
};

// Makes the ImGui context that was current when it was made current again when it goes: a context
// drawn between another's frames (a movie's HUD between the window's) leaves the other's in place.
class UiKeepCurrent {
public:
    UiKeepCurrent();
    ~UiKeepCurrent();
    UiKeepCurrent(const UiKeepCurrent&) = delete;
    UiKeepCurrent& operator=(const UiKeepCurrent&) = delete;

private:
    ImGuiContext* previous_;
};

} // namespace veltrane
