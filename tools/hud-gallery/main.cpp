// Renders every control of the HUD's toolkit in every state to a PNG, off screen, on a backdrop that
// shows what the glass lies over: chips (bar and panel; active, inactive, disabled; an own colour),
// sliders (with and without a label, disabled, at the ends), knobs, toggles, sections (open, closed
// with a summary, disabled), a divider, the padlocks and the glass panel. With --help: the help panel
// over the same backdrop, in the HUD area of a window 880 points tall, scrolled down by --scroll points.
//
//   veltrane-hud-gallery [--scale 1] [--help [--scroll 0]] [--out hud-gallery.png]
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Image/Image.h"
#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/HelpPanel.h"
#include "VeltraneApp/HUD/Toolkit/HUDControls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace veltrane;

namespace {

constexpr UiSize galleryCanvas{760, 420};
constexpr UiSize helpCanvas{520, 880};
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

} // namespace

int main(int argc, char** argv)
{
    float scale = 1;
    bool help = false;
    double scroll = 0;
    std::string out = "hud-gallery.png";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtof(argv[++i], &end);
            if (*end || !(scale >= 1 && scale <= 4)) {
                std::fprintf(stderr, "veltrane-hud-gallery: scale must be a number from 1 to 4\n");
                return 2;
            }
        } else if (a == "--help") {
            help = true;
            canvas = helpCanvas;
        } else if (a == "--scroll" && i + 1 < argc) {
            char* end = nullptr;
            scroll = std::strtod(argv[++i], &end);
            if (*end || !(scroll >= 0)) {
                std::fprintf(stderr, "veltrane-hud-gallery: scroll must be a number of points, 0 or more\n");
                return 2;
            }
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: veltrane-hud-gallery [--scale 1] [--help [--scroll 0]] [--out hud-gallery.png]\n");
            return 2;
        }
    }
    try {
        UiContext ui(UiContext::Desc{scale, hudFonts(), {}, {}});
        UiRenderer renderer(GpuDevice::create({.preferCpu = true}));
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        HUDMemory memory;
        HUDTree trees[2];
        HelpPanel panel;
        HUDDispatcher ignored;
        const HelpPanelModel model{true, {HelpPanel::close}};
        // Two frames: the second draws with the first one's layout settled (and the help panel, on
        // screen a frame ago, keeps the scroll position given to it).
        for (int i = 0; i < 2; ++i) {
            ui.beginFrame(1 + i, canvas);
            HUDFrame frame(ui, trees[i], trees[1 - i], memory, {});
            if (help) {
                backdrop(ui.painter());
                if (i == 1) frame.scratch(HelpPanel::contentsId) = scroll;
                panel.build(frame, ignored, model, HelpPanel::place({0, 22, canvas.width, canvas.height - 22}));
            } else {
                gallery(frame);
            }
            frame.finish();
            ui.endFrame();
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
