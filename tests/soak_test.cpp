// Long runs: 100,000 frames (about 28 minutes of console time) of a program, headless. The console must
// keep its timing and must not grow: resident memory at the end is at most what it was at frame 1,000
// plus a small margin.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"
#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using test_support::builtRom;
using test_support::InesImage;
using test_support::publicRom;
using test_support::RomConsole;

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
bool runFrames(nes_tools::Console& console, int frames) {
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

Soak soak(nes_tools::Console& console, const std::function<void(int frames)>& after_warm_up = nullptr) {
    Soak result;
    EXPECT_TRUE(runFrames(console, WARM_UP_FRAMES));
    if (after_warm_up)
        after_warm_up(WARM_UP_FRAMES);
    result.after_warm_up = residentBytes();
    EXPECT_TRUE(runFrames(console, SOAK_FRAMES - WARM_UP_FRAMES));
    result.at_end = residentBytes();
    return result;
}

// A background scrolled one pixel to the left per frame. Name table 0 is blank except for its first
// column, tile 1, solid colour 1 (white); the NMI handler counts frames in 0x0000-0x0001 and writes the
// low byte of the count as the horizontal scroll. With horizontal mirroring the right-hand name table is
// the same one, so the white column comes round every 256 pixels.
InesImage scrollingImage() {
    InesImage image(1, 1);
    image.poke(0x8000, {
                           0x78, 0xD8, 0xA2, 0xFF, 0x9A, // SEI, CLD, LDX #$FF, TXS
                           0xAD, 0x02, 0x20,             // LDA $2002: clear the address latch
                           0xA9, 0x3F, 0x8D, 0x06, 0x20, // LDA #$3F, STA $2006
                           0xA9, 0x00, 0x8D, 0x06, 0x20, // LDA #$00, STA $2006
                           0xA9, 0x0F, 0x8D, 0x07, 0x20, // LDA #$0F, STA $2007: backdrop black
                           0xA9, 0x30, 0x8D, 0x07, 0x20, // LDA #$30, STA $2007: colour 1 white
                           0xA9, 0x20, 0x8D, 0x06, 0x20, // LDA #$20, STA $2006
                           0xA9, 0x00, 0x8D, 0x06, 0x20, // LDA #$00, STA $2006
                           0xA0, 0x04, 0xA2, 0x00,       // LDY #4, LDX #0
                           0x8D, 0x07, 0x20,             // 802A: STA $2007: clear 1 KB of name table
                           0xCA, 0xD0, 0xFA,             // DEX, BNE $802A
                           0x88, 0xD0, 0xF7,             // DEY, BNE $802A
                           0xA9, 0x04, 0x8D, 0x00, 0x20, // LDA #$04, STA $2000: address steps by 32
                           0xA9, 0x20, 0x8D, 0x06, 0x20, // LDA #$20, STA $2006
                           0xA9, 0x00, 0x8D, 0x06, 0x20, // LDA #$00, STA $2006
                           0xA2, 0x1E, 0xA9, 0x01,       // LDX #30, LDA #1
                           0x8D, 0x07, 0x20,             // 8046: STA $2007: tile 1 down column 0
                           0xCA, 0xD0, 0xFA,             // DEX, BNE $8046
                           0xA9, 0x00, 0x8D, 0x05, 0x20, // LDA #$00, STA $2005
                           0x8D, 0x05, 0x20,             // STA $2005: scroll 0, 0
                           0xA9, 0x0A, 0x8D, 0x01, 0x20, // LDA #$0A, STA $2001: background on
                           0xA9, 0x80, 0x8D, 0x00, 0x20, // LDA #$80, STA $2000: NMI on
                           0x4C, 0x5E, 0x80,             // 805E: JMP $805E
                       });
    image.poke(0x8061, {
                           0x48,                         // 8061: PHA
                           0xE6, 0x00, 0xD0, 0x02,       // INC $00, BNE $8068
                           0xE6, 0x01,                   // INC $01
                           0xAD, 0x02, 0x20,             // 8068: LDA $2002
                           0xA5, 0x00, 0x8D, 0x05, 0x20, // LDA $00, STA $2005: horizontal scroll
                           0xA9, 0x00, 0x8D, 0x05, 0x20, // LDA #$00, STA $2005
                           0x68, 0x40,                   // PLA, RTI
                       });
    image.setVector(0xFFFA, 0x8061);
    for (int row = 0; row < 8; row++)
        image.chr[16 + row] = 0xFF; // tile 1, plane 0: every pixel has value 1
    return image;
}

uint16_t frameCount(Bus& bus) {
    return static_cast<uint16_t>(bus.ram[0x0000] | bus.ram[0x0001] << 8);
}

// The picture of the frame just finished, one row of it: white exactly where the scrolled world holds
// the first name-table column, that is (scroll + column) mod 256 below 8.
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
    const test_support::TempFile file("scroll.nes", scrollingImage().bytes());
    RomConsole console(file.path());
    Bus* const bus = console.bus;

    // One vertical-blank interrupt per frame; each frame shows the scroll written in the one before.
    const Soak memory = soak(console.driver, [&](int frames) {
        EXPECT_EQ(frameCount(*bus), frames);
        expectWhiteColumnAt(*bus, static_cast<uint8_t>(frames - 1), 100);
    });
    EXPECT_EQ(frameCount(*bus), static_cast<uint16_t>(SOAK_FRAMES));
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
