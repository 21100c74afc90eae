#pragma once
// The user's own presets on disk, preset import and export through the dialogs layer, and a small
// picture for every preset (factory and user) for the preset menu.
//
// Places: the library file "presets.veltrane" in the data folder (~/.local/share/Veltrane), and
// rendered thumbnails of presets without a picture of their own as "<safe id>-<view>.png" in
// "thumbnails" of the cache folder (~/.cache/Veltrane/thumbnails). A user preset keeps its picture
// inside the library file as a PNG data URL.
//
// Keeping the user's presets safe:
// - every change (save, delete, rename, import, a saved view's picture) is made under the library
//   file's lock (Files::FileLock) to the presets the file holds at that moment, read anew, and the
//   file is written before the lock goes: another instance's additions, renames and deletions stay,
//   and this one's change lands on top. `user` then shows the file as written. A change that could
//   not be written stays in `user` and is made again, on the file as it is then, with the next one;
//   `lastError` says "Could not save presets: " and why;
// - the file is replaced atomically (Files::replaceAtomically: a link stays a link, the permissions
//   stay, and the temporary files of saves killed mid-write go);
// - the file, and every file imported, is read by one rule (PresetFile::decodeEach): past
//   PresetFile::maxFileSize it is refused unread; text that is not UTF-8 reads with U+FFFD in its
//   place; each preset is read on its own, and one that cannot be read whole and fit (a number that
//   is not finite, a value nested deeper than Json::maxDepth, an unknown fractal type, a zoom of 0 or
//   less, ...) is left out of `user`, or skipped by an import, rather than read as something else; a
//   text that stops being JSON partway keeps the presets before that point; `lastError` names the
//   first few left out, says how many, and where the text stops;
// - a file that cannot be read whole, or that holds what would not be written back as it was (a key
//   this version does not know, repaired text), is never overwritten: as it is read, its bytes are
//   kept beside it under a name with the date and time ("presets 2025-03-01 09-15-42.veltrane", never
//   replacing another file, and made once for the same bytes), and `lastError` says where; a file
//   that cannot be read at all is kept there when the library is next written, linked or copied
//   (Files::keepAside) before the new file replaces it, so that a save killed on its way leaves the
//   old library or the new one under its name; only a folder in its place is renamed there, and a
//   start that finds no library but such a file beside it says so in `lastError` and names the
//   newest. Should keeping it fail, nothing is written and `lastError` says why;
// - the 50 presets are a limit on adding, never a reason to drop one: a library that holds 50 or more
//   (one from elsewhere may hold up to PresetFile::maxPresets) keeps them all; saving to it is refused
//   and import takes only what fits, and `lastError` says so.
// An import that skipped presets or stopped partway says how many it imported and why it skipped the
// others. A picture too big to take (see Pictures), or one that does not decode, counts as none: the
// menu shows a placeholder until one is rendered. Names are cut to Preset::maxNameLength code points
// at import, save and rename.
//
// Pictures: a preset's PNG (its data URL or its thumbnail file) whose header claims more than
// maxPictureSide pixels on a side is no picture (the menu draws a placeholder) and is not decoded;
// any other is reduced to thumbnailSide x thumbnailSide as it enters memory.
//
// Threads: everything here belongs to the main thread (observables, MainQueue), except the
// thumbnail renders, which run on the library's own serial queue with one renderer shared by all
// libraries under one lock; their results come back through the main queue to a library that may
// be gone by then (then nothing happens). Panels never block: their answers arrive on the main queue.
#include "FractalRender/RenderTypes.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Image/Image.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Presets/Preset.h"
#include "Support/Observable.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class InstrumentState;

class PresetLibrary {
public:
    static constexpr std::size_t capacity = 50;
    static constexpr int thumbnailSide = 128;
    // Larger pictures are refused unread: a 16384-pixel square takes a gigabyte once decoded.
    static constexpr std::uint32_t maxPictureSide = 1024;
    static constexpr std::string_view libraryFileName = "presets.veltrane";
    static constexpr std::string_view dataURLPrefix = "data:image/png;base64,";
    static constexpr std::string_view exportName = "veltrane-presets.veltrane";
    static constexpr std::string_view importMessage = "Choose .veltrane preset files to import";
    static const Dialogs::FileType fileType; // "Veltrane presets", .veltrane
    static const Dialogs::FileType jsonType; // plain JSON, also accepted on import

    struct Places {
        std::optional<std::filesystem::path> directory;          // default: the data folder
        std::optional<std::filesystem::path> thumbnailDirectory; // default: cache folder + "thumbnails"
    };

    // Creates both folders (failures ignored) and reads the library file. `dialogs` defaults to the
    // system presenter, `mainQueue` to the program's main queue.
    explicit PresetLibrary(const Places& places = {}, Dialogs::Presenter* dialogs = nullptr,
                           MainQueue* mainQueue = nullptr);
    ~PresetLibrary();
    PresetLibrary(const PresetLibrary&) = delete;
    PresetLibrary& operator=(const PresetLibrary&) = delete;

