#include "VeltraneApp/Presets/PresetLibrary.h"

#include "FractalRender/FractalRenderer.h"
#include "Platform/Files/Files.h"
#include "Presets/FactoryPresets.h"
#include "Presets/PresetFile.h"
#include "Support/Base64.h"
#include "VeltraneApp/InstrumentState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cwctype>
#include <ctime>
#include <mutex>

namespace veltrane {

namespace fs = std::filesystem;

const Dialogs::FileType PresetLibrary::fileType{"Veltrane presets", {"veltrane"}};
const Dialogs::FileType PresetLibrary::jsonType{"JSON", {"json"}};

namespace {

// The instrument's own limits of the iteration count.
constexpr std::int64_t minIterations = 16, maxIterations = InstrumentState::iterationCap;

std::string sentence(std::string text)
{
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return text;
}

// Joins sentences for the one line of lastError.
void append(std::string& line, const std::string& text)
{
    if (text.empty()) return;
    if (!line.empty()) line += " ";
    line += sentence(text);
}

// "the preset "Deep" has a number that is not finite; preset 7 has ...; and 2 more (5 of 60 left
// out)": the first few by name, so that the line stays a line however many there are.
std::string faults(const std::vector<std::string>& named, std::size_t count, std::size_t total, const char* verb)
{
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i) text += (i ? "; " : "") + named[i];
    if (count > named.size()) text += "; and " + std::to_string(count - named.size()) + " more";
    if (total > 0) text += " (" + std::to_string(count) + " of " + std::to_string(total) + " " + verb + ")";
    return text;
}

// What kept presets of a file from being read, in words; nothing when every one was. `verb` says what
// became of a preset that could not be read ("left out", "skipped").
std::optional<std::string> unreadPart(const PresetFile::Contents& contents, const char* verb)
{
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (contents.leftOutCount > 0) add(faults(contents.leftOut, contents.leftOutCount, contents.entries, verb));
    if (contents.damage)
        add(*contents.damage + (contents.entries > 0 ? ", and only what comes before it was read" : ""));
    if (contents.unread > 0)
        add("the file lists " + std::to_string(contents.entries + contents.unread) + " presets, and only the first " +
            std::to_string(PresetFile::maxPresets) + " were read");
    if (text.empty()) return std::nullopt;
    return text;
}

std::string inFolder(const fs::path& file)
{
    return "\"" + file.filename().string() + "\" in " + file.parent_path().string();
}

// The shared thumbnail renderer: made on first use, absent for the rest of the run when that fails.
struct SharedRenderer {
    std::mutex lock;
    bool tried = false;
    std::unique_ptr<FractalRenderer> renderer;
};

SharedRenderer& sharedRenderer()
{
    static SharedRenderer shared;
    return shared;
}

} // namespace

PresetLibrary::PresetLibrary(const Places& places, Dialogs::Presenter* dialogs, MainQueue* mainQueue)
    : directory_(places.directory.value_or(Files::dataFolder())),
      thumbnailDirectory_(places.thumbnailDirectory.value_or(Files::cacheFolder() / "thumbnails")),
      dialogs_(dialogs ? *dialogs : Dialogs::systemPresenter()), main_(mainQueue ? *mainQueue : MainQueue::main()),
      self_(std::make_shared<PresetLibrary*>(this))
{
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
    fs::create_directories(thumbnailDirectory_, ignored);
    load();
}

PresetLibrary::~PresetLibrary()
{
    // The queue's destruction runs what is still queued, but each render first looks for the library
    // and, with it gone, renders nothing: quitting after the preset menu first opened waited for
    // every built-in preset's picture (minutes on a software GPU). The one under way finishes, and
    // its result finds no library.
    self_.reset();
}

void PresetLibrary::load()
{
    Reading reading = readFile();
    user.set(std::move(reading.presets));
    std::string message = reading.said;
    if (reading.bytes) {
        // Kept now, while the user reads why, rather than when the file is next written.
        try {
            append(message, "A copy of the file as it was is kept as " +
                                inFolder(Files::keepCopyAside(libraryFile(), *reading.bytes)) + ".");
        } catch (const Files::Error& error) {
            append(message, std::string("A copy of it could not be kept (") + error.what() +
                                "), so it is not written over until one can be.");
        }
    } else if (!message.empty()) {
        append(message, "The file is left as it is until your presets are next saved; it is then moved aside, "
                        "under a new name in " +
                            directory_.string() + ".");
    } else if (std::error_code ec; !fs::exists(fs::status(libraryFile(), ec))) {
        // A save that had to rename what stood in the library's place (a folder) and was killed before
        // its new file took the name left the name empty: what it set aside is named, rather than
        // taken for a first start.
        if (const std::optional<fs::path> aside = Files::newestAside(libraryFile()))
            message = "Your presets file is missing; the newest one kept aside is " + inFolder(*aside) + ".";
    }
    if (!message.empty()) lastError.set(message);
}

