// The preset menu on a head-less interface context over a real preset library on temporary folders,
// with scripted panels; its pictures rendered on lavapipe, and the menu itself drawn off screen by
// the interface renderer with validation on.
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Ui/UiRenderer.h"
#include "Presets/FactoryPresets.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "../../Support/WaitFor.h"
#include "VeltraneApp/Presets/PresetMenu.h"

#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

// Textures as ids only: what was uploaded and what is still held.
class CountingTextures final : public PresetTextures {
public:
    std::uint64_t upload(const Image& picture) override
    {
        ++uploads;
        live.emplace(next, &picture);
        return next++;
    }
    void release(std::uint64_t texture) override { live.erase(texture); }

    std::map<std::uint64_t, const Image*> live;
    int uploads = 0;
    std::uint64_t next = 1;
};

class PresetMenuTest : public StateFixture {
protected:
    PresetMenuTest()
    {
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        presets = std::make_unique<PresetLibrary>(PresetLibrary::Places{folder / "data", folder / "thumbnails"},
                                                  &dialogs, &main);
        state->presetMenuOpen.set(true);
    }
    ~PresetMenuTest() override
    {
        menu.reset();
        presets.reset();
    }

    void makeMenu(PresetTextures* store) { menu = std::make_unique<PresetMenu>(*presets, dialogs, store); }

    // One frame of the menu hung at `anchor` in `area`, then what its clicks asked for.
    const HUDTree& frame(std::optional<UiRect> hudArea)
    {
        if (!menu) makeMenu(&textures);
        const HUDTree& tree = hud.frame([&](HUDFrame& f) {
            menu->update(*state);
            menu->build(f, anchor, hudArea);
        });
        menu->apply(*state);
        return tree;
    }
    const HUDTree& frame() { return frame(area); }
    // Enough frames for the scroll area to measure its content.
    const HUDTree& settle(std::optional<UiRect> hudArea)
    {
        frame(hudArea);
        return frame(hudArea);
    }
    const HUDTree& settle() { return settle(area); }

    static Preset user(const std::string& id, const std::string& name, FractalType type = FractalType::mandelbrot)
    {
        Preset p;
        p.id = id;
        p.name = name;
        p.fractalType = type;
        return p;
    }
    // Saved in order: the last one comes first.
    void addUsers(int count)
    {
        for (int i = 0; i < count; ++i) presets->save(user("user-" + std::to_string(i), "User " + std::to_string(i)));
    }

    void click(const HUDTree& tree, std::string_view label)
    {
        const HUDElement* e = tree.find(label);
        ASSERT_NE(e, nullptr) << label;
        hud.click(e->rect.centre());
    }
    void rightClick(const HUDTree& tree, std::string_view label)
    {
        const HUDElement* e = tree.find(label);
        ASSERT_NE(e, nullptr) << label;
        hud.press(e->rect.centre(), MouseButton::right);
        frame();
        hud.release(e->rect.centre(), MouseButton::right);
    }
    std::vector<std::string> userNames() const
    {
        std::vector<std::string> names;
        for (const Preset& p : presets->user.get()) names.push_back(p.name);
        return names;
    }
    std::size_t selectedTiles(const HUDTree& tree) const
    {
        std::size_t n = 0;
        for (const HUDElement& e : tree)
            if (e.role == HUDRole::button && (e.traits & hudSelected)) ++n;
        return n;
    }

    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
    std::unique_ptr<PresetLibrary> presets;
    CountingTextures textures;
    std::unique_ptr<PresetMenu> menu;
    // Tall enough for the built-in presets and a few of the user's without scrolling.
    HUDHarness hud{{1440, 1722}};
    UiRect area{0, 22, 1440, 1700};
    UiPoint anchor{600, 32};
};

