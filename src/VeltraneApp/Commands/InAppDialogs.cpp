/*
 * Shows open, save, alert and text-entry dialogs inside the app window instead of as system
 * windows. InAppPanel holds the state of one request: its kind, the folder listed, the selection,
 * the typed name or path, a pending question about replacing a file, and an error line.
 * InAppDialogs::build runs once per frame. It restarts the panel whenever the presenter's current
 * request id changes, lays the dialog out through UiWidgets, and mirrors each widget into the HUD
 * tree. Clicks, Return and Escape only store an answer or a cancel during build; apply() must run
 * afterwards to hand them to the presenter.
 */
#include "VeltraneApp/Commands/InAppDialogs.h"

#include "Platform/Ui/UiWidgets.h"

#include <algorithm>
#include <cstdlib>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

// True for text made only of spaces and tabs, and for empty text, so a name of "  " cannot be
// confirmed.
bool blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Prefers a non-empty HOME, then the current working directory, and falls back to "/" when even
// that cannot be read.
fs::path defaultHome()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return error ? fs::path("/") : here;
}

// A panel's message, or a title of its own when it has none.
std::string_view titleOf(const std::string& message, std::string_view otherwise)
{
    return message.empty() ? otherwise : std::string_view(message);
}

// Wraps a path in curly quotes for the error lines and the replace question.
std::string quoted(const fs::path& path) { return "\u201c" + path.string() + "\u201d"; }

} // namespace

// ---- InAppPanel ----

void InAppPanel::start(const Dialogs::InAppPresenter::Request& request, const fs::path& home)
{
    // Every piece of per-request state is cleared first, so no selection, pending replace, error
    // or typed name carries over from the previous dialog. Alerts and text entries return before
    // any folder is listed, so they never touch the filesystem.
    request_ = request;
    home_ = home;
    error_.clear();
    replacing_.reset();
    name.clear();
    values.clear();
    entries_.clear();
    selected_.clear();
    anchor_.reset();
    folder_.clear();
    pathField.clear();
    fs::path start = home;
    if (std::holds_alternative<Dialogs::Alert>(request)) {
        kind_ = Kind::alert;
        return;
    }
    if (const auto* entry = std::get_if<Dialogs::TextEntry>(&request)) {
        kind_ = Kind::text;
        name = entry->initialText;
        return;
    }
    if (const auto* save = std::get_if<Dialogs::SavePanel>(&request)) {
        kind_ = Kind::save;
        name = save->proposedName;
        values = Dialogs::initialValues(save->accessory);
        if (!save->directory.empty()) start = save->directory;
    } else {
        kind_ = Kind::open;
        if (const auto* open = std::get_if<Dialogs::OpenPanel>(&request); open && !open->directory.empty())
            start = open->directory;
    }
    // A folder that cannot be shown gives way to the home folder, then to the root.
    if (!goTo(start) && !goTo(home)) goTo("/");
}

// The file types that filter the listing come from an open or save request; any other request, or
// none, gives no types.
std::vector<Dialogs::FileType> InAppPanel::types() const
{
    if (!request_) return {};
    if (const auto* open = std::get_if<Dialogs::OpenPanel>(&*request_)) return open->types;
    if (const auto* save = std::get_if<Dialogs::SavePanel>(&*request_)) return save->types;
    return {};
}

// Resolves against folder_ and home_. For example, "" gives folder_, "~/x" gives home_/x, and
// "../b" with folder_ "/a/c" gives "/a/b". A trailing separator is dropped, so "docs/" in "/a"
// gives "/a/docs", except for the root itself.
fs::path InAppPanel::resolve(const std::string& typed) const
{
    if (typed.empty()) return folder_;
    fs::path p;
    if (typed == "~")
        p = home_;
    else if (typed.rfind("~/", 0) == 0)
        p = home_ / typed.substr(2);
    else
        p = typed;
    if (p.is_relative()) p = folder_ / p;
    p = p.lexically_normal();
    // "/a/b/" is the folder "/a/b".
    if (p.filename().empty() && p != p.root_path()) p = p.parent_path();
    return p;
}

