#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "architecture/Cartridge.h"

namespace test_support {

struct InesImage;

// An iNES image loaded into a cartridge of its own (by the Cartridge class, without a console), with
// what the loader wrote to standard output and standard error kept here instead of the test's output.
struct Loaded {
    std::shared_ptr<Cartridge> cart; // in its empty state when the load failed
    std::string out;                 // "Discovered Mapper with ID: N"
    std::string err;                 // one line for each failure
};

Loaded loadImage(const std::filesystem::path& rom);
Loaded loadImage(const InesImage& image);

// The cartridge alone, for driving the PPU or the bus without a console.
std::shared_ptr<Cartridge> loadCartridge(const InesImage& image);

} // namespace test_support
