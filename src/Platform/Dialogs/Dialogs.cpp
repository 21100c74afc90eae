/*
 * Shows file choosers, save choices, alerts and text entry in one of three ways: as zenity windows
 * on a display, as an in-app queue that the program's own interface answers, or from a script for
 * tests. ZenityPresenter runs each dialog on a detached thread. There it spawns zenity with
 * posix_spawn, reads its standard output from a pipe until end of file, and reaps it; a nonzero
 * exit counts as a cancel. A save with options shows the file chooser first, then one radio list
 * per pop-up and one check list for the enabled boxes. It maps their answers back to one value per
 * control. Each completion in this code is posted to the main queue rather than called where the
 * answer arrived. LiveNotes guards its notes with a mutex, a version counter and a condition
 * variable.
 */
#include "Platform/Dialogs/Dialogs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment explicitly, so passing this gives each child the same PATH,
// DISPLAY and other variables as this process.
extern char** environ;

namespace veltrane::Dialogs {

namespace {

// Tries each PATH folder in order and returns the first folder/program that access() reports
// executable. Empty entries are skipped instead of meaning the current folder, and with no PATH at
// all nothing is found.
std::optional<std::string> findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string filter(const FileType& type)
{
    std::string text = type.name + " |";
    for (const std::string& ext : type.extensions) text += " *." + ext;
    return text;
}

// Starts the program at `path` as `name` with the arguments and the file actions; its id, or nothing.
std::optional<pid_t> spawn(const std::string& path, const std::string& name, const std::vector<std::string>& arguments,
                           posix_spawn_file_actions_t& actions)
{
    // argv[0] is `name`, not the path. The pointers borrow the callers' strings, which outlive the
    // spawn call; posix_spawn does not write through them.
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The file actions are destroyed here on success and on failure alike, so callers initialise
    // them, hand them over and must not destroy them again.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    return pid;
}

// Waits for a child to end; its status.
int reap(pid_t pid)
{
    int status = 0;
    // Blocks until the child ends, retrying only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Runs zenity and returns its standard output; nothing when it ends without a choice.
std::optional<std::string> runZenity(const std::vector<std::string>& arguments)
{
    // Without zenity on PATH the caller sees the same result as a cancel.
    const auto program = findOnPath("zenity");
    if (!program) return std::nullopt;
    int out[2];
    // O_CLOEXEC keeps both ends out of every other child, including those spawned at the same
    // moment by other dialog threads. Only the dup2 onto the child's standard output survives its
    // exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const auto pid = spawn(*program, "zenity", arguments, actions);
    ::close(out[1]);
    std::string text;
    if (pid) {
        char buffer[4096];
        // The whole output is drained before the child is reaped, so zenity can never block on a
        // full pipe while we wait for it. End of file or an error other than EINTR ends the loop.
        for (;;) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    ::close(out[0]);
    if (!pid) return std::nullopt;
    const int status = reap(*pid);
    // zenity exits nonzero on Cancel or on closing the window, and a failure does the same. In
    // both cases any output already read is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt; // cancelled or failed
    return text;
}

// Shows zenity's pulsing progress window with `text` until `wait` returns (nothing when zenity is not
// there: then it only waits).
void showWhile(const std::string& title, const std::string& text, const std::function<void()>& wait)
{
    // With --auto-close the progress window stays up while its standard input is open. The parent
    // keeps the write end during `wait` and closes it afterwards, and the child sees end of file.
    // The read end is closed in the parent right after the spawn, so only zenity holds it.
    const auto program = findOnPath("zenity");
    int in[2];
    // `wait` still runs exactly once when there is no window to show.
    if (!program || ::pipe2(in, O_CLOEXEC) != 0) {
        wait();
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto pid = spawn(
        *program, "zenity",
        {"--progress", "--pulsate", "--no-cancel", "--auto-close", "--title=" + title, "--text=" + text}, actions);
    ::close(in[0]);
    wait();
    ::close(in[1]); // the end of its input closes the window
    if (pid) reap(*pid);
}

// Starts `program` with the arguments, its output discarded, and reaps it on a thread of its own.
void spawnDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    // Returns without waiting; the detached thread reaps the child so it does not linger as a
    // zombie. Standard error is silenced as well as standard output. A program missing from PATH
    // is silently not started.
    const auto path = findOnPath(program);
    if (!path) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (const auto pid = spawn(*path, program, arguments, actions)) std::thread([pid = *pid] { reap(pid); }).detach();
}

// A zenity list's height in pixels: its frame and buttons, and each entry.
constexpr std::size_t listHeight = 150, rowHeight = 30;

// Between the fields of a zenity list's answer: a character no title holds.
constexpr char formSeparator = '\x1f';

// A list shows the notes as they stand when it opens: notes still being worked out when the chooser
// closes are waited for a while, with their owner's words on screen, and those still not final then
// are shown as unknown (LiveNotes::shown).
constexpr double kNotesQuietSeconds = 0.3, kNotesLongestSeconds = 30;

// For each pop-up whose notes do not become final within the short quiet period, it waits up to
// the long limit, silently or behind a progress window with the owner's waiting text. Pop-ups are
// handled one after another, so each slow one adds up to about 30.3 seconds. This runs before
// choiceArguments reads shown().
void waitForNotes(const SavePanel& panel)
{
    for (const Control& control : panel.accessory) {
        const auto* popUp = std::get_if<PopUp>(&control);
        if (!popUp || !popUp->notes || popUp->notes->waitFinal(kNotesQuietSeconds)) continue;
        const LiveNotes& notes = *popUp->notes;
        if (notes.waiting().empty())
            notes.waitFinal(kNotesLongestSeconds);
        else
            showWhile(panel.message, notes.waiting(), [&] { notes.waitFinal(kNotesLongestSeconds); });
    }
}

// Splits zenity's output into paths at newlines and drops empty lines, including the one left by
// the trailing newline. The open chooser's --separator=\n puts each chosen file on its own line.
Paths lines(const std::string& text)
{
    Paths paths;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) paths.emplace_back(line);
    return paths;
}

// The result always has at least one part: "" gives {""}, "a\x1fb" gives {"a", "b"}, and a
// trailing separator adds an empty last part. choiceValues relies on front() existing.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts{std::string()};
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Only ASCII letters change; other bytes, including those of UTF-8 names, stay as they are.
std::string lowerCased(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

} // namespace

// Replaces the whole list and bumps the version under the lock. It notifies after unlocking, so
// woken waitFinal calls need not block on the mutex at once.
void LiveNotes::set(std::vector<std::string> notes, bool final)
{
    {
        std::lock_guard lock(mutex_);
        notes_ = std::move(notes);
        final_ = final;
        ++version_;
    }
    changed_.notify_all();
}

// Copies only when the version has moved since `seen`. For example, with seen 3 and version 5 it
// copies, sets seen to 5 and returns true; later calls return false until the next set().
bool LiveNotes::read(std::vector<std::string>& into, std::uint64_t& seen) const
{
    std::lock_guard lock(mutex_);
    if (seen == version_) return false;
    // Element by element, so that texts of the same length or shorter reuse what `into` holds.
    into.resize(notes_.size());
    for (std::size_t i = 0; i < notes_.size(); ++i) into[i].assign(notes_[i]);
    seen = version_;
    return true;
}

// Final notes are shown as they are. Non-final ones are each replaced by the unknown text, keeping
// their count. An empty unknown text shows the provisional notes instead.
std::vector<std::string> LiveNotes::shown() const
{
    std::lock_guard lock(mutex_);
    if (final_ || unknown_.empty()) return notes_;
    return std::vector<std::string>(notes_.size(), unknown_);
}

bool LiveNotes::final() const
{
    std::lock_guard lock(mutex_);
    return final_;
}

// True as soon as the notes are final, at once if they already are. False when the time runs out
// first; the predicate covers spurious wakeups.
bool LiveNotes::waitFinal(double seconds) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return final_; });
}

