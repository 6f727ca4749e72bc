// Every image we have, run both ways: one master tick at a time (Console::tickFrame, Bus::clock) and the
// fast way (runFrame and runUntil, with the PPU behind the CPU), compared member by member, picture
// included, after every frame and after runs stopped between instructions; without sprites and with them.
// A difference names the first frame and member where the two part.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "console/console.h"
#include "debugger/debugger.h"
#include "support/program_image.h"
#include "support/roms.h"
#include "support/state_diff.h"
#include "support/temp_file.h"
#include "support/ticking.h"
#include "symbols/labels.h"

namespace {

using nes::Console;

constexpr int ROM_FRAMES = 90;
constexpr int OBSERVED_FRAMES = 20;
constexpr int SOAK_ROM_FRAMES = 3000;
constexpr int PROGRAM_FRAMES = 6;
constexpr int RANDOM_PROGRAMS = 40;
constexpr int SOAK_RANDOM_PROGRAMS = 600;

// The buttons held in a frame: whatever `buttons` says, so that both consoles see the same input.
using Buttons = std::function<uint8_t(int frame, int port)>;

// Buttons that change every few frames, so that menus move and programs take their input paths.
uint8_t changingButtons(int frame, int port) {
    std::mt19937 rng(static_cast<uint32_t>(frame / 7 * 2 + port));
    return static_cast<uint8_t>(rng());
}

// What the bus shows its observer: every access with its byte and the tick it was made in.
class Accesses : public BusObserver {
  public:
    explicit Accesses(const Bus& watched) : bus(watched) {}
    void onCpuRead(uint16_t addr, uint8_t data) override {
        seen.push_back({bus.tick_count, addr, data, false});
    }
    void onCpuWrite(uint16_t addr, uint8_t data) override {
        seen.push_back({bus.tick_count, addr, data, true});
    }

    struct Access {
        uint32_t tick;
        uint16_t addr;
        uint8_t data;
        bool write;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> seen;