TEST_F(PresetMenuTest, TilesSayWhatEachPresetIsAndOffersWhatItMay)
{
    const std::string longName(60, 'W');
    presets->save(user("newton", "Roots", FractalType::newton));
    presets->save(user("long", longName));
    state->activePresetId.set("long");
    const HUDTree& tree = settle();

    const Preset& home = FactoryPresets::all().front();
    struct Case {
        std::string label;
        bool deleteButton, selected;
    };
    const Case cases[] = {
        {home.name + ", built in", false, false},
        {"Roots", true, false},
        {longName, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HUDElement* tile = tree.find(c.label);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->role, HUDRole::button);
        EXPECT_EQ(bool(tile->traits & hudSelected), c.selected);
        const std::string name = c.label.ends_with(", built in") ? home.name : c.label;
        const HUDElement* cross = tree.find("Delete " + name);
        EXPECT_EQ(cross != nullptr, c.deleteButton);
        if (cross) {
            EXPECT_EQ(cross->help, "Delete preset");
            EXPECT_EQ(cross->rect.width, PresetMenu::deleteSide);
            EXPECT_EQ(cross->rect.right(), tile->rect.right());
        }
        // Every tile is as big as any other: a long name never grows one.
        EXPECT_FLOAT_EQ(tile->rect.height, tree.find(cases[0].label)->rect.height);
        EXPECT_EQ(tile->rect.width, PresetMenu::column);
    }
    EXPECT_EQ(selectedTiles(tree), 1u);

    // A Newton preset without a picture shows its formula's initial.
    const auto& tiles = menu->tiles();
    const auto roots = std::find_if(tiles.begin(), tiles.end(), [](const auto& t) { return t.id == "newton"; });
    ASSERT_NE(roots, tiles.end());
    EXPECT_EQ(roots->letter, 'N');
    EXPECT_EQ(roots->picture, nullptr);
    EXPECT_EQ(roots->texture, 0u);
    // Built-in presets first, then the user's newest first.
    ASSERT_EQ(tiles.size(), FactoryPresets::all().size() + 2);
    EXPECT_EQ(tiles[FactoryPresets::all().size()].id, "long");

    // Nothing active: nothing highlighted.
    state->activePresetId.set(std::nullopt);
    EXPECT_EQ(selectedTiles(frame()), 0u);
}

