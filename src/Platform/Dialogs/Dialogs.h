#pragma once
// Open and save panels, alerts and the file browser, never blocking the frame loop.
//
// What it does: a `Presenter` shows a panel or an alert and returns at once; the user's choice
// arrives later as a call of the completion on the main queue (MainQueue), an empty choice meaning
// "cancelled". A save panel may carry accessory controls (pop-up lists and checkboxes under the file
// chooser); their final values come back with the location. `reveal` shows a file's folder in the
// desktop's file browser (`xdg-open`). Three presenters:
// - ZenityPresenter: the desktop's own file chooser through the `zenity` program, run on a worker
//   thread of its own (`available()` says whether zenity is on the PATH and a display is set);
//   accessory controls follow the chooser as zenity lists, alerts are zenity warnings;
// A text entry asks for one line of text (zenity's entry dialog, or the program's own modal).
// - InAppPresenter: keeps the requests and alerts in a queue for the program's own interface to
//   draw and answer (head-less, nothing is drawn and requests wait until answered or cancelled);
//   `listFolder` gives that interface what a folder holds;
// - ScriptedPresenter: answers from a script given in advance and records every request, alert
//   and reveal (tests).
// `systemPresenter()` is zenity when available, else the in-app one.
// Controls start as the panel gives them (a pop-up's selection, checkboxes on or off) and show so in
// every presenter: an answer never leaves a control blank to mean a value the user did not see.
//
// What it does not do: folder choosers, previews, remembering the last folder, selecting the file
// inside its folder (xdg-open opens the folder), or checking the extension of a typed name (the
// caller does what it needs with the path it gets).
#include "Platform/Queues/MainQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veltrane::Dialogs {

struct FileType {
    std::string name;                    // "Veltrane presets"
    std::vector<std::string> extensions; // without the dot: "veltrane"
};

struct OpenPanel {
    std::string message;
    std::vector<FileType> types; // empty: any file
    bool multiple = false;
    std::filesystem::path directory; // the folder the panel opens in; empty: the presenter's choice
};

// Words shown beside each title of a pop-up (how long each choice would take, say) that their owner
// may still be working out while the panel is up. Any thread.
class LiveNotes {
public:
    explicit LiveNotes(std::string waiting = {}, std::string unknown = {})
        : waiting_(std::move(waiting)), unknown_(std::move(unknown))
    {}
    // One text per title; `final` once they will not change again.
    void set(std::vector<std::string> notes, bool final);
    // Copies the texts into `into` when they changed since `seen`, which then moves on; whether they did.
    bool read(std::vector<std::string>& into, std::uint64_t& seen) const;
    bool final() const;
    // Waits until the notes are final or `seconds` have passed; whether they are final.
    bool waitFinal(double seconds) const;
    // What a presenter that must wait for final notes says meanwhile; empty: nothing.
    const std::string& waiting() const { return waiting_; }
    // The notes a presenter shows that cannot change them once shown: the final ones, or where they
    // are not final yet, `unknown` in place of each (when given), never words that stand for work
    // under way that the panel would go on showing after it stopped.
    std::vector<std::string> shown() const;

private:
    const std::string waiting_;
    const std::string unknown_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> notes_;
    bool final_ = false;
    std::uint64_t version_ = 0;
};

// Accessory controls of a save panel.
struct PopUp {
    std::string label; // what the list chooses ("Movie format")
    std::vector<std::string> titles;
    int selected = 0;
    std::shared_ptr<const LiveNotes> notes; // none: no notes
    std::string notesLabel;                 // what the notes say ("Expected time")
};
struct CheckBox {
    std::string title;
    bool on = false;
    bool enabled = true; // a disabled checkbox is shown (or left out) and keeps its value
    std::string tooltip; // why it is disabled, when it is
};
using Control = std::variant<PopUp, CheckBox>;

