/*
 * Builds the debugger's little-endian word read from two byte reads, wrapping from $FFFF to $0000.
 */
#include "memory.h"

#include "console/inspect.h"

namespace nes {

uint8_t readByte(Bus& bus, uint16_t addr) {
    return peek(bus, addr);
}

uint16_t readWord(Bus& bus, uint16_t addr) {
    return static_cast<uint16_t>(readByte(bus, addr) | readByte(bus, static_cast<uint16_t>(addr + 1)) << 8);
}

} // namespace nes
