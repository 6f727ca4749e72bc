#pragma once

#include <cstdint>
#include <string>

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Image.hpp>

#include "architecture/PPU2C02.h"

namespace nes {

// Pictures of the PPU's memory for the debugger's views, drawn into images (no display needed). Every
// byte is read through ppuRead, which has no side effects, so drawing a view changes nothing.

constexpr unsigned NAME_TABLES_WIDTH = 512;
constexpr unsigned NAME_TABLES_HEIGHT = 480;
// The outline of the visible window in the name-table view; no system colour is this one.
const sf::Color VIEW_OUTLINE(255, 0, 255);

// Where the next frame's picture starts on the plane of four name tables: the scroll the program has
// set (temp_address and fine_scroll_x), which the PPU copies into its current address before line 0.
struct ScrollPosition {
    unsigned x = 0; // 0-511
    unsigned y = 0; // 0-479 (rows 30 and 31 of a table, attribute bytes, fold back onto the plane)
};
ScrollPosition scrollPosition(const PPU2C02& ppu);

// The four logical name tables of 0x2000-0x2FFF, as the cartridge's mirroring maps them, in a 512 x 480
// image: 0x2000 top left, 0x2400 top right, 0x2800 bottom left, 0x2C00 bottom right. Tiles come from the
// background pattern table (control bit 4) in the palettes of their attribute bits, coloured as the
// picture colours them; the 256 x 240 window at scrollPosition is outlined in VIEW_OUTLINE, wrapping
// at the plane's edges. `into` is sized on first use and reused.
void drawNameTables(PPU2C02& ppu, sf::Image& into);

// Both pattern tables side by side, 256 x 128, in palette `palette` (0-7), as the window shows them.
void drawPatternTables(PPU2C02& ppu, uint8_t palette, sf::Image& into);

constexpr unsigned SWATCH_SIZE = 16;
// The 32 palette entries as 16 x 16 swatches, 256 x 32: 0x3F00-0x3F0F on the top row, 0x3F10-0x3F1F
// below, each in the system colour of its byte (as palette memory folds 0x3F10, 0x3F14, 0x3F18, 0x3F1C).
void drawPalette(PPU2C02& ppu, sf::Image& into);

// The 64 entries of object attribute memory, one line each: "00: Y=10 tile=A0 attr=03 X=28".
std::string oamText(const PPU2C02& ppu);

} // namespace nes
