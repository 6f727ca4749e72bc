/*
 * Translates addresses by range checks and masks alone, with no state that changes after
 * construction; a declined address leaves mapped_addr untouched.
 */
#include "Mapper_000.h"

namespace {

constexpr uint16_t PRG_RAM_START = 0x6000; // 8 KB up to the program window at 0x8000
constexpr uint16_t PRG_RAM_MASK = 0x1FFF;

} // namespace

Mapper_000::Mapper_000(uint8_t prg, uint8_t chr, bool prg_ram)
    : Mapper(prg, chr, prg_ram), prg_mask(prg > 1 ? 0x7FFF : 0x3FFF) {}

bool Mapper_000::cpuMapRead(uint16_t addr, uint32_t& mapped_addr) {
    if (addr >= 0x8000) {
        // With one bank 0xC000 gives 0x0000, with two 0x4000.
        mapped_addr = addr & prg_mask;
        return true;
    }
    if (addr >= PRG_RAM_START && has_prg_ram) {
        // The test above leaves only 0x6000-0x7FFF here, so 0x6123 gives 0x80000123.
        mapped_addr = PRG_RAM_INDEX | (addr & PRG_RAM_MASK);
        return true;
    }
    return false;
}

bool Mapper_000::cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) {
    // Program addresses are accepted for writes too, so true alone does not mean RAM.
    return cpuMapRead(addr, mapped_addr);
}

bool Mapper_000::ppuMapRead(uint16_t addr, uint32_t& mapped_addr) {
    if (addr > 0x1FFF)
        return false;
    mapped_addr = addr;
    return true;
}

bool Mapper_000::ppuMapWrite(uint16_t addr, uint32_t& mapped_addr) {
    // Only character RAM (an image with no character banks) takes writes.
    if (addr > 0x1FFF || chr_banks != 0)
        return false;
    mapped_addr = addr;
    return true;
}
