#pragma once

#include <array>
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
        uint32_t index = 0;
        const std::vector<uint8_t>* const memory = cpuMemory(addr, index);
        if (!memory)
            return false;
        data = (*memory)[index];
        return true;
    }
    bool cpuWrite(uint16_t addr, uint8_t data);
    bool ppuRead(uint16_t addr, uint8_t& data) {
        uint32_t index = 0;
        const std::vector<uint8_t>* const memory = ppuMemory(addr, index);
        if (!memory)
            return false;
        data = (*memory)[index];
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

    // The fast way of running reads both buses by page (Bus::runBehind, PPU2C02::runDots): 1 KB a page,
    // numbered by the address shifted right by PAGE_BITS. A mapper maps whole pages, as the boards switch
    // banks of 1 KB and more: each page it sends to one run of bytes of one memory or declines whole.
    static constexpr int PAGE_BITS = 10;
    static constexpr uint16_t PAGE_MASK = (1 << PAGE_BITS) - 1;
    using CpuPages = std::array<const uint8_t*, (0xFFFF >> PAGE_BITS) + 1>;
    using PpuPages = std::array<const uint8_t*, (0x3FFF >> PAGE_BITS) + 1>; // the PPU's 14-bit bus
    // Writes into `pages` what the mapper makes of each page: the byte of the page's first address where
    // the cartridge reads the whole page from one run of its memory, nullptr where it answers the page in
    // part (to be read the exact way), and nothing where it declines the whole page. Returns the pages it
    // answers in part, bit n for page n. Asked again whenever the mapping changes: once, when the
    // cartridge is inserted, for mapper 0.
    uint64_t mapCpuPages(CpuPages& pages) const;
    uint64_t mapPpuPages(PpuPages& pages) const;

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

    // The memory a CPU read of addr reaches and its index there, from the mapper: program memory, or past
    // its end program RAM; nullptr where the cartridge declines the address.
    const std::vector<uint8_t>* cpuMemory(uint16_t addr, uint32_t& index) const {
        uint32_t mapped_addr = 0;
        if (!mapper || !mapper->cpuMapRead(addr, mapped_addr))
            return nullptr;
        if (mapped_addr < prg_memory.size()) {
            index = mapped_addr;
            return &prg_memory;
        }
        // A program-memory index past the end wraps to a huge one here: declined with the rest.
        index = mapped_addr - Mapper::PRG_RAM_INDEX;
        return index < prg_ram.size() ? &prg_ram : nullptr;
    }
    // The same on the PPU's bus: character memory, or nullptr.
    const std::vector<uint8_t>* ppuMemory(uint16_t addr, uint32_t& index) const {
        if (!mapper || !mapper->ppuMapRead(addr, index) || index >= chr_memory.size())
            return nullptr;
        return &chr_memory;
    }
};
