#include "Platform/Ui/UiContext.h"

#include "Platform/Resources/Resources.h"
#include "Platform/Ui/UiPainter.h"
#include "Platform/Ui/UiWidgets.h"

#include <imgui.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

namespace veltrane {

namespace {

// The characters every font holds: Basic Latin and Latin-1, typographic punctuation, and the few
// symbols the HUD shows. Kept short on purpose: every size of every weight rasterises all of them.
// Pairs of first and last code point, ending in 0 (ImGui's range format); the array outlives the
// atlas's build, as ImGui requires.
constexpr ImWchar glyphRanges[] = {
    0x0020, 0x007E, // Basic Latin
    0x00A0, 0x00FF, // Latin-1: · × ° ± and accented letters
    0x2010, 0x2027, // dashes, quotes, bullet, ellipsis
    0x2030, 0x203A, // per mille, primes, angle quotes
    0x2070, 0x2079, // superscript digits (one, two and three are Latin-1's)
    0x20AC, 0x20AC, // euro
    0x2190, 0x2195, // arrows
    0x219D, 0x219D, // wave arrow
    0x21E7, 0x21E7, // shift
    0x2212, 0x2212, // minus
    0x221E, 0x221E, // infinity
    0x223F, 0x223F, // sine wave
    0x2248, 0x2248, // almost equal
    0x2264, 0x2265, // less, greater or equal
    0x2299, 0x2299, // circled dot
    0x2318, 0x2318, // command
    0x2325, 0x2325, // option
    0x232B, 0x232B, // erase
    0x23CE, 0x23CE, // return
    0x25A0, 0x25A1, // squares
    0x25AE, 0x25AE, // vertical bar
    0x25B2, 0x25B2, // triangles up, right, down, left
    0x25B4, 0x25B4, // small triangle up
    0x25B6, 0x25B6, //
    0x25BC, 0x25BC, //
    0x25BE, 0x25BE, // small triangle down
    0x25C0, 0x25C0, //
    0x25CB, 0x25CB, // circles
    0x25CF, 0x25CF, //
    0x2669, 0x266B, // notes
    0x266D, 0x266D, // flat
    0x266F, 0x266F, // sharp
    0x2699, 0x2699, // gear
    0x2713, 0x2713, // check
    0x2715, 0x2715, // cross
    0x27F2, 0x27F2, // anticlockwise gapped circle arrow
    0x292E, 0x292E, // crossing arrows (only DejaVu Serif has it)
    0,
};

// The files of each face and weight; later files only add the glyphs the earlier ones lack.
struct FaceFiles {
    UiFace face;
    UiWeight weight;
    const char* files[3];
};
constexpr FaceFiles faceFiles[] = {
    {UiFace::system, UiWeight::regular, {"Inter-Regular.otf", "DejaVuSans.ttf", "DejaVuSerif.ttf"}},
    {UiFace::system, UiWeight::medium, {"Inter-Medium.otf", "DejaVuSans.ttf", "DejaVuSerif.ttf"}},
    {UiFace::system, UiWeight::semibold, {"Inter-SemiBold.otf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"}},
    {UiFace::mono, UiWeight::regular, {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSerif.ttf"}},
    {UiFace::mono, UiWeight::medium, {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSerif.ttf"}},
    {UiFace::mono, UiWeight::semibold, {"DejaVuSansMono-Bold.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"}},
};

const FaceFiles* filesOf(UiFace face, UiWeight weight)
{
    for (const FaceFiles& f : faceFiles)
        if (f.face == face && f.weight == weight) return &f;
    return nullptr;
}

// The whole file, or nothing when it cannot be read or is empty.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ImGui's key for a key-down its widgets use (editing and leaving a text field, and the Ctrl
// shortcuts of a text field); -1 for the others, which reach the widgets as the text they type.
int widgetKey(const KeyInput& key)
{
    using Key = KeyInput::Key;
    switch (key.key) {
    case Key::returnKey: return ImGuiKey_Enter;
    case Key::keypadEnter: return ImGuiKey_KeyPadEnter;
    case Key::escape: return ImGuiKey_Escape;
    case Key::left: return ImGuiKey_LeftArrow;
    case Key::right: return ImGuiKey_RightArrow;
    case Key::down: return ImGuiKey_DownArrow;
    case Key::up: return ImGuiKey_UpArrow;
    case Key::backspace: return ImGuiKey_Backspace;
    case Key::forwardDelete: return ImGuiKey_Delete;
    case Key::tab: return ImGuiKey_Tab;
    case Key::home: return ImGuiKey_Home;
    case Key::end: return ImGuiKey_End;
    case Key::other:
    case Key::modifier: break;
    }
    if (!(key.modifiers & KeyInput::ctrl) || key.characters.size() != 1) return -1;
    switch (key.characters[0] | 0x20) { // lower case
    case 'a': return ImGuiKey_A;
    case 'c': return ImGuiKey_C;
    case 'v': return ImGuiKey_V;
    case 'x': return ImGuiKey_X;
    case 'y': return ImGuiKey_Y;
    case 'z': return ImGuiKey_Z;
    default: return -1;
    }
}

int buttonIndex(MouseButton button)
{
    switch (button) {
    case MouseButton::left: return 0;
    case MouseButton::right: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::other: break;
    }
    return -1;
}

} // namespace

UiContext::UiContext(const Desc& desc) : pixelScale_(desc.pixelScale > 0 ? desc.pixelScale : 1), log_(desc.log)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplayFramebufferScale = ImVec2(pixelScale_, pixelScale_);
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // UiRenderer draws each command from its own vertex offset, so lists may pass 64K vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Curves within half a pixel of a true circle: a CPU device pays per triangle, and the eye
    // cannot tell the finer steps apart.
    ImGui::GetStyle().CircleTessellationMaxError = 0.5f;
    ImGui::GetStyle().CurveTessellationTol = 1.5f;
    // Our key-downs arrive as ImGui's own keys (widgetKey): each is its own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    buildFonts(desc);
    painter_ = std::make_unique<UiPainter>(*this);
    widgets_ = std::make_unique<UiWidgets>(*this);
    for (std::size_t level = 0; level < levelLists_.size(); ++level)
        for (std::size_t layer = 0; layer < 2; ++layer) {
            auto& list = levelLists_[level][layer];
            list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
            list->_OwnerName = (layer == 0 ? uiCachedListNames : uiLiveListNames)[level + 1];
        }
    drawData_ = std::make_unique<ImDrawData>();
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

UiContext::~UiContext()
{
    // The lists read the context's shared data: they go first.
    for (auto& level : levelLists_)
        for (auto& list : level) list.reset();
    if (context_) ImGui::DestroyContext(context_);
}

void UiContext::makeCurrent() const { ImGui::SetCurrentContext(context_); }

bool UiContext::isCurrent() const { return ImGui::GetCurrentContext() == context_; }

UiKeepCurrent::UiKeepCurrent() : previous_(ImGui::GetCurrentContext()) {}

UiKeepCurrent::~UiKeepCurrent() { ImGui::SetCurrentContext(previous_); }

void UiContext::log(const std::string& line) const
{
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void UiContext::buildFonts(const Desc& desc)
{
    const auto start = std::chrono::steady_clock::now();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The atlas only as tall as its glyphs need, not the next power of two.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    std::filesystem::path dir = desc.fontDir;
    if (dir.empty()) {
        const std::filesystem::path root = Resources::root();
        if (!root.empty()) dir = root / "Fonts";
    }

    // Every file is read once, up front; a face whose first file is missing makes the whole set
    // fall back (a HUD half in another face would look broken rather than plain).
    std::string missing;
    auto fileData = [&](const char* name) -> std::vector<std::uint8_t>* {
        const std::filesystem::path path = dir / name;
        for (std::size_t i = 0; i < fontFiles_.size(); ++i)
            if (!fontFiles_[i].empty() && fontNames_[i] == name) return &fontFiles_[i];
        std::vector<std::uint8_t> bytes = dir.empty() ? std::vector<std::uint8_t>{} : readFile(path);
        if (bytes.empty()) {
            if (missing.empty()) missing = path.string();
            return nullptr;
        }
        fontNames_.emplace_back(name);
        fontFiles_.push_back(std::move(bytes));
        return &fontFiles_.back();
    };

    bool ok = true;
    std::vector<UiFontKey> keys = desc.fonts;
    if (keys.empty()) keys.push_back({});
    fontFiles_.reserve(keys.size() * 3); // pointers into it are handed to the atlas
    fontNames_.reserve(keys.size() * 3);
    for (const UiFontKey& key : keys) {
        const FaceFiles* files = filesOf(key.face, key.weight);
        if (!files) {
            ok = false;
            break;
        }
        ImFont* font = nullptr;
        for (const char* name : files->files) {
            std::vector<std::uint8_t>* bytes = fileData(name);
            if (!bytes) {
                if (!font) ok = false; // the face's own file: no font without it
                if (!font) break;
                continue; // a fallback file: its symbols are missing, nothing more
            }
            // Sizes are em sizes, as everywhere else: ImGui sizes a font by its line (ascent to
            // descent), so the em size is turned into that line's height for this file.
            stbtt_fontinfo info;
            const int offset = stbtt_GetFontOffsetForIndex(bytes->data(), 0);
            if (offset < 0 || !stbtt_InitFont(&info, bytes->data(), offset)) {
                if (missing.empty()) missing = (dir / name).string() + " (not a font)";
                if (!font) ok = false;
                if (!font) break;
                continue;
            }
            const float lineToEm =
                stbtt_ScaleForMappingEmToPixels(&info, 1.0f) / stbtt_ScaleForPixelHeight(&info, 1.0f);
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.MergeMode = font != nullptr;
            // Glyphs are placed on whole pixels (UiPainter snaps them), so sub-pixel copies of
            // each would only fill the atlas.
            config.OversampleH = 1;
            config.OversampleV = 1;
            config.PixelSnapH = true;
            std::snprintf(config.Name, sizeof config.Name, "%s %.1f", name, double(key.size));
            ImFont* made = atlas.AddFontFromMemoryTTF(bytes->data(), int(bytes->size()),
                                                      key.size * pixelScale_ * lineToEm, &config, glyphRanges);
            if (!font) font = made;
        }
        if (!ok || !font) {
            ok = false;
            break;
        }
        fonts_.push_back({key, font});
    }
    if (ok && !atlas.Build()) {
        ok = false;
        if (missing.empty()) missing = "a font file that does not read as a font";
    }
    if (!ok) {
        atlas.Clear();
        fonts_.clear();
        fontFiles_.clear();
        fontNames_.clear();
        ImFontConfig config;
        config.SizePixels = 13 * pixelScale_;
        ImFont* fallback = atlas.AddFontDefault(&config);
        atlas.Build();
        // The built-in font is one pixel size; it stands in as that size in points.
        for (const UiFontKey& key : keys) fonts_.push_back({{key.face, key.weight, 13}, fallback});
        builtIn_ = true;
        log("interface fonts unavailable (" + (missing.empty() ? std::string("no font folder") : missing) +
            "): the built-in font stands in");
    }
    fontBuildSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

UiContext::FontAtlas UiContext::fontAtlas() const
{
    makeCurrent();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    return {pixels, width, height, {atlas.TexUvWhitePixel.x, atlas.TexUvWhitePixel.y}};
}

std::size_t UiContext::fontAtlasBytes() const
{
    const FontAtlas atlas = fontAtlas();
    return std::size_t(atlas.width) * std::size_t(atlas.height) * 4;
}

void UiContext::setFontTexture(std::uint64_t textureId)
{
    makeCurrent();
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(textureId)));
}

UiContext::FontRef UiContext::font(const UiFontKey& key) const
{
    const LoadedFont* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const LoadedFont& f : fonts_) {
        // The same key; else another size of the same face and weight; any font last.
        const float distance =
            std::abs(f.key.size - key.size) + (f.key.face != key.face || f.key.weight != key.weight ? 1000.0f : 0.0f);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &f;
        }
        if (distance == 0) break;
    }
    if (!best) return {};
    // Glyphs were rasterised with an em of key.size x pixelScale pixels.
    const float scale = key.size / (best->key.size * pixelScale_);
    return {best->font, scale, best->font->FontSize * scale, best->font->Ascent * scale};
}

void UiContext::handle(const WindowEvent& e)
{
    UiInput& in = pending_;
    using Kind = WindowEvent::Kind;
    switch (e.kind) {
    case Kind::mouseMoved:
        in.pointer = {float(e.x), float(e.y)};
        in.pointerInside = true;
        break;
    case Kind::mouseDown: {
        in.pointer = {float(e.x), float(e.y)};
        in.pointerInside = true;
        in.modifiers = e.modifiers;
        const int b = buttonIndex(e.button);
        if (b < 0) break;
        in.down[b] = true;
        in.pressed[b] = true;
        in.pressedAt[b] = in.pointer;
        in.clicks[b] = e.clicks;
        queueWidgetEvent({WidgetEvent::Kind::button, std::uint8_t(b), true, in.pointer, in.modifiers, {}});
        break;
    }
    case Kind::mouseUp: {
        in.pointer = {float(e.x), float(e.y)};
        const int b = buttonIndex(e.button);
        if (b < 0) break;
        in.down[b] = false;
        in.released[b] = true;
        in.releasedAt[b] = in.pointer;
        queueWidgetEvent({WidgetEvent::Kind::button, std::uint8_t(b), false, in.pointer, in.modifiers, {}});
        break;
    }
    case Kind::wheel:
        in.pointer = {float(e.x), float(e.y)};
        in.pointerInside = true;
        in.modifiers = e.modifiers;
        // A touchpad's points count as notches of 40 points, the canvas's own measure.
        in.wheelX += float(e.precise ? e.dx / 40 : e.dx);
        in.wheelY += float(e.precise ? e.dy / 40 : e.dy);
        break;
    case Kind::keyDown: {
        in.modifiers = e.key.modifiers;
        in.keys.push_back(e.key);
        const bool plain = !(e.key.modifiers & (KeyInput::ctrl | KeyInput::alt | KeyInput::super));
        if (plain) in.text += e.key.characters;
        if (const int key = widgetKey(e.key); key >= 0) {
            queueWidgetEvent({WidgetEvent::Kind::key, std::uint8_t(key), true, in.pointer, in.modifiers, {}});
        } else if (plain && e.key.key == KeyInput::Key::other) {
            // The text in pieces that fit an event, cut between code points; control characters
            // are left to the keys.
            WidgetEvent text{WidgetEvent::Kind::text, 0, false, in.pointer, in.modifiers, {}};
            std::size_t length = 0;
            const std::string& c = e.key.characters;
            for (std::size_t i = 0; i < c.size();) {
                std::size_t next = i + 1;
                while (next < c.size() && (static_cast<unsigned char>(c[next]) & 0xC0) == 0x80) ++next;
                if (static_cast<unsigned char>(c[i]) < 0x20 || c[i] == 0x7F) {
                    i = next;
                    continue;
                }
                if (length + (next - i) >= text.text.size()) {
                    queueWidgetEvent(text);
                    text.text = {};
                    length = 0;
                }
                for (; i < next; ++i) text.text[length++] = c[i];
            }
            if (length > 0) queueWidgetEvent(text);
        }
        break;
    }
    case Kind::keyUp: in.modifiers = e.key.modifiers; break;
    case Kind::focusLost:
        // The button may come up over another window, out of our sight: it counts as released now, so
        // a press in progress (a held note, a drag) ends; with the pointer gone, not as a click.
        for (std::size_t b = 0; b < UiInput::buttonCount; ++b)
            if (in.down[b]) {
                in.down[b] = false;
                in.released[b] = true;
                in.releasedAt[b] = {-1e9f, -1e9f};
                queueWidgetEvent({WidgetEvent::Kind::button, std::uint8_t(b), false, {-1e9f, -1e9f}, in.modifiers, {}});
            }
        in.pointer = {-1e9f, -1e9f};
        in.pointerInside = false;
        break;
    default: break;
    }
}

void UiContext::pointerLeft()
{
    pending_.pointer = {-1e9f, -1e9f};
    pending_.pointerInside = false;
}

void UiContext::beginFrame(double now, UiSize size)
{
    makeCurrent();
    if (inFrame_) endFrame();
    // This frame's input is what gathered since the last one; what is held stays held.
    input_.pointer = pending_.pointer;
    input_.pointerInside = pending_.pointerInside;
    input_.modifiers = pending_.modifiers;
    input_.down = pending_.down;
    input_.pressed = pending_.pressed;
    input_.released = pending_.released;
    input_.pressedAt = pending_.pressedAt;
    input_.releasedAt = pending_.releasedAt;
    input_.clicks = pending_.clicks;
    input_.wheelX = pending_.wheelX;
    input_.wheelY = pending_.wheelY;
    input_.keys.swap(pending_.keys);
    input_.text.swap(pending_.text);
    pending_.pressed = {};
    pending_.released = {};
    pending_.wheelX = pending_.wheelY = 0;
    pending_.keys.clear();
    pending_.text.clear();

    ImGuiIO& io = ImGui::GetIO();
    now_ = now;
    size_ = {std::max(size.width, 1.0f), std::max(size.height, 1.0f)};
    io.DisplaySize = ImVec2(size_.width, size_.height);
    io.DisplayFramebufferScale = ImVec2(pixelScale_, pixelScale_);
    // ImGui wants a positive step; a clock standing still (tests) still advances it a little.
    io.DeltaTime = lastFrame_ >= 0 && now > lastFrame_ ? float(now - lastFrame_) : 1.0f / 120;
    lastFrame_ = now;
    feedWidgets();
    io.MouseWheel = input_.wheelY;
    io.MouseWheelH = input_.wheelX;
    pointerShape_ = UiPointer::arrow;
    ImGui::NewFrame();
    inFrame_ = true;
    drawDataValid_ = false;
    UiPainter::Lists lists{};
    lists[0] = {ImGui::GetBackgroundDrawList(), ImGui::GetForegroundDrawList()};
    for (std::size_t level = 0; level < levelLists_.size(); ++level)
        for (std::size_t layer = 0; layer < 2; ++layer) {
            // Set up as ImGui sets up its own lists for a frame: the font atlas and the whole display.
            ImDrawList& list = *levelLists_[level][layer];
            list._ResetForNewFrame();
            list.PushTextureID(io.Fonts->TexID);
            list.PushClipRect(ImVec2(0, 0), io.DisplaySize, false);
            lists[level + 1][layer] = &list;
        }
    painter_->begin(lists, size_);
}

void UiContext::queueWidgetEvent(const WidgetEvent& event)
{
    // A frame takes at least one event, so the queue only grows while frames stall; past this many
    // the oldest go (nobody is waiting for a widget that long).
    constexpr std::size_t most = 1024;
    if (widgetEvents_.size() >= most) widgetEvents_.erase(widgetEvents_.begin());
    widgetEvents_.push_back(event);
}

void UiContext::feedWidgets()
{
    ImGuiIO& io = ImGui::GetIO();
    for (const int key : widgetKeysDown_) io.KeysDown[key] = false;
    widgetKeysDown_.clear();
    // The text typed first, then one button or key: ImGui's text fields take a frame's characters
    // before its keys, and a second change of a button in one frame would hide the first.
    std::optional<WidgetEvent> took;
    std::size_t n = 0;
    for (; n < widgetEvents_.size(); ++n) {
        const WidgetEvent& e = widgetEvents_[n];
        if (e.kind == WidgetEvent::Kind::text) {
            io.AddInputCharactersUTF8(e.text.data());
            continue;
        }
        took = e;
        if (e.kind == WidgetEvent::Kind::button) {
            widgetDown_[e.index] = e.down;
        } else {
            io.KeysDown[e.index] = true;
            widgetKeysDown_.push_back(e.index);
        }
        ++n;
        break;
    }
    widgetEvents_.erase(widgetEvents_.begin(), widgetEvents_.begin() + std::ptrdiff_t(n));
    for (int b = 0; b < UiInput::buttonCount; ++b) io.MouseDown[b] = widgetDown_[std::size_t(b)];
    // A button's change is seen where it happened, so a release is over what was pressed even when
    // the pointer has moved on since.
    if (took && took->kind == WidgetEvent::Kind::button)
        io.MousePos = ImVec2(took->at.x, took->at.y);
    else
        io.MousePos = input_.pointerInside ? ImVec2(input_.pointer.x, input_.pointer.y) : ImVec2(-FLT_MAX, -FLT_MAX);
    const std::uint32_t modifiers = took ? took->modifiers : input_.modifiers;
    io.KeyCtrl = (modifiers & KeyInput::ctrl) != 0;
    io.KeyShift = (modifiers & KeyInput::shift) != 0;
    io.KeyAlt = (modifiers & KeyInput::alt) != 0;
    io.KeySuper = (modifiers & KeyInput::super) != 0;
}

void UiContext::endFrame()
{
    if (!inFrame_) return;
    makeCurrent();
    painter_->end();
    ImGui::Render();
    inFrame_ = false;
    // The painter's levels in order, each its cached list then its live one, and ImGui's windows
    // (menus, dialogs) over all of them: a scope's curve must not run across an open menu. ImGui
    // put its background list first and its foreground list last, when they hold anything.
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return;
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    ImDrawList* foreground = ImGui::GetForegroundDrawList();
    drawLists_.clear();
    const auto take = [&](ImDrawList* list) {
        list->_PopUnusedDrawCmd();
        if (list->IdxBuffer.Size > 0) drawLists_.push_back(list);
    };
    for (int level = 0; level < uiLevelCount; ++level)
        for (int layer = 0; layer < 2; ++layer) {
            if (level > 0) {
                take(levelLists_[std::size_t(level - 1)][std::size_t(layer)].get());
                continue;
            }
            ImDrawList* own = layer == 0 ? background : foreground;
            if (std::find(data->CmdLists, data->CmdLists + data->CmdListsCount, own) !=
                data->CmdLists + data->CmdListsCount)
                drawLists_.push_back(own);
        }
    for (int i = 0; i < data->CmdListsCount; ++i)
        if (data->CmdLists[i] != background && data->CmdLists[i] != foreground) drawLists_.push_back(data->CmdLists[i]);
    *drawData_ = *data;
    drawData_->CmdLists = drawLists_.data();
    drawData_->CmdListsCount = int(drawLists_.size());
    drawData_->TotalVtxCount = drawData_->TotalIdxCount = 0;
    for (const ImDrawList* list : drawLists_) {
        drawData_->TotalVtxCount += list->VtxBuffer.Size;
        drawData_->TotalIdxCount += list->IdxBuffer.Size;
    }
    drawDataValid_ = true;
}

PointerShape UiContext::windowPointerShape() const
{
    switch (pointerShape_) {
    case UiPointer::arrow: return PointerShape::arrow;
    case UiPointer::pointingHand: return PointerShape::pointingHand;
    case UiPointer::textBeam: return PointerShape::textBeam;
    case UiPointer::resizeVertical: return PointerShape::resizeUpDown;
    case UiPointer::resizeHorizontal: return PointerShape::resizeLeftRight;
    }
    return PointerShape::arrow;
}

const ImDrawData* UiContext::drawData() const { return drawDataValid_ ? drawData_.get() : nullptr; }

} // namespace veltrane
