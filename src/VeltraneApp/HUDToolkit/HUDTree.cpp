/*
 * Builds and queries the list of HUD elements drawn in one frame, kept in a vector whose slots
 * outlive the frame. size_ counts the live elements, so clear and truncate only lower it, and add
 * reuses an old slot, with its string buffers, before it grows the vector. Every query walks only
 * the first size_ slots. hitTest walks them back to front so that the element added last wins, and
 * toJson writes them in drawing order.
 */
#include "VeltraneApp/HUDToolkit/HUDTree.h"

#include "Platform/Json/Json.h"

#include <cmath>

namespace veltrane {

HUDElement& HUDTree::add(HUDRole role, std::uint64_t id, std::string_view label, UiRect rect)
{
    // Grows only when every held slot is live; otherwise the slot past the live ones is reused,
    // which is why every field is reset below: a stale value, help, hover or trait from an earlier
    // frame would otherwise show up in this one.
    if (size_ == elements_.size()) elements_.emplace_back();
    HUDElement& e = elements_[size_++];
    e.role = role;
    e.id = id;
    e.label.assign(label);
    e.value.clear();
    e.help.clear();
    e.traits = 0;
    e.enabled = true;
    e.takesPointer = false;
    e.hover = false;
    e.opacity = 1;
    e.rect = rect;
    return e;
}

void HUDTree::truncate(std::size_t size)
{
    // Never raises the count, because slots past size_ may still hold data from earlier frames.
    if (size < size_) size_ = size;
}

void HUDTree::clip(std::size_t first, UiRect visible)
{
    for (std::size_t i = first; i < size_; ++i) {
        HUDElement& e = elements_[i];
        // An element wholly outside the visible part keeps its old rectangle, so its JSON still
        // shows it, but it stops taking the pointer.
        const UiRect cut = e.rect.intersection(visible);
        if (cut.empty())
            e.takesPointer = false;
        else
            e.rect = cut;
    }
}

const HUDElement* HUDTree::hitTest(UiPoint point) const
{
    // Counts down from size_, so the element added last, drawn frontmost, is found first.
    for (std::size_t i = size_; i-- > 0;) {
        const HUDElement& e = elements_[i];
        if (e.takesPointer && e.rect.contains(point)) return &e;
    }
    return nullptr;
}

bool HUDTree::hovering(UiPoint point) const
{
    for (std::size_t i = 0; i < size_; ++i) {
        const HUDElement& e = elements_[i];
        if (e.hover && e.takesPointer && e.rect.contains(point)) return true;
    }
    return false;
}

const HUDElement* HUDTree::find(std::string_view label) const
{
    for (std::size_t i = 0; i < size_; ++i)
        if (elements_[i].label == label) return &elements_[i];
    return nullptr;
}

const HUDElement* HUDTree::findId(std::uint64_t id) const
{
    for (std::size_t i = 0; i < size_; ++i)
        if (elements_[i].id == id) return &elements_[i];
    return nullptr;
}

Json::OrderedValue HUDTree::toJson() const
{
    // Rectangles and opacities rounded to hundredths: enough for a test to aim at, and stable.
    const auto r2 = [](float x) { return std::round(double(x) * 100) / 100; };
    Json::OrderedValue list = Json::OrderedValue::array();
    for (std::size_t i = 0; i < size_; ++i) {
        const HUDElement& e = elements_[i];
        Json::OrderedValue j = Json::OrderedValue::object();
        j["role"] = std::string(toText(e.role));
        j["label"] = e.label;
        if (!e.value.empty()) j["value"] = e.value;
        if (!e.help.empty()) j["help"] = e.help;
        Json::OrderedValue traits = Json::OrderedValue::array();
        if (e.traits & hudSelected) traits.push_back("selected");
        if (e.traits & hudHeader) traits.push_back("header");
        if (e.traits & hudAdjustable) traits.push_back("adjustable");
        j["traits"] = std::move(traits);
        j["enabled"] = e.enabled;
        j["hit"] = e.takesPointer;
        j["opacity"] = r2(e.opacity);
        j["rect"] = {r2(e.rect.x), r2(e.rect.y), r2(e.rect.width), r2(e.rect.height)};
        list.push_back(std::move(j));
    }
    return list;
}

} // namespace veltrane
