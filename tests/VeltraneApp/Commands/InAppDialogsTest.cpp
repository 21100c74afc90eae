// The in-app panels driven head-less: drawn on an interface context, clicked and typed into through
// scripted window events, read through the HUD's tree; and the panels' rules on their own (listing,
// choosing, typed paths, the question before a file is replaced).
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/Commands/InAppDialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <unistd.h>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

class InAppDialogsTest : public testing::Test {
protected:
    InAppDialogsTest()
    {
        // Whatever a previous run with the same process id left behind is cleared first.
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        // The list holds two MIDI files whose extensions differ in case, a text file, a hidden
        // MIDI file and a subfolder with one file. The listing tests rely on each of them.
        for (const char* name : {"b.MID", "a.mid", "notes.txt", ".hidden.mid", "sub/inner.mid"})
            std::ofstream(folder / name) << "x";
    }
    ~InAppDialogsTest() override { fs::remove_all(folder); }

    // One frame, what it answered, and the completions that answer posted.
    const HUDTree& frame()
    {
        // Building, applying and then pumping the queue lets the completions a panel posts run
        // before the test looks at their results.
        const HUDTree& tree = h.frame([&](HUDFrame& f) { dialogs.build(f, h.size); });
        dialogs.apply();
        queue.pump();
        return tree;
    }
    void frames(int n = 3)
    {
        for (int i = 0; i < n; ++i) frame();
    }
    // This searches the last drawn tree and returns the first element with that label and role, or
    // nullptr.
    const HUDElement* find(std::string_view label, HUDRole role = HUDRole::button) const
    {
        for (const HUDElement& e : *h.last)
            if (e.label == label && e.role == role) return &e;
        return nullptr;
    }
    // The mouse moves to the element's centre before pressing and releasing there, with the same
    // modifiers on both events.
    void click(std::string_view label, HUDRole role = HUDRole::button, std::uint32_t modifiers = 0)
    {
        const HUDElement* e = find(label, role);
        ASSERT_TRUE(e) << label;
        const UiPoint at = e->rect.centre();
        h.move(at);
        h.ui.handle({.kind = WindowEvent::Kind::mouseDown, .x = at.x, .y = at.y, .modifiers = modifiers});
        h.ui.handle({.kind = WindowEvent::Kind::mouseUp, .x = at.x, .y = at.y, .modifiers = modifiers});
        frames();
    }
    void type(std::string_view text)
    {
        // Each character becomes its own key-down carrying that character as its text.
        for (const char c : text)
            h.ui.handle(
                {.kind = WindowEvent::Kind::keyDown, .key = {KeyInput::Key::other, std::string(1, c), 0, false}});
        // Every input helper ends with three frames, so `h.last` shows the state after the input.
        frames();
    }
    void press(KeyInput::Key key)
    {
        h.ui.handle({.kind = WindowEvent::Kind::keyDown, .key = {key, {}, 0, false}});
        frames();
    }

    // The process id keeps test programs running side by side apart.
    const fs::path folder = fs::path(testing::TempDir()) / ("veltrane-dialogs-" + std::to_string(::getpid()));
    HUDHarness h{{1000, 700}};
    MainQueue queue;
    Dialogs::InAppPresenter presenter{queue};
    InAppDialogs dialogs{presenter, folder};
    const Dialogs::FileType midi{"MIDI files", {"mid", "midi"}};
};

TEST_F(InAppDialogsTest, AnAlertIsReadAndDismissedWithOKOrReturn)
{
    frames();
    EXPECT_EQ(h.last->size(), 0u) << "nothing while nothing is asked";
    presenter.alert({"That MIDI file couldn't be imported", "Broken.mid: not a Standard MIDI File"});
    // Two alerts are queued; only one is shown at a time.
    presenter.alert({"Second", ""});
    frames();
    ASSERT_TRUE(find("That MIDI file couldn't be imported", HUDRole::panel));
    EXPECT_TRUE(find("Broken.mid: not a Standard MIDI File", HUDRole::text));
    // The dialog takes every click of the window.
    ASSERT_TRUE(h.last->hitTest({5, 695}));
    EXPECT_EQ(h.last->hitTest({5, 695})->label, "Dialog backdrop");
    click("OK");
    ASSERT_TRUE(find("Second", HUDRole::panel)) << "the next request follows";
    press(KeyInput::Key::returnKey);
    EXPECT_EQ(presenter.current(), nullptr);
    EXPECT_EQ(h.last->size(), 0u);
}