// One value per control, in accessory order: the pop-up's selected index, or 1 or 0 for the check
// box. Anything not a pop-up is read as a check box.
std::vector<int> initialValues(const std::vector<Control>& accessory)
{
    std::vector<int> values;
    for (const Control& control : accessory) {
        if (const auto* popUp = std::get_if<PopUp>(&control))
            values.push_back(popUp->selected);
        else
            values.push_back(std::get<CheckBox>(control).on ? 1 : 0);
    }
    return values;
}

// An empty type list accepts every file. extension() keeps the dot, so a size under 2 means no
// extension or a bare dot. The comparison skips the dot and ignores ASCII case: "Song.WAV" gives
// ".wav", and "wav" from index 1 matches "wav".
bool matchesTypes(const std::filesystem::path& file, const std::vector<FileType>& types)
{
    if (types.empty()) return true;
    const std::string extension = lowerCased(file.extension().string());
    if (extension.size() < 2) return false;
    for (const FileType& type : types)
        for (const std::string& e : type.extensions)
            if (extension.compare(1, std::string::npos, lowerCased(e)) == 0) return true;
    return false;
}

// Returns nothing when the folder cannot be opened or the iteration fails part way. Entries
// starting with a dot are left out. Folders are never filtered by type; files must match `types`.
std::optional<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder,
                                                   const std::vector<FileType>& types)
{
    namespace fs = std::filesystem;
    std::vector<FolderEntry> folders, files;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) return std::nullopt;
    for (; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code statError;
        // Through links: a link to a folder is entered like one; a broken link is left out.
        const fs::file_status status = fs::status(it->path(), statError);
        if (statError) continue;
        if (fs::is_directory(status))
            folders.push_back({std::move(name), true});
        else if (matchesTypes(it->path(), types))
            files.push_back({std::move(name), false});
    }
    // Case-insensitive order, with a bytewise tie-break so that "README" and "readme" always come
    // out in the same order ("README" first, as 'R' < 'r').
    const auto byName = [](const FolderEntry& a, const FolderEntry& b) {
        const std::string la = lowerCased(a.name), lb = lowerCased(b.name);
        return la != lb ? la < lb : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders come first, then files, each group in its own sorted order.
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

void revealInFileBrowser(const std::filesystem::path& file)
{
    // Without a display xdg-open falls back to text-mode browsers, which have no terminal here.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland)) return;
    // The browser opens the file's folder, not the file; a bare name opens the current folder.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    spawnDetached("xdg-open", {folder.string()});
}

// Needs a non-empty DISPLAY or WAYLAND_DISPLAY and zenity on PATH. systemPresenter checks this
// only once.
bool ZenityPresenter::available()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasDisplay = (display && *display) || (wayland && *wayland);
    return hasDisplay && findOnPath("zenity").has_value();
}

