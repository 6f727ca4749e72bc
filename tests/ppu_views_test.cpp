// The debugger's pictures of PPU memory: name tables as mirrored, the scroll outline, palette swatches
// and the OAM table.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/ines.h"
#include "support/ppu.h"
#include "views/ppu_views.h"

namespace {

using test_support::InesImage;

// A PPU on a cartridge whose tile 1 is a single dot in its top-left corner (pixel value 1) and tile 2
// a single dot in its top-left corner of value 2.
std::unique_ptr<PPU2C02> viewPpu(uint8_t flags6) {
    InesImage image;
    image.flags6 = flags6;
    image.chr[1 * 16] = 0x80;
    image.chr[2 * 16 + 8] = 0x80;
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ConnectCartridge(test_support::loadCartridge(image));
    ppu->initGraphics(nullptr);
    for (uint16_t i = 0; i < 32; i++)
        ppu->ppuWrite(static_cast<uint16_t>(0x3F00 + i), static_cast<uint8_t>(0x01 + i));
    for (uint16_t addr = 0x2000; addr < 0x3000; addr++)
        ppu->ppuWrite(addr, 0x00);
    return ppu;
}

uint32_t at(const sf::Image& image, unsigned x, unsigned y) {
    return test_support::rgb(image.getPixel(x, y));
}

uint32_t colourOf(PPU2C02& ppu, uint8_t palette, uint8_t pixel) {
    return test_support::rgb(
        ppu.color_table[ppu.ppuRead(static_cast<uint16_t>(0x3F00 + palette * 4 + pixel))]);
}

// Each logical table shows in its quadrant; with vertical mirroring 0x2800 is 0x2000 again.
TEST(PpuViews, NameTablesShowEachQuadrantAsMirrored) {
    auto ppu = viewPpu(0x01); // vertical
    ppu->ppuWrite(0x2000, 1);
    ppu->ppuWrite(0x2401 + 32, 2); // table 1, column 1, row 1
    sf::Image view;
    nes::drawNameTables(*ppu, view);
    ASSERT_EQ(view.getSize(), sf::Vector2u(512, 480));

    // Away from the outline (the scroll is 0, 0, so it runs along x 0 and 255, y 0 and 239).
    EXPECT_EQ(at(view, 256 + 8, 8), colourOf(*ppu, 0, 2)) << "0x2400's tile at column 1, row 1";
    EXPECT_EQ(at(view, 256 + 8, 240 + 8), colourOf(*ppu, 0, 2)) << "0x2C00 mirrors 0x2400";
    EXPECT_EQ(at(view, 256 + 9, 8), colourOf(*ppu, 0, 0));
    EXPECT_EQ(at(view, 0, 240), colourOf(*ppu, 0, 1)) << "0x2800 mirrors 0x2000's tile 1";
}

// Bits 0-1 of an attribute byte colour the top-left 2 x 2 tiles, 2-3 the top right, 4-5 the bottom
// left, 6-7 the bottom right; the background table follows control bit 4.
TEST(PpuViews, AttributesPickEachQuadrantsPalette) {
    auto ppu = viewPpu(0x00);
    ppu->ppuWrite(0x23C0, 0b11100100); // palettes 0, 1, 2, 3
    for (const uint16_t tile : {1 * 32 + 1, 1 * 32 + 3, 3 * 32 + 1, 3 * 32 + 3})
        ppu->ppuWrite(static_cast<uint16_t>(0x2000 + tile), 1);
    sf::Image view;
    nes::drawNameTables(*ppu, view);
    EXPECT_EQ(at(view, 8, 8), colourOf(*ppu, 0, 1));
    EXPECT_EQ(at(view, 24, 8), colourOf(*ppu, 1, 1));
    EXPECT_EQ(at(view, 8, 24), colourOf(*ppu, 2, 1));
    EXPECT_EQ(at(view, 24, 24), colourOf(*ppu, 3, 1));

    ppu->control = 0x10; // tiles from 0x1000, where this cartridge has nothing
    nes::drawNameTables(*ppu, view);
    EXPECT_EQ(at(view, 8, 8), colourOf(*ppu, 0, 0));
}

// The window starts where the program's scroll puts the next frame and wraps around the plane.
TEST(PpuViews, OutlineFollowsTheScrollAndWraps) {
    auto ppu = viewPpu(0x00);
    test_support::setScroll(*ppu, 8 * 8 + 3, 8 * 2 + 5); // coarse X 8, fine 3; coarse Y 2, fine 5
    ppu->cpuWrite(0, 0x01);                              // right-hand table
    const nes::ScrollPosition scroll = nes::scrollPosition(*ppu);
    EXPECT_EQ(scroll.x, 256u + 67u);
    EXPECT_EQ(scroll.y, 21u);

    sf::Image view;
    nes::drawNameTables(*ppu, view);
    const uint32_t outline = test_support::rgb(nes::VIEW_OUTLINE);
    EXPECT_EQ(at(view, 323, 21), outline) << "top-left corner";
    EXPECT_EQ(at(view, 511, 21), outline) << "top edge up to the plane's right edge";
    EXPECT_EQ(at(view, (323 + 255) % 512, 21), outline) << "right edge after the wrap";
    EXPECT_EQ(at(view, 323, 21 + 239), outline) << "left edge, bottom row";
    EXPECT_NE(at(view, 324, 22), outline);
}

TEST(PpuViews, PaletteSwatchesAndPatternTables) {
    auto ppu = viewPpu(0x00);
    ppu->ppuWrite(0x3F11, 0x30);
    sf::Image swatches;
    nes::drawPalette(*ppu, swatches);
    ASSERT_EQ(swatches.getSize(), sf::Vector2u(256, 32));
    EXPECT_EQ(at(swatches, 16 + 15, 16 + 15), test_support::rgb(ppu->color_table[0x30]));
    EXPECT_EQ(at(swatches, 0, 16), at(swatches, 0, 0)) << "0x3F10 is 0x3F00";
    EXPECT_NE(at(swatches, 16, 0), at(swatches, 0, 0));

    sf::Image patterns;
    nes::drawPatternTables(*ppu, 1, patterns);
    ASSERT_EQ(patterns.getSize(), sf::Vector2u(256, 128));
    EXPECT_EQ(at(patterns, 8, 0), colourOf(*ppu, 1, 1)) << "tile 1's dot in palette 1";
    EXPECT_EQ(at(patterns, 128 + 8, 0), colourOf(*ppu, 1, 0)) << "table 1 is blank here";
}

TEST(PpuViews, OamTextHasALineAnEntry) {
    PPU2C02 ppu;
    ppu.oam[4 * 63 + 0] = 0x10;
    ppu.oam[4 * 63 + 1] = 0xA0;
    ppu.oam[4 * 63 + 2] = 0x03;
    ppu.oam[4 * 63 + 3] = 0x28;
    const std::string text = nes::oamText(ppu);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 64);
    EXPECT_EQ(text.substr(0, 31), "00: Y=00 tile=00 attr=00 X=00\n0");
    EXPECT_NE(text.find("3F: Y=10 tile=A0 attr=03 X=28\n"), std::string::npos);
}

} // namespace
