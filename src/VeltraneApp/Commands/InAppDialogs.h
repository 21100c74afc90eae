#pragma once
// The in-app panels: the current request of Dialogs::InAppPresenter (the program's presenter when
// zenity is not there) drawn as a modal window over the whole window, in front of the HUD, the menu
// bar and the intro card:
// - an alert: its message, its informative text and OK;
// - an open panel: a folder's subfolders and its files of the panel's types, one or (where the panel
//   allows it) several chosen with Ctrl and Shift, and a path field to go to a folder or name a file;
// - a save panel: the name, the folder (path field and listing), the accessory pop-ups (with the
//   selected entry's note under one that has notes, as they come) and checkboxes, a disabled
//   checkbox's reason as its tooltip; a name that is taken asks before it replaces the file;
// - a text entry: its message and one field, focused with its text selected.
// Return confirms (OK, Open, Save) when it can; Escape cancels (in the question about replacing, it
// goes back to the panel). While one is up it takes every click and key of the window.
//
// `InAppPanel` is a panel's state and what its controls do, without drawing (tests drive it
// directly); `InAppDialogs` draws the presenter's current request with ImGui's widgets, adds its
// controls to the HUD's tree, and answers the presenter once the frame is built.
//
// Main thread only.
#include "Platform/Dialogs/Dialogs.h"
#include "VeltraneApp/HUD/HUDHost.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veltrane {

class InAppPanel {
public:
    enum class Kind : std::uint8_t { none, alert, open, save, text };
    // What a panel answers: the files chosen (open), the location with the controls' values (save),
    // the alert taken note of, or the text entered.
    using Answer = std::variant<Dialogs::Paths, Dialogs::SaveChoice, std::monostate, std::string>;

    // A new request; `home` is where a panel without a folder of its own opens.
    void start(const Dialogs::InAppPresenter::Request& request, const std::filesystem::path& home);
    Kind kind() const { return kind_; }
    const Dialogs::InAppPresenter::Request* request() const { return request_ ? &*request_ : nullptr; }

    // ---- the folder shown ----
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<Dialogs::FolderEntry>& entries() const { return entries_; }
    // Shows another folder; false, with the error said, when it cannot be read.
    bool goTo(const std::filesystem::path& folder);
    void goUp();
    bool selected(std::size_t entry) const { return entry < selected_.size() && selected_[entry]; }
    // A click on an entry with the modifiers held (KeyInput bits): a folder is entered; a file is
    // chosen alone, or with Ctrl added or taken away, or with Shift the files from the last one
    // clicked (several only where the panel allows it); in a save panel a file gives its name. A
    // double-click on a file confirms it.
    std::optional<Answer> click(std::size_t entry, std::uint32_t modifiers, bool doubleClick);

    // ---- fields ----
    std::string pathField;   // a path typed: the folder shown, or a file (relative to the folder)
    std::string name;        // the save panel's name; the text entry's text
    std::vector<int> values; // the save panel's controls, in their order
    const std::string& error() const { return error_; }
    // Return in the path field: goes to the folder it names; in an open panel, a file it names is
    // the answer.
    std::optional<Answer> submitPath();

    // ---- confirming ----
    bool canConfirm() const;
    // OK, Open or Save: the answer, or nothing when the panel stays (a folder was entered, a file
    // would be replaced and the question is up, or an error is said).
    std::optional<Answer> confirm();
    // The question about a file that is there already.
    const std::optional<std::filesystem::path>& replacing() const { return replacing_; }
    std::optional<Answer> replace();
    void keep() { replacing_.reset(); }

private:
    std::filesystem::path resolve(const std::string& typed) const;
    std::vector<Dialogs::FileType> types() const;
    Dialogs::SaveChoice saveChoice(std::filesystem::path to) const;

    Kind kind_ = Kind::none;
    std::optional<Dialogs::InAppPresenter::Request> request_;
    std::filesystem::path folder_, home_;
    std::vector<Dialogs::FolderEntry> entries_;
    std::vector<bool> selected_;
    std::optional<std::size_t> anchor_;
    std::string error_;
    std::optional<std::filesystem::path> replacing_;
};

class InAppDialogs final : public HUDFrontLayer {
public:
    // `home`: where panels without a folder of their own open; empty: $HOME.
    explicit InAppDialogs(Dialogs::InAppPresenter& presenter, std::filesystem::path home = {});

    void build(HUDFrame& frame, UiSize window) override;
    void apply() override;
    // Whether a dialog is up (it then takes every key and click).
    bool showing() const { return presenter_.currentId() != 0; }
    const InAppPanel& panel() const { return panel_; }

    // Sizes in points.
    static constexpr float alertWidth = 420, panelWidth = 620, panelHeight = 470, margin = 20;

private:
    void buildAlert(HUDFrame& frame, const Dialogs::Alert& alert, float width);
    void buildOpen(HUDFrame& frame, const Dialogs::OpenPanel& panel, float width);
    void buildSave(HUDFrame& frame, const Dialogs::SavePanel& panel, float width);
    void buildText(HUDFrame& frame, const Dialogs::TextEntry& entry, float width);
    // A pop-up's note for its selected entry, under it ("Expected time: about 25 min").
    void buildNote(HUDFrame& frame, const Dialogs::PopUp& popUp, int selected);
    void buildFolder(HUDFrame& frame, float width, float listHeight);
    // The folder's path field and listing, the list as tall as leaves `below` points under it.
    void buildFolderAfterTitle(HUDFrame& frame, float width, float below);
    void buildFooter(HUDFrame& frame, std::string_view confirmTitle, bool allowReturn,
                     std::string_view cancelTitle = "Cancel");
    float footerHeight(HUDFrame& frame) const;
    HUDElement& element(HUDFrame& frame, HUDRole role, std::string_view label);
    void answer(std::optional<InAppPanel::Answer> a);

    Dialogs::InAppPresenter& presenter_;
    std::filesystem::path home_;
    InAppPanel panel_;
    std::uint64_t shown_ = 0; // the request the panel was started for
    int focusFrames_ = 0;     // while > 0 the panel's first field takes the keyboard
    bool entered_ = false;    // a field took this frame's Return
    // Answered once the frame is built.
    bool cancel_ = false;
    std::optional<InAppPanel::Answer> answer_;
    std::uint64_t elementId_ = 0;
    bool visible_ = false; // the dialog shows this frame: its controls go into the tree
    HUDElement scratch_;
    std::string rowTitle_;
    const Dialogs::LiveNotes* notesOf_ = nullptr; // whose notes notes_ holds
    std::uint64_t notesSeen_ = 0;
    std::vector<std::string> notes_;
    std::string noteLine_;
};

} // namespace veltrane
