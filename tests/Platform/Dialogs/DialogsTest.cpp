// Panels answer on the main queue, never at once, and the in-app queue answers in order; what the
// in-app panels list of a folder.
#include "Platform/Dialogs/Dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <unistd.h>

namespace veltrane::Dialogs {
namespace {

// The in-app presenter holds requests in a queue, and only the front one is current. Answers of
// the wrong kind are dropped. Callbacks run only when the main queue is pumped, so the log stays
// empty until then.
TEST(Dialogs, InAppRequestsWaitForTheirAnswerInOrder)
{
    ManualClock clock;
    MainQueue main(clock);
    InAppPresenter presenter(main);
    std::vector<std::string> log;
    // The callback logs how many paths it receives, so answering with two paths gives "open 2".
    presenter.open({"Open", {}, true}, [&](Paths p) { log.push_back("open " + std::to_string(p.size())); });
    presenter.save({"Save", {}, "x.veltrane"}, [&](std::optional<std::filesystem::path> p) {
        log.push_back("save " + (p ? p->string() : std::string("cancelled")));
    });
    ASSERT_TRUE(presenter.current());
    EXPECT_TRUE(std::holds_alternative<OpenPanel>(*presenter.current()));
    // The front request is an open panel, so a single optional path does not match it and is
    // dropped. If it were taken, the open would be consumed by the wrong answer and the log below
    // would differ.
    presenter.answer(std::optional<std::filesystem::path>("/wrong/kind")); // not the current request's kind
    presenter.answer(Paths{"/a", "/b"});
    EXPECT_TRUE(log.empty());
    main.pump();
    EXPECT_EQ(log, std::vector<std::string>{"open 2"});
    // After the open was answered, the save is current. Cancelling it delivers an empty optional,
    // which is logged as "save cancelled".
    presenter.cancel();
    main.pump();
    EXPECT_EQ(log.back(), "save cancelled");
    EXPECT_FALSE(presenter.current());
}

// The scripted presenter answers requests from its scripted answers in order. A request with no
// scripted answer left is cancelled.
TEST(Dialogs, ScriptedAnswersAndZenityArguments)
{
    ManualClock clock;
    MainQueue main(clock);
    ScriptedPresenter presenter(main);
    presenter.willSave(std::filesystem::path("/tmp/out.veltrane"));
    // second starts as "unset", so finding it empty proves its callback ran with no path rather
    // than never running.
    std::optional<std::filesystem::path> first, second = std::filesystem::path("unset");
    presenter.save({"Save", {}, "x"}, [&](auto p) { first = p; });
    presenter.save({"Save", {}, "x"}, [&](auto p) { second = p; }); // unscripted: cancelled
    main.pump();
    EXPECT_EQ(first, std::filesystem::path("/tmp/out.veltrane"));
    EXPECT_FALSE(second);
    // Both requests are recorded, even though only one had a scripted answer.
    EXPECT_EQ(presenter.saveRequests.size(), 2u);

    // arguments is static and builds the zenity command line from a panel without running it. The
    // order is mode flags, title, filename, then one filter per type with each extension written
    // as "*.ext".
    const auto args =
        ZenityPresenter::arguments(SavePanel{"Export", {{"Veltrane presets", {"veltrane"}}}, "p.veltrane"});
    EXPECT_EQ(args, (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Export",
                                              "--filename=p.veltrane", "--file-filter=Veltrane presets | *.veltrane"}));
}

TEST(Dialogs, TextEntriesInEveryPresenter)
{
    ManualClock clock;
    MainQueue main(clock);
    // The prompt appears twice in the arguments, as the title and as the text.
    const TextEntry entry{"Rename preset", "Dusk", "Rename", "Cancel"};
    EXPECT_EQ(ZenityPresenter::arguments(entry),
              (std::vector<std::string>{"--entry", "--title=Rename preset", "--text=Rename preset", "--entry-text=Dusk",
                                        "--ok-label=Rename", "--cancel-label=Cancel"}));
    // zenity ends the answer with one line end; the text itself keeps its spaces.
    EXPECT_EQ(ZenityPresenter::entryText("  Dawn \n"), "  Dawn ");
    // A bare line end gives an empty string, which is an answer and not a cancel.
    EXPECT_EQ(ZenityPresenter::entryText("\n"), "");

    std::vector<std::optional<std::string>> answers;
    const auto note = [&](std::optional<std::string> text) { answers.push_back(std::move(text)); };
    ScriptedPresenter scripted(main);
    scripted.willEnter(" Dawn ");
    scripted.enterText(entry, note);
    scripted.enterText(entry, note); // unscripted: cancelled
    // Scripted answers are also delivered through the main queue.
    EXPECT_TRUE(answers.empty());
    main.pump();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{" Dawn ", std::nullopt}));
    EXPECT_EQ(scripted.textRequests.size(), 2u);

    answers.clear();
    InAppPresenter inApp(main);
    inApp.enterText(entry, note);
    inApp.enterText(entry, note);
    ASSERT_TRUE(inApp.current());
    // The first of the two queued entries is current, and it carries its initial text.
    EXPECT_EQ(std::get<TextEntry>(*inApp.current()).initialText, "Dusk");
    // A paths answer does not match a text entry and is dropped. answerText then answers the first
    // entry, and cancel answers the second with nullopt.
    inApp.answer(Paths{"/wrong/kind"});
    inApp.answerText("Night");
    inApp.cancel();
    EXPECT_FALSE(inApp.current());
    main.pump();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"Night", std::nullopt}));
}

