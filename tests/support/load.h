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

// Runs the tool `program` with `args` and then an image: a good one, one of a mapper this console does
// not have and a missing file, each without and with --verbose. Checks (as test failures) that the
// loader's failures are always on standard error and its status line ("Discovered Mapper with ID: N")
// only with --verbose, and that the tool exits with 0 for the good image and 1 for the others.
void expectLoaderStatusOnlyWhenVerbose(const std::string& program, const std::vector<std::string>& args);

} // namespace test_support