bool InAppPanel::goTo(const fs::path& folder)
{
    // An absolute path is only normalized, while a relative one is resolved against the current
    // folder. When the listing fails, only error_ changes and the panel keeps showing the old
    // folder. On success the selection and anchor are cleared and the path field shows the new
    // folder.
    const fs::path target = folder.is_absolute() ? folder.lexically_normal() : resolve(folder.string());
    auto list = Dialogs::listFolder(target, types());
    if (!list) {
        error_ = "The folder " + quoted(target) + " can't be read.";
        return false;
    }
    folder_ = target;
    // The trailing separator is stripped so that folder_ compares equal to what resolve gives,
    // which canConfirm relies on.
    if (folder_.filename().empty() && folder_ != folder_.root_path()) folder_ = folder_.parent_path();
    entries_ = std::move(*list);
    selected_.assign(entries_.size(), false);
    anchor_.reset();
    pathField = folder_.string();
    error_.clear();
    return true;
}

void InAppPanel::goUp()
{
    // Does nothing at the root.
    if (folder_ != folder_.root_path() && folder_.has_parent_path()) goTo(folder_.parent_path());
}

std::optional<InAppPanel::Answer> InAppPanel::click(std::size_t entry, std::uint32_t modifiers, bool doubleClick)
{
    // Out-of-range rows are ignored, and a folder row opens that folder whatever the kind. In a
    // save panel a file row fills in the name, and a double-click also confirms, which may raise
    // the replace question. In an open panel a double-click answers with that file alone, whatever
    // else is selected.
    if (entry >= entries_.size()) return std::nullopt;
    const Dialogs::FolderEntry& e = entries_[entry];
    if (e.folder) {
        goTo(folder_ / e.name);
        return std::nullopt;
    }
    error_.clear();
    if (kind_ == Kind::save) {
        name = e.name;
        if (doubleClick) return confirm();
        return std::nullopt;
    }
    if (kind_ != Kind::open) return std::nullopt;
    if (doubleClick) return Answer{Dialogs::Paths{folder_ / e.name}};
    const bool multiple = std::get<Dialogs::OpenPanel>(*request_).multiple;
    // Ctrl toggles one row and moves the anchor. Shift with an anchor selects the range between
    // them, for example anchor 2 and click 5 selects rows 2 to 5 except folders, and clears
    // everything else without moving the anchor. A plain click selects just that row.
    if (multiple && (modifiers & KeyInput::ctrl)) {
        selected_[entry] = !selected_[entry];
        anchor_ = entry;
    } else if (multiple && (modifiers & KeyInput::shift) && anchor_) {
        const std::size_t from = std::min(*anchor_, entry), to = std::max(*anchor_, entry);
        for (std::size_t i = 0; i < entries_.size(); ++i) selected_[i] = i >= from && i <= to && !entries_[i].folder;
    } else {
        selected_.assign(entries_.size(), false);
        selected_[entry] = true;
        anchor_ = entry;
    }
    return std::nullopt;
}

std::optional<InAppPanel::Answer> InAppPanel::submitPath()
{
    // A folder typed into the field is opened. In an open panel any other existing path is the
    // answer. Otherwise an error is set; a status error counts as nothing being there.
    const fs::path target = resolve(pathField);
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        goTo(target);
        return std::nullopt;
    }
    if (kind_ == Kind::open && fs::exists(status)) return Answer{Dialogs::Paths{target}};
    error_ = (kind_ == Kind::open ? "There is no file or folder " : "There is no folder ") + quoted(target) + ".";
    return std::nullopt;
}

bool InAppPanel::canConfirm() const
{
    // An open panel needs a selected row, or a non-blank path field that names something other
    // than the folder shown. A save panel needs a non-blank name and no replace question waiting.
    switch (kind_) {
    case Kind::none: return false;
    case Kind::alert:
    case Kind::text: return true;
    case Kind::open:
        return std::find(selected_.begin(), selected_.end(), true) != selected_.end() ||
               (!blank(pathField) && resolve(pathField) != folder_);
    case Kind::save: return !blank(name) && !replacing_;
    }
    return false;
}

Dialogs::SaveChoice InAppPanel::saveChoice(fs::path to) const { return Dialogs::SaveChoice{std::move(to), values}; }

