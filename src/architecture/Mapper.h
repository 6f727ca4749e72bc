#pragma once

#include <cstdint>

// A mapper turns a CPU or PPU bus address into an index into the cartridge's program or character
// memory (or, on the CPU side, its program RAM), or declines the address. It holds no memory of its own.
class Mapper {
  public:
    // `prg_ram`: the board carries 8 KB of program RAM, which the CPU sees at 0x6000-0x7FFF.
    Mapper(uint8_t prg_banks, uint8_t chr_banks, bool prg_ram = false);

    // A CPU-side index from PRG_RAM_INDEX on is into the cartridge's program RAM, at the index less
    // PRG_RAM_INDEX; below it, into its program memory. No program memory reaches that size.
    static constexpr uint32_t PRG_RAM_INDEX = 0x80000000;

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
    bool has_prg_ram = false;
};
