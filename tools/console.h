#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "architecture/Bus.h"

namespace nes_tools {

// Loads an iNES image, with all of the loader's messages on standard error. The result is
// empty when the image could not be opened or names a mapper this console does not have.
std::shared_ptr<Cartridge> loadCartridge(const std::string& path);

// Formats the low `digits` hexadecimal digits of n, upper case, zero-padded.
std::string hex(uint32_t n, int digits);

// Parses a hexadecimal or decimal number with an upper bound; false on anything else.
bool parseNumber(const std::string& text, int base, uint64_t max, uint64_t& value);

} // namespace nes_tools
