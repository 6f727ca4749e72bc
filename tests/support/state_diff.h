#pragma once

#include <string>

#include "architecture/Bus.h"

// Comparing two consoles member by member, for checking that two ways of running one give the same
// result. Kept free of the test framework so that the fuzz targets can use it too.
namespace test_support {

// The first member in which two PPUs differ, named as in the code with both values ("ppu.cycle: 0x0005 /
// 0x0006", "ppu.screen_image[0x00010]: 0x54 / 0x00"), or empty when every member agrees. The textures and
// sprites, which only a window has, are left out.
std::string firstDifference(const PPU2C02& a, const PPU2C02& b);

// The same for two consoles: the bus, the CPU, the PPU and the cartridge's memories. The CPU's link to its
// bus and its opcode table (the same in every console) are left out.
std::string firstDifference(const Bus& a, const Bus& b);

} // namespace test_support