PresetLibrary::Reading PresetLibrary::readFile() const
{
    const fs::path file = libraryFile();
    Reading reading;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = Files::readAll(file, PresetFile::maxFileSize);
    } catch (const Files::Error& error) {
        std::error_code ec;
        // A file that is not there yet is the normal first start (so is a link to nothing: the first
        // save makes what it points to); anything else is kept from harm.
        if (fs::exists(fs::status(file, ec))) reading.said = "Could not read your presets: " + sentence(error.what());
        return reading;
    }
    PresetFile::Contents contents;
    try {
        contents = PresetFile::decodeEach(bytes);
    } catch (const std::exception& error) {
        reading.said = "Could not read your presets: " + sentence(error.what());
        reading.bytes = std::move(bytes);
        return reading;
    }
    reading.presets = std::move(contents.presets);
    if (const auto unread = unreadPart(contents, "left out"))
        reading.said = "Could not read your presets: " + sentence(*unread);
    if (contents.alteredCount > 0)
        append(reading.said, "Your presets file holds what this version does not keep as it was: " +
                                 sentence(faults(contents.altered, contents.alteredCount, 0, "")));
    if (!reading.said.empty()) reading.bytes = std::move(bytes);
    return reading;
}

std::string PresetLibrary::change(const Change& change)
{
    const fs::path file = libraryFile();
    std::vector<Preset> presets;
    std::optional<std::string> note;
    std::optional<bool> changed; // known once the change has been made to the file's presets
    std::string message;
    try {
        const Files::FileLock lock(file);
        Reading reading = readFile();
        presets = std::move(reading.presets);
        // Made again on the file as it is now, which may no longer take them (a library another
        // instance has filled): what they say now is told.
        for (const Change& earlier : unsaved_) {
            std::optional<std::string> said;
            earlier(presets, said);
            if (said) append(message, *said);
        }
        changed = change(presets, note);
        if (*changed || !unsaved_.empty()) {
            if (reading.bytes) {
                append(message, reading.said);
                append(message, "A copy of the file as it was is kept as " +
                                    inFolder(Files::keepCopyAside(file, *reading.bytes)) + ".");
            } else if (!reading.said.empty()) {
                // Linked or copied there, not moved, so that the name holds the old file until the new
                // one replaces it: a save killed between the two leaves the library where it was.
                if (const std::optional<fs::path> aside = Files::keepAside(file)) {
                    append(message, reading.said);
                    append(message, "The file was moved aside: it is now " + inFolder(*aside) + ".");
                }
            }
            Files::replaceAtomically(file, PresetFile::encode(presets, std::chrono::system_clock::now()));
            unsaved_.clear();
        }
    } catch (const std::exception& error) {
        if (!changed) { // the file was not read: the change is made to what this instance shows
            presets = user.get();
            std::optional<std::string> repeated;
            changed = change(presets, repeated);
        }
        if (*changed) unsaved_.push_back(change);
        append(message, std::string("Could not save presets: ") + error.what());
    }
    adopt(std::move(presets));
    if (note) append(message, *note);
    if (!message.empty()) lastError.set(message);
    return message;
}

void PresetLibrary::adopt(std::vector<Preset> presets)
{
    // A picture decoded for a preset whose data URL another instance has changed since is stale.
    if (!thumbnails.get().empty()) {
        std::map<std::string_view, std::string_view> before;
        for (const Preset& p : user.get()) before.emplace(p.id, p.thumbnail);
        std::vector<std::string> stale;
        for (const Preset& p : presets)
            if (const auto it = before.find(p.id); it != before.end() && it->second != p.thumbnail)
                if (thumbnails.get().contains(p.id)) stale.push_back(p.id);
        if (!stale.empty())
            thumbnails.modify([&](auto& map) {
                for (const std::string& id : stale) map.erase(id);
            });
    }
    user.set(std::move(presets));
}

