#pragma once
// A file of named views: a JSON object whose "views" is a non-empty array of view objects, each with
// an "id", a "zoom", a centre as doubles ("centerX", "centerY") or as exact decimal text ("x", "y"),
// a "juliaC" ({"x", "y"}), a "fractalType" and a "colorPalette" (other members are ignored). The
// window flies to one of them at start (--views with --fly-to); veltrane-play flies through them all.
//
// The file as a whole must be readable, no larger than maxFileBytes and of that shape, or `read`
// throws `Error` saying why. Its views are read in one of two ways:
// - lenient (the window): a member that is absent or of another type takes its default: no id (the
//   view matches no name), zoom 1, centre 0 + 0i, Julia constant -0.7 + 0.27015i (for each missing
//   member; both when the object holds anything but numbers), mandelbrot, obsidian. An exact centre
//   replaces the doubles only when "x" and "y" both parse at the precision the zoom needs;
// - strict (veltrane-play, which is asked for every view): any member present with the wrong type or
//   a value that does not parse, and a zoom outside 0.1...1e300, is an `Error` naming the view.
#include "FractalCore/BigComplex.h"
#include "FractalCore/Complex.h"
#include "FractalCore/FractalType.h"
#include "FractalCore/Palette.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::ViewsFile {

inline constexpr Complex defaultJuliaC{-0.7, 0.27015}; // the instrument's own

// The largest views file `read` takes. The program writes none: they are lists of places made by
// hand or by a script. A view is under 1 kB even with an exact centre at the deepest zoom (two
// decimal texts of about 330 digits), so a list of a thousand views stays under 1 MB; a file past
// 16 MB is refused before a byte of it is read.
inline constexpr std::uint64_t maxFileBytes = 16 << 20;

struct View {
    std::optional<std::string> id;
    BigComplex centre; // at the precision `zoom` needs
    double zoom = 1;   // as read: not clamped in lenient reading
    FractalType type = FractalType::mandelbrot;
    Palette palette = Palette::obsidian;
    Complex juliaC = defaultJuliaC;
};

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Reading { lenient, strict };

// Every view of the file, in file order.
std::vector<View> read(const std::filesystem::path& path, Reading reading = Reading::lenient);
// The same for a text; `source` names it in the errors.
std::vector<View> parse(std::string_view text, const std::string& source, Reading reading = Reading::lenient);

// The first view whose id is `id`; nothing when none is.
const View* find(const std::vector<View>& views, std::string_view id);

} // namespace veltrane::ViewsFile
