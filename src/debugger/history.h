#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "call_stack.h"
#include "console/console.h"
#include "console/snapshot.h"

namespace nes {

// The console's past, as snapshots taken while it ran: one where each frame ended, and one after each
// change from outside (buttons, a write, a reset, a restore). Going back to a moment is restoring the
// latest snapshot before it and running on to it; the console is deterministic, so running on from a
// snapshot gives the ticks it gave the first time, as long as every change from outside on the way is
// made again where it was made (History marks those snapshots, and whoever runs on restores each as it
// passes it).
//
// Time in a history counts the ticks the console has run since the history began, across resets and
// restores: a change takes no time. Snapshots are held as the bytes that differ from a full one taken at
// most KEY_INTERVAL snapshots before (the work RAM, OAM and name tables of a frame change little), and
// without the picture, which a frame run again paints again; a change's snapshot keeps its picture, since
// the frames before it do not lead to it.
class History {
  public:
    enum class Kind : uint8_t {
        Frame,   // a frame ended
        Asked,   // a run began here, between instructions but not where an instruction's budget ran out
        Buttons, // the controllers' buttons changed
        State,   // the console was changed or put back from outside, or the history began
    };

    // A snapshot of the past. Frames are passed by running on; every other kind is made again by whoever
    // runs past it: when its time is passed (at the first point between instructions at or after it), the
    // snapshot is restored.
    struct Entry {
        uint64_t time = 0;
        Kind kind = Kind::Frame;
        // Whether a run that had begun here would ask at this point first (Console::runUntil asks at the
        // point it begins at when the console is between instructions): true where runs asked at it.
        bool asked = false;
        uint64_t frames = 0;                             // the console's frame count in it
        std::shared_ptr<const std::vector<uint8_t>> key; // the full state bytes it differs from
        std::vector<uint8_t> delta; // its differences from `key`: (offset, length, bytes)...; empty for a key
        std::vector<uint8_t> picture; // State only
        CallStack stack;              // the debugger's frames at that moment (see the constructor)
    };

    // Keeps at least `seconds` of console time before the present, in at most maxBytes(seconds) (less
    // time when the snapshots would take more), and begins with a snapshot of the console as it is now (a
    // State entry). With `stack`, each snapshot keeps a copy of the call stack as it is then, so that a
    // debugger that goes back has the frames of that moment.
    History(Console& console, uint64_t seconds, const CallStack* stack = nullptr);

    // The memory a history of `seconds` may take: 64 MB for the default 30 s, in proportion for others.
    // A frame's snapshot takes at most a full state (a few tens of kilobytes), so only many changes,
    // whose snapshots keep their pictures, come near it.
    static constexpr std::size_t maxBytes(uint64_t seconds) {
        return std::size_t{64} * 1024 * 1024 * seconds / DEFAULT_HISTORY_SECONDS;
    }

    // The time of the console's point: the time of the snapshot last restored or of the last change, plus
    // the ticks run since.
    uint64_t now() const;
    // The latest time the console has reached; the console is in the past while now() is before it.
    uint64_t presentTime() const { return present; }
    bool replaying() const { return now() < present; }
    // The console ran on to now(): a later present when it is past the old one.
    void advance();

    // A frame has just ended at the present (`asked`: the point is one a run asks at). Nothing is recorded
    // in the past, where the snapshots are there already.
    void frameEnded(bool asked);
    // A run begins at a point between instructions where running on from an earlier snapshot does not
    // ask (Console::runUntil asks where its budget runs out, and at the point a run begins): kept as an
    // Asked entry, so that running on from before it asks there too.
    void runBegins();
    // The console was changed from outside (made by `change`): whatever the history held after now() is
    // dropped, and a snapshot of the changed console is kept, of `kind` Buttons or State.
    template <typename Change> void change(Kind kind, Change&& change_console);

    // Restores entry `index` (its picture too when it has one) and sets the clock to its time.
    void restore(std::size_t index);
    // Puts the console back at a moment of its course that a snapshot was taken of, at `time`.
    void restore(const Snapshot& snapshot, uint64_t time);

    std::size_t size() const { return entries.size(); }
    const Entry& entry(std::size_t index) const { return entries[index]; }
    // The entry whose stretch holds `time`: the last one at or before it (in order, the later of two at
    // one time, which a change made).
    std::size_t entryAt(uint64_t time) const;
    // The first entry after `index` that running on past it restores, or size().
    std::size_t nextChange(std::size_t index) const;
    // The entry the console is in the stretch of: the one last restored or recorded, or a later one the
    // console has run past since.
    std::size_t current() const { return entryAt(now()); }

    uint64_t spanTicks() const { return span; }
    std::size_t byteLimit() const { return byte_limit; }
    // The memory the snapshots hold, in bytes.
    std::size_t bytes() const { return held_bytes; }

    // A snapshot's state made again from its entry.
    std::vector<uint8_t> stateOf(std::size_t index) const;

    // A full snapshot is kept every KEY_INTERVAL entries, the others as differences from it.
    static constexpr std::size_t KEY_INTERVAL = 60;

  private:
    // A snapshot of the console now, as the differences from `reference` (a new full one without it).
    Entry made(Kind kind, bool asked, SnapshotPicture picture,
               const std::shared_ptr<const std::vector<uint8_t>>& reference);
    void record(Kind kind, bool asked, SnapshotPicture picture);
    void dropFuture();
    void trim();
    void recount();

    Console& console;
    const CallStack* call_stack;
    uint64_t span;
    std::size_t byte_limit;
    std::deque<Entry> entries;
    uint64_t present = 0;
    uint64_t base_time = 0;                          // now() at base_ticks
    uint64_t base_ticks = 0;                         // the console's tick count when the clock was last set
    std::shared_ptr<const std::vector<uint8_t>> key; // the full snapshot the next ones differ from
    std::size_t since_key = 0;
    std::size_t held_bytes = 0;
};

template <typename Change> void History::change(Kind kind, Change&& change_console) {
    const uint64_t time = now();
    dropFuture();
    change_console();
    base_time = time;
    base_ticks = console.ticks();
    present = time;
    record(kind, console.bus().cpu.complete(),
           kind == Kind::State ? SnapshotPicture::Kept : SnapshotPicture::Left);
}

} // namespace nes
