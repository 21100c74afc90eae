#pragma once
// The HUD's semantic tree: what each frame of the HUD drew, element by element, in drawing order
// (back to front). Every view that draws also adds its element here: its role, the label and value
// a screen reader would speak, its traits, whether it is enabled, its opacity and its rectangle.
//
// The rectangles are the hit areas: pointer input is routed by the tree of the last frame built
// (`hitTest`: the frontmost element that takes the pointer and contains the point), so what tests
// read, what is drawn and what is clicked are the same thing. It is also the HUD's accessibility
// description (ImGui exposes nothing to the platform) and what `--test-hud` writes as JSON.
//
// Not to be confused with the HUD state a take records per frame: that is a snapshot of the
// instrument's settings, this is a description of one drawn frame.
//
// Slots are reused from frame to frame, so after the first frames building a tree allocates only
// where a text outgrows what its slot held before.
#include "Platform/Json/JsonFwd.h"
#include "Platform/Ui/UiTypes.h"
#include "Support/EnumText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

enum class HUDRole : std::uint8_t {
    layer,      // a full-area layer (the dismiss layer): hit area only
    panel,      // a panel's background
    button,     // chips and other clickable things
    adjustable, // sliders and knobs
    toggle,
    header, // a section's header
    text,
    image,
    group, // a container without a look of its own (stand-ins)
};

template <>
struct EnumTexts<HUDRole> {
    static constexpr std::array table{
        std::pair{HUDRole::layer, std::string_view{"layer"}},
        std::pair{HUDRole::panel, std::string_view{"panel"}},
        std::pair{HUDRole::button, std::string_view{"button"}},
        std::pair{HUDRole::adjustable, std::string_view{"adjustable"}},
        std::pair{HUDRole::toggle, std::string_view{"toggle"}},
        std::pair{HUDRole::header, std::string_view{"header"}},
        std::pair{HUDRole::text, std::string_view{"text"}},
        std::pair{HUDRole::image, std::string_view{"image"}},
        std::pair{HUDRole::group, std::string_view{"group"}},
    };
};

// Accessibility traits, as bits.
enum HUDTrait : std::uint8_t { hudSelected = 1, hudHeader = 2, hudAdjustable = 4 };

struct HUDElement {
    HUDRole role = HUDRole::group;
    std::uint64_t id = 0; // stable across frames: a hash of the view's own name for it
    std::string label;
    std::string value;
    std::string help; // the tooltip
    std::uint8_t traits = 0;
    bool enabled = true;
    bool takesPointer = false; // a hit area
    bool hover = false;        // hovering it keeps the HUD awake (a panel of the HUD layer)
    float opacity = 1;         // as drawn: the product of every enclosing opacity
    UiRect rect;
};

class HUDTree {
public:
    void clear() { size_ = 0; }
    // A new element at the front; the reference is valid until the next add.
    HUDElement& add(HUDRole role, std::uint64_t id, std::string_view label, UiRect rect);
    // Forgets the elements from `size` on (what was built unseen, only to be measured).
    void truncate(std::size_t size);
    // Cuts the rectangles of the elements from `first` on to `visible`, the part of a scrolled area
    // on screen, so that nothing scrolled out of sight takes the pointer from what lies beside the
    // area; an element wholly outside keeps its place but takes no pointer.
    void clip(std::size_t first, UiRect visible);

    std::size_t size() const { return size_; }
    const HUDElement& operator[](std::size_t i) const { return elements_[i]; }
    const HUDElement* begin() const { return elements_.data(); }
    const HUDElement* end() const { return elements_.data() + size_; }

    // The frontmost element that takes the pointer and contains `point`; null when none does.
    const HUDElement* hitTest(UiPoint point) const;
    // Whether the frontmost hit at `point` lies in a panel that keeps the HUD awake.
    bool hovering(UiPoint point) const;
    // The first element with this label (tests), or with this id.
    const HUDElement* find(std::string_view label) const;
    const HUDElement* findId(std::uint64_t id) const;

    // [{"role", "label", "value", "traits": [...], "enabled", "opacity", "rect": [x, y, w, h], ...}]
    Json::OrderedValue toJson() const;

private:
    std::vector<HUDElement> elements_;
    std::size_t size_ = 0;
};

// A stable id from a view's name for an element (FNV-1a, 64 bits), optionally within a parent's id.
constexpr std::uint64_t hudId(std::string_view name, std::uint64_t within = 0)
{
    std::uint64_t h = within ? within : 0xcbf29ce484222325ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

} // namespace veltrane
