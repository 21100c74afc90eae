// The interface renderer on lavapipe, with validation and synchronization validation on: draw data
// built by a plain ImGui context, rendered off screen or over a picture, checked pixel by pixel
// against the blend formula worked out here; what encode draws through its cached layer (ImGui's
// background list) checked against the direct render of the same draw data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <string>

#include <imgui.h>

#include "Platform/Ui/UiPointerShape.h"
#include "Platform/Ui/UiRenderer.h"
#include "Platform/Window/Window.h"

using namespace veltrane;

namespace {

struct Bgra {
    int b, g, r, a;
};

Bgra pixel(const Image& image, int x, int y)
{
    const uint8_t* p = &image.bgrx[(size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

Bgra pixel(const std::vector<uint8_t>& bytes, int width, int x, int y)
{
    const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::string text(const Bgra& p)
{
    return "(b " + std::to_string(p.b) + ", g " + std::to_string(p.g) + ", r " + std::to_string(p.r) + ", a " +
           std::to_string(p.a) + ")";
}

// Within `tolerance` in every channel.
::testing::AssertionResult near(const Bgra& got, const Bgra& want, int tolerance = 1)
{
    if (std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.r - want.r) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text(got) << " instead of " << text(want);
}

// A straight-alpha colour as ImGui takes it, and the premultiplied bytes the GPU should hold for it
// over a transparent background.
ImU32 colour(int r, int g, int b, int a) { return IM_COL32(r, g, b, a); }
Bgra premultiplied(int r, int g, int b, int a)
{
    const auto p = [&](int c) { return int(std::lround(c * a / 255.0)); };
    return {p(b), p(g), p(r), a};
}

// `src` (straight alpha) blended over an opaque `dst`: src * a + dst * (1 - a), alpha one.
Bgra over(int r, int g, int b, int a, const Bgra& dst)
{
    const double alpha = a / 255.0;
    const auto mix = [&](int s, int d) { return int(std::lround(s * alpha + d * (1 - alpha))); };
    return {mix(b, dst.b), mix(g, dst.g), mix(r, dst.r), 255};
}

// Where two renders of a `width`-pixel-wide target differ by more than `tolerance` in a channel.
::testing::AssertionResult same(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width,
                                int tolerance = 0)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size();
    int differing = 0, worst = 0;
    std::string first;
    for (size_t i = 0; i < got.size(); i += 4) {
        int difference = 0;
        for (size_t c = 0; c < 4; ++c) difference = std::max(difference, std::abs(got[i + c] - want[i + c]));
        worst = std::max(worst, difference);
        if (difference > tolerance && differing++ == 0) {
            const int at = int(i / 4);
            first = "(" + std::to_string(at % width) + ", " + std::to_string(at / width) +
                    "): " + text(pixel(got, width, at % width, at / width)) + " instead of " +
                    text(pixel(want, width, at % width, at / width));
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess() << "up to " << worst << " apart";
    return ::testing::AssertionFailure() << differing << " pixels differ, by up to " << worst << "; the first at "
                                         << first;
}

// A HUD in small over 200 x 150 points: a glass panel with a ring of shadow and a hairline, a chip
// moved `shift` points to the right, an arc, text, a picture with alpha of its own, and a disc cut by
// a clip rectangle.
void scene(ImDrawList& list, UiTextureId picture, float shift)
{
    list.AddRect({16, 16}, {144, 114}, IM_COL32(0, 0, 0, 60), 16, 0, 6);
    list.AddRectFilled({20, 20}, {140, 110}, IM_COL32(22, 24, 30, 190), 12);
    list.AddRect({20, 20}, {140, 110}, IM_COL32(255, 255, 255, 40), 12, 0, 1);
    list.AddRectFilled({30 + shift, 30}, {90 + shift, 48}, IM_COL32(80, 140, 255, 200), 6);
    list.PathArcTo({110, 80}, 16, 2.4f, 6.0f, 0);
    list.PathStroke(IM_COL32(255, 190, 90, 255), 0, 3);
    list.AddText({28, 60}, IM_COL32(235, 238, 245, 230), "Cutoff 1.25 kHz");
    list.AddImage(uiTextureHandle(picture), {150, 20}, {166, 28});
    list.PushClipRect({150, 100}, {190, 130});
    list.AddCircleFilled({170, 130}, 30, IM_COL32(200, 40, 120, 140));
    list.PopClipRect();
}

// What the live layer draws over it: a translucent card with text.
void liveCard(ImDrawList& list)
{
    list.AddRectFilled({100, 40}, {180, 90}, IM_COL32(255, 255, 255, 90), 8);
    list.AddText({104, 44}, IM_COL32(255, 255, 255, 255), "live");
}

// A window of ImGui's own, drawn between the two lists.
void imguiWindow()
{
    ImGui::SetNextWindowPos({60, 90});
    ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted("Window");
    ImGui::End();
}

// A premultiplied 16 x 8 picture with alpha of its own.
Image translucentPicture()
{
    Image art{16, 8, {}};
    art.premultipliedAlpha = true;
    for (int i = 0; i < 16 * 8; ++i) {
        const int a = 40 + i;
        for (const int c : {i * 7 % 256, (255 - i) % 256, i * 3 + 1}) art.bgrx.push_back(uint8_t(c * a / 255));
        art.bgrx.push_back(uint8_t(a));
    }
    return art;
}

class UiRendererTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64, kHeight = 48;

    void SetUp() override
    {
        device = GpuDevice::create({.validation = true, .preferCpu = true});
        renderer = std::make_unique<UiRenderer>(device);
        // The layer's own tests render every new cached list into it at once; the window's rule
        // (a list held still for a frame first) has a test of its own.
        renderer->steadyFramesBeforeCaching = 0;
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        // Draw lists past 64K vertices are split by vertex offset, which the renderer draws.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        font = renderer->addFontAtlas({pixels, size_t(width) * height * 4}, width, height,
                                      std::array{io.Fonts->TexUvWhitePixel.x, io.Fonts->TexUvWhitePixel.y});
        io.Fonts->SetTexID(uiTextureHandle(font));
    }
    void TearDown() override
    {
        ImGui::DestroyContext(context);
        for (const auto& message : device->validationErrors()) ADD_FAILURE() << "validation: " << message;
    }

    // Two ImGui frames (windows fit themselves on the first), the foreground list drawn by `draw` in
    // each; the draw data of the second.
    const ImDrawData& frame(const std::function<void(ImDrawList&)>& draw)
    {
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            draw(*ImGui::GetForegroundDrawList());
            ImGui::Render();
        }
        return *ImGui::GetDrawData();
    }

    // The same with `cached` drawing on the background list (the cached layer), then `window` making
    // ImGui windows, then `live` on the foreground list.
    const ImDrawData& layered(const std::function<void(ImDrawList&)>& cached,
                              const std::function<void(ImDrawList&)>& live = {},
                              const std::function<void()>& window = {})
    {
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            cached(*ImGui::GetBackgroundDrawList());
            if (window) window();
            if (live) live(*ImGui::GetForegroundDrawList());
            ImGui::Render();
        }
        return *ImGui::GetDrawData();
    }

    // The draw data encoded over a target of `width` x `height` that holds `ground` (transparent
    // when empty), committed, waited for and read back.
    std::vector<uint8_t> encoded(const ImDrawData& data, int width, int height, const std::vector<uint8_t>& ground = {})
    {
        if (!target || target->width() != width || target->height() != height)
            target = device->makeImage({width, height, GpuFormat::bgra8Unorm, gpuRenderTarget, "target"});
        const std::vector<uint8_t> clear(size_t(width) * height * 4, 0);
        device->uploadImage(target, ground.empty() ? clear.data() : ground.data(), clear.size());
        auto commands = device->makeCommandBuffer("interface");
        renderer->encode(data, target, *commands);
        commands->commit();
        commands->waitUntilCompleted();
        EXPECT_EQ(commands->status(), GpuCommandBuffer::Status::completed);
        return device->readImage(target);
    }

    std::shared_ptr<GpuDevice> device;
    std::shared_ptr<GpuImage> target;
    std::unique_ptr<UiRenderer> renderer;
    ImGuiContext* context = nullptr;
    UiTextureId font = 0;
};

} // namespace

TEST_F(UiRendererTest, FilledRectanglesArePremultipliedOnTheTransparentBackground)
{
    const struct {
        int r, g, b, a;
    } cases[] = {{200, 100, 50, 255}, {255, 255, 255, 128}, {255, 0, 0, 64}, {30, 160, 240, 200}, {90, 90, 90, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(text({c.b, c.g, c.r, c.a}));
        const Image image =
            renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                          list.AddRectFilled({10, 8}, {30, 20}, colour(c.r, c.g, c.b, c.a));
                                      }),
                                      kWidth, kHeight);
        ASSERT_EQ(image.width, kWidth);
        ASSERT_TRUE(image.premultipliedAlpha);
        EXPECT_TRUE(near(pixel(image, 10, 8), premultiplied(c.r, c.g, c.b, c.a)));
        EXPECT_TRUE(near(pixel(image, 29, 19), premultiplied(c.r, c.g, c.b, c.a)));
        // The edges fall between pixels: nothing outside.
        for (auto [x, y] : {std::pair{9, 8}, {30, 8}, {10, 7}, {10, 20}, {0, 0}, {63, 47}})
            EXPECT_TRUE(near(pixel(image, x, y), {0, 0, 0, 0}, 0)) << x << ", " << y;
    }
    // Without the atlas's white pixel, solid shapes sample it, to the same effect.
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(uiTextureHandle(renderer->addFontAtlas({pixels, size_t(width) * height * 4}, width, height)));
    const Image sampled = renderer->renderOffscreen(frame([](ImDrawList& list) {
                                                        list.AddRectFilled({0, 0}, {4, 4}, colour(30, 160, 240, 200));
                                                    }),
                                                    8, 8);
    EXPECT_TRUE(near(pixel(sampled, 1, 1), premultiplied(30, 160, 240, 200)));

    // White at one half, as the straight-alpha PNG of it says.
    const Image half = renderer->renderOffscreen(frame([](ImDrawList& list) {
                                                     list.AddRectFilled({0, 0}, {4, 4}, colour(255, 255, 255, 128));
                                                 }),
                                                 8, 8);
    EXPECT_TRUE(near(pixel(half, 1, 1), {128, 128, 128, 128}, 0));
    const auto png = encodePNG(half);
    const auto back = decodePNG(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->red(1, 1), 255);
    EXPECT_EQ(back->bgrx[(1 * 8 + 1) * 4 + 3], 128);
}

