#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.h"

namespace nes_bench {

constexpr double NTSC_FRAME_RATE = 60.0988; // frames a second on the real console
constexpr double PPU_CYCLES_PER_FRAME = 89341;

// A console without a window, its cartridge inserted and reset; null when the image cannot be loaded.
std::unique_ptr<nes::Console> loadConsole(const std::string& path);

// nestest.nes from the shared ROM folder.
std::string nestestPath();

// The scrolling picture, picture.nes assembled from tests/roms/picture.s (the benchmarks' build makes it
// first).
std::string picturePath();

// The 64 moving sprites, many_sprites.nes assembled from tests/roms/many_sprites.s.
std::string manySpritesPath();

// A benchmark runner's ROM argument: "--picture" names the scrolling picture, "--many-sprites" the 64
// sprites, anything else is a path.
std::string romPath(const std::string& argument);

// A digest (FNV-1a) of the console's last picture, which keeps the work observable and shows at a glance
// that two builds agree.
uint32_t pictureDigest(const nes::Console& console);

} // namespace nes_bench