TEST(Dialogs, SavePanelsWithControlsGiveBackTheirValues)
{
    ManualClock clock;
    MainQueue main(clock);
    // The second field of each checkbox is its starting state. The third is false only for HUD,
    // the box that the zenity check list below leaves out.
    const SavePanel panel{"Save the movie",
                          {{"QuickTime movie", {"mov"}}},
                          "a.mov",
                          {PopUp{"Movie format", {"4K", "1080p"}, 0}, CheckBox{"HUD", false, false, "why"},
                           CheckBox{"WAV", true, true, ""}}};
    // initialValues gives one int per control, in order: the pop-up's selected index, then 1 or 0
    // for each checkbox.
    EXPECT_EQ(initialValues(panel.accessory), (std::vector<int>{0, 0, 1}));

    ScriptedPresenter scripted(main);
    scripted.willSave(std::filesystem::path("/m/a.mov"));
    scripted.willSave(std::filesystem::path("/m/b.mov"));
    // Paths and control values are scripted separately. The first save gets /m/a.mov with {1, 0,
    // 0}. The second has a path but no values left, so it keeps the starting values. The third has
    // no path and is cancelled.
    scripted.willChoose({1, 0, 0});
    std::vector<std::optional<SaveChoice>> answers;
    for (int i = 0; i < 3; ++i) scripted.saveWithOptions(panel, [&](auto c) { answers.push_back(c); });
    main.pump();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]->path, "/m/a.mov");
    EXPECT_EQ(answers[0]->values, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(answers[1]->values, (std::vector<int>{0, 0, 1})); // untouched controls
    EXPECT_FALSE(answers[2]);
    scripted.alert({"Movie export failed", "disk full"});
    scripted.reveal("/m/a.mov");
    // Alerts and reveals are only recorded, for the test to inspect.
    EXPECT_EQ(scripted.alerts, (std::vector<Alert>{{"Movie export failed", "disk full"}}));
    EXPECT_EQ(scripted.reveals, std::vector<std::filesystem::path>{"/m/a.mov"});

    // In the app: an alert waits in line with the panels, and is dismissed by cancel.
    InAppPresenter inApp(main);
    std::optional<SaveChoice> chosen;
    inApp.alert({"Ableton export failed", "The rack template is missing."});
    inApp.saveWithOptions(panel, [&](auto c) { chosen = c; });
    // The alert was queued first, so it is current ahead of the save panel.
    EXPECT_TRUE(std::holds_alternative<Alert>(*inApp.current()));
    inApp.cancel();
    ASSERT_TRUE(inApp.current());
    // A plain path also answers a save-with-options request. The controls were never changed, so
    // the values come back as they started.
    inApp.answer(std::optional<std::filesystem::path>("/m/c.mov"));
    main.pump();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->values, (std::vector<int>{0, 0, 1}));
    EXPECT_FALSE(inApp.current());

    // zenity: the chooser, then a radio list for the pop-up and a check list for the enabled
    // checkboxes (the disabled one is left out), each showing the controls' values as they start.
    SavePanel listed = panel;
    // The pop-up now starts on index 1, so its 1080p row is marked TRUE.
    listed.accessory[0] = PopUp{"Movie format", {"4K", "1080p"}, 1};
    // There is one argument list per zenity run after the chooser: a radio list for each pop-up,
    // plus one check list for all enabled checkboxes together.
    const auto lists = ZenityPresenter::choiceArguments(listed);
    ASSERT_EQ(lists.size(), 2u);
    // Each row is a TRUE/FALSE mark followed by the title. Only the radio list gets a height; the
    // check list hides its header and uses the panel title as its text.
    EXPECT_EQ(lists[0],
              (std::vector<std::string>{"--list", "--radiolist", "--title=Save the movie", "--text=Movie format",
                                        "--separator=\x1f", "--print-column=2", "--height=210",
                                        "--column=", "--column=Movie format", "FALSE", "4K", "TRUE", "1080p"}));
    EXPECT_EQ(lists[1], (std::vector<std::string>{"--list", "--checklist", "--hide-header", "--title=Save the movie",
                                                  "--text=Save the movie", "--separator=\x1f", "--print-column=2",
                                                  "--column=", "--column=", "TRUE", "WAV"}));
    // Each case pairs zenity's printed output for each list, with its line end, against the values
    // choiceValues must return.
    struct Answer {
        std::vector<std::string> lists;
        std::vector<int> values;
    } listAnswers[] = {
        {{"4K\n", "WAV\n"}, {0, 0, 1}},
        {{"1080p\n", "\n"}, {1, 0, 0}}, // nothing ticked: the box is off, not left as it was
        {{"8K\n", "\n"}, {1, 0, 0}},    // a title the pop-up does not have keeps its selection
    };
    for (const Answer& a : listAnswers)
        EXPECT_EQ(ZenityPresenter::choiceValues(listed.accessory, a.lists), a.values) << a.lists[0];
    // A panel with no accessory controls has no lists to show.
    EXPECT_TRUE(ZenityPresenter::choiceArguments(SavePanel{"x", {}, "y"}).empty());

    // Notes beside the titles, in a column of their own, as they stand when the list opens.
    auto notes = std::make_shared<LiveNotes>();
    // Passing true marks the notes final, so they are shown exactly as given.
    notes->set({"about 2 h", "about 30 min"}, true);
    // The pop-up's last two fields attach the shared notes and their column header. With notes
    // attached, the radio list gains a width, a third column, and a note after each title.
    const SavePanel noted{"Save", {}, "a.mov", {PopUp{"Format", {"4K", "1080p"}, 0, notes, "Expected time"}}};
    EXPECT_EQ(ZenityPresenter::choiceArguments(noted).at(0),
              (std::vector<std::string>{"--list", "--radiolist", "--title=Save", "--text=Format", "--separator=\x1f",
                                        "--print-column=2", "--height=210", "--width=520",
                                        "--column=", "--column=Format", "--column=Expected time", "TRUE", "4K",
                                        "about 2 h", "FALSE", "1080p", "about 30 min"}));
    // A list shows no work under way that it would go on showing after the work ended: notes not
    // final by the time it opens are "not known" where their owner gave such words.
    auto measuring = std::make_shared<LiveNotes>("Measuring", "not known");
    measuring->set({"measuring", "measuring"}, false);
    const SavePanel unknown{"Save", {}, "a.mov", {PopUp{"Format", {"4K", "1080p"}, 0, measuring, "Expected time"}}};
    const auto list = ZenityPresenter::choiceArguments(unknown).at(0);
    // Only the last six arguments, which are the rows, are checked.
    EXPECT_EQ(std::vector<std::string>(list.end() - 6, list.end()),
              (std::vector<std::string>{"TRUE", "4K", "not known", "FALSE", "1080p", "not known"}));
    // When the save panel has a folder, the filename joins the folder and the default name. It is
    // the fifth argument, after three mode flags and the title.
    EXPECT_EQ(ZenityPresenter::arguments(SavePanel{"Save", {}, "a.wav", {}, "/home/u/Music"}).at(4),
              "--filename=/home/u/Music/a.wav");
    // An open panel with a folder passes that folder with a trailing separator. With the third
    // field false, no extra flag appears.
    EXPECT_EQ(ZenityPresenter::arguments(OpenPanel{"Open", {}, false, "/home/u/Videos"}),
              (std::vector<std::string>{"--file-selection", "--title=Open", "--filename=/home/u/Videos/"}));
    // An alert becomes a warning with markup off. The text starts with the title repeated, then a
    // blank line, then the detail.
    EXPECT_EQ(ZenityPresenter::arguments(Alert{"Could not save a.mid", "Permission denied"}),
              (std::vector<std::string>{"--warning", "--no-markup", "--title=Could not save a.mid",
                                        "--text=Could not save a.mid\n\nPermission denied"}));
}