TEST_F(UiRendererTest, TranslucentShapesBlendOverOpaqueOnesByThePremultipliedFormula)
{
    const Bgra below = {200, 40, 10, 255}; // opaque blue-ish
    const struct {
        int r, g, b, a;
    } cases[] = {{255, 255, 255, 128}, {255, 200, 0, 32}, {0, 0, 0, 220}, {120, 240, 60, 1}, {10, 20, 30, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(text({c.b, c.g, c.r, c.a}));
        const Image image =
            renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                          list.AddRectFilled({4, 4}, {40, 40}, colour(below.r, below.g, below.b, 255));
                                          list.AddRectFilled({20, 20}, {60, 44}, colour(c.r, c.g, c.b, c.a));
                                      }),
                                      kWidth, kHeight);
        EXPECT_TRUE(near(pixel(image, 10, 10), below, 0));
        EXPECT_TRUE(near(pixel(image, 30, 30), over(c.r, c.g, c.b, c.a, below)));
        // The translucent part beyond the opaque one lies on the transparent background.
        EXPECT_TRUE(near(pixel(image, 50, 42), premultiplied(c.r, c.g, c.b, c.a)));
    }
}

TEST_F(UiRendererTest, ClipRectanglesCutShapesAndAreClampedToTheTarget)
{
    const ImU32 red = colour(255, 0, 0, 255);
    const struct {
        ImVec2 min, max;
        int firstX, lastX, firstY, lastY; // the pixels drawn; lastX < firstX for none
    } cases[] = {
        {{10, 5}, {20, 30}, 10, 19, 5, 29},       {{-50, -50}, {8, 6}, 0, 7, 0, 5}, // partly outside the target
        {{10.4f, 5}, {19.6f, 30}, 10, 19, 5, 29}, // a pixel is inside when its centre is
        {{30, 10}, {30, 40}, 0, -1, 0, -1},       // empty
        {{100, 100}, {200, 200}, 0, -1, 0, -1},   // wholly outside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.min.x) + ", " + std::to_string(c.min.y) + " to " + std::to_string(c.max.x) +
                     ", " + std::to_string(c.max.y));
        const Image image = renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                                          list.PushClipRect(c.min, c.max);
                                                          list.AddRectFilled({0, 0}, {kWidth, kHeight}, red);
                                                          list.PopClipRect();
                                                      }),
                                                      kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= c.firstX && x <= c.lastX && y >= c.firstY && y <= c.lastY;
                ASSERT_EQ(pixel(image, x, y).a, inside ? 255 : 0) << x << ", " << y;
            }
    }
}

