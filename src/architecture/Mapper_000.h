#pragma once

#include "Mapper.h"

// NROM: 16 KB or 32 KB of program memory at 0x8000 and 8 KB of character memory at PPU 0x0000,
// with no bank switching; on a board that carries it, 8 KB of program RAM at 0x6000.
class Mapper_000 final : public Mapper {
  public:
    Mapper_000(uint8_t prg_banks, uint8_t chr_banks, bool prg_ram = false);

    bool cpuMapRead(uint16_t addr, uint32_t& mapped_addr) override;
    bool cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) override;
    bool ppuMapRead(uint16_t addr, uint32_t& mapped_addr) override;
    bool ppuMapWrite(uint16_t addr, uint32_t& mapped_addr) override;

  private:
    // One 16 KB bank shows twice, at 0x8000 and at 0xC000; two or more fill the 32 KB window.
    const uint16_t prg_mask;
};