// An open panel answers with the selected rows in listing order. Only when nothing is selected
// does it fall back to the typed path through submitPath.
std::optional<InAppPanel::Answer> InAppPanel::confirm()
{
    if (!canConfirm()) return std::nullopt;
    if (kind_ == Kind::alert) return Answer{std::monostate{}};
    if (kind_ == Kind::text) return Answer{name};
    if (kind_ == Kind::open) {
        Dialogs::Paths chosen;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (selected_[i]) chosen.push_back(folder_ / entries_[i].name);
        if (!chosen.empty()) return Answer{std::move(chosen)};
        return submitPath();
    }
    // A name with a folder in it ("../x", "/tmp/x", "~/x") is a path of its own.
    const bool path = name.find('/') != std::string::npos || name.rfind('~', 0) == 0;
    // A plain name joins the folder shown, while a path resolves on its own, so "../x" typed in
    // "/a/b" saves to "/a/x".
    const fs::path target = path ? resolve(name) : folder_ / name;
    std::error_code error;
    // Naming a folder opens it; the name is cleared only when the folder could be listed.
    if (fs::is_directory(target, error)) {
        if (goTo(target)) name.clear();
        return std::nullopt;
    }
    const fs::path parent = target.parent_path();
    // Saving requires the parent folder to already exist.
    if (!fs::is_directory(parent, error)) {
        error_ = "There is no folder " + quoted(parent) + ".";
        return std::nullopt;
    }
    // What is saved already is never replaced without asking (a dangling link counts as there).
    if (fs::exists(fs::symlink_status(target, error))) {
        // Setting replacing_ makes the footer ask the question and keeps canConfirm false until
        // replace() or keep() settles it.
        replacing_ = target;
        return std::nullopt;
    }
    return Answer{saveChoice(target)};
}

// Answers with the path remembered by confirm and the accessory values as they are now, then
// clears the question.
std::optional<InAppPanel::Answer> InAppPanel::replace()
{
    if (!replacing_) return std::nullopt;
    fs::path to = std::move(*replacing_);
    replacing_.reset();
    return Answer{saveChoice(std::move(to))};
}

// ---- InAppDialogs ----

InAppDialogs::InAppDialogs(Dialogs::InAppPresenter& presenter, fs::path home)
    : presenter_(presenter), home_(home.empty() ? defaultHome() : std::move(home))
{}

// Labels the widget drawn last with the next id. Ids restart from hudId("dialog") every frame, so
// the same layout gives the same ids frame after frame. On the unseen first frame the caller gets
// scratch_, which is reset on each call, so values set on it reach no tree.
HUDElement& InAppDialogs::element(HUDFrame& frame, HUDRole role, std::string_view label)
{
    UiWidgets& w = frame.ui().widgets();
    if (!visible_) {
        // Not in the tree: a scratch element takes what the caller sets.
        scratch_ = HUDElement{};
        return scratch_;
    }
    HUDElement& e = frame.tree().add(role, ++elementId_, label, w.lastItem());
    e.takesPointer = true;
    return e;
}

void InAppDialogs::build(HUDFrame& frame, UiSize window)
{
    UiWidgets& w = frame.ui().widgets();
    const std::uint64_t id = presenter_.currentId();
    // Id 0 means no dialog. Resetting shown_ makes the next dialog, whatever its id, restart the
    // panel.
    if (id == 0) {
        w.noDialog();
        shown_ = 0;
        return;
    }
    if (id != shown_) {
        panel_.start(*presenter_.current(), home_);
        shown_ = id;
        // Two frames: a popup's first frame is laid out unseen, and may not take the keyboard.
        focusFrames_ = 2;
    }
    // Ids start again every frame.
    elementId_ = hudId("dialog");
    // Set when a text field takes Return this frame, so the footer does not confirm a second time
    // on the same key.
    entered_ = false;
    // Everything behind the dialog: a click there goes nowhere.
    HUDElement& backdrop =
        frame.tree().add(HUDRole::layer, ++elementId_, "Dialog backdrop", {0, 0, window.width, window.height});
    backdrop.takesPointer = true;

    // An alert and a text entry are as tall as what they say.
    const bool alert = panel_.kind() == InAppPanel::Kind::alert || panel_.kind() == InAppPanel::Kind::text;
    // Alerts and text entries may use the window's full height minus the margins. File panels are
    // capped at panelWidth by panelHeight, and both are narrowed to fit the window.
    const UiSize size = alert ? UiSize{std::min(alertWidth, window.width - 2 * margin), window.height - 2 * margin}
                              : UiSize{std::min(panelWidth, window.width - 2 * margin),
                                       std::min(panelHeight, window.height - 2 * margin)};
    // When beginDialog declines, nothing of the dialog is built this frame.
    if (!w.beginDialog(size, alert)) return;
    // Its first frame is laid out unseen: nothing of it is where it will show yet.
    visible_ = w.windowShown();
    const Dialogs::InAppPresenter::Request& request = *panel_.request();
    // An alert's title is its message; the other kinds use their message or a default word.
    std::string_view title = "Alert";
    if (const auto* a = std::get_if<Dialogs::Alert>(&request)) title = a->message;
    if (const auto* o = std::get_if<Dialogs::OpenPanel>(&request)) title = titleOf(o->message, "Open");
    if (const auto* s = std::get_if<Dialogs::SavePanel>(&request)) title = titleOf(s->message, "Save");
    if (const auto* t = std::get_if<Dialogs::TextEntry>(&request)) title = titleOf(t->message, "Text");
    if (visible_) frame.tree().add(HUDRole::panel, ++elementId_, title, w.windowRect()).takesPointer = true;
    const float width = w.contentWidth();
    if (const auto* a = std::get_if<Dialogs::Alert>(&request)) buildAlert(frame, *a, width);
    if (const auto* o = std::get_if<Dialogs::OpenPanel>(&request)) buildOpen(frame, *o, width);
    if (const auto* s = std::get_if<Dialogs::SavePanel>(&request)) buildSave(frame, *s, width);
    if (const auto* t = std::get_if<Dialogs::TextEntry>(&request)) buildText(frame, *t, width);
    // While the replace question shows, Escape only dismisses the question; otherwise it cancels
    // the whole dialog.
    if (w.keyPressed(KeyInput::Key::escape)) {
        if (panel_.replacing())
            panel_.keep();
        else
            cancel_ = true;
    }
    w.endDialog();
    if (focusFrames_ > 0) --focusFrames_;
}

