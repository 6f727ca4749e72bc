#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console.h"

namespace nes_bench {

constexpr double NTSC_FRAME_RATE = 60.0988; // frames a second on the real console
constexpr double PPU_CYCLES_PER_FRAME = 89341;

// A console without a window, its cartridge inserted and reset; null when the image cannot be loaded.
std::unique_ptr<nes_tools::Console> loadConsole(const std::string& path);

// nestest.nes from the shared ROM folder.
std::string nestestPath();

// The scrolling picture: the assembled ROM when the build has made it, otherwise the same kind of
// program written to a temporary file from scrollingPictureImage(). `source` names which one it is.
std::unique_ptr<nes_tools::Console> loadScrollingPicture(std::string& source);

// An iNES image (mapper 0, one 16 KB program bank, 8 KB of character ROM) whose program loads a palette,
// fills both name tables, turns the background and the vertical-blank interrupt on, and scrolls the
// picture by one pixel in X and Y from its interrupt handler every frame.
std::vector<uint8_t> scrollingPictureImage();

// A digest (FNV-1a) of the console's last picture, which keeps the work observable and shows at a glance
// that two builds agree.
uint32_t pictureDigest(const nes_tools::Console& console);

} // namespace nes_bench
