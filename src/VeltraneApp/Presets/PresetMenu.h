#pragma once
// The panel that drops down from the top bar's Presets chip while `presetMenuOpen` is true: every
// preset as a tile with a square picture and its name (the built-in ones first, then the user's,
// newest first), the library's last error under the header, Import and Export, and a footer that
// names the save shortcut.
//
// A click on a tile, or its context menu's "Load", loads the preset (which closes the menu). A user
// preset's × deletes it at once; its context menu adds "Rename…" (a text entry of the window's
// presenter; the answer, trimmed of spaces and tabs, renames the preset the question was about
// unless it is empty) and "Delete". Everything the menu does is one call into the state or the
// library, made once the frame is built (`apply`); nothing is kept here but what is on screen.
//
// Height: the grid may take maxHeight(H) = max(H - 150, 200) points of a HUD area H points high
// (650 without a window), and never so much that the panel runs past the HUD's bottom edge (or the
// lowest edge the root gives it: the top of the keyboard's room), where its last rows could not be
// scrolled into view; it scrolls (FitScrollView) beyond that, while the
// header, the error line and the footer stay. Only the rows in view are drawn and added to the tree.
//
// Pictures: the library's (PresetLibrary::thumbnail, a few decoded a frame, those in view first),
// uploaded as textures through `PresetTextures`
// (the window's interface renderer, or a test's off-screen one) and kept by preset id and picture:
// a picture that lands later is uploaded in place of the placeholder, a preset that goes takes its
// texture with it. At most `uploadsPerFrame` pictures are uploaded in one frame, those in view
// first; the others show the placeholder letter meanwhile. Each time the menu comes on screen it asks
// the library to render the pictures it lacks; they arrive on the main queue and show without input.
//
// Usage, once per frame while the menu is open (`hidden()` on every frame it is not):
//   menu.update(state);
//   menu.build(frame, anchor, area);  // anchor: the Presets chip's top-left corner; area: the HUD's
//   ... once the frame is built:
//   menu.apply(state);
// Main thread only.
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Image/Image.h"
#include "VeltraneApp/HUDToolkit/FitScrollView.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Presets/PresetLibrary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// Where the menu's pictures become textures the painter can draw (UiPainter::image).
class PresetTextures {
public:
    virtual ~PresetTextures() = default;
    // The picture as a texture of its own; 0 when it cannot be made.
    virtual std::uint64_t upload(const Image& picture) = 0;
    // The texture is no longer drawn from the next frame on; it goes once the frames that drew it
    // have completed.
    virtual void release(std::uint64_t texture) = 0;
};

// One tile, as the menu shows it.
struct PresetTileModel {
    std::string id;
    std::string name;
    std::string label;        // the name, with ", built in" for a built-in preset
    std::string deleteLabel;  // "Delete " and the name
    std::string pictureLabel; // "Picture of " and the name: the picture's element, while it shows
    char letter = 'M';        // the placeholder: the formula's first letter, upper case
    bool builtIn = false;
    bool active = false;
    std::uint64_t elementId = 0, deleteId = 0;
    std::shared_ptr<const Image> picture; // none: the placeholder
    bool decoded = false;                 // the library was asked for the picture (or had it)
    // What the menu's texture of the tile shows (it follows `picture`, a few uploads a frame).
    std::shared_ptr<const Image> uploaded;
    std::uint64_t texture = 0;
};

// The tile's colours for its state.
struct PresetTileLook {
    UiColour fill, border, name;
    friend bool operator==(const PresetTileLook&, const PresetTileLook&) = default;
};

namespace PresetMenuIds {
inline constexpr std::uint64_t menu = hudId("presetmenu");
inline constexpr std::uint64_t importButton = hudId("import", menu), exportButton = hudId("export", menu),
                               grid = hudId("grid", menu), contextMenu = hudId("context", menu);
std::uint64_t tile(std::string_view presetId);
std::uint64_t remove(std::string_view presetId);
} // namespace PresetMenuIds

class PresetMenu {
public:
    static constexpr float width = 300, drop = 36, bottomRadius = 10;
    static constexpr float paddingX = 12, headerTop = 10, headerBottom = 6, errorBottom = 4;
    static constexpr float column = 135, columnGap = 6, rowGap = 6, gridPaddingY = 4;
    static constexpr float tilePadding = 6, square = 123, nameGap = 4, deleteSide = 18;
    static constexpr float footerPaddingY = 8;
    static constexpr float smallButtonPaddingX = 6, smallButtonPaddingY = 2, smallButtonGap = 8;
    static constexpr float contextWidth = 140;
    static constexpr int uploadsPerFrame = 8;
    // Pictures the library decodes for the menu in one frame (a quarter of a millisecond each).
    static constexpr int decodesPerFrame = 8;
    static constexpr float headlessMaxHeight = 650;
    static constexpr std::string_view renameMessage = "Rename preset";
    static constexpr std::string_view footerPieces[] = {"Press ", "Ctrl+S", " to save current view"};

