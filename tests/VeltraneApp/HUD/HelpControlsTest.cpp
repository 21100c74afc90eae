// The manual's rows that name a control of the HUD, held to the HUD as it draws: every name such a
// row gives (its strong text, else the whole name; "A / B" names two) is a text the HUD shows or a
// label it gives, in one of the states that show the control; the Sound tab's rows are its sections,
// each saying what its section holds. The keys the manual names are held
// to the key handling in tests/VeltraneApp/Help, and its pointer gestures are the canvas's own
// table (CanvasGestures).
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/SoundTab.h"
#include "VeltraneApp/Help/HelpContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::test {
namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The names a row gives: its strong spans, else the whole name without marks; each split at " / ".
std::vector<std::string> names(std::string_view name)
{
    std::vector<std::string> spans;
    for (std::size_t open = name.find("**"); open != std::string_view::npos;) {
        const std::size_t close = name.find("**", open + 2);
        if (close == std::string_view::npos) break;
        spans.emplace_back(name.substr(open + 2, close - open - 2));
        open = name.find("**", close + 2);
    }
    if (spans.empty()) {
        std::string bare;
        for (const char c : name)
            if (c != '`' && c != '*') bare += c;
        spans.push_back(bare);
    }
    std::vector<std::string> out;
    for (const std::string& s : spans)
        for (std::size_t from = 0;;) {
            const std::size_t slash = s.find(" / ", from);
            out.push_back(s.substr(from, slash - from));
            if (slash == std::string::npos) break;
            from = slash + 3;
        }
    return out;
}

class HelpControlsTest : public StateFixture {
protected:
    HelpControlsTest()
    {
        HUDHost::Desc desc;
        desc.clock = &clock;
        desc.fontDir = testFontDir();
        state->introVisible.set(false);
        hud = std::make_unique<HUDHost>(*state, desc);
    }

    // Builds the HUD in the state as it stands, the sections unrolled, and notes what it shows.
    void look()
    {
        for (int i = 0; i < 3; ++i) {
            hud->build(clock.now(), {1440, 880});
            clock.advance(0.2);
        }
        for (const HUDElement& e : hud->tree()) {
            shown.insert(upper(e.label));
            if (e.role == HUDRole::header && e.label.ends_with(" section"))
                shown.insert(upper(e.label.substr(0, e.label.size() - 8)));
        }
        // The bar's chips show their label in parts: a glyph in front, the text, a chevron behind.
        for (const TopBarChip* c : hud->view().topBar().model().chips()) {
            const std::string glyph = c->lead == TopBarChip::Lead::glyph ? std::string(c->glyph) + " " : "";
            for (const std::string& text : {c->text, glyph + c->text})
                for (const std::string_view tail : {"", " \u25BE"}) shown.insert(upper(text) + std::string(tail));
        }
        shown.insert(std::string(TopBar::logoGlyph) + " " + std::string(TopBar::logoWord));
    }

    ManualClock clock{100};
    std::unique_ptr<HUDHost> hud;
    std::set<std::string> shown;
};

TEST_F(HelpControlsTest, EveryControlTheHelpNamesIsOneTheHUDShows)
{
    // The side panel's tabs with every section open, the Julia seeds, each movement engine.
    look();
    auto* sound = dynamic_cast<SoundTab*>(hud->view().sidePanel().tabView());
    ASSERT_TRUE(sound);
    for (const auto& [key, label] : soundSections) sound->setOpen(key, true);
    look();
    state->fractalType.set(FractalType::julia);
    state->hudTab.set(InstrumentState::Tab::visual);
    look();
    state->hudTab.set(InstrumentState::Tab::movement);
    for (const MovementMode mode : allCases<MovementMode>) {
        state->movement.modify([mode](MovementSettings& m) { m.mode = mode; });
        look();
    }
    // Playing, recording, a tone locked: the bar's other faces and the exports.
    state->isPlaying.set(true);
    state->isRecording.set(true);
    state->lockedTone.set(LockedTone{});
    state->toneLocked.set(true);
    look();
    ASSERT_FALSE(state->helpOpen.get()) << "the help panel would show the manual itself";

    int rows = 0;
    for (const std::string_view id :
         {"top-bar", "export", "sound-controls", "key-scale", "scopes", "visual-tab", "movement"}) {
        const HelpSection* section = nullptr;
        for (const HelpSection& s : HelpContent::sections())
            if (s.id == id) section = &s;
        ASSERT_TRUE(section) << id;
        for (const HelpBlock& b : section->blocks)
            for (const HelpParam& p : b.params)
                for (const std::string& name : names(p.name)) {
                    ++rows;
                    EXPECT_TRUE(shown.contains(upper(name))) << id << ": \"" << name << "\" is nothing the HUD shows";
                }
    }
    EXPECT_GT(rows, 30);
}