TEST_F(UiRendererTest, TextCoversPixelsOnlyWithinItsBounds)
{
    const ImVec2 at(6, 10);
    const char* line = "Veltrane 1:2";
    ImVec2 size;
    const Image image = renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                                      list.AddText(at, colour(255, 255, 255, 255), line);
                                                      size = ImGui::CalcTextSize(line);
                                                  }),
                                                  kWidth + 32, kHeight);
    ASSERT_GT(size.x, 20);
    int covered = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Bgra p = pixel(image, x, y);
            if (p.a == 0) continue;
            ++covered;
            EXPECT_GE(x, int(at.x) - 1);
            EXPECT_LE(x, int(at.x + size.x) + 1);
            EXPECT_GE(y, int(at.y) - 1);
            EXPECT_LE(y, int(at.y + size.y) + 1);
            // White premultiplied by its coverage.
            EXPECT_TRUE(near(p, {p.a, p.a, p.a, p.a})) << x << ", " << y;
        }
    EXPECT_GT(covered, 40);
}

TEST_F(UiRendererTest, PicturesShowTheirOwnBytesAtOneToOne)
{
    Image picture{16, 8, {}};
    for (int i = 0; i < 16 * 8; ++i) {
        picture.bgrx.push_back(uint8_t(i * 7));
        picture.bgrx.push_back(uint8_t(255 - i));
        picture.bgrx.push_back(uint8_t(i * 3 + 1));
        picture.bgrx.push_back(uint8_t(i % 3 == 0 ? 0 : 77)); // means nothing
    }
    const UiTextureId id = renderer->addImage(picture);
    EXPECT_NE(id, font);
    const Image image = renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                                      list.AddImage(uiTextureHandle(id), {20, 30}, {36, 38});
                                                  }),
                                                  kWidth, kHeight);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* s = &picture.bgrx[(size_t(y) * 16 + x) * 4];
            ASSERT_TRUE(near(pixel(image, 20 + x, 30 + y), {s[0], s[1], s[2], 255}, 0)) << x << ", " << y;
        }
    EXPECT_EQ(pixel(image, 19, 30).a, 0);
    EXPECT_EQ(pixel(image, 36, 30).a, 0);
}

