#include "Mapper_000.h"

Mapper_000::Mapper_000(uint8_t prg, uint8_t chr) : Mapper(prg, chr) {}

bool Mapper_000::cpuMapRead(uint16_t addr, uint32_t& mapped_addr) {
    if (addr < 0x8000)
        return false;
    // One 16 KB bank shows twice, at 0x8000 and at 0xC000; two or more fill the 32 KB window.
    mapped_addr = addr & (prg_banks > 1 ? 0x7FFF : 0x3FFF);
    return true;
}

bool Mapper_000::cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) {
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
