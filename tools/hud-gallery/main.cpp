// Renders every control of the HUD's toolkit in every state to a PNG, off screen, on a backdrop that
// shows what the glass lies over: chips (bar and panel; active, inactive, disabled; an own colour),
// sliders (with and without a label, disabled, at the ends), knobs, toggles, sections (open, closed
// with a summary, disabled), a divider, the padlocks and the glass panel. With --intro: the intro card
// over the same backdrop in a window of 1000 x 700 (with --hover, the pointer resting on START). With
// --scopes: the scope panel, idle with a bounded orbit and in the orbit mode with one escaping far
// outside its scope. With --top-bar: the top bar at rest with the palette dropdown open, with
// everything on and the key dropdown open, and in windows 640 and 420 points wide. With --help: the
// help panel over the same backdrop, in the HUD area of a window 880 points tall, scrolled down by
// --scroll points. With --keyboard: the virtual keyboard with its melody bar, four octaves with keys
// lit by both keyboards, the melody and its bass, a MIDI input and the melody menu open; under it a
// compact one of two octaves. With --side-panel: the side panel on its Sound tab as it starts, in the
// FM mode with every section open and scrolled down, locked in the orbit mode after a preset, and in
// a movie frame (cut at its cap). With --tabs: the side panel's Visual tab (a deep Julia view with its
// seeds, and a shallow Mandelbrot one) and its Movement tab in each of the four modes (the Euclidean
// one at 16 steps), each in a panel 320 wide. With --presets: the preset menu over a library on a
// temporary folder (its pictures rendered first), with user presets and an error line, in a tall
// HUD and, beside it, in one 400 points tall (its grid capped to fit).
//
//   veltrane-hud-gallery [--scale 1] [--intro [--hover] | --scopes | --top-bar | --help [--scroll 0] |
//                        --keyboard | --side-panel | --tabs | --presets] [--out hud-gallery.png]
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Image/Image.h"
#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/HelpPanel.h"
#include "VeltraneApp/HUD/IntroCard.h"
#include "VeltraneApp/HUD/MovementTab.h"
#include "VeltraneApp/HUD/ScopePanel.h"
#include "VeltraneApp/HUD/SidePanel.h"
#include "VeltraneApp/HUD/SoundTab.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"
#include "VeltraneApp/HUD/TopBar.h"
#include "VeltraneApp/HUD/VirtualKeyboard.h"
#include "VeltraneApp/HUD/VisualTab.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/Presets/PresetMenu.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace veltrane;

