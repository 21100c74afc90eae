/*
 * Wraps Dear ImGui's widgets for one UiContext: each call turns a title and a numeric id into an
 * ImGui label, pushes the fonts and style values it needs and pops them in reverse order. setStyle
 * copies the Style's colours, roundings and font scale into the context's ImGuiStyle. Begin calls
 * that return false undo their own pushes, so the matching end call is made only after a true.
 * Both label and cString return pointers into member buffers that the next call to the same
 * function overwrites. Only a few entry points make the context current; the rest work on whatever
 * ImGui context is current.
 */
#include "Platform/Ui/UiWidgets.h"

#include "Platform/Ui/UiContext.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

namespace veltrane {

namespace {

// The one modal of the context: a dialog follows another in the same window.
constexpr const char* dialogName = "###dialog";

ImVec4 v4(UiColour c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Converts ImGui's min and max corners to a UiRect, for example (10,20)-(110,50) to x 10, y 20,
// width 100, height 30.
UiRect rect(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x - min.x, max.y - min.y}; }

} // namespace

UiWidgets::UiWidgets(UiContext& context) : context_(context)
{
    // Reserving 128 bytes keeps typical titles from allocating on every label call.
    label_.reserve(128);
    text_.reserve(128);
    // Applies the default style_ at once, so the context is styled before the first widget.
    setStyle(style_);
}

void UiWidgets::setStyle(const Style& style)
{
    style_ = style;
    // The caller's context is saved here and restored at the end, so restyling never leaves a
    // different context current.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_.makeCurrent();
    ImGuiStyle& s = ImGui::GetStyle();
    // Every rounding comes from one value: with rounding 6, windows get 8, popups 6, and children,
    // frames, grabs and scrollbars 4.
    s.WindowRounding = style.rounding + 2;
    s.PopupRounding = style.rounding;
    s.ChildRounding = style.rounding - 2;
    s.FrameRounding = style.rounding - 2;
    s.GrabRounding = style.rounding - 2;
    s.ScrollbarRounding = style.rounding - 2;
    s.WindowBorderSize = 1;
    s.PopupBorderSize = 1;
    s.ChildBorderSize = 1;
    s.FrameBorderSize = 0;
    s.WindowPadding = ImVec2(14, 12);
    s.FramePadding = ImVec2(8, 4);
    s.ItemSpacing = ImVec2(8, 6);
    s.ItemInnerSpacing = ImVec2(6, 4);
    s.ScrollbarSize = 10;
    // Menus keep this far from the window's edges; the bar itself starts at its corner.
    s.DisplaySafeAreaPadding = ImVec2(4, 4);
    s.SelectableTextAlign = ImVec2(0, 0.5f);
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = v4(style.text);
    c[ImGuiCol_TextDisabled] = v4(style.textDisabled);
    c[ImGuiCol_WindowBg] = v4(style.background);
    // Child windows are transparent by default; beginList pushes the field colour for its own
    // child.
    c[ImGuiCol_ChildBg] = v4(UiColour::clear());
    c[ImGuiCol_PopupBg] = v4(style.background);
    c[ImGuiCol_MenuBarBg] = v4(style.bar);
    c[ImGuiCol_Border] = v4(style.border);
    c[ImGuiCol_BorderShadow] = v4(UiColour::clear());
    c[ImGuiCol_FrameBg] = v4(style.field);
    c[ImGuiCol_FrameBgHovered] = v4(style.highlight);
    c[ImGuiCol_FrameBgActive] = v4(style.highlight);
    c[ImGuiCol_Button] = v4(style.field);
    c[ImGuiCol_ButtonHovered] = v4(style.highlight);
    c[ImGuiCol_ButtonActive] = v4(style.accent.opacity(0.5));
    c[ImGuiCol_Header] = v4(style.accent.opacity(0.3));
    c[ImGuiCol_HeaderHovered] = v4(style.highlight);
    c[ImGuiCol_HeaderActive] = v4(style.accent.opacity(0.4));
    c[ImGuiCol_CheckMark] = v4(style.accent);
    c[ImGuiCol_Separator] = v4(style.border);
    c[ImGuiCol_ScrollbarBg] = v4(UiColour::clear());
    c[ImGuiCol_ScrollbarGrab] = v4(UiColour::white(0.25));
    c[ImGuiCol_ScrollbarGrabHovered] = v4(UiColour::white(0.35));
    c[ImGuiCol_ScrollbarGrabActive] = v4(UiColour::white(0.45));
    c[ImGuiCol_TextSelectedBg] = v4(style.accent.opacity(0.35));
    c[ImGuiCol_ModalWindowDimBg] = v4(style.backdrop);
    c[ImGuiCol_NavHighlight] = v4(UiColour::clear());
    // Every font is rasterised at the target's pixels: its glyphs are that many times too big in
    // points, for ImGui's widgets as for the painter (UiContext::font).
    ImGui::GetIO().FontGlobalScale = context_.font(style.font).scale;
    ImGui::SetCurrentContext(previous);
}

const char* UiWidgets::label(std::string_view title, std::uint32_t id)
{
    // "###" hides the rest from the text and makes it alone the widget's identity.
    label_.assign(title);
    // "###" makes ImGui show only the title while identifying the widget by the digits alone, so
    // the title can change without the widget losing its state.
    label_ += "###";
    char digits[12];
    int n = 0;
    // The digits come out least significant first and are appended in reverse: id 42 gives
    // "Title###42". The do-while writes "0" for id 0, and 12 characters hold the 10 digits of any
    // 32-bit id.
    do {
        digits[n++] = char('0' + id % 10);
        id /= 10;
    } while (id > 0);
    while (n > 0) label_ += digits[--n];
    return label_.c_str();
}

const char* UiWidgets::cString(std::string_view text)
{
    // Copying gives a terminated string. Its buffer is separate from label_, so menuItem can hold
    // both pointers at once.
    text_.assign(text);
    return text_.c_str();
}

void UiWidgets::pushFont(const UiFontKey& key)
{
    const UiContext::FontRef ref = context_.font(key);
    // Falls back to the current font when the key has none, so each pushFont still pairs with one
    // PopFont.
    ImGui::PushFont(ref.font ? ref.font : ImGui::GetFont());
}

void UiWidgets::popFont() { ImGui::PopFont(); }

// ---- the menu bar ----

bool UiWidgets::beginMenuBar(float height)
{
    context_.makeCurrent();
    pushFont(style_.font);
    // The bar is as tall as ImGui's frame: the font's line and the padding above and below it.
    barPaddingY_ = std::max((height - ImGui::GetFontSize()) / 2, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, barPaddingY_));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The safe area would move the titles down and make the bar taller than asked; menus keep to it.
    ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 safeArea = style.DisplaySafeAreaPadding;
    // The padding is zeroed only around BeginMainMenuBar and restored at once, so menus opened
    // later still keep to it.
    style.DisplaySafeAreaPadding = ImVec2(0, 0);
    const bool open = ImGui::BeginMainMenuBar();
    style.DisplaySafeAreaPadding = safeArea;
    // On failure the pushes are undone here, so endMenuBar must be called only after a true.
    if (!open) {
        ImGui::PopStyleVar(2);
        popFont();
    }
    return open;
}

