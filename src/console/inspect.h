#pragma once

#include <cstdint>

#include "architecture/Bus.h"

namespace nes {

// A read for display, with no side effect on the console: an inspecting read of the bus, except for the
// controller ports, which shift on every read, inspecting or not, and so show as 0x00 instead of being
// read. The debugger's memory views and conditions, and the trace, all read through here.
inline uint8_t peek(Bus& bus, uint16_t addr) {
    return (addr == Bus::CONTROLLER_1 || addr == Bus::CONTROLLER_2) ? 0x00 : bus.cpuRead(addr, true);
}

} // namespace nes