namespace {

constexpr UiSize galleryCanvas{760, 420};
constexpr UiSize introCanvas{1000, 700};
constexpr UiSize topBarCanvas{1440, 900};
constexpr UiSize sidePanelCanvas{1400, 860};
constexpr UiSize tabsCanvas{2000, 1000};
UiSize canvas = galleryCanvas;

void backdrop(UiPainter& p)
{
    // A dark gradient with a bright band, as a picture under the HUD would be.
    for (int i = 0; i < 42; ++i) {
        const float t = float(i) / 41;
        p.fillRect({0, canvas.height * t, canvas.width, canvas.height / 41 + 1},
                   UiColour::rgb(int(20 + 40 * t), int(30 + 20 * t), int(60 + 80 * (1 - t))));
    }
    p.fillRect({0, 150, canvas.width, 24}, UiColour::rgb(240, 200, 80));
}

void gallery(HUDFrame& f)
{
    UiPainter& p = f.paint();
    backdrop(p);
    const UiRect panel{16, 16, canvas.width - 32, canvas.height - 32};
    hudPanelBackground(f, hudId("panel"), "Panel", panel, 12);

    // Chips: bar and panel sizes in each state, and one with its own colour.
    float x = 32, y = 32;
    int n = 0;
    for (const HUDChipSize size : {HUDChipSize::bar, HUDChipSize::panel}) {
        x = 32;
        for (const auto& [title, active, disabled] :
             {std::tuple{"Active", true, false}, std::tuple{"Inactive", false, false},
              std::tuple{"Active off", true, true}, std::tuple{"Inactive off", false, true}}) {
            HUDChipModel m{hudId("chip", std::uint64_t(++n)), title, "", active, std::nullopt, size, disabled, ""};
            hudChip(f, {x, y}, m);
            x += hudChipSize(f, m).width + 10;
        }
        HUDChipModel rec{hudId("chip", std::uint64_t(++n)), "Rec", "1:05", true, HUD::record, size, false, ""};
        hudChip(f, {x, y}, rec);
        x += hudChipSize(f, rec).width + 10;
        HUDChipModel lock{hudId("chip", std::uint64_t(++n)), "", "", true, HUD::lock, size, false, ""};
        UiRect drawn;
        hudChip(f, {x, y}, lock, 9, &drawn);
        hudPadlock(f, {drawn.x + hudChipMetrics(size).paddingX, drawn.y + (drawn.height - 11) / 2}, 11, HUD::lock);
        y += 34;
    }
    hudDivider(f, {x + 70, 32}, 56);

    // Sliders: labelled at a quarter, at both ends, without a label, disabled.
    y = 110;
    const struct {
        const char* label;
        double value;
        bool disabled;
    } sliders[] = {
        {"Cutoff", 0.25, false}, {"Low end", 0, false}, {"Top", 1, false}, {"", 0.6, false}, {"Off", 0.5, true}};
    int s = 0;
    for (const auto& sl : sliders) {
        HUDSliderModel m{.id = hudId("slider", std::uint64_t(++s)), .label = sl.label, .value = sl.value};
        m.disabled = sl.disabled;
        char text[16];
        std::snprintf(text, sizeof text, "%d%%", int(sl.value * 100));
        m.valueText = text;
        hudSlider(f, {32, y}, 200, m);
        y += hudSliderSize(f, m, 200).height + 10;
    }

    // Knobs from the bottom of the range to the top, and a disabled one.
    x = 260;
    int k = 0;
    for (const double v : {0.0, 0.25, 0.5, 1.0}) {
        HUDKnobModel m{.id = hudId("knob", std::uint64_t(++k)), .label = "Res", .value = v, .size = 40};
        m.valueText = std::to_string(int(v * 100)) + "%";
        hudKnob(f, {x, 110}, m);
        x += 60;
    }
    HUDKnobModel off{.id = hudId("knob", 99), .label = "Off", .value = 0.7, .size = 40, .disabled = true};
    off.valueText = "70%";
    hudKnob(f, {x, 110}, off);

    // Toggles off and on, with and without a caption.
    x = 260;
    int t = 0;
    for (const auto& [label, on] : {std::pair{"Loop", false}, std::pair{"Bass", true}, std::pair{"", true}}) {
        HUDToggleModel m{hudId("toggle", std::uint64_t(++t)), label, on};
        hudToggle(f, {x, 200}, m);
        x += hudToggleSize(f, m).width + 20;
    }

    // Sections: open, closed with a summary, closed and disabled.
    y = 240;
    int sec = 0;
    for (const auto& [label, open, disabled] :
         {std::tuple{"Filter", true, false}, std::tuple{"Delay", false, false}, std::tuple{"Movement", false, true}}) {
        HUDSectionModel m{hudId("section", std::uint64_t(++sec)), label, open, "LP 24", disabled};
        const float h = hudSectionHeader(f, {260, y}, 240, m).height;
        y += h;
        if (open) {
            hudLabel(f, {262, y}, "the section's controls", 9, UiColour::white(0.4), 0.5f);
            y += 20;
        }
        hudSectionRule(f, {260, y}, 240);
        y += 4;
    }
    hudPanelBorder(f, panel, 12, UiColour::white(0.08));
}

// The scope arrays of a state: the orbit of z² + c from 0, a waveform of a few partials and a
// spectrum falling with frequency, with peaks.
void scopeFixture(InstrumentState& state, double cx, double cy, bool orbitMode, bool playing)
{
    std::vector<double> orbit;
    double x = 0, y = 0;
    for (int i = 0; i < 48; ++i) {
        orbit.push_back(x);
        orbit.push_back(y);
        const double nx = x * x - y * y + cx;
        y = 2 * x * y + cy;
        x = nx;
        if (!std::isfinite(x) || !std::isfinite(y)) break;
    }
    state.scopeOrbitLength.set(std::int64_t(orbit.size() / 2));
    state.scopeOrbit.set(std::move(orbit));
    std::vector<float> wave(1024);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / 64 * 2 * M_PI;
        wave[i] = float(0.55 * std::sin(t + 0.4) + 0.25 * std::sin(3 * t) + 0.1 * std::sin(7 * t));
    }
    state.scopeWaveform.set(std::move(wave));
    std::vector<float> spectrum(512);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = float(-25 - 60 * std::log10(1 + double(i) / 8) + (i % 16 == 0 ? 20 : 0));
    state.scopeSpectrum.set(std::move(spectrum));
    AudioParams a = state.audioParams.get();
    a.synthMode = orbitMode ? AudioParams::SynthMode::orbit : AudioParams::SynthMode::subtractive;
    state.audioParams.set(a);
    state.isPlaying.set(playing);
}