// Notes are read only when they changed, and a presenter can wait for their last word.
TEST(Dialogs, LiveNotesAreReadWhenTheyChangeAndWaitedForUntilFinal)
{
    // seen holds the change count from the last read. read returns true, and fills the vector,
    // only if the notes changed since then.
    LiveNotes notes("measuring");
    std::vector<std::string> read;
    std::uint64_t seen = 0;
    notes.set({"measuring", "measuring"}, false);
    EXPECT_TRUE(notes.read(read, seen));
    EXPECT_EQ(read, (std::vector<std::string>{"measuring", "measuring"}));
    EXPECT_FALSE(notes.read(read, seen));
    // The notes are not final yet, so a short wait returns false.
    EXPECT_FALSE(notes.waitFinal(0.01));
    // Another thread sets final notes, and waitFinal must wake when that happens rather than wait
    // out the full sixty seconds.
    std::thread owner([&] { notes.set({"about 2 h"}, true); });
    EXPECT_TRUE(notes.waitFinal(60));
    owner.join();
    EXPECT_TRUE(notes.read(read, seen));
    EXPECT_EQ(read, std::vector<std::string>{"about 2 h"});
    EXPECT_TRUE(notes.final());
}

TEST(Dialogs, InAppRequestsHaveTheirOwnNumbersAndAPlainSaveTakesAChoicesPath)
{
    ManualClock clock;
    MainQueue main(clock);
    InAppPresenter presenter(main);
    // An id of zero means no request is current.
    EXPECT_EQ(presenter.currentId(), 0u);
    std::optional<std::filesystem::path> saved;
    presenter.alert({"One", ""});
    presenter.save({"Save", {}, "x"}, [&](auto p) { saved = p; });
    // Each request gets its own nonzero id, so a change of current request can be noticed.
    const std::uint64_t first = presenter.currentId();
    EXPECT_NE(first, 0u);
    presenter.cancel();
    EXPECT_NE(presenter.currentId(), first);
    // A SaveChoice also fulfils a plain save, which keeps only its path.
    presenter.answer(SaveChoice{"/m/x.wav", {}});
    main.pump();
    EXPECT_EQ(saved, std::filesystem::path("/m/x.wav"));
    EXPECT_EQ(presenter.currentId(), 0u);
}

