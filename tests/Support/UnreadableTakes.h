#pragma once
// Take files that cannot be read, written at test time, each with the reason the take reader gives
// for it: ill-formed UTF-8, nesting 100,000 deep, a view zoomed to -0, and a file one byte past the
// largest a take may be (sparse: it costs nothing on disk). The window's alert and veltrane-movie
// both give these reasons.
#include "Takes/Take.h"
#include "SparseFile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veltrane::testsupport {

struct UnreadableTake {
    std::filesystem::path file;
    std::string why; // a regular expression for what follows the path
};

inline std::vector<UnreadableTake> writeUnreadableTakes(const std::filesystem::path& folder)
{
    Take::View view;
    view.x = "-0.5";
    view.y = "0";
    const std::string good = Take(48000, "2026-01-01T00:00:00Z", 48000, {}, {}, {view}, {}).encoded();
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        std::string why;
    } kinds[] = {
        {"latin-1", with("2026-01-01", "caf\xE9"), R"( is not a take: JSON parse error at byte \d+: invalid UTF-8)"},
        {"deep",
         with(R"("createdAt")",
              R"("sparkle":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"createdAt")"),
         R"( is not a take: JSON parse error at byte \d+: nested deeper than 512 levels)"},
        {"zoom -0", with(R"("zoom":1)", R"("zoom":-0)"), R"( is not a take: take view: "zoom" must be above 0)"},
    };
    std::vector<UnreadableTake> takes;
    for (const auto& kind : kinds) {
        const std::filesystem::path file = folder / (std::string(kind.name) + ".veltranetake");
        std::ofstream(file, std::ios::binary) << kind.text;
        takes.push_back({file, kind.why});
    }
    const std::filesystem::path large = folder / "large.veltranetake";
    writeSparse(large, good.substr(0, good.size() - 1), Take::maxFileBytes + 1, "}");
    takes.push_back({large, ": the file holds more than the 2 GB a file of its kind may hold"});
    return takes;
}

} // namespace veltrane::testsupport
