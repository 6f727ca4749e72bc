#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A frame with sprites as the 2C02 composes it, worked out here from what it is made of, so that tests
// compare the PPU's picture and flags with what the hardware's rules give:
// - line y shows the first eight OAM entries (in OAM order, from entry 0) whose Y byte is y - 1 - row for
//   a row 0-7 (0-15 for 8x16 sprites), and line 0 shows none;
// - an entry's row is flipped by attribute bit 7 and its columns by bit 6; 8x8 tiles come from the table
//   that control bit 3 picks, 8x16 ones from the table of tile bit 0, the even tile on top;
// - where several sprites are opaque the lowest entry is in front; it shows unless attribute bit 5 puts
//   it behind an opaque background pixel (then the background shows, whatever the sprites after it);
// - the leftmost 8 columns hide the background without mask bit 1 and the sprites without mask bit 2;
//   a transparent pixel shows the backdrop (palette entry 0);
// - sprite 0 hits at the first pixel, line by line and left to right, where it is opaque over an opaque
//   background (both shown), in front or behind, never in column 255.
namespace test_support {

struct SpriteScene {
    std::vector<uint8_t> patterns; // the 8 KB of pattern memory
    std::array<uint8_t, 256> oam{};
    uint8_t control = 0x00;
    uint8_t mask = 0x1E;
    // The background's palette * 4 + pixel value at screen column x, line y, before the left columns
    // are hidden (0-15; a pixel value of 0 is transparent).
    std::function<uint8_t(int x, int y)> background;
};

// The palette memory entry (0x00-0x1F, never 0x10, 0x14, 0x18 or 0x1C) that the scene shows at (x, y).
uint8_t expectedEntry(const SpriteScene& scene, int x, int y);

struct HitPlace {
    int x = 0;
    int y = 0;
    bool operator==(const HitPlace&) const = default;
};

// Where sprite 0 first hits in the scene, if it does.
std::optional<HitPlace> expectedHit(const SpriteScene& scene);

} // namespace test_support