std::vector<std::string> ZenityPresenter::arguments(const OpenPanel& panel)
{
    std::vector<std::string> args{"--file-selection", "--title=" + panel.message};
    // A trailing separator makes zenity open the folder rather than propose a name in it.
    if (!panel.directory.empty()) args.push_back("--filename=" + (panel.directory / "").string());
    // The newline separator puts each chosen file on its own line for lines() to split.
    if (panel.multiple) args.insert(args.end(), {"--multiple", "--separator=\n"});
    for (const FileType& type : panel.types) args.push_back("--file-filter=" + filter(type));
    return args;
}

std::vector<std::string> ZenityPresenter::arguments(const SavePanel& panel)
{
    // The save chooser proposes directory/proposedName, or the bare name without a directory.
    // --confirm-overwrite makes zenity ask before an existing file is chosen.
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite", "--title=" + panel.message,
                                  "--filename=" + (panel.directory.empty()
                                                       ? panel.proposedName
                                                       : (panel.directory / panel.proposedName).string())};
    for (const FileType& type : panel.types) args.push_back("--file-filter=" + filter(type));
    return args;
}

// Builds one radio list per pop-up in accessory order, then one check list holding every enabled
// box at the end. Disabled boxes are not shown. --print-column=2 makes zenity answer with titles,
// and the first, empty-headed column holds the radio or check marks. With notes there is a third
// column, padded with empty text for titles that have no note.
std::vector<std::vector<std::string>> ZenityPresenter::choiceArguments(const SavePanel& panel)
{
    std::vector<std::vector<std::string>> lists;
    std::vector<std::string> boxes;
    for (const Control& control : panel.accessory) {
        if (const auto* popUp = std::get_if<PopUp>(&control)) {
            const std::vector<std::string> notes = popUp->notes ? popUp->notes->shown() : std::vector<std::string>{};
            const bool noted = !notes.empty();
            // Room for every entry at once (zenity's list is otherwise a few rows tall), and wider
            // with the notes.
            std::vector<std::string> list{"--list",
                                          "--radiolist",
                                          "--title=" + panel.message,
                                          "--text=" + popUp->label,
                                          std::string("--separator=") + formSeparator,
                                          "--print-column=2",
                                          "--height=" + std::to_string(listHeight + rowHeight * popUp->titles.size())};
            if (noted) list.push_back("--width=520");
            list.insert(list.end(), {"--column=", "--column=" + popUp->label});
            if (noted) list.push_back("--column=" + popUp->notesLabel);
            for (std::size_t t = 0; t < popUp->titles.size(); ++t) {
                // Only the title at `selected` starts marked. A selected index out of range leaves
                // every row unmarked.
                list.insert(list.end(), {int(t) == popUp->selected ? "TRUE" : "FALSE", popUp->titles[t]});
                if (noted) list.push_back(t < notes.size() ? notes[t] : std::string());
            }
            lists.push_back(std::move(list));
        } else if (const auto& box = std::get<CheckBox>(control); box.enabled) {
            boxes.insert(boxes.end(), {box.on ? "TRUE" : "FALSE", box.title});
        }
    }
    if (!boxes.empty()) {
        std::vector<std::string> list{"--list",
                                      "--checklist",
                                      "--hide-header",
                                      "--title=" + panel.message,
                                      "--text=" + panel.message,
                                      std::string("--separator=") + formSeparator,
                                      "--print-column=2",
                                      "--column=",
                                      "--column="};
        list.insert(list.end(), boxes.begin(), boxes.end());
        lists.push_back(std::move(list));
    }
    return lists;
}

