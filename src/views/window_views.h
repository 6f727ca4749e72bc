#pragma once

#include <cstdint>
#include <string>

#include <SFML/Graphics/Image.hpp>

#include "architecture/Bus.h"
#include "image_font.h"

namespace nes {

// The window program's extra pictures, drawn into images so that they need no display: the memory
// view, the PPU view and the status line. The window shows each image pixel for pixel; a test draws the
// same image from a console in the same state and compares. Text is drawn with an ImageFont at the
// window's character size; the layouts are fixed.

// 16 rows of 16 bytes from `first()`, each row its address, the bytes in hexadecimal and the same bytes
// as ASCII (0x20-0x7E as themselves, others as '.'), under a header of the column digits. The bytes are
// read as the debugger reads them, without side effects (see peek).
class MemoryView {
  public:
    static constexpr unsigned WIDTH = 572;
    static constexpr unsigned HEIGHT = 250;
    static constexpr unsigned ROW_BYTES = 16;
    static constexpr unsigned ROWS = 16;
    static constexpr uint16_t LAST_FIRST = 0x10000 - ROWS * ROW_BYTES; // the last screenful
    static constexpr unsigned BLOCK_BYTES = 0x1000;                    // the step of jumpBlocks

    uint16_t first() const { return first_address; }
    // Moves the view by whole rows, towards 0x0000 for negative counts, staying within the address space.
    void scroll(int rows);
    // Shows from the row of `address` on, or from the last screenful when it is further on.
    void moveTo(uint16_t address);
    // Moves the view to a multiple of BLOCK_BYTES: `blocks` of them on (or back, when negative) from the
    // one at or before the first row (at or after it, going back), staying within the address space.
    void jumpBlocks(int blocks);

    const sf::Image& draw(Bus& bus, const ImageFont& font);

  private:
    uint16_t first_address = 0x0000;
    sf::Image picture;
};

// The four name tables as the cartridge mirrors them with the visible window outlined at the scroll
// position (drawNameTables) at the top left, the 32 palette entries below them (drawPalette) beside the
// scroll position in numbers, and on the right the 64 OAM entries as a table of Y, tile, attribute and
// X in two columns of 32; with sprites on, the entries drawn on the PPU's current line in yellow.
class PpuView {
  public:
    static constexpr unsigned WIDTH = 840;
    static constexpr unsigned HEIGHT = 520;

    const sf::Image& draw(PPU2C02& ppu, const ImageFont& font);

  private:
    sf::Image name_tables;
    sf::Image palette;
    sf::Image picture;
};

// The strip below the picture: `failures` (what could not be loaded) in red, then `stop` (why the
// console last stopped) in white.
constexpr unsigned STATUS_LINE_WIDTH = 1000;
constexpr unsigned STATUS_LINE_HEIGHT = 16;
void drawStatusLine(const ImageFont& font, const std::string& failures, const std::string& stop,
                    sf::Image& into);

} // namespace nes
