#pragma once

#include <cstdint>

#include <SFML/Graphics/Color.hpp>

#include "architecture/PPU2C02.h"

namespace test_support {

// The picture's size in pixels.
constexpr int SCREEN_WIDTH = PPU2C02::SCREEN_WIDTH;
constexpr int SCREEN_HEIGHT = PPU2C02::SCREEN_HEIGHT;

// A colour as 0xRRGGBB, as the system colour table is written.
inline uint32_t rgb(const sf::Color& colour) {
    return static_cast<uint32_t>(colour.r) << 16 | static_cast<uint32_t>(colour.g) << 8 | colour.b;
}

inline void clocks(PPU2C02& ppu, int calls) {
    for (int i = 0; i < calls; i++)
        ppu.clock();
}

// Clocks until frame_complete rises (at most two frames' worth of calls), then lowers it, as the front
// end does.
inline void runFrame(PPU2C02& ppu) {
    for (int i = 0; i < 2 * 89341 && !ppu.frame_complete; i++)
        ppu.clock();
    ppu.frame_complete = false;
}

// Clocks until the next call will work on `cycle` of `line` (at most two frames).
inline void runTo(PPU2C02& ppu, int16_t line, uint16_t cycle) {
    for (int i = 0; i < 2 * 89341 && !(ppu.scanline == line && ppu.cycle == cycle); i++)
        ppu.clock();
}

// Register writes as the CPU makes them.
inline void setScroll(PPU2C02& ppu, uint8_t x, uint8_t y) {
    ppu.cpuWrite(5, x);
    ppu.cpuWrite(5, y);
}

inline void setAddress(PPU2C02& ppu, uint16_t addr) {
    ppu.cpuWrite(6, static_cast<uint8_t>(addr >> 8));
    ppu.cpuWrite(6, static_cast<uint8_t>(addr & 0xFF));
}

} // namespace test_support
