// Draws the program's logo, the mark of the top bar set large: a ring with a dot in its middle (⊙),
// glowing softly, and the name in spaced capitals beside it, white on a transparent background. The
// intro card shows it 300 points wide at 0.95 opacity over its dark backdrop; the picture is drawn at
// twice that in pixels so that it stays sharp on a display of two pixels per point.
//
//   veltrane-logo [--scale 2] [--out resources/logo.png]
//
// Its output is committed as resources/logo.png; run it again after changing the drawing.
#include "../common/ArgNumbers.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Image/Image.h"
#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiPainter.h"
#include "Platform/Ui/UiRenderer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace veltrane;

namespace {

// In points: the width the card shows, and room above and below for the ring's glow.
constexpr UiSize canvas{300, 68};
constexpr float ringRadius = 25, ringWidth = 3, dotRadius = 6.5f, glowWidth = 6;
constexpr float gap = 18; // between the ring and the name
constexpr UiTextStyle nameStyle{{UiFace::system, UiWeight::semibold, 34}, 0, true};
// The capitals' middle below the top of a line of the name's font, as a share of the line's height
// (Inter's capitals sit a little above the line's middle).
constexpr float capitalsMiddle = 0.52f;

// Drawn in points times `k`: the painter keeps its curves within half a unit of a true circle, which
// is a visible facet on a ring this large unless the units are small.
void draw(UiPainter& p, float k)
{
    const UiColour ink = UiColour::white();
    UiTextStyle name = nameStyle;
    name.font.size *= k;
    // The name spreads over what the ring leaves; the tracking after the last letter is not seen.
    const float nameRoom = canvas.width - 2 * ringRadius - gap - 2 * glowWidth;
    const float plain = p.measure("VELTRANE", name).width / k;
    const float tracking = (nameRoom - plain) / 7;
    name.tracking = tracking * k;
    const float nameWidth = plain + 7 * tracking;

    const float left = (canvas.width - (2 * ringRadius + gap + nameWidth)) / 2;
    const UiPoint centre{(left + ringRadius) * k, canvas.height / 2 * k};
    // The glow: hairline rings fading away from the ring on both sides.
    for (int i = 1; i <= int(glowWidth); ++i) {
        const UiColour glow = UiColour::white(0.16 * (1 - i / (glowWidth + 1)));
        p.strokeArc(centre, (ringRadius + float(i) - 0.5f) * k, 0, 360, glow, k, false);
        p.strokeArc(centre, (ringRadius - ringWidth - float(i) + 0.5f) * k, 0, 360, glow, k, false);
    }
    p.strokeArc(centre, (ringRadius - ringWidth / 2) * k, 0, 360, ink, ringWidth * k, false);
    p.fillCircle(centre, dotRadius * k, ink);

    const float lineHeight = p.lineHeight(name.font);
    p.text({centre.x + (ringRadius + gap) * k, centre.y - lineHeight * capitalsMiddle}, "VELTRANE", name, ink);
}

// Each pixel the mean of an n x n block (premultiplied colours average as they should).
Image shrink(const Image& big, int n)
{
    Image small{big.width / n, big.height / n, {}, big.premultipliedAlpha};
    small.bgrx.resize(std::size_t(small.width) * std::size_t(small.height) * 4);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        sum += big.bgrx[(std::size_t(y * n + j) * std::size_t(big.width) + std::size_t(x * n + i)) * 4 +
                                        std::size_t(c)];
                small.bgrx[(std::size_t(y) * std::size_t(small.width) + std::size_t(x)) * 4 + std::size_t(c)] =
                    std::uint8_t((sum + n * n / 2) / (n * n));
            }
    return small;
}

} // namespace

int main(int argc, char** argv)
{
    double scale = 2;
    std::string out = "logo.png";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale" && i + 1 < argc) {
            const auto value = tools::argNumber(argv[++i], 1, 4);
            if (!value) {
                std::fprintf(stderr, "veltrane-logo: scale must be a number from 1 to 4\n");
                return 2;
            }
            scale = *value;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: veltrane-logo [--scale 2] [--out logo.png]\n");
            return 2;
        }
    }
    try {
        // Drawn at four times the pixels wanted, then shrunk: smooth curves, and edges antialiased.
        constexpr int supersample = 4;
        const float k = float(scale) * supersample;
        const UiFontKey font{nameStyle.font.face, nameStyle.font.weight, nameStyle.font.size * k};
        UiContext ui(UiContext::Desc{1, {font}, {}, {}});
        if (ui.usingBuiltInFont()) {
            std::fprintf(stderr, "veltrane-logo: the fonts are missing (the build copies them into resources/Fonts)\n");
            return 1;
        }
        UiRenderer renderer(GpuDevice::create({.preferCpu = true}));
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        const int width = int(std::lround(canvas.width * scale)), height = int(std::lround(canvas.height * scale));
        ui.beginFrame(1, {float(width * supersample), float(height * supersample)});
        draw(ui.painter(), k);
        ui.endFrame();
        const Image image =
            shrink(renderer.renderOffscreen(*ui.drawData(), width * supersample, height * supersample), supersample);
        writePNG(image, out);
        std::printf("%s: %dx%d\n", out.c_str(), image.width, image.height);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veltrane-logo: %s\n", error.what());
        return 1;
    }
    return 0;
}
