#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "architecture/Bus.h"

namespace sf {
class RenderWindow;
}

namespace nes {

// The most frames one run may ask for: a little under half an hour of console time.
constexpr uint64_t MAX_FRAMES = 100000;

// The NTSC console's master clock: 21.477272 MHz / 4 ticks (PPU cycles) a second.
constexpr uint64_t TICKS_PER_SECOND = 5369318;
// The console time a debugger's history keeps (nes-debug and the window's --history): the most, and the
// default.
constexpr uint64_t MAX_HISTORY_SECONDS = 600;
constexpr uint64_t DEFAULT_HISTORY_SECONDS = 30;

// Where the loader's messages go. The loader writes "Discovered Mapper with ID: N" on standard output
// and each failure as one line on standard error.
enum class LoaderMessages {
    Quiet,    // kept back: the caller finds them in the result
    ToStderr, // all on standard error, so that standard output holds only a tool's results
    Failures, // the failures on standard error, the status line kept back (a tool without --verbose)
    AsIs,     // where the loader writes them (the window program)
};

struct LoadResult {
    std::shared_ptr<Cartridge> cart; // loadCartridge always makes one (empty when the load failed)
    bool ok = false;                 // the image opened and names a mapper this console has
    std::string status;              // what the loader wrote to standard output
    std::string errors;              // what it wrote to standard error
};

// Loads an iNES image. The loader writes to the standard streams, so loads from several threads take
// turns; anything another thread writes to them during a load is taken for the loader's.
LoadResult loadCartridge(const std::string& path, LoaderMessages messages);

// What is wrong with an image for the tools, or "" when nothing is: its first bytes are not the iNES
// identification, "NES" and 0x1A ("not an iNES image"), or the file is shorter than its header says
// ("file ends early: the header gives 24,592 bytes, the file has 100"). `start` is the file's first
// bytes (16 or fewer when the file is that short), `size` its length.
std::string imageProblem(std::string_view start, uint64_t size);

// How loadCheckedCartridge treats an image with a problem.
enum class ImageCheck {
    Refuse, // the tools: the load fails with the problem as its reason, and the loader never sees the file
    Report, // the window program: the problem is reported, then the loader loads the image as it would
};

// Loads an image the safe way. The file is opened without blocking and must be a regular file within
// IMAGE_FILE's limit: anything else ("cannot read PATH: not a regular file") is never handed to the loader,
// which would wait for ever on a FIFO; a file that cannot be opened at all is reported in the loader's
// words ("Failed to open ROM: PATH"). Either way `cart` is then empty (no cartridge, which reads as the
// loader's empty state). An image with a problem (imageProblem) gives "cannot load PATH: PROBLEM", handled
// as `check` says. The loader reads the very file that was checked, through its open descriptor, so
// nothing can be put in its place between the check and the load; the check takes no lock, so a slow
// file holds up no other thread's load.
LoadResult loadCheckedCartridge(const std::string& path, LoaderMessages messages, ImageCheck check);

// The one way to drive a console: load and insert a cartridge, reset, and run it by ticks, instructions
// or frames. Between two instructions means that the CPU has used up the budget of one instruction and
// not begun the next: every effect of the instruction before has happened, and pc is the next one.
// Frames and runs (runFrame, runUntil and the instruction runs made of it) go the fast way, with the PPU
// behind the CPU between the points where anything could tell (Bus::runBehind); they stop at the ticks
// that ticking would stop at, with the console as ticking would leave it. tick, stepFrame and
// stepInstruction tick.
class Console {
  public:
    Console();                  // with a console of its own
    explicit Console(Bus& bus); // driving a console held elsewhere (the window program's)
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Bus& bus() { return *driven_bus; }
    const Bus& bus() const { return *driven_bus; }

    // Loads an image and inserts the cartridge, even one in its empty state (the window program carries
    // on with it; the tools give up when `ok` is false).
    LoadResult load(const std::string& path, LoaderMessages messages);
    // The tools' load: loadCheckedCartridge with ImageCheck::Refuse, inserting the cartridge when it loaded.
    LoadResult loadChecked(const std::string& path, LoaderMessages messages);
    void insert(const std::shared_ptr<Cartridge>& cart);
    // The identity of the image inserted last, as it was inserted (imageDigest in snapshot.h; nes-debug's
    // set may patch the program afterwards). Empty before an insert or for a cartridge in its empty state.
    const std::vector<uint8_t>& insertedImageDigest() const { return image_digest; }
    // The PPU's colours and images; textures too when there is a window.
    void initGraphics(sf::RenderWindow* window = nullptr);
    // Resets the console and the counts below.
    void reset();

