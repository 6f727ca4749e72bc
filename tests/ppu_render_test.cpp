// What the PPU paints: the background picture in screen_image, the system colours and the pattern-table
// view. Everything runs headless (initGraphics without a window makes the images but no textures).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/PPU2C02.h"
#include "support/ines.h"
#include "support/ppu.h"

namespace {

using test_support::InesImage;
using test_support::rgb;
using test_support::runFrame;

// Colour table entries used below, with their RGB values.
constexpr uint8_t BLACK = 0x0F; // 000000
constexpr uint8_t WHITE = 0x30; // ECEEEC
constexpr uint8_t RED = 0x16;   // 982220
constexpr uint8_t GREEN = 0x2A; // 4CD020
constexpr uint8_t BLUE = 0x11;  // 084CC4
constexpr uint8_t SKY = 0x21;   // 4C9AEC

std::unique_ptr<PPU2C02> headlessPpu(const std::shared_ptr<Cartridge>& cart = nullptr) {
    auto ppu = std::make_unique<PPU2C02>();
    if (cart)
        ppu->ConnectCartridge(cart);
    ppu->initGraphics(nullptr);
    ppu->reset();
    return ppu;
}

std::shared_ptr<Cartridge> characterRam(Cartridge::MirrorMode mirror) {
    // One program bank and no character bank: the cartridge then has character RAM, so paintScene
    // can write patterns through ppuWrite.
    InesImage image(1, 0);
    // Bit 0 of iNES flags 6 set means vertical mirroring, clear means horizontal.
    image.flags6 = mirror == Cartridge::VERTICAL ? 0x01 : 0x00;
    return test_support::loadCartridge(image);
}

uint32_t pixelAt(const PPU2C02& ppu, unsigned x, unsigned y) {
    return rgb(ppu.screen_image.getPixel(x, y));
}

// Frame 1 after a reset has no line -1, so its first line misses the prefetch; frame 2 is a full one.
void runTwoFrames(PPU2C02& ppu) {
    runFrame(ppu);
    runFrame(ppu);
}

TEST(PpuPicture, InitGraphicsWithoutAWindowMakesBlackImages) {
    auto ppu = std::make_unique<PPU2C02>();
    for (const sf::Color& colour : ppu->color_table)
        EXPECT_EQ(colour, sf::Color(0, 0, 0, 255)) << "opaque black before initGraphics";
    ppu->initGraphics(nullptr);
    EXPECT_EQ(ppu->window, nullptr);

    const sf::Image* images[] = {&ppu->screen_image, &ppu->name_table_images[0], &ppu->name_table_images[1]};
    for (const sf::Image* image : images) {
        // An ASSERT, because sf::Image::getPixel does not check its coordinates: on a smaller
        // image the loops below would read outside it.
        ASSERT_EQ(image->getSize(), sf::Vector2u(256, 240));
        for (unsigned y = 0; y < 240; y += 7)
            for (unsigned x = 0; x < 256; x += 5)
                ASSERT_EQ(image->getPixel(x, y), sf::Color::Black);
    }
    for (const sf::Image& image : ppu->pattern_images)
        EXPECT_EQ(image.getSize(), sf::Vector2u(128, 128));

    // Comparing addresses shows that the getters return the PPU's own sprites and not copies.
    EXPECT_EQ(&ppu->getScreen(), &ppu->screen_sprite);
    EXPECT_EQ(&ppu->getNameTable(1), &ppu->name_table_sprites[1]);
    EXPECT_EQ(&ppu->getNameTable(2), &ppu->name_table_sprites[0]) << "table numbers above 1 use bit 0";
}

TEST(PpuPicture, NothingIsPaintedBeforeInitGraphics) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->reset();
    ppu->cpuWrite(1, PPU2C02::MASK_BACKGROUND);
    // The images are still 0 x 0, so clock() must skip painting altogether; with the background
    // on, two frames take it through the whole picture without one.
    runTwoFrames(*ppu);
    EXPECT_EQ(ppu->screen_image.getSize(), sf::Vector2u(0, 0));
    ppu->getPatternTable(0, 0);
    EXPECT_EQ(ppu->pattern_images[0].getSize(), sf::Vector2u(0, 0));
}