void PresetLibrary::save(const Preset& preset)
{
    Preset named = preset;
    named.name = Preset::cappedName(preset.name);
    change([named = std::move(named)](std::vector<Preset>& presets, std::optional<std::string>& note) {
        if (presets.size() >= capacity) {
            note = "Could not save the preset: the library holds " + std::to_string(presets.size()) + " presets, and " +
                   std::to_string(capacity) + " is the most it takes. Delete one to make room.";
            return false;
        }
        presets.insert(presets.begin(), named);
        return true;
    });
}

void PresetLibrary::remove(const std::string& id)
{
    if (thumbnails.get().contains(id)) thumbnails.modify([&](auto& map) { map.erase(id); });
    change([id](std::vector<Preset>& presets, std::optional<std::string>&) {
        std::erase_if(presets, [&](const Preset& p) { return p.id == id; });
        return true;
    });
}

void PresetLibrary::rename(const std::string& id, const std::string& name)
{
    change([id, name = Preset::cappedName(name)](std::vector<Preset>& presets, std::optional<std::string>&) {
        const auto it = std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
        if (it == presets.end()) return false;
        it->name = name;
        return true;
    });
}

void PresetLibrary::importPresets(const std::vector<Preset>& incoming) { merge(incoming, nullptr); }

std::string PresetLibrary::merge(const std::vector<Preset>& incoming, std::shared_ptr<std::size_t> added)
{
    // Held by value: a change that could not be written is made again later, and counts again.
    return change([incoming, added](std::vector<Preset>& presets, std::optional<std::string>& note) {
        std::set<std::string> known;
        for (const Preset& p : FactoryPresets::all()) known.insert(p.id);
        for (const Preset& p : presets) known.insert(p.id);
        std::size_t left = 0, taken = 0;
        for (const Preset& p : incoming) {
            if (known.contains(p.id)) continue;
            if (presets.size() >= capacity) {
                ++left;
                continue;
            }
            presets.push_back(p);
            presets.back().name = Preset::cappedName(p.name);
            ++taken;
        }
        if (added) *added = taken;
        if (left > 0)
            note = std::to_string(left) + (left == 1 ? " preset was" : " presets were") +
                   " not imported: the library takes at most " + std::to_string(capacity) + ".";
        return true;
    });
}

void PresetLibrary::importFiles(std::span<const fs::path> files)
{
    for (const fs::path& file : files) importFile(file);
}

void PresetLibrary::importFile(const fs::path& file)
{
    const std::string name = file.filename().string();
    PresetFile::Contents contents;
    try {
        contents = PresetFile::decodeEach(Files::readAll(file, PresetFile::maxFileSize));
    } catch (const std::exception& error) {
        lastError.set(name + " is not a preset file: " + error.what());
        return;
    }
    const std::optional<std::string> unread = unreadPart(contents, "skipped");
    if (contents.presets.empty()) {
        if (unread) lastError.set(name + " is not a preset file: " + *unread);
        return;
    }
    const auto added = std::make_shared<std::size_t>(0);
    const std::string said = merge(contents.presets, added);
    if (!unread) return;
    std::string message = name + ": " + std::to_string(*added) +
                          (*added == 1 ? " preset was imported; " : " presets were imported; ") + sentence(*unread);
    append(message, said);
    lastError.set(message);
}

void PresetLibrary::importInTurns(std::vector<fs::path> files, std::size_t next)
{
    importFile(files.at(next));
    if (next + 1 < files.size())
        main_.post([weak = std::weak_ptr(self_), files = std::move(files), next]() mutable {
            if (const auto self = weak.lock()) (*self)->importInTurns(std::move(files), next + 1);
        });
}

void PresetLibrary::exportTo(const fs::path& file) const
{
    const std::vector<Preset>& presets = user.get().empty() ? FactoryPresets::all() : user.get();
    Files::replaceAtomically(file, PresetFile::encode(presets, std::chrono::system_clock::now()));
}

void PresetLibrary::importFromPanel()
{
    Dialogs::OpenPanel panel{std::string(importMessage), {fileType, jsonType}, true};
    // One file a turn of the main queue: the frames between them hear a quit.
    dialogs_.open(panel, [weak = std::weak_ptr(self_)](Dialogs::Paths chosen) {
        if (const auto self = weak.lock(); self && !chosen.empty()) (*self)->importInTurns(std::move(chosen), 0);
    });
}