TEST(Dialogs, AFolderListedForAPanel)
{
    namespace fs = std::filesystem;
    // The folder name includes the process id so that separate runs do not share it. It is removed
    // first in case an earlier run left it behind.
    const fs::path folder = fs::path(testing::TempDir()) / ("veltrane-list-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "b folder");
    fs::create_directories(folder / "A folder");
    fs::create_directories(folder / ".hidden folder");
    for (const char* name : {"z.MID", "a.mid", "b.midi", "c.txt", ".h.mid", "noextension"})
        std::ofstream(folder / name) << "x";
    fs::create_symlink(folder / "A folder", folder / "link to a folder");
    // This broken link has a matching extension, yet it must never be listed.
    fs::create_symlink(folder / "gone", folder / "broken.mid");
    // b.midi and z.MID match, so extensions are compared without regard to case.
    const FileType midi{"MIDI", {"mid", "MIDI"}};

    const auto listed = listFolder(folder, {midi});
    ASSERT_TRUE(listed);
    // Folders come first, then files, each group ordered by name ignoring case. Hidden entries are
    // left out, the link to a folder counts as a folder, and c.txt and noextension do not match.
    EXPECT_EQ(*listed, (std::vector<FolderEntry>{{"A folder", true},
                                                 {"b folder", true},
                                                 {"link to a folder", true},
                                                 {"a.mid", false},
                                                 {"b.midi", false},
                                                 {"z.MID", false}}));
    const auto all = listFolder(folder, {});
    ASSERT_TRUE(all);
    // With no types, eight entries are listed: three folders including the link, and five
    // non-hidden files, c.txt and noextension among them.
    EXPECT_EQ(all->size(), 8u) << "any file without types; never a broken link";
    // A file, or a path that does not exist, gives no listing at all, not an empty one.
    EXPECT_FALSE(listFolder(folder / "a.mid", {}));
    EXPECT_FALSE(listFolder(folder / "missing", {}));
    EXPECT_TRUE(matchesTypes("x.Mid", {midi}));
    // A name that is only the extension, with no dot before it, does not match. Only the last
    // extension counts, so x.mid.txt fails too.
    EXPECT_FALSE(matchesTypes("mid", {midi}));
    EXPECT_FALSE(matchesTypes("x.mid.txt", {midi}));
    fs::remove_all(folder);
}

} // namespace
} // namespace veltrane::Dialogs
