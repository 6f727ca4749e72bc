#pragma once

#include "Mapper.h"

// NROM: 16 KB or 32 KB of program memory at 0x8000 and 8 KB of character memory at PPU 0x0000,
// with no bank switching.
class Mapper_000 final : public Mapper {
  public:
    Mapper_000(uint8_t prg_banks, uint8_t chr_banks);

    bool cpuMapRead(uint16_t addr, uint32_t& mapped_addr) override;
    bool cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) override;
    bool ppuMapRead(uint16_t addr, uint32_t& mapped_addr) override;
    bool ppuMapWrite(uint16_t addr, uint32_t& mapped_addr) override;
};