    // The live buttons of a controller port (0 or 1), bit 7 (A) shifted out first.
    void setButtons(uint8_t port, uint8_t buttons) { driven_bus->controller[port & 1] = buttons; }

    // One master tick.
    void tick() { driven_bus->clock(); }

    // runFrame: runs until the PPU ends a frame (stopping at that tick), then lowers frame_complete.
    void runFrame();
    // tickFrame: runFrame tick by tick, the way runFrame is checked and measured against.
    void tickFrame();
    // The window program's steps, tick for tick as its keys make them:
    // stepFrame (F): a frame, then the rest of the instruction under way; lowers frame_complete.
    void stepFrame();
    // stepInstruction (C): the rest of the instruction under way, then the first cycle of the next, which
    // carries out its whole effect. Leaves frame_complete as the PPU set it.
    void stepInstruction();

    // Runs to the next point between instructions (no tick when the console is there already).
    void finishInstruction();
    // Runs the instruction at pc, after the rest of the one under way, and stops between instructions.
    void runInstruction();

    enum class RunEnd {
        Stopped,    // `stop` said so, between two instructions
        FrameLimit, // the frames asked for have ended, at the tick that ended the last
    };
    // Runs until `stop()` returns true, or until `frames` frames have ended (0: no limit). `stop` is asked
    // once at each point between instructions, the first one included: before a sprite transfer, an
    // interrupt sequence or the next instruction begins. Frames that end are counted and their
    // frame_complete lowered.
    // `stop` is asked while the PPU may be behind the CPU (Bus::runBehind): the CPU, memory, the rest of
    // the bus and the counts are as ticking would leave them, and reads through the bus bring the PPU up
    // to date themselves, but a `stop` that looks at the PPU's members or the picture calls
    // bus().catchUpPpu() first. The run brings the PPU up to date before it returns.
    template <typename Stop> RunEnd runUntil(Stop&& stop, uint64_t frames = 0) {
        return runUntil(stop, frames, [](bool) {});
    }
    // The same, calling `on_frame(between)` as each frame ends, once it is counted: `between` when the tick
    // that ended it also ended an instruction's budget, so that `stop` is asked at that point next.
    template <typename Stop, typename Frame> RunEnd runUntil(Stop&& stop, uint64_t frames, Frame&& on_frame);

    // Counts since the last reset. Ticks are read off the bus's 32-bit tick count, which each operation
    // of this driver but tick() carries into 64 bits: the count holds while fewer than 2^32 ticks (about
    // 13 minutes of console time) pass in calls of tick() alone.
    uint64_t ticks() const { return ticks_counted + uint32_t(driven_bus->tick_count - tick_count_counted); }
    uint64_t cpuCycles() const;                      // CPU cycles begun (sprite transfer steps included)
    uint64_t frames() const { return frames_ended; } // frames ended (frame_complete lowered)

  private:
    friend struct ConsoleState; // the list of every member a snapshot holds (snapshot.cpp)

    void endFrame() {
        driven_bus->ppu.frame_complete = false;
        frames_ended++;
        countTicks();
    }
    void countTicks() {
        ticks_counted = ticks();
        tick_count_counted = driven_bus->tick_count;
    }

    std::unique_ptr<Bus> own_bus; // empty when driving a console held elsewhere
    std::vector<uint8_t> image_digest;
    Bus* driven_bus;
    uint64_t ticks_counted = 0;
    uint32_t tick_count_counted = 0;
    uint64_t frames_ended = 0;
};

// The loop holds the bus in a local: through the member, every turn would load the pointer again.
template <typename Stop, typename Frame>
Console::RunEnd Console::runUntil(Stop&& stop, uint64_t frames, Frame&& on_frame) {
    Bus& bus = *driven_bus;
    bool ask = bus.cpu.complete(); // the point the console is at counts when it is between instructions
    while (true) {
        if (ask && stop()) {
            bus.catchUpPpu();
            countTicks();
            return RunEnd::Stopped;
        }
        const uint8_t events = bus.runBehind(true);
        ask = (events & Bus::BETWEEN_INSTRUCTIONS) != 0;
        if (events & Bus::FRAME_END) {
            endFrame();
            on_frame(ask);
            if (frames != 0 && --frames == 0)
                return RunEnd::FrameLimit;
        }
    }
}

} // namespace nes
