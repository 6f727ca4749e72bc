// picture.nes against a picture computed here from the ROM's documented layout: tile numbers and
// attribute bytes by formula, pattern bytes from the cartridge's character memory, the palette table,
// and the scroll position of each frame. See tests/roms/picture.s.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ppu.h"
#include "support/process.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using test_support::builtRom;
using test_support::RomConsole;
using test_support::SCREEN_HEIGHT;
using test_support::SCREEN_WIDTH;
using namespace test_support::rom_ram;

constexpr int STEP_X = 11; // scroll steps of each frame after the first
constexpr int STEP_Y = 7;

// The 32 bytes picture.s writes to $3F00-$3F1F, in order.
constexpr std::array<uint8_t, 32> PALETTE_WRITES = {
    0x0F, 0x16, 0x27, 0x30, 0x0F, 0x12, 0x21, 0x3C, 0x0F, 0x19, 0x2A, 0x38, 0x0F, 0x04, 0x24, 0x34,
    0x01, 0x05, 0x15, 0x25, 0x01, 0x06, 0x16, 0x26, 0x01, 0x07, 0x17, 0x27, 0x01, 0x08, 0x18, 0x28,
};

uint8_t tileNumber(int table, int row, int col) {
    return static_cast<uint8_t>(col + 37 * row + 128 * table);
}

uint8_t attributeByte(int table, int index) {
    return static_cast<uint8_t>(29 * index + 0x55 * table);
}

// Palette memory after those writes: $3F10, $3F14, $3F18 and $3F1C are the same bytes as $3F00,
// $3F04, $3F08 and $3F0C, so the later writes win.
std::array<uint8_t, 32> paletteMemory() {
    std::array<uint8_t, 32> memory{};
    for (int addr = 0; addr < 32; addr++) {
        const int folded = (addr & 0x13) == 0x10 ? addr & 0x0F : addr;
        memory[folded] = PALETTE_WRITES[addr];
    }
    return memory;
}

// A position on the 512 x 480 plane of four name tables.
struct Scroll {
    int x = 0;
    int y = 0;
};

std::string describe(const Scroll& s) {
    std::ostringstream out;
    out << "scroll X " << s.x << " (fine " << s.x % 8 << "), Y " << s.y << " (fine " << s.y % 8 << ")";
    return out.str();
}

Scroll scrollInRam(const RomConsole& c) {
    const uint8_t nt = c.ram(SCROLL_NT);
    return {(nt & 1) * 256 + c.ram(SCROLL_X), ((nt >> 1) & 1) * 240 + c.ram(SCROLL_Y)};
}

// The screen as the ROM lays it out. Mirroring is vertical, so the right-hand name tables are
// table 1 and the lower ones repeat the upper ones.
class ExpectedPicture {
  public:
    explicit ExpectedPicture(const RomConsole& c)
        : chr(c.cart->chr_memory), colours(c.bus->ppu.color_table) {}

    sf::Color pixel(const Scroll& s, int sx, int sy) const {
        const int wx = (s.x + sx) % 512;
        const int wy = (s.y + sy) % 480;
        const int table = wx / 256;
        const int col = (wx % 256) / 8;
        const int row = (wy % 240) / 8;
        const int fine_x = wx % 8;
        const int fine_y = wy % 8;

        const int tile = tileNumber(table, row, col);
        const uint8_t plane0 = chr.at(tile * 16 + fine_y);
        const uint8_t plane1 = chr.at(tile * 16 + fine_y + 8);
        const int bit = 7 - fine_x;
        const int value = ((plane1 >> bit) & 1) * 2 + ((plane0 >> bit) & 1);

        // Each attribute byte covers 4 x 4 tiles, two bits for each 2 x 2 quarter.
        const uint8_t attribute = attributeByte(table, (row / 4) * 8 + col / 4);
        const int palette = (attribute >> (((row & 2) ? 4 : 0) + ((col & 2) ? 2 : 0))) & 3;

        // Pixel value 0 is the backdrop. The ROM gives every palette the same entry 0, so this holds
        // whichever palette's entry 0 the PPU takes for it.
        const uint8_t entry = value == 0 ? memory[0] : memory[palette * 4 + value];
        return colours.at(entry & 0x3F);
    }

  private:
    const std::vector<uint8_t>& chr;
    const std::array<sf::Color, 64>& colours;
    std::array<uint8_t, 32> memory = paletteMemory();
};

// Empty when the screen matches; otherwise how many pixels differ and where the first one is.
std::string compare(const sf::Image& screen, const ExpectedPicture& expected, const Scroll& s) {
    int wrong = 0;
    std::ostringstream first;
    for (int sy = 0; sy < SCREEN_HEIGHT; sy++) {
        for (int sx = 0; sx < SCREEN_WIDTH; sx++) {
            const sf::Color want = expected.pixel(s, sx, sy);
            const sf::Color got = screen.getPixel(sx, sy);
            if (got != want && wrong++ == 0) {
                first << "first at (" << sx << ", " << sy << "): expected RGB " << int(want.r) << ","
                      << int(want.g) << "," << int(want.b) << ", painted " << int(got.r) << "," << int(got.g)
                      << "," << int(got.b);
            }
        }
    }
    if (wrong == 0)
        return {};
    return std::to_string(wrong) + " pixels differ, " + first.str();
}

