/*
 * Decodes the PPU's video memory into pictures and its sprite memory into text. Each draw function
 * first gives the image its size through fit and then paints over the old picture. Name tables and
 * palette are read byte by byte and set pixel by pixel, while for the pattern tables the PPU
 * renders its own images, which are copied across.
 */
#include "ppu_views.h"

#include <cstdio>
#include <cstring>

namespace nes {

namespace {

constexpr uint16_t NAME_TABLE_BASE = PPU2C02::NAME_TABLE_BASE;
constexpr uint16_t NAME_TABLE_SIZE = 0x0400;
constexpr uint16_t ATTRIBUTE_OFFSET = PPU2C02::ATTRIBUTE_OFFSET;
constexpr uint16_t PALETTE_BASE = PPU2C02::PALETTE_BASE;
constexpr unsigned SCREEN_WIDTH = PPU2C02::SCREEN_WIDTH;
constexpr unsigned SCREEN_HEIGHT = PPU2C02::SCREEN_HEIGHT;
constexpr unsigned PATTERN_SIZE = 128;

// The image's RGBA bytes: sf::Color is the four bytes r, g, b, a that sf::Image stores.
sf::Uint8* pixels(sf::Image& image) {
    return const_cast<sf::Uint8*>(image.getPixelsPtr());
}

// An image that already has the size keeps its old contents, so a view must paint its whole area
// each time.
void fit(sf::Image& image, unsigned width, unsigned height) {
    if (image.getSize() != sf::Vector2u(width, height))
        image.create(width, height, sf::Color::Black);
}

// The position is not checked against the image: callers must keep x and y inside the size given
// to fit.
void setPixel(sf::Image& image, unsigned x, unsigned y, const sf::Color& colour) {
    std::memcpy(pixels(image) + (std::size_t{y} * image.getSize().x + x) * 4, &colour, 4);
}

// One name table's 32 x 30 tiles with their attribute palettes, at (left, top).
void drawNameTable(PPU2C02& ppu, uint16_t base, unsigned left, unsigned top, sf::Image& into) {
    // The control bit becomes the table's address: 0x10 << 8 is 0x1000, and a clear bit gives
    // 0x0000.
    const uint16_t patterns = (ppu.control & PPU2C02::CONTROL_BACKGROUND_TABLE) << 8;
    for (unsigned tile_y = 0; tile_y < 30; tile_y++) {
        for (unsigned tile_x = 0; tile_x < 32; tile_x++) {
            const uint8_t tile = ppu.ppuRead(static_cast<uint16_t>(base + tile_y * 32 + tile_x));
            // One attribute byte covers 4 x 4 tiles, two bits for each 2 x 2 quadrant.
            const uint8_t attribute =
                ppu.ppuRead(static_cast<uint16_t>(base + ATTRIBUTE_OFFSET + (tile_y / 4) * 8 + tile_x / 4));
            // The shift is 0, 2, 4 or 6 for the top left, top right, bottom left and bottom right
            // quadrant. Tile x = 3, y = 6 has bit 1 set in both, which gives 4 | 2 = 6, the top
            // two bits.
            const auto palette =
                static_cast<uint8_t>((attribute >> (((tile_y & 2) << 1) | (tile_x & 2))) & 3);
            for (unsigned row = 0; row < 8; row++) {
                // A tile is 16 bytes, eight rows of the low plane and then eight of the high one:
                // row 2 of tile 0x41 is at offsets 0x412 and 0x41A.
                const auto address = static_cast<uint16_t>(patterns + tile * 16 + row);
                const uint8_t plane0 = ppu.ppuRead(address);
                const uint8_t plane1 = ppu.ppuRead(static_cast<uint16_t>(address + 8));
                for (unsigned col = 0; col < 8; col++) {
                    // The leftmost pixel is bit 7 of each plane; the high plane's bit counts 2 and
                    // the low plane's 1.
                    const auto pixel = static_cast<uint8_t>((((plane1 << col) & 0x80) >> 6) |
                                                            (((plane0 << col) & 0x80) >> 7));
                    setPixel(into, left + tile_x * 8 + col, top + tile_y * 8 + row,
                             ppu.GetColorFromPaletteRan(palette, pixel));
                }
            }
        }
    }
}

} // namespace

ScrollPosition scrollPosition(const PPU2C02& ppu) {
    const PPU2C02::loopy_register& t = ppu.temp_address;
    // The horizontal sum is at most 256 + 248 + 7 = 511, but the vertical one can reach 240 + 248
    // + 7 = 495, which folds to 15.
    return {(t.name_table_x() * SCREEN_WIDTH + t.coarse_x() * 8u + ppu.fine_scroll_x) % NAME_TABLES_WIDTH,
            (t.name_table_y() * SCREEN_HEIGHT + t.coarse_y() * 8u + t.fine_y()) % NAME_TABLES_HEIGHT};
}

void drawNameTables(PPU2C02& ppu, sf::Image& into) {
    fit(into, NAME_TABLES_WIDTH, NAME_TABLES_HEIGHT);
    for (unsigned table = 0; table < 4; table++) {
        drawNameTable(ppu, static_cast<uint16_t>(NAME_TABLE_BASE + table * NAME_TABLE_SIZE),
                      (table & 1) * SCREEN_WIDTH, (table >> 1) * SCREEN_HEIGHT, into);
    }

    // The outline comes after the tiles, which would otherwise paint over it.
    const ScrollPosition scroll = scrollPosition(ppu);
    for (unsigned i = 0; i < SCREEN_WIDTH; i++) {
        const unsigned x = (scroll.x + i) % NAME_TABLES_WIDTH;
        setPixel(into, x, scroll.y, VIEW_OUTLINE);
        // The last row of the window is 239 below the first: from 300 that is 539, which wraps to
        // 59.
        setPixel(into, x, (scroll.y + SCREEN_HEIGHT - 1) % NAME_TABLES_HEIGHT, VIEW_OUTLINE);
    }
    for (unsigned i = 0; i < SCREEN_HEIGHT; i++) {
        const unsigned y = (scroll.y + i) % NAME_TABLES_HEIGHT;
        setPixel(into, scroll.x, y, VIEW_OUTLINE);
        setPixel(into, (scroll.x + SCREEN_WIDTH - 1) % NAME_TABLES_WIDTH, y, VIEW_OUTLINE);
    }
}

void drawPatternTables(PPU2C02& ppu, uint8_t palette, sf::Image& into) {
    fit(into, 2 * PATTERN_SIZE, PATTERN_SIZE);
    for (uint8_t table = 0; table < 2; table++) {
        // Renders the table into pattern_images[table], so it must run before the copy for the
        // picture to be current and in this palette.
        ppu.getPatternTable(table, palette);
        into.copy(ppu.pattern_images[table], table * PATTERN_SIZE, 0);
    }
}

void drawPalette(PPU2C02& ppu, sf::Image& into) {
    fit(into, 16 * SWATCH_SIZE, 2 * SWATCH_SIZE);
    for (unsigned entry = 0; entry < 32; entry++) {
        // A byte of 0x40 or more names the colour of its low six bits, as in the picture.
        const sf::Color& colour =
            ppu.color_table[ppu.ppuRead(static_cast<uint16_t>(PALETTE_BASE + entry)) & 0x3F];
        // Sixteen entries make a row: entry 0x13 is 19, so it goes to column 3, row 1, at (48,
        // 16).
        const unsigned left = (entry % 16) * SWATCH_SIZE;
        const unsigned top = (entry / 16) * SWATCH_SIZE;
        for (unsigned y = 0; y < SWATCH_SIZE; y++) {
            for (unsigned x = 0; x < SWATCH_SIZE; x++)
                setPixel(into, left + x, top + y, colour);
        }
    }
}

std::string oamText(const PPU2C02& ppu) {
    std::string text;
    for (unsigned entry = 0; entry < 64; entry++) {
        const uint8_t* const sprite = &ppu.oam[std::size_t{entry} * 4];
        // A line takes 30 characters with its newline, and 31 bytes with the terminator.
        char line[40];
        std::snprintf(line, sizeof line, "%02X: Y=%02X tile=%02X attr=%02X X=%02X\n", entry, sprite[0],
                      sprite[1], sprite[2], sprite[3]);
        text += line;
    }
    return text;
}

} // namespace nes