void PresetLibrary::exportToPanel()
{
    Dialogs::SavePanel panel{"Export presets", {fileType}, std::string(exportName)};
    dialogs_.save(panel, [weak = std::weak_ptr(self_)](std::optional<fs::path> chosen) {
        const auto self = weak.lock();
        if (!self || !chosen) return;
        try {
            (*self)->exportTo(*chosen);
        } catch (const std::exception& error) {
            (*self)->lastError.set(std::string("Could not export: ") + error.what());
        }
    });
}

void PresetLibrary::saveCurrentView(InstrumentState& state)
{
    const Preset preset = state.makePreset("");
    save(preset);
    const auto& list = user.get();
    if (std::none_of(list.begin(), list.end(), [&](const Preset& p) { return p.id == preset.id; }))
        return; // refused: the library is full
    const RenderView view = state.renderView();
    renderQueue_.async([weak = std::weak_ptr(self_), &main = main_, view, id = preset.id] {
        if (weak.expired()) return;
        const auto png = renderThumbnailPNG(view, thumbnailSide);
        const std::string url = png ? dataURL(*png) : std::string();
        main.post([weak, id, url] {
            const auto self = weak.lock();
            if (!self || url.empty()) return;
            PresetLibrary& library = **self;
            if (library.thumbnails.get().contains(id)) library.thumbnails.modify([&](auto& map) { map.erase(id); });
            library.change([id, url](std::vector<Preset>& presets, std::optional<std::string>&) {
                const auto it =
                    std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
                if (it == presets.end()) return false; // deleted meanwhile, here or by another instance
                it->thumbnail = url;
                return true;
            });
        });
    });
}

fs::path PresetLibrary::thumbnailFile(const Preset& preset) const
{
    const Complex julia = preset.juliaC.value_or(InstrumentState::defaultJuliaC);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "|%.17g|%.17g|%.17g|%.17g|%lld|%.17g|%.17g", preset.centerX, preset.centerY,
                  preset.effectiveLog2Zoom(), preset.rotation, static_cast<long long>(preset.maxIterations), julia.x,
                  julia.y);
    std::string view =
        std::string(toText(preset.fractalType)) + "|" + std::string(toText(preset.colorPalette)) + numbers;
    if (preset.centre) view += "|" + preset.centre->x + "|" + preset.centre->y;
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const char c : view) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return thumbnailDirectory_ / (safe(preset.id) + "-" + hex + ".png");
}

std::shared_ptr<const Image> PresetLibrary::thumbnail(const Preset& preset)
{
    if (const auto it = thumbnails.get().find(preset.id); it != thumbnails.get().end()) return it->second;
    std::optional<Image> image = imageFromDataURL(preset.thumbnail);
    if (!image) {
        const fs::path file = thumbnailFile(preset);
        if (const auto size = pngFileSize(file);
            size && size->width <= maxPictureSide && size->height <= maxPictureSide)
            if (auto read = readPNG(file)) image = squareThumbnail(*read, thumbnailSide);
    }
    if (!image) {
        // Its header promised a picture: the next call for missing pictures renders one.
        undecodable_.insert(preset.id);
        return nullptr;
    }
    undecodable_.erase(preset.id);
    auto shared = std::make_shared<const Image>(std::move(*image));
    thumbnails.modify([&](auto& map) { map[preset.id] = shared; });
    return shared;
}

bool PresetLibrary::promisesPicture(const Preset& preset) const
{
    if (undecodable_.contains(preset.id)) return false;
    const auto fits = [](const std::optional<PNGSize>& size) {
        return size && size->width <= maxPictureSide && size->height <= maxPictureSide;
    };
    const std::string_view url = preset.thumbnail;
    if (url.starts_with("data:image"))
        if (const auto comma = url.find(','); comma != std::string_view::npos)
            if (const auto head = Base64::decodeBytes(url.substr(comma + 1, 32)); head && fits(pngSize(*head)))
                return true;
    return fits(pngFileSize(thumbnailFile(preset)));
}