TEST(PpuPicture, SystemColours) {
    auto ppu = headlessPpu();
    struct Case {
        uint8_t index;
        uint32_t rgb;
    };
    // The last ten entries are the black ones of columns D to F. 0x2D and 0x3D stand in column D
    // too but are greys, so a rule such as "column D and up is black" would be wrong.
    const Case cases[] = {
        {0x00, 0x545454}, {0x01, 0x001E74}, {0x0C, 0x00323C}, {0x10, 0x989698}, {0x16, 0x982220},
        {0x20, 0xECEEEC}, {0x2A, 0x4CD020}, {0x2D, 0x3C3C3C}, {0x30, 0xECEEEC}, {0x3D, 0xA0A2A0},
        {0x0D, 0x000000}, {0x0E, 0x000000}, {0x0F, 0x000000}, {0x1D, 0x000000}, {0x1E, 0x000000},
        {0x1F, 0x000000}, {0x2E, 0x000000}, {0x2F, 0x000000}, {0x3E, 0x000000}, {0x3F, 0x000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << int(c.index));
        EXPECT_EQ(rgb(ppu->color_table[c.index]), c.rgb);
        EXPECT_EQ(ppu->color_table[c.index].a, 255);
    }
}

TEST(PpuPicture, PaletteLookupFoldsBackdropsAndHighBytes) {
    auto ppu = headlessPpu();
    ppu->ppuWrite(0x3F00, SKY);
    // The arguments are palette and pixel value, giving 0x3F00 + 4 x 4 + 0 = 0x3F10. The addresses
    // of the table entries are compared, not their colours, because different entries can look
    // alike: 0x20 and 0x30 are both ECEEEC.
    EXPECT_EQ(&ppu->GetColorFromPaletteRan(4, 0), &ppu->color_table[SKY]) << "0x3F10 is 0x3F00";
    // The same folding the other way round: a write to 0x3F10 changes what palette 0 shows for
    // value 0.
    ppu->ppuWrite(0x3F10, RED);
    EXPECT_EQ(&ppu->GetColorFromPaletteRan(0, 0), &ppu->color_table[RED]);

    ppu->ppuWrite(0x3F07, GREEN);
    ppu->ppuWrite(0x3F17, BLUE);
    // 0x3F07 and 0x3F17 keep separate bytes: the folding applies to pixel value 0, not to value 3.
    EXPECT_EQ(&ppu->GetColorFromPaletteRan(1, 3), &ppu->color_table[GREEN]);
    EXPECT_EQ(&ppu->GetColorFromPaletteRan(5, 3), &ppu->color_table[BLUE]);

    // Bytes of 0x40 and above give the colour of their low six bits.
    for (uint8_t byte : {0x70, 0xB0, 0xF0}) {
        ppu->ppuWrite(0x3F01, byte);
        EXPECT_EQ(&ppu->GetColorFromPaletteRan(0, 1), &ppu->color_table[WHITE]) << "byte " << int(byte);
    }
}

TEST(PpuPicture, FirstCallAfterResetPaintsColumnZeroOfRowZero) {
    auto ppu = headlessPpu();
    ppu->ppuWrite(0x3F00, WHITE);
    // One call is enough for a pixel because the first one after reset passes over cycle 0 and
    // does the work of cycle 1, which paints column 0. That is also why cycle stands at 2
    // afterwards.
    ppu->clock();
    EXPECT_EQ(pixelAt(*ppu, 0, 0), 0xECEEEC);
    EXPECT_EQ(pixelAt(*ppu, 1, 0), 0x000000);
    EXPECT_EQ(ppu->scanline, 0);
    EXPECT_EQ(ppu->cycle, 2);
}

TEST(PpuPicture, LineMinusOnePaintsNothing) {
    auto ppu = headlessPpu();
    ppu->ppuWrite(0x3F00, WHITE);
    runFrame(*ppu);
    // A copy, since the PPU goes on painting into its own image.
    const sf::Image before = ppu->screen_image;

    // With the backdrop changed, a single pixel painted during line -1 would come out red and
    // differ from the copy.
    ppu->ppuWrite(0x3F00, RED);
    test_support::clocks(*ppu, 341);
    EXPECT_EQ(ppu->scanline, 0);
    for (unsigned y = 0; y < 240; y++)
        for (unsigned x = 0; x < 256; x++)
            ASSERT_EQ(ppu->screen_image.getPixel(x, y), before.getPixel(x, y)) << x << "," << y;

    ppu->clock();
    EXPECT_EQ(pixelAt(*ppu, 0, 0), 0x982220);
    // Column 1 still has the white of the frame before, so the call painted exactly one new pixel
    // here.
    EXPECT_EQ(pixelAt(*ppu, 1, 0), 0xECEEEC);
}

