// Long runs: 100,000 frames (about 28 minutes of console time) of a program, headless. The console must
// keep its timing and must not grow: resident memory at the end is at most what it was at frame 1,000
// plus a small margin.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using test_support::builtRom;
using test_support::publicRom;
using test_support::RomConsole;
using test_support::romSymbol;

constexpr int WARM_UP_FRAMES = 1000;
constexpr int SOAK_FRAMES = 100000;
constexpr long MEMORY_MARGIN = 1024 * 1024;
constexpr int FRAME_TICKS = 89341;

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * sysconf(_SC_PAGESIZE);
}

// Runs whole frames; false if a frame does not end within its fixed number of PPU cycles.
bool runFrames(nes::Console& console, int frames) {
    for (int frame = 0; frame < frames; frame++) {
        const uint64_t start = console.ticks();
        console.runFrame();
        if (console.ticks() - start > FRAME_TICKS)
            return false;
    }
    return true;
}

// Resident memory after the warm-up and after the whole run.
struct Soak {
    long after_warm_up = 0;
    long at_end = 0;
};

Soak soak(nes::Console& console, const std::function<void(int frames)>& after_warm_up = nullptr) {
    Soak result;
    EXPECT_TRUE(runFrames(console, WARM_UP_FRAMES));
    if (after_warm_up)
        after_warm_up(WARM_UP_FRAMES);
    result.after_warm_up = residentBytes();
    EXPECT_TRUE(runFrames(console, SOAK_FRAMES - WARM_UP_FRAMES));
    result.at_end = residentBytes();
    return result;
}

// column.nes's count of vertical blanks, two bytes at `frames` (see tests/roms/column.s).
uint16_t frameCount(const RomConsole& console) {
    const uint16_t frames = romSymbol("column.nes", "frames");
    return static_cast<uint16_t>(console.ram(frames) | console.ram(frames + 1) << 8);
}

// The picture of the frame just finished, one row of it: column.nes's white column exactly where the
// scrolled world holds the first name-table column, that is (scroll + column) mod 256 below 8.
void expectWhiteColumnAt(Bus& bus, uint8_t scroll, unsigned row) {
    const sf::Color white = bus.ppu.color_table[0x30];
    const sf::Color black = bus.ppu.color_table[0x0F];
    for (unsigned column = 0; column < 256; column++) {
        const bool marker = static_cast<uint8_t>(scroll + column) < 8;
        ASSERT_TRUE(bus.ppu.screen_image.getPixel(column, row) == (marker ? white : black))
            << "column " << column << " with scroll " << int(scroll);
    }
}

TEST(Soak, NestestFromItsResetVectorDoesNotGrow) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    RomConsole console(publicRom("nestest.nes"));

    const Soak memory = soak(console.driver);
    EXPECT_LE(memory.at_end, memory.after_warm_up + MEMORY_MARGIN);
}

TEST(Soak, ScrollingProgramKeepsTimeAndDoesNotGrow) {
    SKIP_UNLESS_EXISTS(builtRom("column.nes"));
    RomConsole console(builtRom("column.nes"));
    Bus* const bus = console.bus;

    // One vertical-blank interrupt per frame; each frame shows the scroll written in the one before.
    const Soak memory = soak(console.driver, [&](int frames) {
        EXPECT_EQ(frameCount(console), frames);
        expectWhiteColumnAt(*bus, static_cast<uint8_t>(frames - 1), 100);
    });
    EXPECT_EQ(frameCount(console), static_cast<uint16_t>(SOAK_FRAMES));
    expectWhiteColumnAt(*bus, static_cast<uint8_t>(SOAK_FRAMES - 1), 100);
    EXPECT_LE(memory.at_end, memory.after_warm_up + MEMORY_MARGIN);
}

TEST(Soak, ScrollingPictureRomDoesNotGrow) {
    SKIP_UNLESS_EXISTS(builtRom("picture.nes"));
    RomConsole console(builtRom("picture.nes"));

    const Soak memory = soak(console.driver);
    EXPECT_LE(memory.at_end, memory.after_warm_up + MEMORY_MARGIN);
}

} // namespace