  private:
    const Bus& bus;
};

std::string describe(const Accesses::Access& access) {
    return std::string(access.write ? "write " : "read ") + std::to_string(access.data) + " at " +
           std::to_string(access.addr) + " in tick " + std::to_string(access.tick);
}

// The first access in which two logs part, or empty when they agree.
std::string firstDifferentAccess(const Accesses& a, const Accesses& b) {
    const std::size_t common = std::min(a.seen.size(), b.seen.size());
    for (std::size_t i = 0; i < common; i++)
        if (!(a.seen[i] == b.seen[i]))
            return "access " + std::to_string(i) + ": " + describe(a.seen[i]) + " / " + describe(b.seen[i]);
    if (a.seen.size() != b.seen.size())
        return "accesses: " + std::to_string(a.seen.size()) + " / " + std::to_string(b.seen.size());
    return "";
}

// Whether the PPU evaluates and draws sprites.
enum class Sprites { Off, On };

std::unique_ptr<Console> loaded(const std::filesystem::path& image, Sprites sprites) {
    auto console = std::make_unique<Console>();
    console->load(image.string(), nes::LoaderMessages::Quiet);
    console->initGraphics();
    console->bus().ppu.setSpritesEnabled(sprites == Sprites::On);
    console->reset();
    return console;
}

// Runs `frames` frames of an image both ways. Every fifth frame is run as a stop after some instructions
// and the rest of the frame instead of one runFrame, and every eighth also draws both pattern tables. The
// bus's observer sees the same accesses in the same ticks both ways in the first OBSERVED_FRAMES frames.
void runBothWays(const std::filesystem::path& image, int frames, const Buttons& buttons, Sprites sprites) {
    const auto ticked = loaded(image, sprites);
    const auto fast = loaded(image, sprites);
    Bus& a = ticked->bus();
    Bus& b = fast->bus();
    Accesses seen_a(a);
    Accesses seen_b(b);
    a.observer = &seen_a;
    b.observer = &seen_b;
    ASSERT_EQ(test_support::firstDifference(a, b), "") << "after loading";
    for (int frame = 0; frame < frames; frame++) {
        if (frame == OBSERVED_FRAMES)
            a.observer = b.observer = nullptr;
        for (Console* console : {ticked.get(), fast.get()}) {
            console->setButtons(0, buttons(frame, 0));
            console->setButtons(1, buttons(frame, 1));
        }
        if (frame % 5 == 4) {
            // Stop after a number of points between instructions that changes from frame to frame, then
            // finish the frame.
            const int points = 50 + frame * 131 % 3000;
            int asked_a = 0;
            int asked_b = 0;
            const bool stopped_a = test_support::tickUntil(
                a, [&] { return ++asked_a > points; }, 1);
            const bool stopped_b =
                fast->runUntil([&] { return ++asked_b > points; }, 1) == Console::RunEnd::Stopped;
            ASSERT_EQ(stopped_b, stopped_a) << "frame " << frame;
            ASSERT_EQ(test_support::firstDifference(a, b), "")
                << "frame " << frame << ", stopped after " << points << " points between instructions";
            if (stopped_a) {
                test_support::tickUntil(
                    a, [] { return false; }, 1);
                fast->runUntil([] { return false; }, 1);
            }
        } else {
            ticked->tickFrame();
            fast->runFrame();
        }
        if (frame % 8 == 7) {
            const uint8_t palette = static_cast<uint8_t>(frame / 8 % 8);
            for (Bus* bus : {&a, &b}) {
                bus->ppu.getPatternTable(0, palette);
                bus->ppu.getPatternTable(1, palette);
            }
        }
        ASSERT_EQ(firstDifferentAccess(seen_a, seen_b), "") << "frame " << frame;
        seen_a.seen.clear();
        seen_b.seen.clear();
        ASSERT_EQ(test_support::firstDifference(a, b), "") << "frame " << frame;
    }
}

std::vector<std::filesystem::path> imagesIn(const std::filesystem::path& folder,
                                            const std::string& extension) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

void runFolder(const std::filesystem::path& folder, int frames, Sprites sprites = Sprites::Off) {
    const auto images = imagesIn(folder, ".nes");
    ASSERT_FALSE(images.empty()) << "no images in " << folder;
    for (const auto& image : images) {
        SCOPED_TRACE(image.filename().string());
        runBothWays(image, frames, changingButtons, sprites);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// A fuzz_console input as an image, run for longer than fuzz_console runs it, with its own buttons in its
// two frames and none after.
void runProgramInput(const std::vector<uint8_t>& input, int frames, Sprites sprites = Sprites::Off) {
    const test_support::TempFile file("program.nes", test_support::programImage(input.data(), input.size()));
    runBothWays(
        file.path(), frames,
        [&input](int frame, int port) {
            return frame < test_support::PROGRAM_INPUT_FRAMES
                       ? test_support::programButtons(input.data(), input.size(), frame, port)
                       : uint8_t{0x00};
        },
        sprites);
}

// Random inputs of random lengths, up to a full program bank and its character memory.
void runRandomPrograms(int count, uint32_t first_seed, Sprites sprites = Sprites::Off) {
    for (int n = 0; n < count; n++) {
        const uint32_t seed = first_seed + static_cast<uint32_t>(n);
        SCOPED_TRACE("random program, seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<uint8_t> input(1 + rng() % 20000);
        for (uint8_t& byte : input)
            byte = static_cast<uint8_t>(rng());
        runProgramInput(input, PROGRAM_FRAMES, sprites);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The debugger's runs to a breakpoint in the interrupt handler, where the program waits for that
// interrupt in between (the points of a loop that waits are not asked about then), against ticking to the
// same points; with a write watchpoint too, which leaves reads unwatched. Both consoles are compared at
// every stop.
void runToBreakpointsBothWays(const std::filesystem::path& image, bool watch_writes,
                              std::optional<uint16_t> at = std::nullopt) {
    const auto ticked = loaded(image, Sprites::Off);
    const auto fast = loaded(image, Sprites::Off);
    Bus& a = ticked->bus();
    Bus& b = fast->bus();
    nes::Debugger debugger(*fast);
    // The ticked console watched too (the comparison looks at whether an observer is attached).
    struct Writes : BusObserver {
        Writes() { wants_reads = false; }
        void onCpuRead(uint16_t, uint8_t) override {}
        void onCpuWrite(uint16_t, uint8_t) override {}
    } writes;
    if (watch_writes)
        a.observer = &writes;
    const uint16_t handler =
        at.value_or(static_cast<uint16_t>(a.cpuRead(0xFFFB, true) << 8 | a.cpuRead(0xFFFA, true)));
    debugger.addBreakpoint(handler);
    if (watch_writes)
        debugger.addWatchpoint(nes::WatchKind::Write, 0x5FFF); // written by none of them
    for (int stop = 0; stop < 40; stop++) {
        bool first = true;
        const bool reached = test_support::tickUntil(
            a, [&] { return !std::exchange(first, false) && a.cpu.pc == handler; }, 8);
        const nes::StopReason reason = debugger.continueRunning();
        if (!reached) // no interrupt in eight frames: the program keeps them off
            return;
        ASSERT_EQ(reason.kind, nes::StopReason::Kind::Breakpoint) << "stop " << stop;
        b.catchUpPpu();
        ASSERT_EQ(test_support::firstDifference(a, b), "") << "stop " << stop;
    }
}

TEST(RunBothWays, DebuggerRunsToABreakpoint) {
    for (const char* rom : {"idle.nes", "counts.nes", "scopes.nes", "column.nes", "scrolling.nes"}) {
        for (const bool watch_writes : {false, true}) {
            SCOPED_TRACE(std::string(rom) + (watch_writes ? ", watching writes" : ""));
            runToBreakpointsBothWays(test_support::builtRom(rom), watch_writes);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    // A breakpoint inside the loop that waits stops it at every turn.
    nes::Labels labels;
    ASSERT_TRUE(labels.load(test_support::builtRom("idle.labels").string()).empty());
    const std::optional<uint16_t> wait_jump = labels.find("wait_jump");
    ASSERT_TRUE(wait_jump);
    runToBreakpointsBothWays(test_support::builtRom("idle.nes"), false, wait_jump);
}

TEST(RunBothWays, AssembledTestRoms) {
    runFolder(test_support::builtRom(""), ROM_FRAMES);
}

TEST(RunBothWays, SharedTestRoms) {
    const std::filesystem::path folder = test_support::publicRom("");
    SKIP_UNLESS_EXISTS(folder);
    runFolder(folder, ROM_FRAMES);
}

TEST(RunBothWays, FuzzSeedCorpus) {
    const std::filesystem::path folder = NES_FUZZ_CONSOLE_CORPUS;
    SKIP_UNLESS_EXISTS(folder);
    for (const auto& file : imagesIn(folder, "")) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        runProgramInput(input, PROGRAM_FRAMES);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(RunBothWays, RandomPrograms) {
    runRandomPrograms(RANDOM_PROGRAMS, 1);
}

TEST(RunBothWays, AssembledTestRomsWithSprites) {
    runFolder(test_support::builtRom(""), ROM_FRAMES, Sprites::On);
}

TEST(RunBothWays, SharedTestRomsWithSprites) {
    const std::filesystem::path folder = test_support::publicRom("");
    SKIP_UNLESS_EXISTS(folder);
    runFolder(folder, ROM_FRAMES, Sprites::On);
}

TEST(RunBothWays, RandomProgramsWithSprites) {
    runRandomPrograms(RANDOM_PROGRAMS, 5000, Sprites::On);
}

TEST(RunBothWaysSoak, AssembledTestRoms) {
    runFolder(test_support::builtRom(""), SOAK_ROM_FRAMES);
}

TEST(RunBothWaysSoak, SharedTestRoms) {
    const std::filesystem::path folder = test_support::publicRom("");
    SKIP_UNLESS_EXISTS(folder);
    runFolder(folder, SOAK_ROM_FRAMES);
}

TEST(RunBothWaysSoak, RandomPrograms) {
    runRandomPrograms(SOAK_RANDOM_PROGRAMS, 1000);
}

TEST(RunBothWaysSoak, AssembledTestRomsWithSprites) {
    runFolder(test_support::builtRom(""), SOAK_ROM_FRAMES, Sprites::On);
}

TEST(RunBothWaysSoak, RandomProgramsWithSprites) {
    runRandomPrograms(SOAK_RANDOM_PROGRAMS, 3000, Sprites::On);
}

} // namespace