TEST_F(InAppDialogsTest, AnOpenPanelChoosesTwoFilesOfItsTypes)
{
    std::optional<Dialogs::Paths> chosen;
    // The third field allows choosing several files.
    presenter.open({"Choose MIDI files", {midi}, true}, [&](Dialogs::Paths p) { chosen = std::move(p); });
    frames();
    // Folders first, then the files of the types, by name; no hidden ones.
    std::vector<std::string> rows;
    for (const HUDElement& e : *h.last)
        if (e.value == "folder" || e.value == "file") rows.push_back(e.label);
    // The folder comes first, then the files by name; the hidden file and the text file are left
    // out.
    EXPECT_EQ(rows, (std::vector<std::string>{"sub", "a.mid", "b.MID"}));
    EXPECT_FALSE(find("Open")->enabled) << "nothing chosen yet";
    click("a.mid");
    // With Ctrl the file is added to the choice instead of replacing it.
    click("b.MID", HUDRole::button, KeyInput::ctrl);
    EXPECT_TRUE(find("a.mid")->traits & hudSelected);
    EXPECT_TRUE(find("b.MID")->traits & hudSelected);
    ASSERT_TRUE(find("Open")->enabled);
    click("Open");
    ASSERT_TRUE(chosen);
    // The answer lists the paths in listing order.
    EXPECT_EQ(*chosen, (Dialogs::Paths{folder / "a.mid", folder / "b.MID"}));
    EXPECT_EQ(presenter.current(), nullptr);
}

TEST_F(InAppDialogsTest, ASavePanelTakesATypedNameAndItsControls)
{
    std::optional<Dialogs::SaveChoice> choice;
    Dialogs::SavePanel panel{"Export the take as a movie", {{"QuickTime movie", {"mov"}}}, "Take.mov"};
    auto notes = std::make_shared<Dialogs::LiveNotes>();
    // The notes hold one text per pop-up item. The pop-up selects item 1, so its note shows the
    // second text.
    notes->set({"measuring", "measuring"}, false);
    panel.accessory = {Dialogs::PopUp{"Movie format", {"HEVC", "ProRes 4444"}, 1, notes, "Expected time"},
                       Dialogs::CheckBox{"Show the HUD", true, true, {}},
                       Dialogs::CheckBox{"Also save WAV", false, false, "The take has no sound"}};
    presenter.saveWithOptions(panel, [&](std::optional<Dialogs::SaveChoice> c) { choice = std::move(c); });
    frames();
    const HUDElement* name = find("Name", HUDRole::text);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value, "Take.mov");
    EXPECT_EQ(find("Movie format")->value, "ProRes 4444");
    // The selected format's note, as its owner changes it while the panel is up.
    ASSERT_TRUE(find("Expected time", HUDRole::text));
    EXPECT_EQ(find("Expected time", HUDRole::text)->value, "measuring");
    // Notes changed by their owner show up in the next frames without any new request.
    notes->set({"about 2 h", "about 3 h"}, true);
    frames();
    EXPECT_EQ(find("Expected time", HUDRole::text)->value, "about 3 h");
    const HUDElement* wav = find("Also save WAV", HUDRole::toggle);
    ASSERT_TRUE(wav);
    EXPECT_FALSE(wav->enabled);
    EXPECT_EQ(wav->help, "The take has no sound");
    // The name field has the keyboard, its text selected: typing replaces it.
    type("Film.mov");
    EXPECT_EQ(find("Name", HUDRole::text)->value, "Film.mov");
    click("Show the HUD", HUDRole::toggle);
    EXPECT_EQ(find("Show the HUD", HUDRole::toggle)->value, "off");
    click("Also save WAV", HUDRole::toggle);
    EXPECT_EQ(find("Also save WAV", HUDRole::toggle)->value, "off") << "a disabled box keeps its value";
    press(KeyInput::Key::returnKey);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->path, folder / "Film.mov");
    // Values come in accessory order: the pop-up's index 1, the HUD box now off, and the disabled
    // WAV box still off.
    EXPECT_EQ(choice->values, (std::vector<int>{1, 0, 0}));
}

TEST_F(InAppDialogsTest, ATextEntryTakesTypingAtOnceEnterConfirmsEscapeCancels)
{
    std::vector<std::optional<std::string>> answers;
    const Dialogs::TextEntry entry{"Rename preset", "Dusk", "Rename", "Cancel"};
    for (int i = 0; i < 3; ++i)
        presenter.enterText(entry, [&](std::optional<std::string> t) { answers.push_back(std::move(t)); });
    frames();
    ASSERT_TRUE(find("Rename preset", HUDRole::panel));
    EXPECT_EQ(find("Text", HUDRole::text)->value, "Dusk");
    EXPECT_TRUE(find("Rename"));
    EXPECT_TRUE(find("Cancel"));
    // The field has the keyboard with its text selected: typing replaces it, Return confirms.
    type(" Dawn ");
    press(KeyInput::Key::returnKey);
    ASSERT_EQ(answers.size(), 1u);
    // The answer keeps its leading and trailing spaces.
    EXPECT_EQ(answers[0], " Dawn ");
    // Escape cancels the next; Cancel the last.
    frames();
    press(KeyInput::Key::escape);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::nullopt);
    frames();
    click("Cancel");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], std::nullopt);
    EXPECT_FALSE(presenter.current());
}

