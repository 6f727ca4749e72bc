#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mapper.h"

// An iNES cartridge image: program memory, character memory, the program RAM of a board that carries it,
// the mapper that routes into them and the name-table mirroring wired on the board.
class Cartridge {
  public:
    enum MirrorMode : uint8_t {
        HORIZONTAL = 0,
        VERTICAL = 1,
    };

    explicit Cartridge(const std::string& file_name);
    ~Cartridge();

    // The reads are on the per-cycle path (every CPU read, every PPU fetch), so they live here to inline.
    bool cpuRead(uint16_t addr, uint8_t& data) {
        uint32_t mapped_addr = 0;
        if (!mapper || !mapper->cpuMapRead(addr, mapped_addr))
            return false;
        if (mapped_addr < prg_memory.size()) {
            data = prg_memory[mapped_addr];
            return true;
        }
        // A program-memory index past the end wraps to a huge one here: declined with the rest.
        const uint32_t ram_index = mapped_addr - Mapper::PRG_RAM_INDEX;
        if (ram_index >= prg_ram.size())
            return false;
        data = prg_ram[ram_index];
        return true;
    }
    bool cpuWrite(uint16_t addr, uint8_t data);
    bool ppuRead(uint16_t addr, uint8_t& data) {
        uint32_t mapped_addr = 0;
        if (!mapper || !mapper->ppuMapRead(addr, mapped_addr) || mapped_addr >= chr_memory.size())
            return false;
        data = chr_memory[mapped_addr];
        return true;
    }
    bool ppuWrite(uint16_t addr, uint8_t data);
    // Nothing on the board changes at a reset: program RAM keeps its bytes.
    void reset();

    // A debugger's patch of the loaded program: the program byte that the CPU reads at `addr` becomes
    // `data`, wherever the mapper shows it, in this copy of the image only (the file is never written).
    // CPU writes still leave program memory as it is. False where the mapper answers `addr` from no
    // program byte.
    bool patchProgram(uint16_t addr, uint8_t data);

    std::vector<uint8_t> prg_memory;
    std::vector<uint8_t> chr_memory;
    // 8 KB at 0x6000-0x7FFF when the header asks for it (byte 6 bit 1), else empty. Zeroed when the image
    // is loaded and kept through a reset, as on the board; not saved anywhere.
    std::vector<uint8_t> prg_ram;
    uint8_t mapper_id = 0;
    uint8_t prg_banks = 0;
    uint8_t chr_banks = 0;
    std::shared_ptr<Mapper> mapper;
    MirrorMode mirror = HORIZONTAL;

  private:
    void load(const std::string& file_name);
};
