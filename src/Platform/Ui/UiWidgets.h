#pragma once
// ImGui's own widgets through calls of our own: the window's menu bar with its menus, and modal
// dialogs with texts, buttons, text fields, checkboxes, pop-up lists and scrolling lists of rows.
//
// Calls belong between the context's beginFrame and endFrame, nested as ImGui nests them: a menu's
// items between a beginMenu that returned true and its endMenu, a dialog's content between a
// beginDialog that returned true and its endDialog. Every widget takes an `id`, unique among its
// siblings, that stays the same while its title changes ("Play" becoming "Stop" is one item), so a
// click is not lost when a title follows the state. Input is what the context hands ImGui in order
// (UiContext.h); `keyPressed` and `modifiers` report it as the widgets saw it. Sizes are in points;
// texts are drawn in the style's fonts.
//
// After each widget `lastItem` is its rectangle on screen, and `windowRect`/`windowClip` are the
// window it is in and the part of it that shows content: the caller's semantic tree takes its hit
// areas from them.
//
// What it does not do: keyboard navigation of menus, windows the user moves or resizes, tables,
// trees, drag and drop, a text field's undo across frames of another field.
#include "Platform/Ui/UiTypes.h"
#include "Platform/Window/Window.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veltrane {

class UiContext;

class UiWidgets {
public:
    explicit UiWidgets(UiContext& context);
    UiWidgets(const UiWidgets&) = delete;
    UiWidgets& operator=(const UiWidgets&) = delete;

    struct Style {
        UiFontKey font{UiFace::system, UiWeight::regular, 13};
        UiFontKey boldFont{UiFace::system, UiWeight::semibold, 13};
        UiColour text = UiColour::white(0.92);
        UiColour textDisabled = UiColour::white(0.35);
        UiColour bar = UiColour::rgb(10, 10, 15, 0.94);        // the menu bar
        UiColour background = UiColour::rgb(22, 22, 30, 0.98); // menus and dialogs
        UiColour border = UiColour::white(0.12);
        UiColour highlight = UiColour::white(0.12); // under the pointer, an open menu's title
        UiColour accent = UiColour::hex(0x00ffb2);  // check marks, the selected row, the default button
        UiColour field = UiColour::white(0.07);     // text fields, lists, buttons
        UiColour backdrop = UiColour::black(0.45);  // over everything behind a dialog
        float rounding = 6;
    };
    // The look of the widgets from now on.
    void setStyle(const Style& style);
    const Style& style() const { return style_; }

    // ---- the window's menu bar ----
    // The bar across the top of the window, `height` points tall (windowRect is then its rectangle):
    // true when it is drawn, and then its menus follow, then endMenuBar.
    bool beginMenuBar(float height);
    void endMenuBar();
    // A menu of the bar, or a sub-menu of an open menu: true while it is open, and then its items
    // follow, then endMenu. A menu taller than `maxHeight` (> 0) is cut to it and scrolls.
    bool beginMenu(std::string_view title, std::uint32_t id, bool enabled = true, float maxHeight = 0);
    void endMenu();
    // An item of an open menu, its shortcut's text at the right, a check mark while `checked`; true
    // when it was chosen (a disabled item never is).
    bool menuItem(std::string_view title, std::uint32_t id, std::string_view shortcut, bool checked, bool enabled);
    void separator();
    // Whether the menu or dialog being built shows for the first time.
    bool appearing() const;
    // Scrolls the window being built (a menu, a list) so that the last item sits in its middle, from
    // the next frame on.
    void scrollToLastItem();
    // Whether a menu of the bar is open as a frame starts (one that a click has just closed is not),
    // and closing every one (a dialog stays).
    bool menuOpen() const;
    void closeMenus();

    // ---- what was drawn ----
    UiRect lastItem() const;
    bool lastItemHovered() const; // a disabled item's too
    UiRect windowRect() const;
    UiRect windowClip() const;
    // False on a menu's or dialog's first frame, laid out unseen while ImGui measures it: where its
    // items are then is not where they will show.
    bool windowShown() const;

    // ---- dialogs ----
    // A modal window `size` points large, centred in the frame, in front of everything (the rest
    // dimmed and deaf to the pointer) until noDialog. With `fitHeight` it is as tall as its content,
    // up to `size.height`. Its content follows when it returns true, then endDialog.
    bool beginDialog(UiSize size, bool fitHeight);
    void endDialog();
    // No dialog this frame: one left open closes.
    void noDialog();

    enum class TextStyle : std::uint8_t { normal, bold, dim };
    // Text as it stands (no formatting); wrapped at `wrapWidth` points when that is > 0.
    void text(std::string_view text, TextStyle style = TextStyle::normal, float wrapWidth = 0);
    float textWidth(std::string_view text, TextStyle style = TextStyle::normal) const;
    // A label on the line of the field after it, its text on the field's baseline.
    void fieldLabel(std::string_view text);
    // The height a line of fields or buttons takes, and a line of text, each with the space below.
    float rowHeight() const;
    float textHeight() const;
    bool button(std::string_view title, std::uint32_t id, bool enabled = true, bool isDefault = false, float width = 0);
    // A one-line text field: `text` follows what is typed; true when Return ended an edit. `focus`
    // gives it the keyboard with its text selected.
    bool textField(std::uint32_t id, std::string& text, float width, bool focus = false);
    bool checkbox(std::string_view title, std::uint32_t id, bool& on, bool enabled = true);
    // A pop-up list of titles showing the selected one; true when another was chosen.
    bool popUp(std::uint32_t id, std::span<const std::string> titles, int& selected, float width);
    // A bordered list that scrolls, `size` points large; its rows follow, then endList.
    void beginList(std::uint32_t id, UiSize size);
    void endList();
    // A row of a list, as wide as the list: true when clicked; `doubleClicked` when that click was
    // the second of a double-click.
    bool row(std::string_view title, std::uint32_t id, bool selected, bool enabled, bool& doubleClicked);
    // The text of a tooltip over the last item while the pointer rests on it, disabled or not.
    void tooltip(std::string_view text);
    // Layout within a dialog.
    void sameLine(float spacing = -1);
    void space(float points);
    float contentWidth() const;    // left in the line
    float remainingHeight() const; // left in the window, below the cursor
    void moveRight(float points);  // the cursor, within the line
    UiPoint cursor() const;

    // ---- input as the widgets saw it this frame ----
    bool keyPressed(KeyInput::Key key) const; // Return includes the keypad's Enter
    std::uint32_t modifiers() const;          // KeyInput::Modifier bits

private:
    // The label ImGui is given: the title shown, the id what identifies it.
    const char* label(std::string_view title, std::uint32_t id);
    const char* cString(std::string_view text);
    void pushFont(const UiFontKey& key);
    void popFont();

    UiContext& context_;
    Style style_;
    std::string label_, text_;
    float barPaddingY_ = 0;
    int menuDepth_ = 0;
};

} // namespace veltrane