TEST_F(InAppDialogsTest, ANameThatIsTakenAsksBeforeReplacingAndEscapeCancels)
{
    std::vector<std::optional<fs::path>> saved;
    const auto save = [&] {
        presenter.save({"Save", {midi}, "a.mid"}, [&](std::optional<fs::path> p) { saved.push_back(std::move(p)); });
    };
    save();
    frames();
    // The name is that of an existing file, so Return asks first instead of answering.
    press(KeyInput::Key::returnKey);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(find("\u201ca.mid\u201d already exists. Do you want to replace it?", HUDRole::text));
    press(KeyInput::Key::returnKey);
    EXPECT_TRUE(saved.empty()) << "Return never replaces";
    press(KeyInput::Key::escape);
    EXPECT_TRUE(saved.empty()) << "Escape goes back to the panel";
    EXPECT_FALSE(find("Replace"));
    // Return on the panel brings the question back, and Replace answers with the path.
    press(KeyInput::Key::returnKey);
    click("Replace");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], folder / "a.mid");

    // Escape cancels a save panel and an open panel.
    save();
    frames();
    press(KeyInput::Key::escape);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_FALSE(saved[1]);
    std::optional<Dialogs::Paths> opened;
    presenter.open({"Open", {}, false}, [&](Dialogs::Paths p) { opened = std::move(p); });
    frames();
    press(KeyInput::Key::escape);
    ASSERT_TRUE(opened);
    // An open panel that is cancelled answers with an empty list, not with nothing.
    EXPECT_TRUE(opened->empty());
    EXPECT_EQ(presenter.current(), nullptr);
}

TEST_F(InAppDialogsTest, ThePanelsRules)
{
    // The panel is used on its own here, without presenter or HUD, and started with `folder` as
    // home.
    InAppPanel open;
    open.start(Dialogs::OpenPanel{"", {midi}, true}, folder);
    // The entries are "sub", "a.mid" and "b.MID", indexed 0 to 2.
    ASSERT_EQ(open.entries().size(), 3u);
    // Shift chooses the files from the last one clicked; a folder never is chosen but entered.
    open.click(1, 0, false);
    // Shift chooses every file from the last one clicked to this one.
    open.click(2, KeyInput::shift, false);
    EXPECT_TRUE(open.selected(1) && open.selected(2));
    // Clicking a folder goes into it.
    open.click(0, 0, false);
    EXPECT_EQ(open.folder(), folder / "sub");
    EXPECT_EQ(open.entries(), (std::vector<Dialogs::FolderEntry>{{"inner.mid", false}}));
    open.goUp();
    EXPECT_EQ(open.folder(), folder);
    // A typed path: a folder is gone to, a file is the answer, nothing there is said.
    open.pathField = "sub/";
    EXPECT_FALSE(open.submitPath());
    EXPECT_EQ(open.folder(), folder / "sub");
    // The path is taken relative to the current folder. A typed file is answered even though it
    // does not match the types.
    open.pathField = "../notes.txt";
    const auto answer = open.submitPath();
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::get<Dialogs::Paths>(*answer), (Dialogs::Paths{folder / "notes.txt"}));
    open.pathField = "missing";
    EXPECT_FALSE(open.submitPath());
    EXPECT_NE(open.error(), "");
    // A folder that cannot be listed leaves the panel where it was.
    EXPECT_FALSE(open.goTo(folder / "a.mid"));
    EXPECT_EQ(open.folder(), folder / "sub");
    // Without several allowed, Ctrl does not add.
    InAppPanel single;
    // The fourth field is the folder to start in.
    single.start(Dialogs::OpenPanel{"", {midi}, false, folder / "sub"}, folder);
    EXPECT_EQ(single.folder(), folder / "sub");
    single.goUp();
    single.click(1, 0, false);
    // Without several allowed, a Ctrl click replaces the choice.
    single.click(2, KeyInput::ctrl, false);
    EXPECT_FALSE(single.selected(1));
    EXPECT_TRUE(single.selected(2));

    InAppPanel save;
    save.start(Dialogs::SavePanel{"", {}, "x.mov", {}, folder / "none"}, folder);
    EXPECT_EQ(save.folder(), folder) << "a folder that is not there gives way to home";
    // A name of only spaces cannot be confirmed.
    save.name = "   ";
    EXPECT_FALSE(save.canConfirm());
    save.name = "missing/x.mov";
    EXPECT_FALSE(save.confirm());
    EXPECT_NE(save.error(), "");
    // Naming an existing folder goes into it and answers nothing.
    save.name = "sub";
    EXPECT_FALSE(save.confirm());
    EXPECT_EQ(save.folder(), folder / "sub") << "a folder's name goes into it";
    // "~" resolves to the home folder given at start, which here is `folder`.
    save.name = "~/new.mov";
    const auto saved = save.confirm();
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::get<Dialogs::SaveChoice>(*saved).path, folder / "new.mov");
}

} // namespace
} // namespace veltrane::test