void UiWidgets::endMenuBar()
{
    ImGui::EndMainMenuBar();
    ImGui::PopStyleVar(2);
    popFont();
}

bool UiWidgets::beginMenu(std::string_view title, std::uint32_t id, bool enabled, float maxHeight)
{
    // The constraint applies to the next window, the menu's popup, capping its height while its
    // width is free.
    if (maxHeight > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, maxHeight));
    // The menu's window takes the bar's padding at its opening: its place hangs on the bar's height.
    const bool open = ImGui::BeginMenu(label(title, id), enabled);
    if (!open) return false;
    ++menuDepth_;
    // Items inside a menu get ordinary padding and spacing back instead of the bar's tall padding;
    // endMenu pops both before EndMenu.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    return true;
}

void UiWidgets::endMenu()
{
    ImGui::PopStyleVar(2);
    --menuDepth_;
    ImGui::EndMenu();
}

bool UiWidgets::menuItem(std::string_view title, std::uint32_t id, std::string_view shortcut, bool checked,
                         bool enabled)
{
    const char* l = label(title, id);
    // An empty shortcut becomes nullptr, so ImGui draws no shortcut column for the item.
    return ImGui::MenuItem(l, shortcut.empty() ? nullptr : cString(shortcut), checked, enabled);
}

void UiWidgets::separator() { ImGui::Separator(); }

bool UiWidgets::appearing() const { return ImGui::IsWindowAppearing(); }

void UiWidgets::scrollToLastItem() { ImGui::SetScrollHereY(0.5f); }

bool UiWidgets::menuOpen() const
{
    context_.makeCurrent();
    // Only popups flagged ChildMenu count, which are menus opened with BeginMenu; a dialog or
    // combo list open alone gives false.
    for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
        if (popup.Window && (popup.Window->Flags & ImGuiWindowFlags_ChildMenu)) return true;
    return false;
}

void UiWidgets::closeMenus()
{
    context_.makeCurrent();
    // Modals are kept, so an open dialog survives closing the menus.
    ImGui::ClosePopupsExceptModals();
}

// ---- what was drawn ----