// answers[k] is the output of the k-th list as choiceArguments built it; a missing answer reads as
// empty. A pop-up's chosen title is matched back to its index: titles {"Low", "High"} and the
// answer "High\n" give "High" and so 1. A title that matches nothing keeps the initial value, and
// with repeated titles the last match wins.
std::vector<int> ZenityPresenter::choiceValues(const std::vector<Control>& accessory,
                                               const std::vector<std::string>& answers)
{
    auto answer = [&](std::size_t list) {
        std::string text = list < answers.size() ? answers[list] : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return split(text, formSeparator);
    };
    std::vector<int> values = initialValues(accessory);
    std::size_t list = 0;
    bool boxes = false;
    for (std::size_t i = 0; i < accessory.size(); ++i) {
        if (const auto* popUp = std::get_if<PopUp>(&accessory[i])) {
            const std::string chosen = answer(list++).front();
            for (std::size_t t = 0; t < popUp->titles.size(); ++t)
                if (popUp->titles[t] == chosen) values[i] = static_cast<int>(t);
        } else if (std::get<CheckBox>(accessory[i]).enabled) {
            boxes = true;
        }
    }
    if (!boxes) return values;
    // The check list comes after the pop-ups' lists and names the boxes ticked.
    const std::vector<std::string> ticked = answer(list);
    for (std::size_t i = 0; i < accessory.size(); ++i)
        if (const auto* box = std::get_if<CheckBox>(&accessory[i]); box && box->enabled)
            values[i] = std::find(ticked.begin(), ticked.end(), box->title) != ticked.end() ? 1 : 0;
    return values;
}

std::vector<std::string> ZenityPresenter::arguments(const Alert& alert)
{
    std::string text = alert.message;
    if (!alert.informative.empty()) text += "\n\n" + alert.informative;
    // --no-markup shows the texts literally. The message is both the title and the first
    // paragraph, with the informative text after a blank line.
    return {"--warning", "--no-markup", "--title=" + alert.message, "--text=" + text};
}

std::vector<std::string> ZenityPresenter::arguments(const TextEntry& entry)
{
    return {"--entry",
            "--title=" + entry.message,
            "--text=" + entry.message,
            "--entry-text=" + entry.initialText,
            "--ok-label=" + entry.confirmTitle,
            "--cancel-label=" + entry.cancelTitle};
}