TEST(PictureRom, EveryFrameMatchesTheLayoutAtItsScroll) {
    SKIP_UNLESS_EXISTS(builtRom("picture.nes"));
    RomConsole c(builtRom("picture.nes"));
    ASSERT_EQ(c.cart->mirror, Cartridge::VERTICAL);
    const ExpectedPicture expected(c);

    // 48 frames take the scroll through both name table bits, every fine X and fine Y, and the
    // wrap of X past 511 back into table 0.
    constexpr int FRAMES = 50;
    int shown = 0;
    bool crossed_both = false;
    for (int frame = 0; frame < FRAMES + 10 && shown < FRAMES; frame++) {
        // The scroll written in the vertical blank before this frame holds for all of its lines.
        c.runToLine(0);
        const int count = c.ram(FRAME_COUNT);
        const Scroll s = scrollInRam(c);
        c.finishFrame();
        if (count == 0)
            continue; // still starting up, background off

        SCOPED_TRACE("frame_count " + std::to_string(count) + ", " + describe(s));
        const int steps = count - 1;
        ASSERT_EQ(s.x, (STEP_X * steps) % 512);
        ASSERT_EQ(s.y, (STEP_Y * steps) % 480);
        const std::string mismatch = compare(c.bus->ppu.screen_image, expected, s);
        EXPECT_TRUE(mismatch.empty()) << mismatch;
        if (s.x >= 256 && s.y >= 240 && s.x % 8 != 0 && s.y % 8 != 0)
            crossed_both = true;
        shown++;
    }
    EXPECT_EQ(shown, FRAMES) << "the ROM never switched the background on";
    EXPECT_TRUE(crossed_both) << "no frame had both name table bits set with fine X and fine Y non-zero";
}

// The same picture through the headless runner: its screenshot after 30 frames, with the scroll taken
// from the frame counter it prints. At the end of a frame the ROM has already counted the next one.
TEST(PictureRom, NesRunScreenshotMatchesTheLayout) {
    SKIP_UNLESS_EXISTS(builtRom("picture.nes"));
    const test_support::TempFile png("picture.png");
    const auto result =
        test_support::runProcess(NES_RUN_PATH, {builtRom("picture.nes").string(), "--frames", "30",
                                                "--screenshot", png.str(), "--ram", "0013"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_EQ(result.out.substr(0, 6), "0013: ") << result.out;
    const int count = std::stoi(result.out.substr(6, 2), nullptr, 16);
    ASSERT_GE(count, 2);
    const int steps = count - 2;
    const Scroll s{(STEP_X * steps) % 512, (STEP_Y * steps) % 480};

    sf::Image screenshot;
    ASSERT_TRUE(screenshot.loadFromFile(png.str()));
    ASSERT_EQ(screenshot.getSize(), sf::Vector2u(SCREEN_WIDTH, SCREEN_HEIGHT));
    const RomConsole c(builtRom("picture.nes"));
    const std::string mismatch = compare(screenshot, ExpectedPicture(c), s);
    EXPECT_TRUE(mismatch.empty()) << describe(s) << ": " << mismatch;
}

// nes-run's name-table view after 30 frames against one drawn here from the PPU's memory after the same
// frames: the four logical tables of 0x2000-0x2FFF as the cartridge mirrors them, tiles of the background
// pattern table in their attribute palettes, coloured as the picture colours them, and the 256 x 240
// window outlined in magenta at the scroll the ROM has set for the next frame.
TEST(PictureRom, NesRunNameTableViewMatchesPpuMemory) {
    SKIP_UNLESS_EXISTS(builtRom("picture.nes"));
    constexpr int FRAMES = 30;
    const test_support::TempFile png("nametables.png");
    const auto result =
        test_support::runProcess(NES_RUN_PATH, {builtRom("picture.nes").string(), "--frames",
                                                std::to_string(FRAMES), "--nametables", png.str()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    sf::Image view;
    ASSERT_TRUE(view.loadFromFile(png.str()));
    ASSERT_EQ(view.getSize(), sf::Vector2u(512, 480));

    RomConsole c(builtRom("picture.nes"));
    for (int frame = 0; frame < FRAMES; frame++)
        c.driver.runFrame();
    PPU2C02& ppu = c.bus->ppu;
    const uint16_t patterns = (ppu.control & 0x10) ? 0x1000 : 0x0000;
    const Scroll s = scrollInRam(c);
    ASSERT_NE(s.x % 8, 0) << "a scroll that is not on a tile edge shows more";

    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 512; x++) {
            const auto base = static_cast<uint16_t>(0x2000 + (y / 240) * 0x800 + (x / 256) * 0x400);
            const int tx = (x % 256) / 8;
            const int ty = (y % 240) / 8;
            const uint8_t tile = ppu.ppuRead(static_cast<uint16_t>(base + ty * 32 + tx));
            const uint8_t attribute =
                ppu.ppuRead(static_cast<uint16_t>(base + 0x3C0 + (ty / 4) * 8 + tx / 4));
            const int palette = (attribute >> ((ty % 4 >= 2 ? 4 : 0) + (tx % 4 >= 2 ? 2 : 0))) & 3;
            const auto row = static_cast<uint16_t>(patterns + tile * 16 + y % 8);
            const int bit = 7 - x % 8;
            const int value = ((ppu.ppuRead(static_cast<uint16_t>(row + 8)) >> bit) & 1) * 2 +
                              ((ppu.ppuRead(row) >> bit) & 1);
            sf::Color want =
                ppu.color_table[ppu.ppuRead(static_cast<uint16_t>(0x3F00 + palette * 4 + value)) & 0x3F];

            // The window's edges, wrapping around the plane.
            const int wx = (x - s.x + 512) % 512;
            const int wy = (y - s.y + 480) % 480;
            if (wx < 256 && wy < 240 && (wx == 0 || wx == 255 || wy == 0 || wy == 239))
                want = sf::Color(255, 0, 255);

            const sf::Color got = view.getPixel(x, y);
            if (got != want && wrong++ == 0)
                first << "first at (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(wrong, 0) << describe(s) << ": " << first.str();
}

} // namespace