// The on-screen path: the picture's command buffer writes the window's drawable, the interface's own
// command buffer draws over it right after on the same queue, and the window presents that one.
TEST_F(UiRendererTest, DrawsOverThePictureAlreadyInTheTarget)
{
    auto system = WindowSystem::create(WindowSystem::Backend::null);
    auto window = system->open({.width = kWidth, .height = kHeight});
    window->attach(device);
    const Bgra ground = {30, 140, 220, 255};
    // The picture made by a copy, and by rendering (the interface renderer itself, filling the target).
    for (const bool rendered : {false, true}) {
        SCOPED_TRACE(rendered ? "rendered picture" : "copied picture");
        auto drawable = window->nextDrawable();
        ASSERT_TRUE(drawable);
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            bytes[size_t(i) * 4 + 0] = uint8_t(ground.b + i % 7);
            bytes[size_t(i) * 4 + 1] = uint8_t(ground.g);
            bytes[size_t(i) * 4 + 2] = uint8_t(ground.r);
            bytes[size_t(i) * 4 + 3] = 255;
        }
        if (rendered) {
            // Whole-target fill, stripes of blue as in the copied picture.
            const ImDrawData& fill = frame([&](ImDrawList& list) {
                for (int x = 0; x < kWidth; ++x)
                    for (int y = 0; y < kHeight; ++y) {
                        const uint8_t* p = &bytes[(size_t(y) * kWidth + x) * 4];
                        list.AddRectFilled(ImVec2(float(x), float(y)), ImVec2(float(x + 1), float(y + 1)),
                                           colour(p[2], p[1], p[0], 255));
                    }
            });
            auto picture = device->makeCommandBuffer("picture");
            renderer->encode(fill, drawable->texture, *picture);
            picture->commit();
        } else {
            device->uploadImage(drawable->texture, bytes.data(), bytes.size());
        }
        const ImDrawData& hud = frame([&](ImDrawList& list) {
            list.AddRectFilled({8, 8}, {24, 24}, colour(255, 255, 255, 255));
            list.AddRectFilled({30, 8}, {50, 40}, colour(0, 0, 0, 96));
        });
        auto commands = device->makeCommandBuffer("interface");
        renderer->encode(hud, drawable->texture, *commands);
        window->present(*drawable, commands);
        window->waitIdle();
        const auto shown = device->readImage(window->lastPresented());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Bgra before = pixel(bytes, kWidth, x, y);
                Bgra want = before;
                if (x >= 8 && x < 24 && y >= 8 && y < 24) want = {255, 255, 255, 255};
                if (x >= 30 && x < 50 && y >= 8 && y < 40) want = over(0, 0, 0, 96, before);
                ASSERT_TRUE(near(pixel(shown, kWidth, x, y), want)) << x << ", " << y;
            }
    }
}

TEST_F(UiRendererTest, PointsScaleByTheFramebufferScaleFromTheDisplayOrigin)
{
    const struct {
        float scale;
        ImVec2 origin;
    } cases[] = {{1, {0, 0}}, {2, {0, 0}}, {2, {100, 50}}, {1.5f, {-4, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", origin " + std::to_string(c.origin.x) + ", " +
                     std::to_string(c.origin.y));
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.scale, c.scale);
        // A 10-point square at 6 points from the origin, and a clip rectangle that keeps its left half.
        ImDrawData data = frame([&](ImDrawList& list) {
            const ImVec2 from(c.origin.x + 6, c.origin.y + 6);
            list.PushClipRect(ImVec2(from.x - 2, from.y - 2), ImVec2(from.x + 5, from.y + 20));
            list.AddRectFilled(from, ImVec2(from.x + 10, from.y + 10), colour(0, 255, 0, 255));
            list.PopClipRect();
        });
        data.DisplayPos = c.origin;
        EXPECT_EQ(data.FramebufferScale.x, c.scale);
        const int size = int(std::lround(kWidth * c.scale));
        const Image image = renderer->renderOffscreen(data, size, size);
        const int first = int(std::lround(6 * c.scale)), square = int(std::lround(10 * c.scale)),
                  clipped = int(std::lround(11 * c.scale));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const bool inside = x >= first && x < clipped && y >= first && y < first + square;
                ASSERT_EQ(pixel(image, x, y).a, inside ? 255 : 0) << x << ", " << y;
            }
    }
}

TEST_F(UiRendererTest, ReleasedTexturesDrawNothingAndGoOnlyOnceTheirFrameCompleted)
{
    Image picture{4, 4, std::vector<uint8_t>(64, 200)};
    const UiTextureId id = renderer->addImage(picture);
    device->waitQueueIdle();
    auto target = device->makeImage({16, 16, GpuFormat::bgra8Unorm, gpuRenderTarget, "target"});
    const ImDrawData& data = frame([&](ImDrawList& list) { list.AddImage(uiTextureHandle(id), {0, 0}, {4, 4}); });
    const auto before = device->resourceCounts();

    auto commands = device->makeCommandBuffer("frame");
    renderer->encode(data, target, *commands);
    renderer->release(id);
    EXPECT_FALSE(renderer->hasTexture(id));
    // The frame that drew it has not completed (not even been committed): the picture stays.
    EXPECT_EQ(device->resourceCounts().imagesLive, before.imagesLive);
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(device->resourceCounts().imagesLive, before.imagesLive - 1);

    // Its id, an id never given and none at all draw nothing; what else the frame holds still draws.
    for (UiTextureId gone : {id, UiTextureId(9999), UiTextureId(0)}) {
        const Image image =
            renderer->renderOffscreen(frame([&](ImDrawList& list) {
                                          list.AddImage(uiTextureHandle(gone), {0, 0}, {4, 4});
                                          list.AddRectFilled({8, 8}, {10, 10}, colour(255, 255, 255, 255));
                                      }),
                                      16, 16);
        EXPECT_EQ(pixel(image, 1, 1).a, 0) << gone;
        EXPECT_EQ(pixel(image, 8, 8).a, 255) << gone;
    }
    renderer->release(id); // again: nothing
    EXPECT_EQ(uiTextureId(reinterpret_cast<void*>(std::uintptr_t(1) << 40)), 0u);
}