void scopes(HUDFrame& f, InstrumentState& idle, InstrumentState& voiced, ScopePanel (&panels)[2])
{
    backdrop(f.paint());
    panels[0].update(idle, f.now());
    panels[0].build(f, {24, 24});
    panels[1].update(voiced, f.now());
    panels[1].build(f, {24 + panels[0].size(f).width + 24, 24});
}

// The top bar in four states and widths, each over its own strip of the canvas.
void topBars(HUDFrame& f, InstrumentState& state, TopBar (&bars)[4])
{
    backdrop(f.paint());
    HUDDispatcher dispatcher;
    const auto bar = [&](TopBar& b, UiRect area, std::optional<TopBarMenu> open) {
        b.update(state, open, f.now());
        b.build(f, dispatcher, area);
    };
    state.isPlaying.set(false);
    state.isRecording.set(false);
    state.recordingStarted.set(std::nullopt);
    state.takeStarted.set(std::nullopt);
    state.movieProgress.set(std::nullopt);
    state.toneLocked.set(false);
    state.lockedTone.set(std::nullopt);
    state.scale.set(Scale::off);
    state.audioVisuals.set({.amplitude = 0.5});
    bar(bars[0], {0, 0, topBarCanvas.width, 400}, TopBarMenu::theme);
    state.isPlaying.set(true);
    state.isRecording.set(true);
    state.recordingStarted.set(std::chrono::system_clock::now() - std::chrono::seconds(75));
    state.takeStarted.set(std::chrono::system_clock::now() - std::chrono::seconds(3725));
    state.movieProgress.set(0.42);
    state.toneLocked.set(true);
    state.lockedTone.set(LockedTone{});
    state.scale.set(Scale::pentMinor);
    state.rootNote.set(9);
    state.audioVisuals.set({.amplitude = 0.9});
    bar(bars[1], {0, 420, topBarCanvas.width, 380}, TopBarMenu::key);
    bar(bars[2], {0, 800, 640, 44}, std::nullopt);
    bar(bars[3], {0, 850, 420, 44}, std::nullopt);
}

// Four side panels over the canvas, each with its own state; the last one as a movie draws it.
struct SidePanels {
    explicit SidePanels(MelodyLibrary& melodies)
        : states{{InstrumentState(melodies), InstrumentState(melodies), InstrumentState(melodies),
                  InstrumentState(melodies)}}
    {
        AudioParams fm = states[1].audioParams.get();
        fm.synthMode = AudioParams::SynthMode::fm;
        fm.noiseLevel = 0.2;
        fm.pitchShift = -3.7;
        states[1].audioParams.set(fm);
        AudioParams orbit = states[2].audioParams.get();
        orbit.synthMode = AudioParams::SynthMode::orbit;
        states[2].audioParams.set(orbit);
        states[2].presetSoundName.set("Deep Glass");
        states[2].toneLocked.set(true);
        states[2].lockedTone.set(LockedTone{});
    }