void PresetLibrary::renderMissingThumbnails()
{
    // Judged by the pictures' headers, not decoded: decoding some sixty pictures to find the few
    // missing would hold up the frame that opens the menu by tens of milliseconds. The menu decodes
    // them (thumbnail) as it shows them.
    const auto missing = [&](const Preset& preset) {
        return !thumbnails.get().contains(preset.id) && !pending_.contains(preset.id) && !promisesPicture(preset);
    };
    std::vector<const Preset*> presets;
    for (const Preset& p : FactoryPresets::all())
        if (missing(p)) presets.push_back(&p);
    for (const Preset& p : user.get())
        if (missing(p)) presets.push_back(&p);
    for (const Preset* p : presets) {
        const Preset& preset = *p;
        pending_.insert(preset.id);
        renderQueue_.async([weak = std::weak_ptr(self_), &main = main_, view = renderView(preset),
                            file = thumbnailFile(preset), id = preset.id] {
            if (weak.expired()) return;
            auto png = renderThumbnailPNG(view, thumbnailSide);
            if (png) {
                try {
                    Files::replaceAtomically(file, *png);
                } catch (const Files::Error&) {
                    // The picture is still shown for this run.
                }
            }
            main.post([weak, id, png = std::move(png)] {
                const auto self = weak.lock();
                if (!self) return;
                PresetLibrary& library = **self;
                library.pending_.erase(id);
                if (!png) return;
                if (auto image = pictureOfPNG(*png)) {
                    library.undecodable_.erase(id);
                    library.thumbnails.modify(
                        [&](auto& map) { map[id] = std::make_shared<const Image>(std::move(*image)); });
                }
            });
        });
    }
}

std::optional<std::vector<std::uint8_t>> PresetLibrary::renderThumbnailPNG(const RenderView& view, int size)
{
    SharedRenderer& shared = sharedRenderer();
    std::lock_guard lock(shared.lock);
    if (!shared.tried) {
        shared.tried = true;
        try {
            shared.renderer = std::make_unique<FractalRenderer>(GpuDevice::systemDefault());
        } catch (const std::exception&) {
            shared.renderer.reset();
        }
    }
    if (!shared.renderer) return std::nullopt;
    try {
        const Image image = shared.renderer->renderStill(view, size, size, PostSettings{}, AudioVisuals{}, 0, 1);
        return encodePNG(image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RenderView PresetLibrary::renderView(const Preset& preset)
{
    const double z = preset.effectiveZoom();
    // A stored count outside what the instrument allows would stall the shared renderer.
    const std::int64_t iterations = std::clamp(preset.maxIterations, minIterations, maxIterations);
    return RenderView(preset.fractalType, preset.centerX, preset.centerY, z, preset.rotation, iterations,
                      preset.juliaC.value_or(InstrumentState::defaultJuliaC), preset.colorPalette, 0,
                      z > 1e11 ? std::optional(preset.exactCentre()) : std::nullopt);
}

std::string PresetLibrary::safe(std::string_view id)
{
    // Letters and digits of any script stay: decode UTF-8 sequences and keep them whole when the
    // code point is alphanumeric.
    std::string out;
    std::size_t i = 0;
    while (i < id.size()) {
        const auto c = static_cast<unsigned char>(id[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + length > id.size()) length = 1;
        char32_t code = length == 1 ? c : c & (0x7f >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(id[i + k]);
            valid = valid && (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        const bool keep = valid && (code == U'-' || (code < 0x80 ? std::isalnum(static_cast<int>(code)) != 0
                                                                 : std::iswalnum(static_cast<wint_t>(code)) != 0));
        if (keep)
            out.append(id.substr(i, length));
        else
            out.push_back('_');
        i += length;
    }
    return out;
}

std::string PresetLibrary::dataURL(std::span<const std::uint8_t> png)
{
    return std::string(dataURLPrefix) + Base64::encode(png);
}

std::optional<Image> PresetLibrary::pictureOfPNG(std::span<const std::uint8_t> png)
{
    const auto size = pngSize(png);
    if (!size || size->width > maxPictureSide || size->height > maxPictureSide) return std::nullopt;
    const auto image = decodePNG(png);
    if (!image) return std::nullopt;
    return squareThumbnail(*image, thumbnailSide);
}

std::optional<Image> PresetLibrary::imageFromDataURL(std::string_view text)
{
    if (!text.starts_with("data:image")) return std::nullopt;
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view base64 = text.substr(comma + 1);
    // The first 32 characters are the PNG's first 24 bytes, its signature and size: a picture too big
    // is refused before the rest is decoded.
    if (const auto head = Base64::decodeBytes(base64.substr(0, 32)))
        if (const auto size = pngSize(*head); size && (size->width > maxPictureSide || size->height > maxPictureSide))
            return std::nullopt;
    const auto bytes = Base64::decodeBytes(base64);
    if (!bytes) return std::nullopt;
    return pictureOfPNG(*bytes);
}

} // namespace veltrane