void InAppDialogs::buildAlert(HUDFrame& frame, const Dialogs::Alert& alert, float width)
{
    UiWidgets& w = frame.ui().widgets();
    w.text(alert.message, UiWidgets::TextStyle::bold, width);
    element(frame, HUDRole::text, alert.message);
    if (!alert.informative.empty()) {
        w.text(alert.informative, UiWidgets::TextStyle::normal, width);
        element(frame, HUDRole::text, alert.informative);
    }
    w.space(12);
    buildFooter(frame, "OK", true);
}

void InAppDialogs::buildFolder(HUDFrame& frame, float width, float listHeight)
{
    UiWidgets& w = frame.ui().widgets();
    constexpr float upWidth = 44;
    // Up is disabled at the root.
    if (w.button("Up", 1, panel_.folder() != panel_.folder().root_path(), false, upWidth)) panel_.goUp();
    element(frame, HUDRole::button, "Up");
    w.sameLine();
    // Only an open panel focuses the path field; a save panel gives the first frames' focus to its
    // name field instead.
    const bool focus = focusFrames_ > 0 && panel_.kind() == InAppPanel::Kind::open;
    if (w.textField(2, panel_.pathField, width - upWidth - 8, focus)) {
        entered_ = true;
        answer(panel_.submitPath());
    }
    element(frame, HUDRole::text, "Path").value = panel_.pathField;

    // The list keeps a height of at least 60 even when the space left is smaller.
    w.beginList(3, {width, std::max(listHeight, 60.0f)});
    const UiRect clip = w.windowClip();
    const std::vector<Dialogs::FolderEntry>& entries = panel_.entries();
    std::optional<std::size_t> clicked;
    bool doubleClicked = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Dialogs::FolderEntry& e = entries[i];
        // rowTitle_ is reused for every row instead of building a new string each time; folders
        // get a trailing "/".
        rowTitle_.assign(e.name);
        if (e.folder) rowTitle_ += '/';
        bool twice = false;
        const bool selected = panel_.selected(i);
        if (w.row(rowTitle_, std::uint32_t(i) + 1, selected, true, twice)) {
            clicked = i;
            doubleClicked = twice;
        }
        // Rows scrolled out of sight are not on screen.
        const UiRect shown = w.lastItem().intersection(clip);
        if (shown.empty() || !visible_) continue;
        HUDElement& row = frame.tree().add(HUDRole::button, ++elementId_, e.name, shown);
        row.value = e.folder ? "folder" : "file";
        if (selected) row.traits |= hudSelected;
        row.takesPointer = true;
    }
    w.endList();
    // The click is applied only after the loop, because opening a folder replaces the entries that
    // `entries` refers to while the rows are drawn.
    if (clicked) answer(panel_.click(*clicked, w.modifiers(), doubleClicked));
}