TEST_F(UiRendererTest, SteadyFramesMakeNoGpuBuffersOrImages)
{
    auto target = device->makeImage({kWidth, kHeight, GpuFormat::bgra8Unorm, gpuRenderTarget, "target"});
    // Frames of changing content, two in flight at most, as a swapchain with two frame slots keeps them.
    std::deque<std::shared_ptr<GpuCommandBuffer>> inFlight;
    const auto draw = [&](int frameNumber, int shapes) {
        const ImDrawData& data = frame([&](ImDrawList& list) {
            for (int i = 0; i < shapes; ++i)
                list.AddRectFilled(ImVec2(float((i + frameNumber) % 60), float(i % 40)),
                                   ImVec2(float((i + frameNumber) % 60 + 3), float(i % 40 + 3)),
                                   colour(i % 255, 90, 200, 180));
            list.AddText({2, 2}, colour(255, 255, 255, 255), "frame");
            // Last, in a corner of its own: green, magenta in frames of more than 64K vertices.
            list.AddRectFilled({60, 44}, {62, 46}, shapes > 10000 ? colour(255, 0, 255, 255) : colour(0, 255, 0, 255));
        });
        if (shapes > 10000) {
            // ImGui split the list: its last command starts at a vertex offset.
            const ImDrawList& list = *data.CmdLists[data.CmdListsCount - 1];
            EXPECT_GT(list.CmdBuffer.back().VtxOffset, 0u);
        }
        auto commands = device->makeCommandBuffer("interface");
        renderer->encode(data, target, *commands);
        return commands;
    };
    const auto onScreen = [&](int frameNumber, int shapes) {
        if (inFlight.size() == 2) {
            inFlight.front()->waitUntilCompleted();
            inFlight.pop_front();
        }
        inFlight.push_back(draw(frameNumber, shapes));
        inFlight.back()->commit();
    };
    const auto idle = [&] {
        for (auto& commands : inFlight) commands->waitUntilCompleted();
        inFlight.clear();
    };
    // Warm-up: two frames recorded at once take both buffer sets.
    auto first = draw(0, 200), second = draw(1, 200);
    first->commit();
    second->commit();
    inFlight = {first, second};
    idle();
    renderer->renderOffscreen(frame([](ImDrawList& list) { list.AddText({2, 2}, IM_COL32_WHITE, "x"); }), 32, 32);
    const auto warm = device->resourceCounts();
    for (int i = 0; i < 100; ++i) onScreen(i, 200 + i);
    idle();
    for (int i = 0; i < 100; ++i)
        renderer->renderOffscreen(frame([&](ImDrawList& list) { list.AddText({2, 2}, IM_COL32_WHITE, "xy"); }), 32, 32);
    const auto after = device->resourceCounts();
    EXPECT_EQ(after.buffersMade, warm.buffersMade);
    EXPECT_EQ(after.imagesMade, warm.imagesMade);
    EXPECT_EQ(renderer->bufferSetCount(), 2);

    // A frame larger than the buffers hold grows them (by doubling), and draws lists of more than
    // 64K vertices (ImGui splits them by vertex offset): the last shape of the frame is there.
    onScreen(0, 20000);
    idle();
    EXPECT_GT(device->resourceCounts().buffersMade, after.buffersMade);
    EXPECT_TRUE(near(pixel(device->readImage(target), kWidth, 61, 45), {255, 0, 255, 255}, 0));
    const auto grown = device->resourceCounts();
    for (int i = 0; i < 20; ++i) onScreen(i, 20000);
    idle();
    // The other set grows once too.
    EXPECT_LE(device->resourceCounts().buffersMade - grown.buffersMade, 2);
}

TEST_F(UiRendererTest, RefusesWhatItCannotDraw)
{
    EXPECT_THROW(renderer->addImage(Image{}), std::invalid_argument);
    EXPECT_THROW(renderer->addImage(Image{4, 4, std::vector<uint8_t>(10)}), std::invalid_argument);
    const std::vector<uint8_t> few(12);
    EXPECT_THROW(renderer->addFontAtlas(few, 4, 4), std::invalid_argument);
    const ImDrawData& data = frame([](ImDrawList& list) { list.AddRectFilled({0, 0}, {4, 4}, IM_COL32_WHITE); });
    auto commands = device->makeCommandBuffer("refused");
    auto wide = device->makeImage({8, 8, GpuFormat::rgba16Float, gpuRenderTarget, "wide"});
    EXPECT_THROW(renderer->encode(data, wide, *commands), GpuError);
    auto readOnly = device->makeImage({8, 8, GpuFormat::bgra8Unorm, gpuShaderRead, "read only"});
    EXPECT_THROW(renderer->encode(data, readOnly, *commands), GpuError);
    EXPECT_THROW(renderer->renderOffscreen(data, 0, 8), GpuError);
    // Draw data before ImGui::Render draws nothing.
    ImDrawData empty;
    const Image image = renderer->renderOffscreen(empty, 8, 8);
    EXPECT_EQ(image.bgrx, std::vector<uint8_t>(8 * 8 * 4, 0));
}