struct SavePanel {
    std::string message;
    std::vector<FileType> types;
    std::string proposedName;
    std::vector<Control> accessory;  // for saveWithOptions; in order, top to bottom
    std::filesystem::path directory; // the folder the panel opens in; empty: the presenter's choice
};

// A confirmed save panel with accessory controls: the location, and each control's final value in
// the panel's order (a pop-up's selected index, a checkbox's 0 or 1).
struct SaveChoice {
    std::filesystem::path path;
    std::vector<int> values;
};

// A modal request for one line of text (a new name): the message above the field, the text the
// field starts with (selected) and the titles of its two buttons.
struct TextEntry {
    std::string message;
    std::string initialText;
    std::string confirmTitle = "OK";
    std::string cancelTitle = "Cancel";
};

// A modal alert: a title and the informative text under it.
struct Alert {
    std::string message;
    std::string informative;
    friend bool operator==(const Alert&, const Alert&) = default;
};

using Paths = std::vector<std::filesystem::path>;
using OpenCompletion = std::function<void(Paths)>;                                // empty: cancelled
using SaveCompletion = std::function<void(std::optional<std::filesystem::path>)>; // none: cancelled
using SaveChoiceCompletion = std::function<void(std::optional<SaveChoice>)>;      // none: cancelled
using TextCompletion = std::function<void(std::optional<std::string>)>;           // none: cancelled

// The values the controls start with (what a panel answered without touching them gives back).
std::vector<int> initialValues(const std::vector<Control>& accessory);

// Whether the file's extension is one of the types' (compared without regard to case); any file
// when there are no types.
bool matchesTypes(const std::filesystem::path& file, const std::vector<FileType>& types);

// One entry of a folder as a panel lists it.
struct FolderEntry {
    std::string name;
    bool folder = false;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
// What a panel shows of a folder: its folders (links to folders count), then its files that match
// the types, each group by name without regard to case; entries whose names start with a dot are
// left out. Nothing when the folder cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder,
                                                   const std::vector<FileType>& types);

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void open(const OpenPanel& panel, OpenCompletion done) = 0;
    virtual void save(const SavePanel& panel, SaveCompletion done) = 0;
    virtual void saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done) = 0;
    virtual void alert(const Alert& alert) = 0;
    // The text as typed, untrimmed (an empty field confirmed gives an empty text).
    virtual void enterText(const TextEntry& entry, TextCompletion done) = 0;
    // Opens the folder holding `file` in the file browser.
    virtual void reveal(const std::filesystem::path& file) = 0;
};

class ZenityPresenter final : public Presenter {
public:
    explicit ZenityPresenter(MainQueue& main = MainQueue::main()) : main_(main) {}
    static bool available();
    void open(const OpenPanel& panel, OpenCompletion done) override;
    void save(const SavePanel& panel, SaveCompletion done) override;
    void saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done) override;
    void alert(const Alert& alert) override;
    void enterText(const TextEntry& entry, TextCompletion done) override;
    void reveal(const std::filesystem::path& file) override;

    // The zenity arguments of a panel (without the program name); for tests.
    static std::vector<std::string> arguments(const OpenPanel& panel);
    static std::vector<std::string> arguments(const SavePanel& panel);
    // The lists that ask for the accessory controls after the chooser, in the panel's order: a list
    // of radio buttons for each pop-up (its selection set, its notes in a column of their own), then
    // one list of checkboxes for the enabled checkboxes (ticked as they start; a disabled one is left
    // out and keeps its value). zenity's forms cannot show a choice made in advance.
    static std::vector<std::vector<std::string>> choiceArguments(const SavePanel& panel);
    // The controls' values from the lists' answers, in the same order (a pop-up's title that names
    // none of its entries keeps its initial value).
    static std::vector<int> choiceValues(const std::vector<Control>& accessory,
                                         const std::vector<std::string>& answers);
    static std::vector<std::string> arguments(const Alert& alert);
    static std::vector<std::string> arguments(const TextEntry& entry);
    // The text of an entry's answer: zenity's output without the line end it adds.
    static std::string entryText(const std::string& output);