void InAppDialogs::buildFooter(HUDFrame& frame, std::string_view confirmTitle, bool allowReturn,
                               std::string_view cancelTitle)
{
    UiWidgets& w = frame.ui().widgets();
    // A pending error shows above the buttons.
    if (!panel_.error().empty()) {
        w.text(panel_.error(), UiWidgets::TextStyle::dim, w.contentWidth());
        element(frame, HUDRole::text, panel_.error());
    }
    constexpr float buttonWidth = 96;
    const bool alert = panel_.kind() == InAppPanel::Kind::alert;
    // The replace question takes the place of the usual buttons. Its Cancel keeps the panel open
    // with the name, rather than cancelling the dialog.
    if (panel_.replacing()) {
        // The question: Return does not replace; only the button does.
        const std::string question =
            "\u201c" + panel_.replacing()->filename().string() + "\u201d already exists. Do you want to replace it?";
        w.text(question, UiWidgets::TextStyle::normal, w.contentWidth());
        element(frame, HUDRole::text, question);
        w.moveRight(std::max(w.contentWidth() - 2 * buttonWidth - 8, 0.0f));
        if (w.button("Cancel", 10, true, true, buttonWidth)) panel_.keep();
        element(frame, HUDRole::button, "Cancel");
        w.sameLine();
        if (w.button("Replace", 11, true, false, buttonWidth)) answer(panel_.replace());
        element(frame, HUDRole::button, "Replace");
        return;
    }
    // Right-aligns the buttons. With a content width of 400, two buttons start at 400 − 192 − 8 =
    // 200 and an alert's one button at 304; the offset never goes below 0.
    w.moveRight(std::max(w.contentWidth() - (alert ? 1 : 2) * buttonWidth - (alert ? 0 : 8), 0.0f));
    if (!alert) {
        if (w.button(cancelTitle, 10, true, false, buttonWidth)) cancel_ = true;
        element(frame, HUDRole::button, cancelTitle);
        w.sameLine();
    }
    const bool can = panel_.canConfirm();
    if (w.button(confirmTitle, 11, can, true, buttonWidth)) answer(panel_.confirm());
    element(frame, HUDRole::button, confirmTitle).enabled = can;
    // Return confirms, unless a field has just taken it.
    if (allowReturn && !entered_ && w.keyPressed(KeyInput::Key::returnKey)) answer(panel_.confirm());
}

void InAppDialogs::buildOpen(HUDFrame& frame, const Dialogs::OpenPanel& panel, float width)
{
    UiWidgets& w = frame.ui().widgets();
    const std::string_view title = titleOf(panel.message, "Open");
    w.text(title, UiWidgets::TextStyle::bold, width);
    element(frame, HUDRole::text, title);
    // The footer's height is reserved below the list.
    buildFolderAfterTitle(frame, width, footerHeight(frame));
    buildFooter(frame, "Open", true);
}

void InAppDialogs::buildFolderAfterTitle(HUDFrame& frame, float width, float below)
{
    UiWidgets& w = frame.ui().widgets();
    // The list takes what the path field's row and `below` leave.
    buildFolder(frame, width, w.remainingHeight() - w.rowHeight() - below);
}

float InAppDialogs::footerHeight(HUDFrame& frame) const
{
    // The buttons, and a line each for an error and the question about replacing (a line or two).
    const UiWidgets& w = frame.ui().widgets();
    // For example, with a row height of 24 and a text height of 16, an error and the question
    // together give 24 + 32 + 32 = 88.
    return w.rowHeight() + (panel_.error().empty() ? 0 : 2 * w.textHeight()) +
           (panel_.replacing() ? 2 * w.textHeight() : 0);
}