// The labels of `labels` that `text` names as whole words, the longest taking its words first, so
// that "Freq Shift" names neither "Freq" nor "Shift" (all in lower case).
std::set<std::string> labelsNamed(const std::string& text, const std::set<std::string>& labels)
{
    std::vector<std::string> longestFirst(labels.begin(), labels.end());
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::vector<bool> taken(text.size());
    std::set<std::string> named;
    for (const std::string& label : longestFirst)
        for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
            const std::size_t end = at + label.size();
            if ((at > 0 && word(text[at - 1])) || (end < text.size() && word(text[end]))) continue;
            if (std::find(taken.begin() + std::ptrdiff_t(at), taken.begin() + std::ptrdiff_t(end), true) !=
                taken.begin() + std::ptrdiff_t(end))
                continue;
            std::fill(taken.begin() + std::ptrdiff_t(at), taken.begin() + std::ptrdiff_t(end), true);
            named.insert(label);
        }
    return named;
}

// The manual's Sound tab rows, held to the tab as it draws: one row per section, in the tab's order,
// named as its header, whose detail names the knobs and sliders drawn in that section, each by the
// label it shows, and none that only other sections hold.
TEST_F(HelpControlsTest, TheSoundTabRowsSayWhatEachSectionHolds)
{
    // AM shows every knob (Ratio and Mod Idx both); every section open.
    state->audioParams.modify([](AudioParams& p) { p.synthMode = AudioParams::SynthMode::am; });
    look();
    auto* sound = dynamic_cast<SoundTab*>(hud->view().sidePanel().tabView());
    ASSERT_TRUE(sound);
    for (const auto& [key, label] : soundSections) sound->setOpen(key, true);
    look();

    // What each section holds: the tab's knobs and sliders drawn after its header.
    const auto control = [](std::uint64_t id) {
        for (std::size_t i = 0; i < SoundControls::knobs.size(); ++i)
            if (id == SoundTabIds::knob(i)) return true;
        for (std::size_t i = 0; i < SoundControls::sliders.size(); ++i)
            if (id == SoundTabIds::slider(i)) return true;
        return false;
    };
    std::vector<std::set<std::string>> held(soundSections.size());
    std::set<std::string> every;
    std::optional<std::size_t> in;
    for (const HUDElement& e : hud->tree()) {
        for (std::size_t s = 0; s < soundSections.size(); ++s)
            if (e.id == SoundTabIds::section(SoundSection(s))) in = s;
        if (in && e.role == HUDRole::adjustable && control(e.id)) {
            held[*in].insert(lower(e.label));
            every.insert(lower(e.label));
        }
    }

    const HelpSection* section = nullptr;
    for (const HelpSection& s : HelpContent::sections())
        if (s.id == "sound-controls") section = &s;
    ASSERT_TRUE(section);
    std::vector<HelpParam> rows;
    for (const HelpBlock& b : section->blocks) rows.insert(rows.end(), b.params.begin(), b.params.end());
    ASSERT_EQ(rows.size(), soundSections.size()) << "a row for each section";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(soundSections[i].second);
        EXPECT_EQ(names(rows[i].name), std::vector<std::string>{std::string(soundSections[i].second)});
        EXPECT_FALSE(held[i].empty()) << "the section draws its controls";
        EXPECT_EQ(labelsNamed(lower(rows[i].detail), every), held[i]) << rows[i].detail;
    }
}

TEST(HelpControls, TheRowsSplitIntoTheNamesTheyGive)
{
    EXPECT_EQ(names("**PLAY / STOP**"), (std::vector<std::string>{"PLAY", "STOP"}));
    EXPECT_EQ(names("**⊙ VELTRANE** logo"), (std::vector<std::string>{"⊙ VELTRANE"}));
    EXPECT_EQ(names("Lerp speed"), (std::vector<std::string>{"Lerp speed"}));
    EXPECT_EQ(names("`1` **Subtractive**"), (std::vector<std::string>{"Subtractive"}));
}

} // namespace
} // namespace veltrane::test