TEST_F(PresetMenuTest, ContextMenusOfBuiltInAndUserPresets)
{
    presets->save(user("mine", "Mine"));
    const Preset& home = FactoryPresets::all().front();
    const HUDTree& first = settle();
    const struct {
        std::string tile;
        std::vector<std::string> entries;
    } cases[] = {{home.name + ", built in", {"Load"}}, {"Mine", {"Load", "Rename\u2026", "Delete"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        rightClick(first, c.tile);
        const HUDTree& tree = frame();
        const HUDElement* panel = tree.findId(PresetMenuIds::contextMenu);
        ASSERT_NE(panel, nullptr);
        std::vector<std::string> entries;
        for (const HUDElement* e = panel + 1; e != tree.end(); ++e)
            if (e->role == HUDRole::button) entries.push_back(e->label);
        EXPECT_EQ(entries, c.entries);
        // A press elsewhere closes it.
        hud.click({5, 1700});
        EXPECT_EQ(frame().findId(PresetMenuIds::contextMenu), nullptr);
    }

    // Near the HUD's edge it opens towards the inside.
    anchor.x = area.right() - PresetMenu::width;
    const Preset& second = FactoryPresets::all().at(1);
    rightClick(settle(), second.name + ", built in");
    const HUDElement* edge = frame().findId(PresetMenuIds::contextMenu);
    ASSERT_NE(edge, nullptr);
    EXPECT_LE(edge->rect.right(), area.right());
    hud.click({5, 1700});
    anchor.x = 600;

    // "Load" loads the preset and closes the menu, also when the pointer left the window after the
    // click and before the frame that reads it: what counts is where the button went down and up.
    rightClick(frame(), "Mine");
    click(frame(), "Load");
    hud.ui.pointerLeft();
    frame();
    EXPECT_EQ(state->activePresetId.get(), "mine");
    EXPECT_FALSE(state->presetMenuOpen.get());

    // "Delete" deletes at once.
    state->presetMenuOpen.set(true);
    rightClick(frame(), "Mine");
    click(frame(), "Delete");
    frame();
    EXPECT_TRUE(presets->user.get().empty());
}

TEST_F(PresetMenuTest, ATileClickLoadsItsPresetWithItsSound)
{
    const Preset& preset = FactoryPresets::all().at(3);
    click(settle(), preset.name + ", built in");
    frame();
    EXPECT_EQ(state->activePresetId.get(), preset.id);
    EXPECT_EQ(state->fractalType.get(), preset.fractalType);
    EXPECT_EQ(state->presetSound.get(), preset.audioParams);
    EXPECT_FALSE(state->presetMenuOpen.get());
}

TEST_F(PresetMenuTest, GridHeightRule)
{
    const struct {
        std::optional<float> hud;
        float maxHeight;
    } cases[] = {{850.0f, 700}, {340.0f, 200}, {std::nullopt, 650}, {100.0f, 200}};
    for (const auto& c : cases) EXPECT_EQ(PresetMenu::maxHeight(c.hud), c.maxHeight);

    // Without a window the grid may take 650 points.
    addUsers(40);
    settle(std::nullopt);
    EXPECT_EQ(menu->gridCap(), 650);
    EXPECT_EQ(menu->scroll().height(), 650);
}

// The height rule alone lets the panel run past a short HUD's bottom edge (the more so under a long
// error), where its last rows could never be scrolled into view.
TEST_F(PresetMenuTest, ThePanelEndsAboveTheHUDsBottomEdge)
{
    addUsers(50);
    presets->lastError.set(
        "a.veltrane is not a preset file: the file ends in the middle of a value; b.veltrane is not a preset file: "
        "unexpected character; c.veltrane is not a preset file: the file ends in the middle of a value");
    for (const float height : {400.0f, 880.0f}) {
        SCOPED_TRACE(height);
        const UiRect short_{0, 22, 1440, height};
        menu.reset();
        settle(short_);
        EXPECT_LE(menu->panel().bottom(), short_.bottom() + 0.01f);
        EXPECT_GE(menu->gridCap(), FitScrollView::minimumCap);
        // Scrolled to the end, the last tile shows whole inside the HUD.
        for (int i = 0; i < 100; ++i) {
            hud.ui.handle(
                {.kind = WindowEvent::Kind::wheel, .x = anchor.x + 50, .y = menu->panel().bottom() - 60, .dy = -10});
            frame(short_);
        }
        const HUDTree& tree = frame(short_);
        const HUDElement* last = tree.find("User 0");
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(last->takesPointer);
        EXPECT_LE(last->rect.bottom(), short_.bottom());
        EXPECT_LE(last->rect.bottom(), tree.find("Press Ctrl+S to save current view")->rect.y);
    }
}

TEST_F(PresetMenuTest, MoreThanFitScrollsWhileHeaderAndFooterStay)
{
    addUsers(40);
    const HUDTree& before = settle();
    const UiRect import = before.findId(PresetMenuIds::importButton)->rect;
    const UiRect footer = before.find("Press Ctrl+S to save current view")->rect;
    const UiRect firstTile = before.find(FactoryPresets::all().front().name + ", built in")->rect;
    EXPECT_TRUE(menu->scroll().barShown());
    // Only the rows in view are built.
    std::size_t tiles = 0;
    for (const HUDElement& e : before)
        if (e.id != 0 && e.role == HUDRole::button && e.rect.width == PresetMenu::column) ++tiles;
    EXPECT_LT(tiles, menu->tiles().size());

    hud.ui.handle({.kind = WindowEvent::Kind::wheel, .x = firstTile.centre().x, .y = firstTile.centre().y, .dy = -3});
    frame();
    const HUDTree& after = frame();
    EXPECT_GT(menu->scroll().offset(), 0);
    EXPECT_EQ(after.findId(PresetMenuIds::importButton)->rect, import);
    EXPECT_EQ(after.find("Press Ctrl+S to save current view")->rect, footer);
    const HUDElement* moved = after.find(FactoryPresets::all().front().name + ", built in");
    EXPECT_TRUE(moved == nullptr || moved->rect.y < firstTile.y);
}

TEST_F(PresetMenuTest, RenameTrimsSpacesAndTabsAndIgnoresBlankOrCancel)
{
    const struct {
        std::optional<std::string> answer;
        std::string name;
    } cases[] = {
        {"  Dusk  ", "Dusk"}, {"\tDawn\t ", "Dawn"}, {"\t \t", "Old"}, {std::nullopt, "Old"}, // Cancel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(cancelled)"));
        presets->save(user("p", "Old"));
        dialogs.willEnter(c.answer);
        rightClick(settle(), "Old");
        click(frame(), "Rename\u2026");
        frame();
        main.pump();
        ASSERT_FALSE(dialogs.textRequests.empty());
        EXPECT_EQ(dialogs.textRequests.back().message, "Rename preset");
        EXPECT_EQ(dialogs.textRequests.back().initialText, "Old");
        EXPECT_EQ(dialogs.textRequests.back().confirmTitle, "Rename");
        EXPECT_EQ(userNames(), std::vector<std::string>{c.name});
        presets->remove("p");
    }
    EXPECT_EQ(PresetMenu::trimmed(" a\nb \t"), "a\nb");
}

TEST_F(PresetMenuTest, ARenameAnsweredAfterThePresetWentChangesNothing)
{
    presets->save(user("p", "Old"));
    presets->save(user("q", "Other"));
    dialogs.willEnter("New");
    rightClick(settle(), "Old");
    click(frame(), "Rename\u2026");
    frame(); // the question is asked; its answer waits on the main queue
    presets->remove("p");
    main.pump();
    EXPECT_EQ(userNames(), std::vector<std::string>{"Other"});
    // Nor after the menu went.
    dialogs.willEnter("New");
    rightClick(settle(), "Other");
    click(frame(), "Rename\u2026");
    frame();
    menu.reset();
    main.pump();
    EXPECT_EQ(userNames(), std::vector<std::string>{"Other"});
}

TEST_F(PresetMenuTest, DeletingTheActivePresetRemovesItsTileAndHighlightsNothing)
{
    presets->save(user("p", "Doomed"));
    presets->save(user("q", "Kept"));
    state->activePresetId.set("p");
    const HUDTree& tree = settle();
    EXPECT_EQ(selectedTiles(tree), 1u);
    click(tree, "Delete Doomed");
    frame();
    const HUDTree& after = frame();
    EXPECT_EQ(after.find("Doomed"), nullptr);
    EXPECT_NE(after.find("Kept"), nullptr);
    EXPECT_EQ(selectedTiles(after), 0u);
    EXPECT_EQ(state->activePresetId.get(), "p");
    EXPECT_TRUE(state->presetMenuOpen.get()); // delete leaves it open
}

TEST_F(PresetMenuTest, AFailedImportShowsTheLibrarysMessageInFull)
{
    const fs::path bad = folder / "bad.veltrane";
    fs::create_directories(folder);
    std::ofstream(bad) << "{\"presets\": [";
    dialogs.willOpen({bad});
    const HUDTree& before = settle();
    const float gridTop = before.find(FactoryPresets::all().front().name + ", built in")->rect.y;
    click(before, "Import");
    frame();
    main.pump();
    ASSERT_TRUE(presets->lastError.get());
    const std::string message = *presets->lastError.get();
    EXPECT_TRUE(message.starts_with("bad.veltrane is not a preset file: ")) << message;

    const HUDTree& tree = settle();
    const HUDElement* error = tree.find(message);
    ASSERT_NE(error, nullptr);
    // Every line of it, above the grid, which moves down to make room.
    const float line = hud.ui.painter().lineHeight({UiFace::system, UiWeight::regular, 9});
    HUDWrappedText wrapped;
    hudWrap(hud.ui.painter(), message, {{UiFace::system, UiWeight::regular, 9}}, PresetMenu::width - 24, wrapped);
    EXPECT_NEAR(error->rect.height, float(wrapped.lines.size()) * line, 0.01);
    const float shifted = tree.find(FactoryPresets::all().front().name + ", built in")->rect.y;
    EXPECT_NEAR(shifted - gridTop, error->rect.height + PresetMenu::errorBottom, 0.01);
    EXPECT_EQ(dialogs.openRequests.size(), 1u);
}

TEST_F(PresetMenuTest, PicturesReplacePlaceholdersWithoutInputAndGoWithTheirPresets)
{
    addUsers(2);
    frame(); // the first appearance asks for every missing picture
    for (const auto& t : menu->tiles()) EXPECT_EQ(t.texture, 0u) << t.id;
    // Renders land on the main queue; frames go on without any input.
    int frames = 0;
    const bool all = testsupport::waitFor(
        [&] {
            presets->waitForRenders();
            main.pump();
            const int before = textures.uploads;
            frame();
            ++frames;
            EXPECT_LE(textures.uploads - before, PresetMenu::uploadsPerFrame);
            return std::all_of(menu->tiles().begin(), menu->tiles().end(),
                               [](const auto& t) { return t.texture != 0; });
        },
        120); // 18 pictures on a CPU device that other tests share
    ASSERT_TRUE(all) << "pictures never arrived";
    EXPECT_GE(frames, 3); // 18 pictures at 8 a frame
    EXPECT_EQ(textures.live.size(), menu->tiles().size());
    for (const auto& t : menu->tiles()) EXPECT_EQ(textures.live.at(t.texture), t.picture.get());

    // A deleted preset gives its texture back; closing and opening again uploads nothing anew.
    const int uploads = textures.uploads;
    presets->remove("user-0");
    frame();
    EXPECT_EQ(textures.live.size(), menu->tiles().size());
    for (int i = 0; i < 10; ++i) {
        menu->hidden();
        frame();
    }
    EXPECT_EQ(textures.uploads, uploads);
    menu.reset();
    EXPECT_TRUE(textures.live.empty());
}

// The menu drawn off screen by the interface renderer: each tile's square shows its picture as the
// sampler reads it (bilinear, clamped), computed here on the CPU from the picture's bytes.
TEST_F(PresetMenuTest, TilesShowTheirPicturesOffScreen)
{
    auto device = GpuDevice::create({.validation = true, .preferCpu = true});
    UiRenderer renderer(device);
    class RendererTextures final : public PresetTextures {
    public:
        explicit RendererTextures(UiRenderer& r) : r_(r) {}
        std::uint64_t upload(const Image& picture) override { return r_.addImage(picture); }
        void release(std::uint64_t texture) override { r_.release(UiTextureId(texture)); }
        UiRenderer& r_;
    } store(renderer);
    // The menu gives its textures back to the store when it goes: before the store does, even when an
    // assertion ends the test early.
    struct MenuGoesFirst {
        std::unique_ptr<PresetMenu>& menu;
        ~MenuGoesFirst() { menu.reset(); }
    } menuGoesFirst{menu};
    const UiContext::FontAtlas atlas = hud.ui.fontAtlas();
    hud.ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
    makeMenu(&store);
    frame();
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            presets->waitForRenders();
            main.pump();
            frame();
            return std::all_of(menu->tiles().begin(), menu->tiles().end(),
                               [](const auto& t) { return t.texture != 0; });
        },
        120));
    const HUDTree& tree = frame();
    const Image shot = renderer.renderOffscreen(*hud.ui.drawData(), int(hud.size.width), int(hud.size.height));

    int checked = 0;
    for (const PresetTileModel& t : menu->tiles()) {
        const HUDElement* e = tree.findId(t.elementId);
        if (!e || !e->takesPointer || e->rect.bottom() > menu->panel().bottom() - 40) continue;
        SCOPED_TRACE(t.id);
        const Image& pic = *t.picture;
        ASSERT_EQ(pic.width, PresetLibrary::thumbnailSide);
        const float x0 = e->rect.x + PresetMenu::tilePadding, y0 = e->rect.y + PresetMenu::tilePadding;
        int worst = 0;
        // Inside the rounded corners' reach (4 points) and a pixel from the edges.
        for (int py = int(std::ceil(y0)) + 5; py < int(y0 + PresetMenu::square) - 5; ++py)
            for (int px = int(std::ceil(x0)) + 5; px < int(x0 + PresetMenu::square) - 5; ++px) {
                const float u = (float(px) + 0.5f - x0) / PresetMenu::square * float(pic.width) - 0.5f;
                const float v = (float(py) + 0.5f - y0) / PresetMenu::square * float(pic.height) - 0.5f;
                const int ix = std::clamp(int(std::floor(u)), 0, pic.width - 2);
                const int iy = std::clamp(int(std::floor(v)), 0, pic.height - 2);
                const float fx = std::clamp(u - float(ix), 0.0f, 1.0f), fy = std::clamp(v - float(iy), 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int x, int y) {
                        return float(pic.bgrx[std::size_t(y * pic.width + x) * 4 + c]);
                    };
                    const float expected = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                                           (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
                    const int got = shot.bgrx[std::size_t(py * shot.width + px) * 4 + c];
                    worst = std::max(worst, int(std::lround(std::abs(got - expected))));
                }
                EXPECT_EQ(shot.bgrx[std::size_t(py * shot.width + px) * 4 + 3], 255);
            }
        EXPECT_LE(worst, 2);
        ++checked;
    }
    EXPECT_GE(checked, 4);
    menu.reset();
    device->waitQueueIdle();
    for (const auto& message : device->validationErrors()) ADD_FAILURE() << "validation: " << message;
}

} // namespace
} // namespace veltrane::test