// Pixel value 0 takes entry 0 of the tile's own palette (0x3F00 + 4p), not one shared backdrop.
TEST(PpuPicture, PixelValueZeroUsesItsPalettesOwnEntry) {
    struct Case {
        uint8_t attribute;
        uint16_t entry;
        uint8_t colour;
        uint32_t rgb;
    };
    // Each attribute byte repeats one palette number in its four 2-bit fields, so all tiles use
    // the same palette. 0xAA is 10 10 10 10: palette 2, whose entry 0 is 0x3F00 + 4 x 2 = 0x3F08.
    const Case cases[] = {
        {0x00, 0x3F00, WHITE, 0xECEEEC},
        {0x55, 0x3F04, GREEN, 0x4CD020},
        {0xAA, 0x3F08, BLUE, 0x084CC4},
        {0xFF, 0x3F0C, RED, 0x982220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute " << int(c.attribute));
        auto ppu = headlessPpu();
        for (uint16_t addr = 0x23C0; addr < 0x2400; addr++)
            ppu->ppuWrite(addr, c.attribute); // tile 0 everywhere, a blank tile
        // Black everywhere else, so that the expected colour can come from the one entry under
        // test. With a shared backdrop the last three cases would paint black.
        for (uint16_t addr = 0x3F00; addr < 0x3F10; addr++)
            ppu->ppuWrite(addr, BLACK);
        ppu->ppuWrite(c.entry, c.colour);
        ppu->cpuWrite(1, PPU2C02::MASK_BACKGROUND);
        runTwoFrames(*ppu);
        for (const auto& [x, y] : {std::pair{0u, 0u}, {100u, 37u}, {255u, 239u}})
            EXPECT_EQ(pixelAt(*ppu, x, y), c.rgb) << x << "," << y;
    }
}

// A row of alternating tiles: A shows only its rightmost pixel (value 1), B only its leftmost.
TEST(PpuPicture, FineHorizontalScroll) {
    struct Case {
        uint8_t scroll_x;
        std::vector<unsigned> lit; // lit columns among 0-31
    };
    // Unscrolled, A lights column 7 of its tile and B column 0 of the next, so pairs stand at 7-8
    // and 23-24. A scroll of s moves them left by s: for 3, 7 becomes 4 and 24 becomes 21.
    const Case cases[] = {
        {0, {7, 8, 23, 24}},
        {7, {0, 1, 16, 17}}, // column 0 comes from bit 8 of the shifters: A's last pixel
        {3, {4, 5, 20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scroll x " << int(c.scroll_x));
        auto ppu = headlessPpu();
        for (uint16_t row = 0; row < 8; row++) {
            // Just plane 0 is set, so lit pixels have value 1 and take 0x3F01. Tile n starts at n
            // x 16, hence 0x0010 and 0x0020.
            ppu->ppuWrite(0x0010 + row, 0x01); // tile 1 = A
            ppu->ppuWrite(0x0020 + row, 0x80); // tile 2 = B
        }
        for (uint16_t column = 0; column < 32; column++)
            ppu->ppuWrite(0x2000 + column, (column % 2) ? 2 : 1);
        ppu->ppuWrite(0x3F00, BLACK);
        ppu->ppuWrite(0x3F01, WHITE);
        // The scroll is written while rendering is still off. Frame 1 starts without the prefetch,
        // so the picture is read after frame 2, which takes up the whole scroll.
        test_support::setScroll(*ppu, c.scroll_x, 0);
        ppu->cpuWrite(1, PPU2C02::MASK_BACKGROUND);
        runTwoFrames(*ppu);

        for (unsigned x = 0; x < 32; x++) {
            const bool lit = std::find(c.lit.begin(), c.lit.end(), x) != c.lit.end();
            EXPECT_EQ(pixelAt(*ppu, x, 3), lit ? 0xECEEEC : 0x000000) << "column " << x;
        }
        EXPECT_EQ(pixelAt(*ppu, 0, 8), 0x000000) << "tile row 1 holds tile 0";
    }
}

// A busy scene: pseudo-random name tables, attributes and patterns, sixteen distinct background colours.
void paintScene(PPU2C02& ppu) {
    // A fixed seed: each run paints the same scene, so a failing pixel can be found again.
    uint32_t seed = 0x2C02;
    // A linear congruential generator. Bits 16-23 are taken because the lowest bits of such a
    // sequence repeat after very few steps.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    // This covers both pattern tables and all four name-table addresses. Under mirroring two of
    // them share memory and the later write stays, which is harmless because expectedPixel reads
    // back through the same mirroring.
    for (uint16_t addr = 0x0000; addr < 0x3000; addr++)
        ppu.ppuWrite(addr, next());
    const uint8_t colours[16] = {0x0F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x10, 0x11, 0x12};
    for (uint16_t i = 0; i < 16; i++)
        ppu.ppuWrite(0x3F00 + i, colours[i]);
}

// The background as the hardware defines it, tile by tile: the colour of screen pixel (x, y) for a
// scroll of (scroll_x, scroll_y < 240) from the name table in control bits 0-1.
uint32_t expectedPixel(PPU2C02& ppu, uint8_t control, unsigned scroll_x, unsigned scroll_y, unsigned x,
                       unsigned y) {
    // The arithmetic below goes straight from a pixel to its bytes, with no shifters, latches or
    // moving address, so it shares none of the PPU's rendering steps and can serve as an
    // independent check.
    const unsigned sx = scroll_x + x; // 0-510: the next table to the right follows at 256
    const unsigned sy = scroll_y + y; // 0-478: the next table down follows at 240
    // Passing the edge flips to the other table. With control 3 and scroll_x 253, x = 10 gives sx
    // = 263, so table_x = (1 + 1) % 2 = 0, back in the left table.
    const unsigned table_x = ((control & 1) + sx / 256) % 2;
    const unsigned table_y = ((control >> 1 & 1) + sy / 240) % 2;
    const unsigned tile_x = sx % 256 / 8;
    const unsigned tile_y = sy % 240 / 8;
    const auto table = static_cast<uint16_t>(0x2000 + table_y * 0x800 + table_x * 0x400);
    const uint8_t tile = ppu.ppuRead(static_cast<uint16_t>(table + tile_y * 32 + tile_x));
    // One attribute byte covers 4 x 4 tiles, eight bytes to a row of the table. The 64 bytes start
    // right after the 960 tile numbers, at 0x3C0.
    const uint8_t attribute = ppu.ppuRead(static_cast<uint16_t>(table + 0x3C0 + tile_y / 4 * 8 + tile_x / 4));
    // Numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, two bits each. Tile (6, 3)
    // is in quadrant 1 x 2 + 1 = 3, so its palette is in bits 6-7.
    const unsigned quadrant = (tile_y % 4 / 2) * 2 + tile_x % 4 / 2;
    const unsigned palette = attribute >> (quadrant * 2) & 3;
    // A tile takes 16 bytes: eight rows of plane 0, then eight of plane 1, which is why the second
    // plane is read at row + 8.
    const auto row = static_cast<uint16_t>(((control & 0x10) ? 0x1000 : 0) + tile * 16 + sy % 8);
    const unsigned bit = 7 - sx % 8;
    const unsigned value =
        (ppu.ppuRead(row) >> bit & 1) | (ppu.ppuRead(static_cast<uint16_t>(row + 8)) >> bit & 1) << 1;
    // Value 0 is looked up like the others, at entry 0 of the tile's own palette, and the mask
    // leaves the six bits that index color_table.
    return rgb(ppu.color_table[ppu.ppuRead(static_cast<uint16_t>(0x3F00 + palette * 4 + value)) & 0x3F]);
}

TEST(PpuPicture, WholeFrameMatchesTheTileRules) {
    struct Case {
        const char* what;
        Cartridge::MirrorMode mirror;
        uint8_t control, mask, scroll_x, scroll_y;
    };
    // In the third case the top-left table shows just 3 columns (253-255) and 11 lines (229-239),
    // so all four tables are visible in one picture. The mirroring varies because it decides which
    // of the four are the same memory.
    const Case cases[] = {
        {"no scroll", Cartridge::HORIZONTAL, 0x00, PPU2C02::MASK_BACKGROUND, 0, 0},
        {"fine x 7", Cartridge::VERTICAL, 0x00, PPU2C02::MASK_BACKGROUND, 7, 0},
        {"scrolled into all four tables", Cartridge::VERTICAL, 0x03, 0x1E, 253, 229},
        {"pattern table 1, from table 2", Cartridge::HORIZONTAL, 0x12,
         PPU2C02::MASK_BACKGROUND | PPU2C02::MASK_SPRITES, 0x83, 0x47},
        {"scrolled right and down, horizontal mirroring", Cartridge::HORIZONTAL, 0x01,
         PPU2C02::MASK_BACKGROUND, 0xC4, 0xEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ppu = headlessPpu(characterRam(c.mirror));
        paintScene(*ppu);
        // Control gives the temporary address its name-table bits and the scroll writes fill in
        // the rest. The mask comes last, so rendering starts with both in place.
        ppu->cpuWrite(0, c.control);
        test_support::setScroll(*ppu, c.scroll_x, c.scroll_y);
        ppu->cpuWrite(1, c.mask);
        runTwoFrames(*ppu);

        int wrong = 0;
        for (unsigned y = 0; y < 240; y++) {
            for (unsigned x = 0; x < 256; x++) {
                const uint32_t expected = expectedPixel(*ppu, c.control, c.scroll_x, c.scroll_y, x, y);
                // The short circuit makes wrong count each bad pixel while details are printed for
                // the first five, so a broken frame does not produce 61440 messages.
                if (pixelAt(*ppu, x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixelAt(*ppu, x, y)
                                  << " instead of " << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// With the background hidden every pixel is the colour of 0x3F00; show-sprites alone moves the scroll
// position but draws nothing (sprites are not drawn).
TEST(PpuPicture, HiddenBackgroundPaintsTheBackdrop) {
    struct Case {
        uint8_t mask;
        bool address_moves;
    };
    // 0x06 sets the two left-column bits alone. They turn neither background nor sprites on, so
    // the address must stay put as with mask 0.
    const Case cases[] = {{0x00, false}, {PPU2C02::MASK_SPRITES, true}, {0x06, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.mask));
        auto ppu = headlessPpu(characterRam(Cartridge::VERTICAL));
        paintScene(*ppu);
        ppu->ppuWrite(0x3F00, GREEN);
        // A recognisable address outside the palette. If rendering never runs it is still there
        // after two frames, which the last check of the loop relies on.
        test_support::setAddress(*ppu, 0x2345);
        ppu->cpuWrite(1, c.mask);
        runTwoFrames(*ppu);
        for (unsigned y = 0; y < 240; y++)
            for (unsigned x = 0; x < 256; x++)
                ASSERT_EQ(pixelAt(*ppu, x, y), 0x4CD020) << x << "," << y;
        EXPECT_EQ(ppu->current_address.value != 0x2345, c.address_moves);
    }
}

// The pattern-table view: tile n at column (n mod 16) x 8, row (n div 16) x 8; bit 7 of a plane byte is
// the leftmost pixel, plane 0 gives bit 0 of the value and plane 1 bit 1.
TEST(PpuPatternView, TileRowsDecodeFromBothPlanes) {
    struct Case {
        uint8_t plane0, plane1;
        uint8_t values[8]; // left to right
    };
    // The last row mixes both planes: 0xA5 is 10100101 and 0x0F is 00001111, so the left half
    // shows plane 0 alone (1 0 1 0) and the right half adds 2 to each value (2 3 2 3).
    const Case cases[] = {
        {0x80, 0x00, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x00, 0x01, {0, 0, 0, 0, 0, 0, 0, 2}},
        {0xFF, 0xFF, {3, 3, 3, 3, 3, 3, 3, 3}},
        {0xA5, 0x0F, {1, 0, 1, 0, 2, 3, 2, 3}},
    };
    const uint32_t palette0[4] = {0x000000, 0xECEEEC, 0x982220, 0x4CD020};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "planes " << int(c.plane0) << ", " << int(c.plane1));
        InesImage image(1, 1);
        // Tile 0x25 starts at 0x25 x 16 = 0x0250 and its row 3 is at 0x0253; plane 1 of the same
        // row follows 8 bytes later.
        image.chr[0x0253] = c.plane0; // tile 0x25 (column 5, row 2), pixel row 3
        image.chr[0x025B] = c.plane1;
        auto ppu = headlessPpu(test_support::loadCartridge(image));
        const uint8_t colours[4] = {BLACK, WHITE, RED, GREEN};
        for (uint16_t i = 0; i < 4; i++)
            ppu->ppuWrite(0x3F00 + i, colours[i]);
        ppu->ppuWrite(0x0253, 0xFF); // lands in pattern_tables, which the view never reads

        EXPECT_EQ(&ppu->getPatternTable(0, 0), &ppu->pattern_sprites[0]);
        const sf::Image& view = ppu->pattern_images[0];
        for (unsigned col = 0; col < 8; col++) {
            // Tile column 5 starts at x = 40, and row 3 of tile row 2 is y = 2 x 8 + 3 = 19. The
            // neighbours at 39 and 48 and the row above catch a tile drawn one pixel off.
            EXPECT_EQ(rgb(view.getPixel(40 + col, 19)), palette0[c.values[col]]) << "column " << col;
            EXPECT_EQ(rgb(view.getPixel(40 + col, 18)), 0x000000) << "row 2 of the tile is empty";
        }
        EXPECT_EQ(rgb(view.getPixel(39, 19)), 0x000000) << "tile 0x24 is empty";
        EXPECT_EQ(rgb(view.getPixel(48, 19)), 0x000000) << "tile 0x26 is empty";
    }
}

TEST(PpuPatternView, TableOneReadsTheUpperHalf) {
    InesImage image(1, 1);
    image.chr[0x0000] = 0x80; // table 0, tile 0: leftmost pixel of row 0
    // 0x1000 + 0xFF x 16 + 7 = 0x1FF7, the very last pixel of the view at (127, 127). With the
    // first pixel of table 0 this marks opposite corners, so mixing up the tables shows at once.
    image.chr[0x1FF7] = 0x01; // table 1, tile 0xFF, row 7: rightmost pixel
    auto ppu = headlessPpu(test_support::loadCartridge(image));
    ppu->ppuWrite(0x3F00, BLACK);
    ppu->ppuWrite(0x3F01, WHITE);

    ppu->getPatternTable(1, 0);
    EXPECT_EQ(rgb(ppu->pattern_images[1].getPixel(127, 127)), 0xECEEEC);
    EXPECT_EQ(rgb(ppu->pattern_images[1].getPixel(0, 0)), 0x000000);
    ppu->getPatternTable(0, 0);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(0, 0)), 0xECEEEC);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(127, 127)), 0x000000);

    // The images are snapshots: a palette change shows when getPatternTable is called again, and
    // then for the requested table alone. Here table 1 turns red and table 0 keeps its white
    // pixel.
    ppu->ppuWrite(0x3F01, RED);
    EXPECT_EQ(&ppu->getPatternTable(3, 0), &ppu->pattern_sprites[1]) << "table numbers above 1 use bit 0";
    EXPECT_EQ(rgb(ppu->pattern_images[1].getPixel(127, 127)), 0x982220);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(0, 0)), 0xECEEEC) << "table 0's view was not redrawn";
}

TEST(PpuPatternView, DrawsInTheChosenPalette) {
    InesImage image(1, 1);
    image.chr[0x0000] = 0x80; // tile 0, row 0: value 1 at the left, 0 elsewhere
    auto ppu = headlessPpu(test_support::loadCartridge(image));
    ppu->ppuWrite(0x3F00, BLUE); // also entry 0 of palette 4 (0x3F10)
    ppu->ppuWrite(0x3F01, WHITE);
    // Palette p, value v is at 0x3F00 + 4p + v: 0x3F19 is palette 6, value 1, and 0x3F11 is
    // palette 4, value 1.
    ppu->ppuWrite(0x3F19, SKY);
    ppu->ppuWrite(0x3F11, RED);

    ppu->getPatternTable(0, 0);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(0, 0)), 0xECEEEC) << "0x3F01 = 0x30";
    ppu->getPatternTable(0, 6);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(0, 0)), 0x4C9AEC) << "palette 6, value 1: 0x3F19";
    ppu->getPatternTable(0, 4);
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(0, 0)), 0x982220) << "palette 4, value 1: 0x3F11";
    EXPECT_EQ(rgb(ppu->pattern_images[0].getPixel(1, 0)), 0x084CC4) << "palette 4, value 0: 0x3F10 = 0x3F00";
}

} // namespace
