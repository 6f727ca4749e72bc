#pragma once

#include <cstdint>

#include "architecture/Bus.h"

namespace nes_tools {

// The controller ports: a write to CONTROLLER_1 latches both controllers' buttons, and each read of a
// port shifts out one button of its controller in bit 0 (the BUTTON_* order of runner.h, A first).
constexpr uint16_t CONTROLLER_1 = 0x4016;
constexpr uint16_t CONTROLLER_2 = 0x4017;

// A read for display, with no side effect on the console: an inspecting read of the bus, except for the
// controller ports, which shift on every read, inspecting or not, and so show as 0x00 instead of being
// read. The debugger's memory views and conditions, and the trace, all read through here.
inline uint8_t peek(Bus& bus, uint16_t addr) {
    return (addr == CONTROLLER_1 || addr == CONTROLLER_2) ? 0x00 : bus.cpuRead(addr, true);
}

} // namespace nes_tools