// Over a transparent target the layer holds exactly what the list leaves there, and blending it over
// nothing keeps it: the frame equals the direct render to the bit.
TEST_F(UiRendererTest, TheCachedLayerDrawsWhatTheListsDrawDirectly)
{
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    const UiTextureId picture = renderer->addImage(translucentPicture());
    const struct {
        const char* what;
        float shift;
        bool live;
        int width, height;
        float scale; // pixels per point
        bool release, renders;
    } steps[] = {
        {"only cached drawing", 0, false, 200, 150, 1, false, true},
        {"the same frame again", 0, false, 200, 150, 1, false, false},
        {"live drawing and an ImGui window over it", 0, true, 200, 150, 1, false, false},
        {"the cached drawing changed", 7, true, 200, 150, 1, false, true},
        {"the target's size changed", 7, true, 256, 130, 1, false, true},
        {"two pixels to the point", 7, true, 400, 300, 2, false, true},
        {"a texture the cached drawing uses released", 7, true, 400, 300, 2, true, true},
        {"the same frame again", 7, true, 400, 300, 2, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.release) renderer->release(picture);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(step.scale, step.scale);
        const ImDrawData& data = layered([&](ImDrawList& list) { scene(list, picture, step.shift); },
                                         step.live ? liveCard : nullptr, step.live ? imguiWindow : nullptr);
        ASSERT_EQ(data.CmdListsCount, step.live ? 3 : 1);
        const auto before = renderer->cachedLayerRenders();
        const std::vector<uint8_t> drawn = encoded(data, step.width, step.height);
        EXPECT_EQ(renderer->cachedLayerRenders() - before, step.renders ? 1 : 0);
        const Image direct = renderer->renderOffscreen(data, step.width, step.height);
        EXPECT_TRUE(same(drawn, direct.bgrx, step.width));
        // The picture is there until it is released.
        EXPECT_EQ(pixel(direct, int(152 * step.scale), int(22 * step.scale)).a != 0, renderer->hasTexture(picture));
    }
}

// Over a picture the layer is the same blend taken in another order: it rounds to 8 bits once more
// where translucent shapes overlap.
TEST_F(UiRendererTest, OverAPictureTheCachedLayerIsWithinRoundingOfDrawingDirectly)
{
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    const UiTextureId picture = renderer->addImage(translucentPicture());
    std::vector<uint8_t> ground(200 * 150 * 4);
    for (size_t i = 0; i < ground.size(); i += 4) {
        const int at = int(i / 4);
        ground[i] = uint8_t(at % 200);
        ground[i + 1] = uint8_t(at / 200 + 60);
        ground[i + 2] = uint8_t((at * 13) % 256);
        ground[i + 3] = 255;
    }
    const std::vector<uint8_t> cached =
        encoded(layered([&](ImDrawList& list) { scene(list, picture, 0); }), 200, 150, ground);
    const std::vector<uint8_t> direct =
        encoded(frame([&](ImDrawList& list) { scene(list, picture, 0); }), 200, 150, ground);
    EXPECT_TRUE(same(cached, direct, 200, 1));
}