    Observable<std::vector<Preset>> user; // newest first
    Observable<std::map<std::string, std::shared_ptr<const Image>>> thumbnails;
    Observable<std::optional<std::string>> lastError;

    const std::filesystem::path& directory() const noexcept { return directory_; }
    const std::filesystem::path& thumbnailDirectory() const noexcept { return thumbnailDirectory_; }
    std::filesystem::path libraryFile() const { return directory_ / libraryFileName; }
    // Where the preset's rendered picture is kept: "<safe id>-<view>.png", <view> sixteen hex digits
    // of a hash of what the picture shows (formula, centre, zoom, rotation, iterations, palette,
    // Julia constant), so that a preset whose place changes under the same id (a built-in one moved
    // by a later version) is rendered anew instead of showing its old place.
    std::filesystem::path thumbnailFile(const Preset& preset) const;

    // Puts the preset first, unless the library already holds `capacity` presets.
    void save(const Preset& preset);
    // Removes every user preset with the id and its cached picture; rewrites the file even when
    // none had it. (`delete` is a C++ keyword.)
    void remove(const std::string& id);
    // Renames the first user preset with the id; without one nothing is written.
    void rename(const std::string& id, const std::string& name);
    // Adds the presets whose ids are neither factory nor user ids, after the user's own, while the
    // library holds fewer than `capacity`.
    void importPresets(const std::vector<Preset>& presets);
    // Reads preset files and imports them; failures end up in lastError, the last one staying. The
    // panel's files are imported one a turn of the main queue.
    void importFiles(std::span<const std::filesystem::path> files);
    // Writes the user presets (the factory ones when there are none) to a preset file. Throws
    // Files::Error or Json::Error.
    void exportTo(const std::filesystem::path& file) const;
    // Saves the state's view and sound as a new preset; its picture follows from the render queue.
    void saveCurrentView(InstrumentState& state);

    void importFromPanel();
    void exportToPanel();

    // The picture of a preset if one can be had without rendering: cached, from the data URL, or
    // from the thumbnail file (see Pictures above); nothing otherwise.
    std::shared_ptr<const Image> thumbnail(const Preset& preset);
    // Queues a render for every factory and user preset without a picture (each once at a time). A
    // picture counts as there when its PNG header reads well (it is decoded when first asked for);
    // one that then fails to decode is rendered at the next call.
    void renderMissingThumbnails();
    // Blocks until every render queued so far has run (its result then waits on the main queue).
    void waitForRenders() { renderQueue_.drain(); }

    // Renders a square still of the view with the shared renderer; nothing when there is no GPU or
    // the render or encoding fails. Any thread.
    static std::optional<std::vector<std::uint8_t>> renderThumbnailPNG(const RenderView& view, int size);
    static RenderView renderView(const Preset& preset);
    // Letters, digits and "-" stay; every other character becomes "_".
    static std::string safe(std::string_view id);
    static std::string dataURL(std::span<const std::uint8_t> png);
    // The picture of a data URL, reduced to thumbnailSide; nothing for another text, one that is not
    // a PNG picture, or one too big (see Pictures above).
    static std::optional<Image> imageFromDataURL(std::string_view text);

private:
    // What the library file holds: the presets that read whole, and in words why the others (or the
    // file) could not be read or would not be written back as they were, with the bytes to keep
    // aside (none when the file could not be read at all).
    struct Reading {
        std::vector<Preset> presets;
        std::string said;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // One change of the presets, made to the list as the file holds it when the change is made.
    // False when it leaves nothing to write; it may leave a note for lastError.
    using Change = std::function<bool(std::vector<Preset>& presets, std::optional<std::string>& note)>;

    void load();
    Reading readFile() const;
    // Makes the change and returns what it set lastError to (empty when nothing).
    std::string change(const Change& change);
    // importPresets, counting into `added` the presets it took.
    std::string merge(const std::vector<Preset>& incoming, std::shared_ptr<std::size_t> added);
    void importFile(const std::filesystem::path& file);
    void importInTurns(std::vector<std::filesystem::path> files, std::size_t next);
    void adopt(std::vector<Preset> presets);
    // A PNG as a preset's picture.
    static std::optional<Image> pictureOfPNG(std::span<const std::uint8_t> png);
    // Whether the preset's data URL or thumbnail file begins as a picture we would take.
    bool promisesPicture(const Preset& preset) const;

    std::filesystem::path directory_;
    std::filesystem::path thumbnailDirectory_;
    Dialogs::Presenter& dialogs_;
    MainQueue& main_;
    std::set<std::string> pending_;
    // Presets whose picture looked fine by its header but did not decode.
    std::set<std::string> undecodable_;
    // Changes shown in `user` that could not be written yet, oldest first.
    std::vector<Change> unsaved_;
    // The results of background work find the library through this; it dies first.
    std::shared_ptr<PresetLibrary*> self_;
    SerialQueue renderQueue_{"com.korvat.veltrane.thumbnails"};
};

} // namespace veltrane
