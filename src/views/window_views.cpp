/*
 * Draws the memory view, the PPU view and the status line as text and pictures into SFML images.
 * Each drawing routine first blanks its target, so nothing from the previous frame shows through.
 * The memory view keeps only the address of its first row between calls, and the movement methods
 * change it while holding it to a whole row no later than LAST_FIRST. The two draw methods return
 * a reference to a member image, which the next draw overwrites.
 */
#include "window_views.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/inspect.h"
#include "io/text.h"
#include "ppu_views.h"

namespace nes {

namespace {

constexpr int MARGIN = 6;
constexpr int ROW_HEIGHT = 14; // the character size of 12 and two pixels between the lines

// Memory view columns.
constexpr int BYTES_LEFT = 48;
constexpr int BYTE_WIDTH = 22;
constexpr int HALF_GAP = 6; // between the eighth and the ninth byte of a row
// 48 + 352 + 6 + 10 = 416, so sixteen characters of 9 pixels end at 560, inside WIDTH (572).
// Widening a column means raising WIDTH too.
constexpr int ASCII_LEFT = BYTES_LEFT + 16 * BYTE_WIDTH + HALF_GAP + 10;
constexpr int ASCII_WIDTH = 9;

// PPU view.
constexpr int PALETTE_TOP = NAME_TABLES_HEIGHT + 4;
constexpr int OAM_LEFT = NAME_TABLES_WIDTH + 8;
constexpr int OAM_BLOCK_WIDTH = 164;
constexpr unsigned OAM_ENTRIES = 64;
constexpr unsigned OAM_ROWS = 32;
constexpr int OAM_COLUMNS[5] = {0, 28, 56, 90, 124}; // #, Y, tile, attr, X

// Sizes the image on first use and fills it with opaque black.
void clear(sf::Image& image, unsigned width, unsigned height) {
    if (image.getSize() != sf::Vector2u(width, height))
        image.create(width, height, sf::Color::Black);
    // SFML hands out its pixels read-only; casting that away lets the existing buffer be filled in
    // place, four RGBA bytes per pixel.
    auto* const pixels = const_cast<sf::Uint8*>(image.getPixelsPtr());
    const sf::Uint8 black[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < std::size_t{width} * height; i++)
        std::memcpy(pixels + i * 4, black, 4);
}

// Column 7 starts at 202 and column 8 at 230: 28 pixels apart instead of 22.
int byteLeft(unsigned column) {
    return BYTES_LEFT + static_cast<int>(column) * BYTE_WIDTH + (column >= 8 ? HALF_GAP : 0);
}

} // namespace

void MemoryView::scroll(int rows) {
    // Computed as int so that going below zero is clamped, not wrapped: two rows back from 0x0010
    // gives -16, which becomes 0x0000.
    const int first = first_address + rows * static_cast<int>(ROW_BYTES);
    first_address = static_cast<uint16_t>(std::clamp(first, 0, int{LAST_FIRST}));
}

void MemoryView::moveTo(uint16_t address) {
    // 0x1234 gives 0x1230; 0xFFFF gives 0xFFF0, which is then limited to 0xFF00.
    first_address = static_cast<uint16_t>(std::min<unsigned>(address - address % ROW_BYTES, LAST_FIRST));
}

void MemoryView::jumpBlocks(int blocks) {
    const int block = static_cast<int>(BLOCK_BYTES);
    // Rounding against the direction of travel makes a partial block count as a step: from 0x1230,
    // +1 goes to 0x2000 and -1 to 0x1000. From 0xF000, +1 reaches 0x10000 and is clamped to
    // 0xFF00.
    const int from = blocks > 0 ? first_address / block : (first_address + block - 1) / block;
    moveTo(static_cast<uint16_t>(std::clamp((from + blocks) * block, 0, int{LAST_FIRST})));
}

const sf::Image& MemoryView::draw(Bus& bus, const ImageFont& font) {
    clear(picture, WIDTH, HEIGHT);
    for (unsigned column = 0; column < ROW_BYTES; column++)
        font.draw(picture, byteLeft(column) + 4, MARGIN, hex(column, 1), sf::Color::Cyan);

    for (unsigned row = 0; row < ROWS; row++) {
        const int top = MARGIN + static_cast<int>(row + 1) * ROW_HEIGHT;
        // Since the first row is at most 0xFF00, the last byte shown is at most 0xFFFF and no
        // address wraps.
        const auto address = static_cast<uint16_t>(first_address + row * ROW_BYTES);
        font.draw(picture, MARGIN, top, hex(address, 4), sf::Color::Cyan);
        for (unsigned column = 0; column < ROW_BYTES; column++) {
            const uint8_t data = peek(bus, static_cast<uint16_t>(address + column));
            font.draw(picture, byteLeft(column), top, hex(data, 2), sf::Color::White);
            const char shown = (data >= 0x20 && data <= 0x7E) ? static_cast<char>(data) : '.';
            font.draw(picture, ASCII_LEFT + static_cast<int>(column) * ASCII_WIDTH, top,
                      std::string_view(&shown, 1), sf::Color::Green);
        }
    }
    return picture;
}

const sf::Image& PpuView::draw(PPU2C02& ppu, const ImageFont& font) {
    clear(picture, WIDTH, HEIGHT);
    drawNameTables(ppu, name_tables);
    picture.copy(name_tables, 0, 0);
    drawPalette(ppu, palette);
    picture.copy(palette, 0, PALETTE_TOP);

    const ScrollPosition scroll = scrollPosition(ppu);
    font.draw(picture, 16 * SWATCH_SIZE + 12, PALETTE_TOP + 9,
              "Scroll X " + std::to_string(scroll.x) + ", Y " + std::to_string(scroll.y), sf::Color::White);

    // With sprites on, the entries drawn on the line the PPU is at (the evaluation of the line before
    // finds them) in yellow.
    std::array<bool, OAM_ENTRIES> on_line{};
    if (ppu.spritesEnabled() && ppu.scanline >= 1 && ppu.scanline < PPU2C02::SCREEN_HEIGHT) {
        const PPU2C02::SpriteEvaluation found = ppu.evaluateSprites(ppu.scanline - 1, 0);
        // Entries are byte offsets into OAM, four bytes to a sprite: offset 20 marks sprite 5.
        for (uint8_t slot = 0; slot < found.count; slot++)
            on_line[found.entries[slot] / 4] = true;
    }
    const char* const headings[5] = {"#", "Y", "tile", "attr", "X"};
    for (unsigned block = 0; block < OAM_ENTRIES / OAM_ROWS; block++) {
        const int left = OAM_LEFT + static_cast<int>(block) * OAM_BLOCK_WIDTH;
        for (int field = 0; field < 5; field++)
            font.draw(picture, left + OAM_COLUMNS[field], MARGIN, headings[field], sf::Color::Cyan);
        for (unsigned row = 0; row < OAM_ROWS; row++) {
            // Block 1, row 3 is entry 35, labelled 23 in hexadecimal, with its bytes at 140 to
            // 143.
            const unsigned entry = block * OAM_ROWS + row;
            const int top = MARGIN + static_cast<int>(row + 1) * ROW_HEIGHT;
            font.draw(picture, left + OAM_COLUMNS[0], top, hex(entry, 2),
                      on_line[entry] ? sf::Color::Yellow : sf::Color::Cyan);
            for (int field = 0; field < 4; field++)
                font.draw(picture, left + OAM_COLUMNS[field + 1], top, hex(ppu.oam[entry * 4 + field], 2),
                          on_line[entry] ? sf::Color::Yellow : sf::Color::White);
        }
    }
    return picture;
}

void drawStatusLine(const ImageFont& font, const std::string& failures, const std::string& stop,
                    sf::Image& into) {
    clear(into, STATUS_LINE_WIDTH, STATUS_LINE_HEIGHT);
    // The returned x is where the next text goes, so the stop reason follows the failures whatever
    // their length.
    int x = font.draw(into, 4, 0, failures, sf::Color::Red);
    if (!failures.empty() && !stop.empty())
        x += 16;
    font.draw(into, x, 0, stop, sf::Color::White);
}

} // namespace nes