TEST_F(UiRendererTest, TheLayerIsDrawnOverTheTilesItsTrianglesTouch)
{
    // 8 x 6 tiles of 32 pixels, those of the last column and row cut short.
    constexpr int width = 250, height = 190;
    ImGui::GetIO().DisplaySize = ImVec2(width, height);
    const ImU32 red = colour(255, 0, 0, 200);
    const struct {
        const char* what;
        std::function<void(ImDrawList&)> draw;
        int quads;
    } cases[] = {
        {"a square within a tile",
         [&](ImDrawList& l) {
             l.AddRectFilled({10, 10}, {20, 20}, red);
         },
         1},
        {"a square over a corner of four tiles",
         [&](ImDrawList& l) {
             l.AddRectFilled({60, 60}, {70, 70}, red);
         },
         1},
        {"squares in two tiles apart",
         [&](ImDrawList& l) {
             l.AddRectFilled({10, 10}, {20, 20}, red);
             l.AddRectFilled({140, 10}, {150, 20}, red);
         },
         2},
        {"an L over three tiles",
         [&](ImDrawList& l) {
             l.AddRectFilled({10, 10}, {100, 20}, red);
             l.AddRectFilled({10, 10}, {20, 100}, red);
         },
         2},
        {"a square reaching into the next tiles by less than a pixel",
         [&](ImDrawList& l) {
             l.AddRectFilled({10, 10}, {64.7f, 64.7f}, red);
         },
         1},
        {"the whole target",
         [&](ImDrawList& l) {
             l.AddRectFilled({0, 0}, {width, height}, red);
         },
         1},
        {"the last tile, cut short",
         [&](ImDrawList& l) {
             l.AddRectFilled({200, 150}, {width, height}, red);
         },
         1},
        {"the whole target clipped to a tile",
         [&](ImDrawList& l) {
             l.PushClipRect({70, 10}, {100, 20});
             l.AddRectFilled({0, 0}, {width, height}, red);
             l.PopClipRect();
         },
         1},
        {"a thin diagonal line over a row of tiles",
         [&](ImDrawList& l) {
             l.AddLine({5, 5}, {245, 40}, colour(255, 255, 255, 255), 1);
         },
         1},
        {"triangles reaching and lying far past the target",
         [&](ImDrawList& l) {
             l.AddTriangleFilled({10, 10}, {1e30f, 20}, {10, 25}, red);
             l.AddTriangleFilled({1e30f, 10}, {2e30f, 20}, {1e30f, 25}, red);
             l.AddTriangleFilled({10, -2e30f}, {20, -1e30f}, {30, -2e30f}, red);
         },
         1},
        {"nothing within the target",
         [&](ImDrawList& l) {
             l.AddRectFilled({300, 10}, {320, 20}, red);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImDrawData& data = layered(c.draw);
        const std::vector<uint8_t> drawn = encoded(data, width, height);
        EXPECT_EQ(renderer->cachedLayerQuads(), c.quads);
        EXPECT_TRUE(same(drawn, renderer->renderOffscreen(data, width, height).bgrx, width));
    }
}

// The layer is rendered in the frame's command buffer: one that is never committed has not drawn it,
// so the next frame renders it again.
TEST_F(UiRendererTest, AFrameDroppedUncommittedLeavesTheLayerToTheNext)
{
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    const auto drawScene = [&](float shift) { return [shift](ImDrawList& list) { scene(list, 0, shift); }; };
    encoded(layered(drawScene(0)), 200, 150);
    const ImDrawData& changed = layered(drawScene(20));
    const auto before = renderer->cachedLayerRenders();
    {
        auto dropped = device->makeCommandBuffer("dropped");
        renderer->encode(changed, target, *dropped);
    }
    const std::vector<uint8_t> drawn = encoded(changed, 200, 150);
    EXPECT_EQ(renderer->cachedLayerRenders() - before, 2);
    EXPECT_TRUE(same(drawn, renderer->renderOffscreen(changed, 200, 150).bgrx, 200));

    // Two frames recorded at once, committed in order: the second cannot count on the first.
    const ImDrawData& again = layered(drawScene(40));
    auto first = device->makeCommandBuffer("first"), second = device->makeCommandBuffer("second");
    renderer->encode(again, target, *first);
    renderer->encode(again, target, *second);
    EXPECT_EQ(renderer->cachedLayerRenders() - before, 4);
    first->commit();
    second->commit();
    second->waitUntilCompleted();
    EXPECT_EQ(second->status(), GpuCommandBuffer::Status::completed);
}

// Frames as a window draws them, two in flight: an unchanged cached list is not rendered again, and
// after the first frames no GPU buffer or image is made, whether the cached list changes or not.
TEST_F(UiRendererTest, UnchangedCachedDrawingIsNotRenderedAgainAndFramesMakeNoGpuObjects)
{
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    target = device->makeImage({200, 150, GpuFormat::bgra8Unorm, gpuRenderTarget, "target"});
    std::deque<std::shared_ptr<GpuCommandBuffer>> inFlight;
    const auto onScreen = [&](float shift, int frameNumber) {
        if (inFlight.size() == 2) {
            inFlight.front()->waitUntilCompleted();
            inFlight.pop_front();
        }
        const ImDrawData& data = layered([&](ImDrawList& list) { scene(list, 0, shift); },
                                         [&](ImDrawList& list) {
                                             const float x = float(frameNumber % 150);
                                             list.AddRectFilled({x, 120}, {x + 40, 140}, colour(0, 255, 0, 128));
                                         });
        auto commands = device->makeCommandBuffer("interface");
        renderer->encode(data, target, *commands);
        commands->commit();
        inFlight.push_back(commands);
    };
    for (int i = 0; i < 4; ++i) onScreen(float(i % 2), i);
    const auto warm = device->resourceCounts();
    const auto rendered = renderer->cachedLayerRenders();
    for (int i = 0; i < 40; ++i) onScreen(1, i);
    EXPECT_EQ(renderer->cachedLayerRenders(), rendered);
    for (int i = 0; i < 40; ++i) onScreen(float(i % 30), i);
    EXPECT_EQ(renderer->cachedLayerRenders(), rendered + 40);
    for (auto& commands : inFlight) commands->waitUntilCompleted();
    const auto after = device->resourceCounts();
    EXPECT_EQ(after.buffersMade, warm.buffersMade);
    EXPECT_EQ(after.imagesMade, warm.imagesMade);
    EXPECT_EQ(renderer->bufferSetCount(), 2);
}

// As the window draws: a cached list that changes in frames in a row is drawn straight over the
// target (one pass a frame, not two), the same as the lists drawn directly; once it holds still for a
// frame it goes into the layer, and from then on costs no triangles of its own.
TEST_F(UiRendererTest, AListThatKeepsChangingIsDrawnDirectlyUntilItHoldsStill)
{
    renderer->steadyFramesBeforeCaching = 1;
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    const auto before = renderer->cachedLayerRenders();
    const auto directBefore = renderer->directFrames();
    for (int i = 0; i < 5; ++i) {
        const ImDrawData& data = layered([i](ImDrawList& list) { scene(list, 0, float(i)); });
        const std::vector<uint8_t> drawn = encoded(data, 200, 150);
        EXPECT_TRUE(same(drawn, renderer->renderOffscreen(data, 200, 150).bgrx, 200)) << i;
    }
    EXPECT_EQ(renderer->cachedLayerRenders(), before) << "a list changing every frame never goes into the layer";
    EXPECT_EQ(renderer->directFrames() - directBefore, 5);
    for (int i = 0; i < 4; ++i) {
        const ImDrawData& data = layered([](ImDrawList& list) { scene(list, 0, 4); });
        const std::vector<uint8_t> drawn = encoded(data, 200, 150);
        EXPECT_TRUE(same(drawn, renderer->renderOffscreen(data, 200, 150).bgrx, 200)) << i;
    }
    EXPECT_EQ(renderer->cachedLayerRenders(), before + 1) << "held still: rendered once, then reused";
    EXPECT_EQ(renderer->directFrames() - directBefore, 5);
}

// The painter's levels: each level's cached list goes through an image of its own, in its place, so
// what a level draws live lies under the levels above it. Over a transparent target the frame is the
// direct render to the bit; a level whose list holds still is not rendered again when another
// level's changes.
TEST_F(UiRendererTest, EachLevelsCachedListIsDrawnInItsPlaceThroughItsOwnLayer)
{
    ImGui::GetIO().DisplaySize = ImVec2(200, 150);
    // Level 1's two lists, made as the interface context makes them.
    ImDrawList cached1(ImGui::GetDrawListSharedData()), live1(ImGui::GetDrawListSharedData());
    cached1._OwnerName = uiCachedListNames[1];
    live1._OwnerName = uiLiveListNames[1];
    std::vector<ImDrawList*> lists;
    ImDrawData levels;
    const auto frameOf = [&](float menuShift) -> const ImDrawData& {
        const ImDrawData& data = layered([](ImDrawList& list) { scene(list, 0, 0); },
                                         [](ImDrawList& list) {
                                             // The live drawing of level 0: a bright bar under level 1's menu.
                                             list.AddRectFilled({40, 60}, {190, 70}, IM_COL32(255, 0, 255, 255));
                                         });
        for (ImDrawList* list : {&cached1, &live1}) {
            list->_ResetForNewFrame();
            list->PushTextureID(ImGui::GetIO().Fonts->TexID);
            list->PushClipRect({0, 0}, {200, 150});
        }
        // Level 1: an opaque menu over the bar, and a live mark on it.
        cached1.AddRectFilled({60 + menuShift, 50}, {150 + menuShift, 100}, IM_COL32(20, 20, 28, 255), 6);
        live1.AddRectFilled({70, 90}, {80, 96}, IM_COL32(0, 255, 0, 255));
        lists.assign(data.CmdLists, data.CmdLists + data.CmdListsCount);
        lists.insert(lists.end(), {&cached1, &live1});
        levels = data;
        levels.CmdLists = lists.data();
        levels.CmdListsCount = int(lists.size());
        levels.TotalVtxCount = levels.TotalIdxCount = 0;
        for (const ImDrawList* list : lists) {
            levels.TotalVtxCount += list->VtxBuffer.Size;
            levels.TotalIdxCount += list->IdxBuffer.Size;
        }
        return levels;
    };
    const struct {
        const char* what;
        float menuShift;
        int renders;
    } steps[] = {
        {"both levels rendered", 0, 2},
        {"the same frame again", 0, 0},
        {"only the menu moved", 10, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const ImDrawData& data = frameOf(step.menuShift);
        ASSERT_EQ(data.CmdListsCount, 4);
        const auto before = renderer->cachedLayerRenders();
        const std::vector<uint8_t> drawn = encoded(data, 200, 150);
        EXPECT_EQ(renderer->cachedLayerRenders() - before, step.renders);
        EXPECT_TRUE(same(drawn, renderer->renderOffscreen(data, 200, 150).bgrx, 200));
        // The bar shows beside the menu and not through it; the menu's live mark is on top.
        EXPECT_TRUE(near(pixel(drawn, 200, 45, 65), premultiplied(255, 0, 255, 255)));
        EXPECT_TRUE(near(pixel(drawn, 200, int(100 + step.menuShift), 65), premultiplied(20, 20, 28, 255)));
        EXPECT_TRUE(near(pixel(drawn, 200, 75, 93), premultiplied(0, 255, 0, 255)));
    }
}

TEST(UiPointerShape, ImGuiCursorsBecomeTheWindowsShapes)
{
    const struct {
        int cursor;
        PointerShape shape;
    } cases[] = {
        {ImGuiMouseCursor_Arrow, PointerShape::arrow},
        {ImGuiMouseCursor_Hand, PointerShape::pointingHand},
        {ImGuiMouseCursor_TextInput, PointerShape::textBeam},
        {ImGuiMouseCursor_ResizeNS, PointerShape::resizeUpDown},
        {ImGuiMouseCursor_ResizeEW, PointerShape::resizeLeftRight},
        {ImGuiMouseCursor_ResizeAll, PointerShape::resizeAll},
        {ImGuiMouseCursor_ResizeNESW, PointerShape::resizeUpRightDownLeft},
        {ImGuiMouseCursor_ResizeNWSE, PointerShape::resizeUpLeftDownRight},
        {ImGuiMouseCursor_NotAllowed, PointerShape::notAllowed},
        {ImGuiMouseCursor_None, PointerShape::hidden},
        {ImGuiMouseCursor_COUNT, PointerShape::arrow},
    };
    auto system = WindowSystem::create(WindowSystem::Backend::null);
    auto window = system->open({});
    EXPECT_EQ(window->pointerShape(), PointerShape::arrow);
    for (const auto& c : cases) {
        EXPECT_EQ(uiPointerShape(c.cursor), c.shape) << c.cursor;
        window->setPointerShape(uiPointerShape(c.cursor));
        EXPECT_EQ(window->pointerShape(), c.shape);
    }
}