    void build(HUDFrame& f, int frame)
    {
        backdrop(f.paint());
        HUDDispatcher ignored;
        // Each panel in a frame of its own (the panels share their elements' ids), the last one as a
        // movie frame.
        for (std::size_t i = 0; i < 4; ++i) {
            HUDFrame own(f.ui(), trees[i][frame % 2], trees[i][1 - frame % 2], memories[i], {.recording = i == 3});
            panels[i].update(states[i]);
            if (auto* sound = dynamic_cast<SoundTab*>(panels[i].tabView()); sound && (i == 1 || i == 3))
                for (const auto& [key, label] : soundSections) sound->setOpen(key, true);
            panels[i].build(own, ignored, {24 + 344 * float(i), 24}, 700);
            own.finish();
        }
        // Scrolled down a little, with its bar.
        if (frame == 0) f.ui().handle({.kind = WindowEvent::Kind::mouseMoved, .x = 24 + 344 + 160, .y = 300});
    }

    std::array<InstrumentState, 4> states;
    std::array<SidePanel, 4> panels;
    HUDTree trees[4][2];
    HUDMemory memories[4];
};

// The side panel's tabs, each in a glass panel 320 wide with the panel's 14-point insets.
struct Tabs {
    explicit Tabs(MelodyLibrary& melodies) : julia(melodies), mandelbrot(melodies)
    {
        julia.fractalType.set(FractalType::julia);
        julia.juliaC.set({-0.123, 0.745});
        julia.zoom.set(3e42);
        julia.renderStats.set({.fps = 59.6, .gpuMs = 4.24, .renderScale = 0.85, .deep = true});
        mandelbrot.zoom.set(12);
        mandelbrot.renderStats.set({.fps = 120, .gpuMs = 1.5, .renderScale = 1});
        mandelbrot.supersample.set(false);
        for (std::size_t i = 0; i < 4; ++i) {
            movements[i] = std::make_unique<InstrumentState>(melodies);
            movements[i]->movement.modify([&](MovementSettings& m) {
                m.mode = allCases<MovementMode>[i];
                m.enabled = i % 2 == 1;
                m.euclidean.steps = 16;
                m.euclidean.pulses = 5;
                m.euclidean.rotationOffset = 2;
            });
        }
    }

    void build(HUDFrame& f)
    {
        backdrop(f.paint());
        HUDDispatcher ignored;
        float x = 16;
        const auto panel = [&](std::size_t i, auto& tab, auto& model, InstrumentState& state) {
            const UiRect rect{x, 16, 320, heights[i] + 28};
            hudPanelBackground(f, hudId("panel", i + 1), "Side panel", rect, 10);
            model.update(state);
            heights[i] = tab.build(f, ignored, model, {x + 14, 30, 320 - 28, 0});
            hudPanelBorder(f, rect, 10, UiColour::white(0.07));
            x += 330;
        };
        panel(0, visualTabs[0], visualModels[0], julia);
        panel(1, visualTabs[1], visualModels[1], mandelbrot);
        for (std::size_t i = 0; i < 4; ++i) panel(2 + i, movementTabs[i], movementModels[i], *movements[i]);
    }

    InstrumentState julia, mandelbrot;
    std::unique_ptr<InstrumentState> movements[4];
    VisualTab visualTabs[2];
    VisualTabModel visualModels[2];
    MovementTab movementTabs[4];
    MovementTabModel movementModels[4];
    float heights[6] = {};
};

} // namespace

void keyboardFixture(InstrumentState& s, int baseNote, bool menu)
{
    s.toneLocked.set(true);
    LockedTone tone;
    tone.baseMidiNote = baseNote;
    tone.baseFrequency = 440 * std::pow(2.0, (baseNote - 69) / 12.0);
    s.lockedTone.set(tone);
    s.noteOn(60, 0.8);
    s.noteOn(64, 0.8);
    s.melodyNotes.set({67, 73});
    s.melodyBassNotes.set({48, 55});
    s.midiDevices.set({"Keystation 49 MK3", "nanoKEY2"});
    s.melodyPlaying.set(true);
    s.melodyFly.set(menu);
    s.melodyProgress.set(0.37);
    s.melodyMenuOpen.set(menu);
}

void keyboards(HUDFrame& f, InstrumentState (&states)[2], VirtualKeyboard (&keyboards)[2])
{
    backdrop(f.paint());
    HUDDispatcher ignored;
    const UiRect areas[2] = {{0, 0, canvas.width, 640}, {0, 640, 760, 260}};
    for (int i = 0; i < 2; ++i) {
        keyboards[i].update(states[i], areas[i].width);
        keyboards[i].build(f, ignored, areas[i]);
    }
}