// Drops only the single newline zenity adds, so other trailing characters the user typed are kept.
std::string ZenityPresenter::entryText(const std::string& output)
{
    std::string text = output;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The chooser runs on a detached thread: it may stay open for minutes while frames go on. The main
// queue outlives every panel (it is the program's own), so the thread may post to it at any time.
void ZenityPresenter::open(const OpenPanel& panel, OpenCompletion done)
{
    // The arguments are built on the calling thread, so the panel need not outlive this call. A
    // cancel delivers an empty Paths.
    std::thread([&main = main_, args = arguments(panel), done = std::move(done)]() mutable {
        const auto text = runZenity(args);
        Paths chosen = text ? lines(*text) : Paths{};
        main.post([done = std::move(done), chosen = std::move(chosen)]() mutable { done(std::move(chosen)); });
    }).detach();
}

void ZenityPresenter::save(const SavePanel& panel, SaveCompletion done)
{
    // Only the first chosen line is used; a cancel delivers nothing.
    std::thread([&main = main_, args = arguments(panel), done = std::move(done)]() mutable {
        const auto text = runZenity(args);
        const Paths chosen = text ? lines(*text) : Paths{};
        std::optional<std::filesystem::path> path;
        if (!chosen.empty()) path = chosen.front();
        main.post([done = std::move(done), path]() mutable { done(path); });
    }).detach();
}

void ZenityPresenter::saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done)
{
    // The panel is copied into the thread because waitForNotes, choiceArguments and choiceValues
    // read it there, long after the call returns.
    std::thread([&main = main_, panel, done = std::move(done)]() mutable {
        std::optional<SaveChoice> choice;
        const auto text = runZenity(arguments(panel));
        const Paths chosen = text ? lines(*text) : Paths{};
        // The option lists appear only once a file is chosen; cancelling the chooser delivers
        // nothing without showing them.
        if (!chosen.empty()) {
            waitForNotes(panel);
            std::vector<std::string> answers;
            bool confirmed = true;
            for (const auto& list : choiceArguments(panel)) {
                const auto answer = runZenity(list);
                if (!answer) { // a cancelled list cancels the save
                    confirmed = false;
                    break;
                }
                answers.push_back(*answer);
            }
            // Once every list is confirmed there is one answer per list, in the order choiceValues
            // expects.
            if (confirmed) choice = SaveChoice{chosen.front(), choiceValues(panel.accessory, answers)};
        }
        main.post([done = std::move(done), choice = std::move(choice)]() mutable { done(std::move(choice)); });
    }).detach();
}

void ZenityPresenter::alert(const Alert& alert)
{
    // No completion: the thread ends when the user closes the window.
    std::thread([args = arguments(alert)] { runZenity(args); }).detach();
}

void ZenityPresenter::enterText(const TextEntry& entry, TextCompletion done)
{
    std::thread([&main = main_, args = arguments(entry), done = std::move(done)]() mutable {
        std::optional<std::string> text;
        // A cancel gives nothing; an accepted entry, even an empty one, gives its text.
        if (const auto output = runZenity(args)) text = entryText(*output);
        main.post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
    }).detach();
}

void ZenityPresenter::reveal(const std::filesystem::path& file) { revealInFileBrowser(file); }

// Requests wait in arrival order with increasing ids. Each answer method acts only on the front
// request, and only when it has the matching kind. An alert is stored with no completion.
void InAppPresenter::add(
    Request request,
    std::variant<std::monostate, OpenCompletion, SaveCompletion, SaveChoiceCompletion, TextCompletion> done)
{
    pending_.push_back(Pending{std::move(request), std::move(done), nextId_++});
}

void InAppPresenter::open(const OpenPanel& panel, OpenCompletion done) { add(panel, std::move(done)); }

void InAppPresenter::save(const SavePanel& panel, SaveCompletion done) { add(panel, std::move(done)); }

void InAppPresenter::saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done) { add(panel, std::move(done)); }

void InAppPresenter::alert(const Alert& alert) { add(alert, std::monostate{}); }

void InAppPresenter::enterText(const TextEntry& entry, TextCompletion done) { add(entry, std::move(done)); }

void InAppPresenter::reveal(const std::filesystem::path& file) { revealInFileBrowser(file); }

void InAppPresenter::answer(Paths chosen)
{
    // An answer of the wrong kind for the front request is ignored and leaves the queue as it is.
    if (pending_.empty() || !std::holds_alternative<OpenPanel>(pending_.front().request)) return;
    auto done = std::get<OpenCompletion>(std::move(pending_.front().done));
    pending_.pop_front();
    main_.post([done = std::move(done), chosen = std::move(chosen)]() mutable { done(std::move(chosen)); });
}

void InAppPresenter::answer(std::optional<std::filesystem::path> chosen)
{
    if (pending_.empty() || !std::holds_alternative<SavePanel>(pending_.front().request)) return;
    // A save-with-options request answered with only a path gets the controls' initial values; no
    // path cancels it.
    if (std::holds_alternative<SaveChoiceCompletion>(pending_.front().done)) {
        std::optional<SaveChoice> choice;
        if (chosen)
            choice = SaveChoice{*chosen, initialValues(std::get<SavePanel>(pending_.front().request).accessory)};
        auto done = std::get<SaveChoiceCompletion>(std::move(pending_.front().done));
        pending_.pop_front();
        main_.post([done = std::move(done), choice = std::move(choice)]() mutable { done(std::move(choice)); });
        return;
    }
    auto done = std::get<SaveCompletion>(std::move(pending_.front().done));
    pending_.pop_front();
    main_.post([done = std::move(done), chosen]() mutable { done(chosen); });
}