    // `dialogs` asks for new names; `textures` may be null (no pictures, only placeholders).
    PresetMenu(PresetLibrary& library, Dialogs::Presenter& dialogs, PresetTextures* textures);
    ~PresetMenu();
    PresetMenu(const PresetMenu&) = delete;
    PresetMenu& operator=(const PresetMenu&) = delete;

    // The most the grid may take for a HUD area `hudHeight` high (none: no window).
    static float maxHeight(std::optional<float> hudHeight);
    // The trimmed name a rename answer gives: spaces and tabs cut at both ends (newlines stay).
    static std::string trimmed(std::string_view text);
    static PresetTileLook look(bool active, UiColour accent);
    // Where the panel goes for a chip at `anchor` (none: the chip is hidden, the panel hangs from
    // the area's leading corner), kept inside the area's width.
    static UiPoint place(std::optional<UiRect> anchor, UiRect area);

    // Reads the state and the library (the tiles are made again only when something they show
    // changed); the first update after the menu was hidden asks the library for missing pictures.
    void update(const InstrumentState& state);
    // Draws the panel for a Presets chip whose top-left corner is `anchor` (the panel's top lies
    // `drop` lower) in a HUD area (none: no window), ending above `bottom` (none: the area's bottom
    // edge), and notes what was clicked.
    void build(HUDFrame& frame, UiPoint anchor, std::optional<UiRect> area, std::optional<float> bottom = {});
    // Carries out what the last frame's clicks asked for.
    void apply(InstrumentState& state);
    // The menu is not on screen this frame: the next appearance starts afresh (scrolled to the top,
    // pictures asked for again). Its textures stay for the next appearance.
    void hidden();
    // Gives back every texture (the renderer goes away).
    void releaseTextures();

    const std::vector<PresetTileModel>& tiles() const { return tiles_; }
    const std::optional<std::string>& error() const { return error_; }
    // The panel as last drawn, and the height the grid was allowed.
    UiRect panel() const { return panel_; }
    float gridCap() const { return gridCap_; }
    const FitScrollView& scroll() const { return scroll_; }
    // Textures held now.
    std::size_t textureCount() const;
    // The tile whose context menu is open, if any.
    std::optional<std::string> contextFor() const;

private:
    enum class Ask : std::uint8_t { load, remove, rename, importFiles, exportFiles };
    struct Request {
        Ask ask;
        std::string id;
    };

    void rebuild(const InstrumentState& state);
    float tileHeight(HUDFrame& frame) const;
    float gridHeight(HUDFrame& frame) const;
    float buildHeader(HUDFrame& frame, UiPoint at);
    float buildFooter(HUDFrame& frame, UiPoint at, bool draw);
    float buildGrid(HUDFrame& frame, UiPoint topLeft);
    void buildTile(HUDFrame& frame, PresetTileModel& tile, UiRect rect);
    void buildContextMenu(HUDFrame& frame);
    void upload(PresetTileModel& tile);
    void decode(PresetTileModel& tile);
    void refreshPictures();
    void ask(Ask what, const std::string& id);
    const Preset* find(const std::string& id) const;

    PresetLibrary& library_;
    Dialogs::Presenter& dialogs_;
    PresetTextures* textures_;
    std::vector<PresetTileModel> tiles_;
    std::optional<std::string> error_;
    HUDWrappedText errorLines_;
    std::optional<std::string> active_;
    bool stale_ = true, picturesStale_ = false;
    bool shown_ = false;
    FitScrollView scroll_{hudId("scroll", PresetMenuIds::menu)};
    UiRect panel_;
    float gridCap_ = 0, gridTop_ = 0;
    int uploads_ = 0, decodes_ = 0; // this frame's
    bool measuring_ = false;
    std::vector<Request> requests_;
    // The context menu: the tile it belongs to, where it opened and its rectangle as last drawn.
    std::optional<std::size_t> context_;
    UiPoint contextAt_;
    UiRect contextRect_;
    std::optional<UiRect> area_; // the HUD's, as last built
    bool contextOpened_ = false; // this frame
    ObservationToken userWatch_, thumbnailWatch_;
    // Rename answers find the menu through this; it dies with the menu (before the library).
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace veltrane