class GalleryTextures final : public PresetTextures {
public:
    explicit GalleryTextures(UiRenderer& renderer) : renderer_(renderer) {}
    std::uint64_t upload(const Image& picture) override { return renderer_.addImage(picture); }
    void release(std::uint64_t texture) override { renderer_.release(UiTextureId(texture)); }

private:
    UiRenderer& renderer_;
};

// A library with three user presets (a long name, a Newton view without a picture) and an error.
struct PresetGallery {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrane-hud-gallery-presets";
    Dialogs::ScriptedPresenter dialogs;
    std::unique_ptr<PresetLibrary> library;
    std::unique_ptr<PresetMenu> menus[2];
    InstrumentState& state;

    PresetGallery(InstrumentState& s, UiRenderer& renderer, GalleryTextures& textures) : state(s)
    {
        std::filesystem::remove_all(folder);
        library =
            std::make_unique<PresetLibrary>(PresetLibrary::Places{folder / "data", folder / "thumbnails"}, &dialogs);
        Preset newton;
        newton.id = "gallery-newton";
        newton.name = "Newton without picture";
        newton.fractalType = FractalType::newton;
        library->save(newton);
        Preset longName;
        longName.id = "gallery-long";
        longName.name = "A very long preset name that never fits on one line";
        library->save(longName);
        Preset dusk;
        dusk.id = "gallery-dusk";
        dusk.name = "Dusk";
        library->save(dusk);
        library->lastError.set("broken.veltrane is not a preset file: the file ends in the middle of a value "
                               "(line 3, column 12)");
        state.activePresetId.set("gallery-long");
        for (auto& m : menus) m = std::make_unique<PresetMenu>(*library, dialogs, &textures);
        // Every picture there is, before the first frame; the Newton one stays a placeholder.
        library->renderMissingThumbnails();
        library->waitForRenders();
        MainQueue::main().pump();
        (void)renderer;
    }
    ~PresetGallery()
    {
        for (auto& m : menus) m.reset();
        library.reset();
        std::filesystem::remove_all(folder);
    }
    void build(HUDFrame& f)
    {
        backdrop(f.paint());
        const UiRect areas[2] = {{0, 22, 380, canvas.height - 22}, {400, 22, 380, 400}};
        for (int i = 0; i < 2; ++i) {
            f.paint().fillRect(areas[i].inset(0, 0), UiColour::white(0.03));
            menus[i]->update(state);
            menus[i]->build(f, {areas[i].x + 40, areas[i].y + 10}, areas[i]);
        }
    }
};

