#pragma once
// Records a take from the running sound engine while the user plays. It samples no audio: it keeps
// the kernel events and orbit tables the engine sends (through the engine's two observer slots), so
// that the sound can be rendered again offline, and one view and one HUD state per display frame,
// each stamped with the engine's current frame.
//
// A take never grows past what its file may hold: the recorder counts what each item adds to the
// file (Take::fileBytes) and takes in nothing more once the next item would carry the file past
// its limit (Take::maxFileBytes unless told less), or once the take is as long as a take may be
// (Take::maxSeconds). limitReached() then says which, and its owner ends the take as it would any
// other (stop), at the next moment it can: a take always reads back.
//
// Main thread only, like the engine's observers; the audio thread is not involved (the events
// reach the kernel through its own ring, untouched by recording). Recording costs one comparison,
// the item's measure and at most one append per event, view or HUD state.
#include "Synth/SoundEngine.h"
#include "Takes/Take.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class TakeRecorder {
public:
    // What made a take stop taking in.
    enum class Limit {
        fileSize, // the next item would have carried its file past the limit
        length,   // it lasts as long as a take may
    };

    // The largest file a take may make and the longest a take may last (tests give less).
    explicit TakeRecorder(std::uint64_t maxFileBytes = Take::maxFileBytes, double maxSeconds = Take::maxSeconds)
        : maxFileBytes_(maxFileBytes), maxSeconds_(maxSeconds)
    {}
    // Leaves the engine's observer slots empty when a take is still running.
    ~TakeRecorder();
    TakeRecorder(const TakeRecorder&) = delete;
    TakeRecorder& operator=(const TakeRecorder&) = delete;

    bool isRecording() const { return isRecording_; }
    // The engine frame at which the current (or last) take started.
    std::int64_t startFrame() const { return start_; }
    // Seconds recorded so far; 0 when idle.
    double seconds() const;

    // Begins a take on `engine`, which must outlive it (until stop): seeds the sound the engine has
    // (parameters sent, the last orbit, the drone) at frame 0 and takes over the engine's observer
    // slots. Does nothing while a take is in progress.
    void start(SoundEngine& engine);
    // Events with absolute engine frames (notes scheduled before the start); ignored when idle.
    void add(const std::vector<vk_event>& events);
    // Stamped with the current frame; skipped when it repeats the last view or HUD state.
    void addView(Take::View view);
    void addHUD(std::string state);
    // Ends the take: the observer slots are emptied, the events sorted by frame (stably), and what
    // the recorder holds moves into the take (a copy of a take of gigabytes would hold the window).
    // Nothing when no take was in progress. A take that reached a limit ends where it reached it.
    std::optional<Take> stop();

    // The limit the take in progress has reached, if any: it takes in nothing more, and wants to be
    // stopped.
    std::optional<Limit> limitReached() const;
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    // The most the file of the take so far may hold: what the items taken in add, and the rest of
    // the file at its longest.
    std::uint64_t fileBytes() const { return bytes_; }

    // What the take in progress holds so far; empty once stop has handed it over.
    const std::vector<Take::Event>& events() const { return events_; }
    const std::vector<Take::OrbitSnapshot>& orbits() const { return orbits_; }
    const std::vector<Take::View>& views() const { return views_; }
    const std::vector<Take::HUDFrame>& hud() const { return hud_; }

private:
    std::int64_t now() const;
    // Whether the item may still be taken in (then it is counted); a limit found here stops the
    // take's intake for good.
    template <class Item>
    bool admit(const Item& item);

    std::uint64_t maxFileBytes_;
    double maxSeconds_;
    std::uint64_t bytes_ = 0;
    std::int64_t maxLength_ = 0; // maxSeconds_ at the engine's rate, in frames
    std::optional<Limit> limit_;
    std::int64_t limitAt_ = 0; // the take's frame when the file's limit was reached
    bool isRecording_ = false;
    SoundEngine* engine_ = nullptr;
    std::int64_t start_ = 0;
    std::vector<Take::Event> events_;
    std::vector<Take::OrbitSnapshot> orbits_;
    std::vector<Take::View> views_;
    std::vector<Take::HUDFrame> hud_;
    // The observers hold this weakly: once the recorder is gone they do nothing.
    std::shared_ptr<TakeRecorder*> self_ = std::make_shared<TakeRecorder*>(this);
};

} // namespace veltrane