private:
    MainQueue& main_;
};

class InAppPresenter final : public Presenter {
public:
    using Request = std::variant<OpenPanel, SavePanel, Alert, TextEntry>;

    explicit InAppPresenter(MainQueue& main = MainQueue::main()) : main_(main) {}
    void open(const OpenPanel& panel, OpenCompletion done) override;
    void save(const SavePanel& panel, SaveCompletion done) override;
    void saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done) override;
    void alert(const Alert& alert) override;
    void enterText(const TextEntry& entry, TextCompletion done) override;
    void reveal(const std::filesystem::path& file) override;

    // The request to draw now (the oldest unanswered), if any, and a number that no other request
    // of this presenter has (0 for none). Main thread.
    const Request* current() const { return pending_.empty() ? nullptr : &pending_.front().request; }
    std::uint64_t currentId() const { return pending_.empty() ? 0 : pending_.front().id; }
    // Answer the current request; a kind that does not match it, or no request, does nothing. A
    // save panel with controls answered by a bare location keeps their initial values; a save panel
    // without them answered with a SaveChoice takes its location.
    void answer(Paths chosen);
    void answer(std::optional<std::filesystem::path> chosen);
    void answer(SaveChoice chosen);
    void answerText(std::string text);
    // Cancels the current panel or text entry, or dismisses the current alert.
    void cancel();

private:
    struct Pending {
        Request request;
        std::variant<std::monostate, OpenCompletion, SaveCompletion, SaveChoiceCompletion, TextCompletion> done;
        std::uint64_t id = 0;
    };
    void add(Request request,
             std::variant<std::monostate, OpenCompletion, SaveCompletion, SaveChoiceCompletion, TextCompletion> done);

    MainQueue& main_;
    std::deque<Pending> pending_;
    std::uint64_t nextId_ = 1;
};

class ScriptedPresenter final : public Presenter {
public:
    explicit ScriptedPresenter(MainQueue& main = MainQueue::main()) : main_(main) {}
    // The next open or save panel gets this answer (in order per kind); without one, it is cancelled.
    void willOpen(Paths chosen) { opens_.push_back(std::move(chosen)); }
    void willSave(std::optional<std::filesystem::path> chosen) { saves_.push_back(std::move(chosen)); }
    // The next confirmed save panel with controls gives these values (in order); without them the
    // controls keep their initial values.
    void willChoose(std::vector<int> values) { choices_.push_back(std::move(values)); }
    // The next text entry gets this answer (none: cancelled); without one, it is cancelled.
    void willEnter(std::optional<std::string> text) { texts_.push_back(std::move(text)); }
    void open(const OpenPanel& panel, OpenCompletion done) override;
    void save(const SavePanel& panel, SaveCompletion done) override;
    void saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done) override;
    void alert(const Alert& alert) override { alerts.push_back(alert); }
    void enterText(const TextEntry& entry, TextCompletion done) override;
    void reveal(const std::filesystem::path& file) override { reveals.push_back(file); }

    std::vector<OpenPanel> openRequests;
    std::vector<SavePanel> saveRequests; // with and without controls
    std::vector<Alert> alerts;
    std::vector<TextEntry> textRequests;
    std::vector<std::filesystem::path> reveals;

private:
    MainQueue& main_;
    std::deque<Paths> opens_;
    std::deque<std::optional<std::filesystem::path>> saves_;
    std::deque<std::vector<int>> choices_;
    std::deque<std::optional<std::string>> texts_;
};

// Opens the folder of `file` with `xdg-open`, without waiting for it; nothing when there is no
// xdg-open or no display.
void revealInFileBrowser(const std::filesystem::path& file);

// The program's presenter: zenity when available, else the in-app one; made on first use.
Presenter& systemPresenter();

} // namespace veltrane::Dialogs
