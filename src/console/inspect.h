#pragma once

#include <cstdint>

#include "architecture/Bus.h"
#include "architecture/Cartridge.h"

namespace nes {

// A read for display, with no side effect on the console: an inspecting read of the bus, except for the
// controller ports, which shift on every read, inspecting or not, and so show as 0x00 instead of being
// read. The debugger's memory views and conditions, and the trace, all read through here.
inline uint8_t peek(Bus& bus, uint16_t addr) {
    return (addr == Bus::CONTROLLER_1 || addr == Bus::CONTROLLER_2) ? 0x00 : bus.cpuRead(addr, true);
}

// How poke wrote its byte.
enum class Poked : uint8_t { Ram, ProgramPatched, Written };

// A write for the debugger's `set` and the editor's memory view: work RAM takes the byte directly;
// program memory is patched in the console's copy of the image; anywhere else the byte is written as the
// CPU would write it (a PPU register acts on it).
inline Poked poke(Bus& bus, uint16_t addr, uint8_t value) {
    constexpr uint16_t RAM_END = 0x1FFF; // 2 KB of work RAM, mirrored four times
    constexpr uint16_t RAM_MASK = 0x07FF;
    if (addr <= RAM_END) {
        bus.ram[addr & RAM_MASK] = value;
        return Poked::Ram;
    }
    if (bus.cart && bus.cart->patchProgram(addr, value))
        return Poked::ProgramPatched;
    bus.cpuWrite(addr, value);
    return Poked::Written;
}

} // namespace nes