int main(int argc, char** argv)
{
    float scale = 1;
    bool intro = false, hover = false;
    std::string out = "hud-gallery.png";
    bool scopePanel = false, topBar = false, help = false, keyboard = false, sidePanel = false, tabs = false,
         presets = false;
    double scroll = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtof(argv[++i], &end);
            if (*end || !(scale >= 1 && scale <= 4)) {
                std::fprintf(stderr, "veltrane-hud-gallery: scale must be a number from 1 to 4\n");
                return 2;
            }
        } else if (a == "--intro") {
            intro = true;
            canvas = introCanvas;
        } else if (a == "--hover") {
            hover = true;
        } else if (a == "--scopes") {
            scopePanel = true;
        } else if (a == "--top-bar") {
            topBar = true;
            canvas = topBarCanvas;
        } else if (a == "--help") {
            help = true;
            canvas = {520, 880};
        } else if (a == "--scroll" && i + 1 < argc) {
            char* end = nullptr;
            scroll = std::strtod(argv[++i], &end);
            if (*end || !(scroll >= 0)) {
                std::fprintf(stderr, "veltrane-hud-gallery: scroll must be a number of points, 0 or more\n");
                return 2;
            }
        } else if (a == "--keyboard") {
            keyboard = true;
            canvas = topBarCanvas;
        } else if (a == "--side-panel") {
            sidePanel = true;
            canvas = sidePanelCanvas;
        } else if (a == "--tabs") {
            tabs = true;
            canvas = tabsCanvas;
        } else if (a == "--presets") {
            presets = true;
            canvas = {800, 900};
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: veltrane-hud-gallery [--scale 1] [--intro [--hover] | --scopes | --top-bar "
                                 "| --help [--scroll 0] | --keyboard | --side-panel | --tabs | --presets] [--out "
                                 "hud-gallery.png]\n");
            return 2;
        }
    }
    try {
        UiContext ui(UiContext::Desc{scale, hudFonts(), {}, {}});
        UiRenderer renderer(GpuDevice::create({.preferCpu = true}));
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        // States for the scopes, with a melody folder that does not exist: nothing is read or written.
        MelodyLibrary melodies(std::filesystem::temp_directory_path() / "veltrane-hud-gallery-no-melodies");
        InstrumentState idle(melodies), voiced(melodies);
        scopeFixture(idle, -0.12, 0.75, false, false);
        scopeFixture(voiced, 0.3, 0.48, true, true);
        ScopePanel panels[2];
        InstrumentState barState(melodies);
        TopBar bars[4];
        InstrumentState keyStates[2]{InstrumentState(melodies), InstrumentState(melodies)};
        keyboardFixture(keyStates[0], 72, true);
        keyboardFixture(keyStates[1], 66, false);
        VirtualKeyboard keys[2];
        Tabs tabViews(melodies);
        HUDMemory memory;
        HUDTree trees[2];
        IntroLogo logo;
        if (const auto file = IntroCard::logoFile(); intro && file)
            if (const auto picture = IntroCard::loadLogo(*file))
                logo = IntroCard::logoFor(renderer.addImage(*picture), *picture);
        IntroCard card;
        HUDDispatcher ignored;
        SidePanels sides(melodies);
        IntroCardModel model;
        model.shown = true;
        model.logo = logo;
        HelpPanel helpPanel;
        const HelpPanelModel helpModel{true, {HelpPanel::close}};
        GalleryTextures textures(renderer);
        std::unique_ptr<PresetGallery> presetGallery;
        if (presets) presetGallery = std::make_unique<PresetGallery>(barState, renderer, textures);
        // Two frames: the second draws with the first one's layout settled (and, for --hover, with
        // the pointer on START as the first one placed it).
        // The side panels take four: the sections opened in the first show in the second, the third
        // measures them, and the fourth is scrolled.
        for (int i = 0; i < (sidePanel || presets ? 4 : 2); ++i) {
            ui.beginFrame(1 + i, canvas);
            HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
            if (intro) {
                backdrop(ui.painter());
                card.build(frame, ignored, model, {0, 0, canvas.width, canvas.height});
            } else if (scopePanel) {
                scopes(frame, idle, voiced, panels);
            } else if (topBar) {
                topBars(frame, barState, bars);
            } else if (help) {
                backdrop(ui.painter());
                // The panel on screen a frame ago keeps the scroll position given to it.
                if (i == 1) frame.scratch(HelpPanel::contentsId) = scroll;
                helpPanel.build(frame, ignored, helpModel, HelpPanel::place({0, 22, canvas.width, canvas.height - 22}));
            } else if (keyboard) {
                keyboards(frame, keyStates, keys);
            } else if (sidePanel) {
                sides.build(frame, i);
            } else if (tabs) {
                tabViews.build(frame);
            } else if (presets) {
                presetGallery->build(frame);
            } else {
                gallery(frame);
            }
            frame.finish();
            ui.endFrame();
            if (sidePanel && i == 2) ui.handle({.kind = WindowEvent::Kind::wheel, .x = 528, .y = 300, .dy = -3});
            if (const HUDElement* start = trees[i % 2].find("Start playing"); hover && start)
                ui.handle(
                    {.kind = WindowEvent::Kind::mouseMoved, .x = start->rect.centre().x, .y = start->rect.centre().y});
        }
        const Image image =
            renderer.renderOffscreen(*ui.drawData(), int(canvas.width * scale), int(canvas.height * scale));
        writePNG(image, out);
        std::printf("%s: %dx%d\n", out.c_str(), image.width, image.height);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veltrane-hud-gallery: %s\n", error.what());
        return 1;
    }
    return 0;
}
