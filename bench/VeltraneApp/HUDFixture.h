#pragma once
// A HUD frame as dense as the whole HUD will be, drawn with the toolkit: three glass panels with
// their shadows, 30 chips, 8 sliders, 6 knobs, 4 sections and 300 text runs. For measuring what the
// HUD costs a frame before its views exist (benchmarks and veltrane-bench-render). It draws into the
// painter's cached layer, or all of it into the live layer.
#include "VeltraneApp/HUDToolkit/HUDControls.h"

#include <cstdio>
#include <string>

namespace veltrane::bench {

class DenseHUD {
public:
    DenseHUD()
    {
        for (int i = 0; i < 30; ++i) {
            chips_[i].id = hudId("chip", std::uint64_t(i + 1));
            chips_[i].title = "Chip " + std::to_string(i);
            chips_[i].size = i < 12 ? HUDChipSize::bar : HUDChipSize::panel;
            chips_[i].active = i % 4 == 0;
        }
        for (int i = 0; i < 8; ++i) {
            sliders_[i].id = hudId("slider", std::uint64_t(i + 1));
            sliders_[i].label = "Slider " + std::to_string(i);
            sliders_[i].value = i / 8.0;
            sliders_[i].valueText = std::to_string(i * 12) + "%";
        }
        for (int i = 0; i < 6; ++i) {
            knobs_[i].id = hudId("knob", std::uint64_t(i + 1));
            knobs_[i].label = "Knob";
            knobs_[i].value = i / 6.0;
            knobs_[i].valueText = std::to_string(i * 100) + " Hz";
        }
        for (int i = 0; i < 4; ++i) {
            sections_[i].id = hudId("section", std::uint64_t(i + 1));
            sections_[i].label = "Section " + std::to_string(i);
            sections_[i].open = i % 2 == 0;
            sections_[i].summary = "LP 24";
        }
    }

    int parts = 7;      // bits: 1 the panels, 2 the controls, 4 the text
    bool topBar = true; // the bar's panel and its 12 chips; off when the real top bar is drawn
    bool live = false;
    // A chip of the side panel turned on or off: the HUD changed by one control.
    void toggleChip() { chips_[20].active = !chips_[20].active; }

    void draw(HUDFrame& f, UiSize size)
    {
        UiPainter& p = f.paint();
        if (live) p.pushLive();
        drawParts(f, p, size);
        if (live) p.popLive();
    }

private:
    void drawParts(HUDFrame& f, UiPainter& p, UiSize size)
    {

        // The top bar, the side panel and the scopes.
        const UiRect bar{0, 22, size.width, 44}, side{size.width - 328, 74, 320, 560},
            scopes{size.width - 220, size.height - 200, 212, 188};
        if (parts & 1) {
            if (topBar) hudPanelBackground(f, hudId("bar"), "Bar", bar, 0);
            hudPanelBackground(f, hudId("side"), "Side", side, 12);
            hudPanelBackground(f, hudId("scopes"), "Scopes", scopes, 10);
        }
        if (!(parts & 2)) goto text;
        {
            float x = 14;
            for (int i = 0; i < (topBar ? 12 : 0); ++i) {
                hudChip(f, {x, bar.y + 9}, chips_[i]);
                x += hudChipSize(f, chips_[i]).width + 12;
            }
            float y = side.y + 12;
            for (int i = 0; i < 4; ++i) {
                y += hudSectionHeader(f, {side.x + 12, y}, side.width - 24, sections_[i]).height;
                for (int s = i * 2; s < i * 2 + 2; ++s) {
                    hudSlider(f, {side.x + 14, y}, side.width - 28, sliders_[s]);
                    y += hudSliderSize(f, sliders_[s], side.width - 28).height + 6;
                }
                hudSectionRule(f, {side.x + 12, y}, side.width - 24);
                y += 4;
            }
            float kx = side.x + 12;
            for (int i = 0; i < 6; ++i) {
                hudKnob(f, {kx, y}, knobs_[i]);
                kx += 50;
            }
            y += 70;
            float cx = side.x + 12, cy = y;
            for (int i = 12; i < 30; ++i) {
                const float w = hudChipSize(f, chips_[i]).width;
                if (cx + w > side.right() - 12) {
                    cx = side.x + 12;
                    cy += 24;
                }
                hudChip(f, {cx, cy}, chips_[i]);
                cx += w + 6;
            }
        }
    text:
        if (!(parts & 4)) return;
        {
            // The readout and the rest of the text: 300 runs in all with the controls' own.
            const UiTextStyle mono{{UiFace::mono, UiWeight::regular, 11}, 0, false};
            const UiTextStyle label = hudLabelStyle(9, 0.9f);
            char text[32];
            for (int i = 0; i < 220; ++i) {
                // Runs of the HUD's usual length: a caption or a value of six to ten characters.
                if (i % 2)
                    std::snprintf(text, sizeof text, "%.1f kHz", double(i) / 10);
                else
                    std::snprintf(text, sizeof text, "LABEL %d", i);
                p.text({12 + float(i % 4) * 150, size.height - 16 - float(i / 4) * 12}, text, i % 2 ? mono : label,
                       UiColour::white(0.7));
            }
            if (topBar) p.strokeRect(bar, HUD::hairline, 0, 1);
        }
    }

    HUDChipModel chips_[30];
    HUDSliderModel sliders_[8];
    HUDKnobModel knobs_[6];
    HUDSectionModel sections_[4];
};

} // namespace veltrane::bench
