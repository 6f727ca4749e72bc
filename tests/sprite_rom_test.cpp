// Our sprite ROMs with sprites on: sprite_hit.nes, sprites.nes and sprite_overflow.nes (tests/roms).
// Every expectation comes from the ROM's documented layout and its own data (tables read from the image
// by their labels) with the hardware's rules (support/sprite_picture), never from an earlier run.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ppu.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/sprite_picture.h"

namespace {

using test_support::builtRom;
using test_support::RomConsole;
using test_support::romSymbol;

constexpr int MAX_FRAMES = 200;

// A byte of the ROM's program memory (one 16 KB bank at 0xC000) by its CPU address.
uint8_t romByte(const RomConsole& c, uint16_t addr) {
    return c.cart->prg_memory.at(addr - 0xC000u);
}

// The byte at label + index of a ROM's table.
uint8_t tableByte(const RomConsole& c, const std::string& rom, const std::string& label, int index) {
    return romByte(c, static_cast<uint16_t>(romSymbol(rom, label) + index));
}

// Runs frames until the RAM byte at `addr` holds `value`; false if it never does.
bool runUntilRam(RomConsole& c, uint16_t addr, uint8_t value) {
    for (int frame = 0; frame < MAX_FRAMES; frame++) {
        if (c.ram(addr) == value)
            return true;
        c.driver.runFrame();
    }
    return c.ram(addr) == value;
}

// Palette memory after `table`'s 32 bytes are written in order to $3F00-$3F1F: $3F10, $3F14, $3F18 and
// $3F1C are the same bytes as $3F00, $3F04, $3F08 and $3F0C, so the later writes win.
std::array<uint8_t, 32> paletteMemory(const RomConsole& c, const std::string& rom) {
    std::array<uint8_t, 32> memory{};
    for (int addr = 0; addr < 32; addr++) {
        const int folded = (addr & 0x13) == 0x10 ? addr & 0x0F : addr;
        memory[folded] = tableByte(c, rom, "palette", addr);
    }
    return memory;
}

// Places where the PPU's screen differs from what the scene shows in the ROM's palette, or empty.
std::string pictureDifference(const RomConsole& c, const test_support::SpriteScene& scene,
                              const std::array<uint8_t, 32>& palette) {
    int wrong = 0;
    std::string first;
    for (int y = 0; y < test_support::SCREEN_HEIGHT; y++) {
        for (int x = 0; x < test_support::SCREEN_WIDTH; x++) {
            const uint8_t entry = test_support::expectedEntry(scene, x, y);
            const sf::Color want = c.bus->ppu.color_table.at(palette[entry] & 0x3F);
            if (c.bus->ppu.screen_image.getPixel(x, y) != want && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "), palette entry " +
                        std::to_string(entry);
        }
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, the first at " + first;
}

// ---- sprite_hit.nes ----------------------------------------------------------------------------------

const std::string HIT_ROM = "sprite_hit.nes";

struct HitRom : RomConsole {
    explicit HitRom(bool sprites) : RomConsole(builtRom(HIT_ROM)) { bus->ppu.setSpritesEnabled(sprites); }
    uint16_t symbol(const std::string& name) const { return romSymbol(HIT_ROM, name); }
};

// Places in the frame, counted in PPU cycles from line -1 cycle 0 (line 0 has no cycle 0).
int framePlace(int line, int cycle) {
    if (line < 0)
        return cycle;
    if (line == 0)
        return 340 + cycle;
    return 681 + (line - 1) * 341 + cycle;
}

TEST(SpriteHitRom, MeasuresTheHitAtThePixelItsDataPlaces) {
    HitRom c(true);
    const int measured_frames = c.symbol("MEASURED_FRAMES");
    ASSERT_TRUE(runUntilRam(c, c.symbol("cases_done"), static_cast<uint8_t>(c.symbol("CASE_COUNT"))));

    // The counting loop's cycle counts hold only if its branches stay within one page.
    EXPECT_EQ(c.symbol("count_polls") >> 8, (c.symbol("read_flag") + 4) >> 8);

    // The flag clears in the call at line -1 cycle 1 and is set in the call that paints column HIT_X of
    // line HIT_Y + 1. A read sees what the PPU cycle of its own tick left, so the read that saw it clear
    // came at most one wait (7 CPU cycles, 21 PPU cycles) after the clear, and the one that saw it set at
    // most one count (12 CPU cycles) after the hit.
    const int hit = framePlace(c.symbol("HIT_Y") + 1, c.symbol("HIT_X") + 1) - framePlace(-1, 1);
    // The first frame's count starts early: no flag from a frame before to wait for.
    for (int frame = 1; frame < measured_frames; frame++) {
        SCOPED_TRACE("measured frame " + std::to_string(frame));
        const uint16_t addr = static_cast<uint16_t>(c.symbol("hit_polls") + 2 * frame);
        const int polls = c.ram(addr) | c.ram(static_cast<uint16_t>(addr + 1)) << 8;
        ASSERT_NE(polls, 0xFFFF) << "timed out";
        const int apart = 3 * (4 + 12 * polls + 11 * (polls / 256)); // in PPU cycles
        EXPECT_GE(apart, hit - 20);
        EXPECT_LE(apart, hit + 35);
    }
}

TEST(SpriteHitRom, EachCaseHitsAsTheRulesSay) {
    HitRom c(true);
    const int cases = c.symbol("CASE_COUNT");
    ASSERT_TRUE(runUntilRam(c, c.symbol("cases_done"), static_cast<uint8_t>(cases)));

    test_support::SpriteScene scene;
    scene.patterns = c.cart->chr_memory;
    scene.oam.fill(0xF0);
    scene.control = 0x00;
    // Rows 0-14 hold OPAQUE_TILE (pixel value 1, palette 0), rows 15-29 the blank tile 0.
    scene.background = [](int, int y) { return static_cast<uint8_t>(y < 120 ? 1 : 0); };
    int hits = 0;
    for (int i = 0; i < cases; i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        scene.oam[0] = tableByte(c, HIT_ROM, "case_y", i);
        scene.oam[1] = static_cast<uint8_t>(c.symbol("DOT_TILE"));
        scene.oam[2] = tableByte(c, HIT_ROM, "case_attribute", i);
        scene.oam[3] = tableByte(c, HIT_ROM, "case_x", i);
        scene.mask = tableByte(c, HIT_ROM, "case_mask", i);
        const bool expected = test_support::expectedHit(scene).has_value();
        hits += expected ? 1 : 0;
        EXPECT_EQ(c.ram(static_cast<uint16_t>(c.symbol("case_results") + i)), expected ? 0x40 : 0x00);
    }
    EXPECT_GT(hits, 0);
    EXPECT_LT(hits, cases);
}

TEST(SpriteHitRom, WithoutSpritesNothingHits) {
    HitRom c(false);
    const int cases = c.symbol("CASE_COUNT");
    ASSERT_TRUE(runUntilRam(c, c.symbol("cases_done"), static_cast<uint8_t>(cases)));
    for (int frame = 0; frame < c.symbol("MEASURED_FRAMES"); frame++)
        EXPECT_EQ(c.ram(static_cast<uint16_t>(c.symbol("hit_polls") + 2 * frame)), 0xFF) << "timed out";
    for (int i = 0; i < cases; i++)
        EXPECT_EQ(c.ram(static_cast<uint16_t>(c.symbol("case_results") + i)), 0x00) << "case " << i;
}

// ---- sprites.nes -------------------------------------------------------------------------------------

const std::string PICTURE_ROM = "sprites.nes";

TEST(SpritesRom, EveryPhaseShowsThePictureTheRulesGive) {
    RomConsole c(builtRom(PICTURE_ROM));
    c.bus->ppu.setSpritesEnabled(true);
    const auto symbol = [](const std::string& name) { return romSymbol(PICTURE_ROM, name); };
    const int phases = symbol("PHASE_COUNT");
    const uint8_t attribute = static_cast<uint8_t>(symbol("ATTRIBUTE_BYTE"));
    const std::array<uint8_t, 32> palette = paletteMemory(c, PICTURE_ROM);

    test_support::SpriteScene scene;
    scene.patterns = c.cart->chr_memory;
    scene.oam.fill(0xF0);
    for (int i = 0; i < 4 * symbol("SPRITE_COUNT"); i++)
        scene.oam.at(i) = tableByte(c, PICTURE_ROM, "sprite_table", i);
    // Tile (column XOR row) AND 7 of pattern table 0; the palette of each 2 x 2 tiles from ATTRIBUTE_BYTE.
    scene.background = [&scene, attribute](int x, int y) {
        const int col = x / 8;
        const int row = y / 8;
        const std::size_t addr = static_cast<std::size_t>(((col ^ row) & 7) * 16 + y % 8);
        const int bit = 7 - x % 8;
        const int value = ((scene.patterns[addr] >> bit) & 1) | ((scene.patterns[addr + 8] >> bit) & 1) << 1;
        const int palette_number = (attribute >> ((row & 2) * 2 + (col & 2))) & 3;
        return static_cast<uint8_t>(palette_number * 4 + value);
    };

    const uint16_t picture_phase = static_cast<uint16_t>(symbol("picture_phase"));
    ASSERT_TRUE(runUntilRam(c, picture_phase, 0xFF)) << "the program's start";
    std::array<bool, 8> checked{};
    int checked_count = 0;
    for (int frame = 0; frame < MAX_FRAMES && checked_count < phases; frame++) {
        c.driver.runFrame();
        const uint8_t phase = c.ram(picture_phase);
        if (phase >= phases || checked.at(phase))
            continue;
        SCOPED_TRACE("phase " + std::to_string(phase));
        checked.at(phase) = true;
        checked_count++;
        scene.control = tableByte(c, PICTURE_ROM, "phase_control", phase);
        scene.mask = tableByte(c, PICTURE_ROM, "phase_mask", phase);
        EXPECT_EQ(pictureDifference(c, scene, palette), "");
    }
    EXPECT_EQ(checked_count, phases);
}

// ---- sprite_overflow.nes -----------------------------------------------------------------------------

TEST(SpriteOverflowRom, TheFlagAsTheEvaluationSetsIt) {
    const std::string rom = "sprite_overflow.nes";
    RomConsole c(builtRom(rom));
    c.bus->ppu.setSpritesEnabled(true);
    // The cases as the ROM's comments describe them, and what the hardware's evaluation makes of each.
    struct Case {
        const char* what;
        bool overflow;
    };
    const Case cases[] = {
        {"eight on a line", false},
        {"nine on a line", true},
        {"a ninth after a miss: its tile byte is read as its Y", false},
        {"a tile byte in range after a miss", true},
        {"a ninth after four misses: Y bytes again", true},
        {"8x16: the ninth's lower half reaches the line", true},
        {"8x8: it does not", false},
        {"nine on a line, rendering off", false},
    };
    ASSERT_EQ(romSymbol(rom, "CASE_COUNT"), std::size(cases));
    ASSERT_TRUE(runUntilRam(c, romSymbol(rom, "cases_done"), static_cast<uint8_t>(std::size(cases))));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(c.ram(static_cast<uint16_t>(romSymbol(rom, "case_results") + i)),
                  cases[i].overflow ? 0x20 : 0);
    }
}

} // namespace
