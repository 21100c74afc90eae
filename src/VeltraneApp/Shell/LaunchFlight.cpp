/*
 * Builds the launch flight from --views and --fly-to, then applies it in two calls: prepare sets
 * formula, palette and Julia constant at once, and fly starts the flight later.
 */
#include "VeltraneApp/Shell/LaunchFlight.h"

#include "FractalCore/BigFixed.h"
#include "Support/Utf8.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Shell/LaunchArguments.h"
#include "VeltraneApp/ViewsFile.h"

namespace veltrane {

std::optional<LaunchFlight> LaunchFlight::fromArguments(const std::vector<std::string>& arguments)
{
    const auto path = launchValue(arguments, "--views");
    if (!path) return std::nullopt;
    // The file is read before --fly-to is looked up, so a bad views file throws even without
    // --fly-to.
    const std::vector<ViewsFile::View> views = ViewsFile::read(*path);
    const auto id = launchValue(arguments, "--fly-to");
    if (!id) return std::nullopt;
    const ViewsFile::View* view = ViewsFile::find(views, *id);
    // Both the path and the id are passed through Utf8::escaped before going into the message.
    if (!view) throw ViewsFile::Error(Utf8::escaped(*path) + " has no view with the id \"" + Utf8::escaped(*id) + "\"");
    return LaunchFlight{view->centre, view->zoom, view->type, view->palette, view->juliaC};
}

void LaunchFlight::prepare(InstrumentState& state) const
{
    state.fractalType.set(type);
    state.setPalette(palette);
    state.juliaC.set(juliaC);
    if (type == FractalType::julia) {
        // The zero centre is built with the limb count for zoom 1 and the state's guard bits, to
        // match the zoom-1 view set next.
        const int limbs = BigFixed::limbsForZoom(1, InstrumentState::guardBits);
        state.setView(BigComplex(BigFixed(0.0, limbs), BigFixed(0.0, limbs)), 1, 0, true);
    }
}

// The flight starts from wherever the view is when this is called.
void LaunchFlight::fly(InstrumentState& state) const { state.fly(centre, zoom, 0, baseDurationMs); }

} // namespace veltrane
