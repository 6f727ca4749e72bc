#pragma once

#include <cstdint>

// A mapper turns a CPU or PPU bus address into an index into the cartridge's program or character
// memory, or declines the address. It holds no memory of its own.
class Mapper {
  public:
    Mapper(uint8_t prg_banks, uint8_t chr_banks);

    virtual bool cpuMapRead(uint16_t addr, uint32_t& mapped_addr) = 0;
    virtual bool cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) = 0;
    virtual bool ppuMapRead(uint16_t addr, uint32_t& mapped_addr) = 0;
    virtual bool ppuMapWrite(uint16_t addr, uint32_t& mapped_addr) = 0;

  protected:
    // Not virtual: a mapper is always owned as its concrete type, and protected so that nothing can
    // delete one through this base.
    ~Mapper() = default;

    uint8_t prg_banks = 0;
    uint8_t chr_banks = 0;
};
