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
    // Not virtual, and protected so that nothing can delete a mapper through this base. The cartridge
    // owns its mapper through a std::shared_ptr<Mapper> made by std::make_shared<Mapper_000>: the shared
    // pointer records the concrete type's deleter when it is made, so the last owner destroys it as a
    // Mapper_000.
    ~Mapper() = default;

    uint8_t prg_banks = 0;
    uint8_t chr_banks = 0;
};