UiRect UiWidgets::lastItem() const { return rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

// AllowWhenDisabled lets disabled items report hovering, which tooltip relies on as well.
bool UiWidgets::lastItemHovered() const { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

UiRect UiWidgets::windowRect() const
{
    const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
    return {w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
}

bool UiWidgets::windowShown() const { return !ImGui::GetCurrentWindowRead()->Hidden; }

UiRect UiWidgets::windowClip() const
{
    const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
    // The inner clip rectangle is where the current window's content is drawn, narrower than
    // windowRect by its borders and padding.
    return rect(w->InnerClipRect.Min, w->InnerClipRect.Max);
}

// ---- dialogs ----

bool UiWidgets::beginDialog(UiSize size, bool fitHeight)
{
    context_.makeCurrent();
    // Opening only when it is not already open lets this be called every frame without reopening
    // the modal.
    if (!ImGui::IsPopupOpen(dialogName)) ImGui::OpenPopup(dialogName);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot (0.5, 0.5) places the window's centre on the viewport's centre on every frame.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar;
    // With fitHeight the width is fixed and the height follows the content up to size.height;
    // otherwise the size is fixed.
    if (fitHeight) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(size.width, 0), ImVec2(size.width, size.height));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    } else {
        ImGui::SetNextWindowSize(ImVec2(size.width, size.height), ImGuiCond_Always);
    }
    // The font is pushed before the modal begins so the window's contents use it; it is popped on
    // failure, so endDialog must follow only a true.
    pushFont(style_.font);
    if (ImGui::BeginPopupModal(dialogName, nullptr, flags)) return true;
    popFont();
    return false;
}

void UiWidgets::endDialog()
{
    ImGui::EndPopup();
    popFont();
}

void UiWidgets::noDialog()
{
    context_.makeCurrent();
    if (!ImGui::IsPopupOpen(dialogName)) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // GetID hashes with the ID stack as it is now, so this matches the dialog's id only when
    // called where the stack is as it was at beginDialog.
    const ImGuiID id = ImGui::GetID(dialogName);
    for (int level = 0; level < g.OpenPopupStack.Size; ++level)
        if (g.OpenPopupStack[level].PopupId == id) {
            // Closing to the dialog's level also closes every popup opened above it; false leaves
            // focus where it is.
            ImGui::ClosePopupToLevel(level, false);
            return;
        }
}

void UiWidgets::text(std::string_view s, TextStyle textStyle, float wrapWidth)
{
    if (textStyle == TextStyle::bold) pushFont(style_.boldFont);
    if (textStyle == TextStyle::dim) ImGui::PushStyleColor(ImGuiCol_Text, v4(style_.textDisabled));
    // The wrap position is measured in window coordinates, so adding the cursor's x wraps the text
    // wrapWidth points after it starts.
    if (wrapWidth > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrapWidth);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    if (wrapWidth > 0) ImGui::PopTextWrapPos();
    if (textStyle == TextStyle::dim) ImGui::PopStyleColor();
    if (textStyle == TextStyle::bold) popFont();
}

float UiWidgets::textWidth(std::string_view s, TextStyle textStyle) const
{
    const UiContext::FontRef ref = context_.font(textStyle == TextStyle::bold ? style_.boldFont : style_.font);
    if (!ref.font) return 0;
    // Measures without drawing. The size is the rasterised size times ref.scale, as in ImGui's own
    // layout; a missing font measures 0.
    return ref.font->CalcTextSizeA(ref.font->FontSize * ref.scale, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

void UiWidgets::fieldLabel(std::string_view s)
{
    // Moves the text down by the frame padding so it lines up with buttons and fields on the same
    // line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

float UiWidgets::rowHeight() const { return ImGui::GetFrameHeightWithSpacing(); }

float UiWidgets::textHeight() const { return ImGui::GetTextLineHeightWithSpacing(); }

bool UiWidgets::button(std::string_view title, std::uint32_t id, bool enabled, bool isDefault, float width)
{
    // The accent tint is used only when the button is enabled, so a disabled default button looks
    // like the others; the pops below use the same condition.
    if (isDefault && enabled) {
        ImGui::PushStyleColor(ImGuiCol_Button, v4(style_.accent.opacity(0.35)));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(style_.accent.opacity(0.5)));
    }
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label(title, id), ImVec2(width, 0));
    ImGui::EndDisabled();
    if (isDefault && enabled) ImGui::PopStyleColor(2);
    return clicked;
}

bool UiWidgets::textField(std::uint32_t id, std::string& value, float width, bool focus)
{
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    // The empty title leaves the label as "###id" alone. The string is edited in place every
    // frame, but true is returned only when Enter is pressed; AutoSelectAll selects the text when
    // the field takes focus.
    return ImGui::InputText(label("", id), &value,
                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
}

bool UiWidgets::checkbox(std::string_view title, std::uint32_t id, bool& on, bool enabled)
{
    ImGui::BeginDisabled(!enabled);
    const bool changed = ImGui::Checkbox(label(title, id), &on);
    ImGui::EndDisabled();
    return changed;
}

bool UiWidgets::popUp(std::uint32_t id, std::span<const std::string> titles, int& selected, float width)
{
    // An out-of-range selection shows an empty preview and leaves no row chosen.
    const bool valid = selected >= 0 && std::size_t(selected) < titles.size();
    ImGui::SetNextItemWidth(width);
    bool changed = false;
    if (ImGui::BeginCombo(label("", id), valid ? titles[std::size_t(selected)].c_str() : "")) {
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const bool chosen = int(i) == selected;
            // Rows use their index as id, so equal titles stay distinct; choosing the row already
            // chosen reports no change.
            if (ImGui::Selectable(label(titles[i], std::uint32_t(i)), chosen) && !chosen) {
                selected = int(i);
                changed = true;
            }
            // When the list opens, keyboard focus starts on the chosen row.
            if (chosen && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return changed;
}

void UiWidgets::beginList(std::uint32_t id, UiSize size)
{
    // The child's border is drawn and its background takes the field colour; endList pops the
    // colour after EndChild.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(style_.field));
    ImGui::BeginChild(ImGuiID(id) + 1, ImVec2(size.width, size.height), true);
}

void UiWidgets::endList()
{
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

bool UiWidgets::row(std::string_view title, std::uint32_t id, bool selected, bool enabled, bool& doubleClicked)
{
    ImGuiSelectableFlags flags = ImGuiSelectableFlags_AllowDoubleClick;
    if (!enabled) flags |= ImGuiSelectableFlags_Disabled;
    const bool clicked = ImGui::Selectable(label(title, id), selected, flags);
    // True only when this frame's click is a double click; the first click of the pair still
    // returns clicked with doubleClicked false.
    doubleClicked = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    return clicked;
}

void UiWidgets::tooltip(std::string_view s)
{
    if (s.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    // Tooltip text wraps at 24 times the font size.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void UiWidgets::sameLine(float spacing) { ImGui::SameLine(0, spacing); }

void UiWidgets::space(float points)
{
    // ImGui adds ItemSpacing after the dummy, so subtracting it makes the gap total `points`: 10
    // points with spacing 6 gives a dummy of 4. Below the spacing the dummy is 0 and the gap stays
    // the spacing.
    ImGui::Dummy(ImVec2(0, std::max(points - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

float UiWidgets::contentWidth() const { return ImGui::GetContentRegionAvail().x; }

float UiWidgets::remainingHeight() const { return ImGui::GetContentRegionAvail().y; }

void UiWidgets::moveRight(float points) { ImGui::SetCursorPosX(ImGui::GetCursorPosX() + points); }

UiPoint UiWidgets::cursor() const
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    return {p.x, p.y};
}

// ---- input ----

bool UiWidgets::keyPressed(KeyInput::Key key) const
{
    switch (key) {
    case KeyInput::Key::returnKey:
    case KeyInput::Key::keypadEnter:
        // Return and keypad Enter match either key. For Enter and Escape repeat is false, so a
        // held key counts once, while the other keys repeat.
        return ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter, false);
    case KeyInput::Key::escape: return ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    case KeyInput::Key::left: return ImGui::IsKeyPressed(ImGuiKey_LeftArrow);
    case KeyInput::Key::right: return ImGui::IsKeyPressed(ImGuiKey_RightArrow);
    case KeyInput::Key::down: return ImGui::IsKeyPressed(ImGuiKey_DownArrow);
    case KeyInput::Key::up: return ImGui::IsKeyPressed(ImGuiKey_UpArrow);
    case KeyInput::Key::backspace: return ImGui::IsKeyPressed(ImGuiKey_Backspace);
    case KeyInput::Key::forwardDelete: return ImGui::IsKeyPressed(ImGuiKey_Delete);
    case KeyInput::Key::tab: return ImGui::IsKeyPressed(ImGuiKey_Tab);
    case KeyInput::Key::home: return ImGui::IsKeyPressed(ImGuiKey_Home);
    case KeyInput::Key::end: return ImGui::IsKeyPressed(ImGuiKey_End);
    case KeyInput::Key::other:
    case KeyInput::Key::modifier: break;
    }
    return false;
}

std::uint32_t UiWidgets::modifiers() const
{
    const ImGuiIO& io = ImGui::GetIO();
    // Builds the KeyInput bitmask from ImGui's modifier state for the current frame.
    std::uint32_t m = 0;
    if (io.KeyShift) m |= KeyInput::shift;
    if (io.KeyCtrl) m |= KeyInput::ctrl;
    if (io.KeyAlt) m |= KeyInput::alt;
    if (io.KeySuper) m |= KeyInput::super;
    return m;
}

} // namespace veltrane
