#include "VeltraneApp/HUD/EuclideanDots.h"

#include "Movement/EuclideanEngine.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"
#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <algorithm>

namespace veltrane {

void EuclideanDotsModel::update(std::int64_t p, std::int64_t s, std::int64_t o)
{
    if (read_ && p == pulses && s == steps && o == offset) return;
    read_ = true;
    pulses = p;
    steps = s;
    offset = o;
    euclideanRhythm(p, s, o, pattern);
    dotSize = EuclideanDots::dotSize(pattern.size());
    std::string number;
    label.assign("Rhythm: ").append(HUDFormat::integer(number, p)).append(" pulses in ");
    label.append(HUDFormat::integer(number, s)).append(" steps, offset ").append(HUDFormat::integer(number, o));
}

float EuclideanDots::dotSize(std::size_t count)
{
    return std::min(rowSpan / float(std::max<std::size_t>(count, 1)), maxDot);
}

UiSize EuclideanDots::size(const EuclideanDotsModel& m, float width)
{
    sizes_.assign(m.pattern.size(), UiSize{m.dotSize, m.dotSize});
    return hudFlowRowSize(sizes_, spacing, lineSpacing, width);
}

UiSize EuclideanDots::build(HUDFrame& frame, const EuclideanDotsModel& m, UiPoint at, float width)
{
    const UiSize whole = size(m, width);
    hudFlowRowPlace(sizes_, spacing, lineSpacing, {at.x, at.y, width, whole.height}, points_);
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;
    const float d = m.dotSize, r = d / 2;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const UiRect dot{points_[i].x, points_[i].y, d, d};
        const bool pulse = m.pattern[i];
        const UiColour outline = pulse ? accent : UiColour::white(0.2);
        // The outline lies inside the dot's edge, so a dot less than two points across is all outline:
        // drawn as one square of its colour (only stored rhythms of more than 80 steps have such dots,
        // thousands of them, which as circles would cost the frame milliseconds).
        if (d < 2) {
            p.fillRect(dot, outline);
            continue;
        }
        p.fillCircle(dot.centre(), r, pulse ? accent : UiColour::white(0.1));
        p.strokeRect(dot, outline, r, 1);
    }
    HUDElement& e =
        frame.tree().add(HUDRole::image, hudId("euclidean.dots"), m.label, {at.x, at.y, whole.width, whole.height});
    e.opacity = p.opacity();
    return whole;
}

} // namespace veltrane