void InAppDialogs::buildSave(HUDFrame& frame, const Dialogs::SavePanel& panel, float width)
{
    UiWidgets& w = frame.ui().widgets();
    const std::string_view title = titleOf(panel.message, "Save");
    w.text(title, UiWidgets::TextStyle::bold, width);
    element(frame, HUDRole::text, title);

    constexpr float labelWidth = 56;
    w.fieldLabel("Name");
    w.sameLine(labelWidth - w.textWidth("Name"));
    if (w.textField(4, panel_.name, width - labelWidth, focusFrames_ > 0)) {
        entered_ = true;
        answer(panel_.confirm());
    }
    element(frame, HUDRole::text, "Name").value = panel_.name;

    // One row per accessory control, plus a row for the note line of each pop-up that has notes.
    float rows = float(panel.accessory.size());
    for (const Dialogs::Control& control : panel.accessory)
        if (const auto* popUp = std::get_if<Dialogs::PopUp>(&control); popUp && popUp->notes) rows += 1;
    buildFolderAfterTitle(frame, width, w.rowHeight() * rows + footerHeight(frame));

    // Bounded by both sizes, so accessories without a stored value are not drawn.
    for (std::size_t i = 0; i < panel.accessory.size() && i < panel_.values.size(); ++i) {
        const std::uint32_t id = 20 + std::uint32_t(i);
        if (const auto* popUp = std::get_if<Dialogs::PopUp>(&panel.accessory[i])) {
            w.fieldLabel(popUp->label);
            w.sameLine();
            int selected = panel_.values[i];
            // The stored value changes only when the pop-up reports a new choice.
            if (w.popUp(id, popUp->titles, selected, std::min(240.0f, w.contentWidth()))) panel_.values[i] = selected;
            HUDElement& e = element(frame, HUDRole::button, popUp->label);
            // The HUD value is set only when the choice indexes a title.
            if (selected >= 0 && std::size_t(selected) < popUp->titles.size())
                e.value = popUp->titles[std::size_t(selected)];
            if (popUp->notes) buildNote(frame, *popUp, panel_.values[i]);
        } else {
            const auto& box = std::get<Dialogs::CheckBox>(panel.accessory[i]);
            bool on = panel_.values[i] != 0;
            // A disabled box never changes its stored value, even if the widget reports a toggle.
            if (w.checkbox(box.title, id, on, box.enabled) && box.enabled) panel_.values[i] = on ? 1 : 0;
            // Why a box cannot be changed, while the pointer rests on it.
            if (!box.enabled) w.tooltip(box.tooltip);
            HUDElement& e = element(frame, HUDRole::toggle, box.title);
            e.value = panel_.values[i] ? "on" : "off";
            e.enabled = box.enabled;
            if (!box.enabled) e.help = box.tooltip;
        }
    }
    buildFooter(frame, "Save", true);
}

void InAppDialogs::buildNote(HUDFrame& frame, const Dialogs::PopUp& popUp, int selected)
{
    // The notes are read again only when their owner changed them, into texts kept from frame to frame.
    if (notesOf_ != popUp.notes.get()) {
        // A different notes object restarts the count kept beside notes_.
        notesOf_ = popUp.notes.get();
        notesSeen_ = 0;
    }
    popUp.notes->read(notes_, notesSeen_);
    // A choice with no note shows an empty one.
    const std::string_view note = selected >= 0 && std::size_t(selected) < notes_.size()
                                      ? std::string_view(notes_[std::size_t(selected)])
                                      : std::string_view();
    noteLine_.assign(popUp.notesLabel).append(": ").append(note);
    frame.ui().widgets().text(noteLine_, UiWidgets::TextStyle::dim);
    element(frame, HUDRole::text, popUp.notesLabel).value = note;
}

void InAppDialogs::buildText(HUDFrame& frame, const Dialogs::TextEntry& entry, float width)
{
    UiWidgets& w = frame.ui().widgets();
    const std::string_view title = titleOf(entry.message, "Text");
    w.text(title, UiWidgets::TextStyle::bold, width);
    element(frame, HUDRole::text, title);
    // Return in the field confirms the text at once.
    if (w.textField(5, panel_.name, width, focusFrames_ > 0)) {
        entered_ = true;
        answer(panel_.confirm());
    }
    element(frame, HUDRole::text, "Text").value = panel_.name;
    w.space(12);
    buildFooter(frame, entry.confirmTitle, true, entry.cancelTitle);
}

void InAppDialogs::answer(std::optional<InAppPanel::Answer> a)
{
    // An empty result leaves an earlier answer from the same frame in place.
    if (a) answer_ = std::move(a);
}

void InAppDialogs::apply()
{
    // A cancel wins over any answer stored in the same frame, and clears that answer. Paths, a
    // save choice and text each go to their own presenter call, while an alert's acknowledgement
    // is reported as a cancel.
    if (cancel_) {
        cancel_ = false;
        answer_.reset();
        presenter_.cancel();
        return;
    }
    if (!answer_) return;
    InAppPanel::Answer a = std::move(*answer_);
    answer_.reset();
    if (auto* paths = std::get_if<Dialogs::Paths>(&a))
        presenter_.answer(std::move(*paths));
    else if (auto* choice = std::get_if<Dialogs::SaveChoice>(&a))
        presenter_.answer(std::move(*choice));
    else if (auto* text = std::get_if<std::string>(&a))
        presenter_.answerText(std::move(*text));
    else
        presenter_.cancel(); // an alert taken note of
}

} // namespace veltrane