// A plain save request answered with a full choice gets only its path; the values are dropped.
void InAppPresenter::answer(SaveChoice chosen)
{
    if (pending_.empty()) return;
    if (std::holds_alternative<SaveCompletion>(pending_.front().done)) {
        answer(std::optional<std::filesystem::path>(std::move(chosen.path)));
        return;
    }
    if (!std::holds_alternative<SaveChoiceCompletion>(pending_.front().done)) return;
    auto done = std::get<SaveChoiceCompletion>(std::move(pending_.front().done));
    pending_.pop_front();
    main_.post([done = std::move(done), chosen = std::move(chosen)]() mutable { done(std::move(chosen)); });
}

void InAppPresenter::answerText(std::string text)
{
    if (pending_.empty() || !std::holds_alternative<TextEntry>(pending_.front().request)) return;
    auto done = std::get<TextCompletion>(std::move(pending_.front().done));
    pending_.pop_front();
    main_.post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
}

// Cancelling the front request drops an alert with no call, gives a text entry nothing, gives an
// open an empty list, and gives either kind of save no path.
void InAppPresenter::cancel()
{
    if (pending_.empty()) return;
    if (std::holds_alternative<Alert>(pending_.front().request)) {
        pending_.pop_front();
    } else if (std::holds_alternative<TextEntry>(pending_.front().request)) {
        auto done = std::get<TextCompletion>(std::move(pending_.front().done));
        pending_.pop_front();
        main_.post([done = std::move(done)]() mutable { done(std::nullopt); });
    } else if (std::holds_alternative<OpenPanel>(pending_.front().request)) {
        answer(Paths{});
    } else {
        answer(std::optional<std::filesystem::path>{});
    }
}

// Records the request for tests to inspect. It answers with the next scripted paths, or an empty
// list once the script has run out. The answer is posted like a real one, so the completion runs
// when the main queue runs.
void ScriptedPresenter::open(const OpenPanel& panel, OpenCompletion done)
{
    openRequests.push_back(panel);
    Paths chosen;
    if (!opens_.empty()) {
        chosen = std::move(opens_.front());
        opens_.pop_front();
    }
    main_.post([done = std::move(done), chosen = std::move(chosen)]() mutable { done(std::move(chosen)); });
}

void ScriptedPresenter::save(const SavePanel& panel, SaveCompletion done)
{
    saveRequests.push_back(panel);
    std::optional<std::filesystem::path> chosen;
    if (!saves_.empty()) {
        chosen = std::move(saves_.front());
        saves_.pop_front();
    }
    main_.post([done = std::move(done), chosen]() mutable { done(chosen); });
}

// A scripted empty save cancels and uses up no scripted choice. A scripted path takes the next
// scripted values, or else the controls' initial values.
void ScriptedPresenter::saveWithOptions(const SavePanel& panel, SaveChoiceCompletion done)
{
    saveRequests.push_back(panel);
    std::optional<SaveChoice> choice;
    if (!saves_.empty()) {
        if (saves_.front()) {
            choice = SaveChoice{*saves_.front(), initialValues(panel.accessory)};
            if (!choices_.empty()) {
                choice->values = std::move(choices_.front());
                choices_.pop_front();
            }
        }
        saves_.pop_front();
    }
    main_.post([done = std::move(done), choice = std::move(choice)]() mutable { done(std::move(choice)); });
}

void ScriptedPresenter::enterText(const TextEntry& entry, TextCompletion done)
{
    textRequests.push_back(entry);
    std::optional<std::string> text;
    if (!texts_.empty()) {
        text = std::move(texts_.front());
        texts_.pop_front();
    }
    main_.post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
}

// Chosen on the first call; static initialisation makes that call safe from any thread. The choice
// holds for the life of the process, so a display that appears or vanishes later is not noticed.
Presenter& systemPresenter()
{
    static const std::unique_ptr<Presenter> presenter = ZenityPresenter::available()
                                                            ? std::unique_ptr<Presenter>(new ZenityPresenter())
                                                            : std::unique_ptr<Presenter>(new InAppPresenter());
    return *presenter;
}

} // namespace veltrane::Dialogs
