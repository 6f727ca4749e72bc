#pragma once

#include <cstdint>

#include "architecture/Bus.h"

namespace nes {

// Reads for display, without side effects (nes::peek), kept out of line in one place: the source-level
// debugger reads memory from many places, and each inlined copy of the bus's read makes the compiler less
// willing to inline that read into the CPU's per-cycle path.
uint8_t readByte(Bus& bus, uint16_t addr);
// Two bytes from `addr`, the low one first.
uint16_t readWord(Bus& bus, uint16_t addr);

} // namespace nes
