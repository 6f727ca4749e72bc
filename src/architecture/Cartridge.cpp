#include "Cartridge.h"

#include <cstdio>
#include <iostream>

#include "Mapper_000.h"

namespace {

constexpr std::size_t HEADER_SIZE = 16;
constexpr long TRAINER_SIZE = 512;
constexpr std::size_t PRG_BANK_SIZE = 16384;
constexpr std::size_t CHR_BANK_SIZE = 8192;
constexpr std::size_t PRG_RAM_SIZE = 8192;
constexpr uint8_t FLAGS6_PRG_RAM = 0x02; // "battery-backed" RAM at 0x6000-0x7FFF

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The pages of a bus as `memory` (the cartridge's cpuMemory or ppuMemory) decodes them: both ends of a page
// read from one memory, a page apart, make it one run of that memory.
template <std::size_t PAGES, class Decode>
uint64_t mapPages(std::array<const uint8_t*, PAGES>& pages, const Decode& memory) {
    static_assert(PAGES <= 64, "one bit a page");
    uint64_t in_part = 0;
    for (std::size_t page = 0; page < pages.size(); page++) {
        const auto first = static_cast<uint16_t>(page << Cartridge::PAGE_BITS);
        uint32_t first_index = 0;
        uint32_t last_index = 0;
        const std::vector<uint8_t>* const first_memory = memory(first, first_index);
        const std::vector<uint8_t>* const last_memory = memory(first | Cartridge::PAGE_MASK, last_index);
        if (first_memory && first_memory == last_memory && last_index - first_index == Cartridge::PAGE_MASK)
            pages[page] = first_memory->data() + first_index;
        else if (first_memory || last_memory) {
            pages[page] = nullptr;
            in_part |= uint64_t{1} << page;
        }
    }
    return in_part;
}

} // namespace

Cartridge::Cartridge(const std::string& file_name) {
    load(file_name);
}

Cartridge::~Cartridge() = default;

void Cartridge::load(const std::string& file_name) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(file_name.c_str(), "rb"));

    // A header that cannot be read (a directory opens on Linux, then every read fails) counts as a file
    // that cannot be opened. A file shorter than the header reads its missing bytes as 0x00.
    uint8_t header[HEADER_SIZE] = {};
    if (file)
        std::fread(header, 1, HEADER_SIZE, file.get());
    if (!file || std::ferror(file.get())) {
        std::cerr << "Failed to open ROM: " << file_name << "\n";
        return;
    }

    if (header[6] & 0x04)
        std::fseek(file.get(), TRAINER_SIZE, SEEK_CUR);

    mapper_id = static_cast<uint8_t>((header[7] & 0xF0) | (header[6] >> 4));
    std::cout << "Discovered Mapper with ID: " << int(mapper_id) << std::endl;

    mirror = (header[6] & 0x01) ? VERTICAL : HORIZONTAL;
    prg_banks = header[4];
    chr_banks = header[5];

    // Bytes missing from a file that ends early stay 0x00.
    prg_memory.assign(prg_banks * PRG_BANK_SIZE, 0x00);
    if (!prg_memory.empty())
        std::fread(prg_memory.data(), 1, prg_memory.size(), file.get());

    // No character banks: the board carries 8 KB of character RAM instead.
    chr_memory.assign(chr_banks == 0 ? CHR_BANK_SIZE : chr_banks * CHR_BANK_SIZE, 0x00);
    if (chr_banks != 0)
        std::fread(chr_memory.data(), 1, chr_memory.size(), file.get());

    prg_ram.assign((header[6] & FLAGS6_PRG_RAM) ? PRG_RAM_SIZE : 0, 0x00);

    if (mapper_id == 0)
        mapper = std::make_shared<Mapper_000>(prg_banks, chr_banks, !prg_ram.empty());
    else
        std::cerr << "Unsupported mapper: " << int(mapper_id) << "\n";
}

bool Cartridge::cpuWrite(uint16_t addr, uint8_t data) {
    uint32_t mapped_addr = 0;
    if (!mapper || !mapper->cpuMapWrite(addr, mapped_addr))
        return false;
    // Program memory is ROM: the mapper claims the write so nothing else decodes it, and the bytes stay.
    if (mapped_addr < prg_memory.size())
        return true;
    const uint32_t ram_index = mapped_addr - Mapper::PRG_RAM_INDEX;
    if (ram_index >= prg_ram.size())
        return false;
    prg_ram[ram_index] = data;
    return true;
}

bool Cartridge::ppuWrite(uint16_t addr, uint8_t data) {
    uint32_t mapped_addr = 0;
    if (!mapper || !mapper->ppuMapWrite(addr, mapped_addr) || mapped_addr >= chr_memory.size())
        return false;
    chr_memory[mapped_addr] = data;
    return true;
}

void Cartridge::reset() {}

bool Cartridge::patchProgram(uint16_t addr, uint8_t data) {
    uint32_t mapped_addr = 0;
    if (!mapper || !mapper->cpuMapRead(addr, mapped_addr) || mapped_addr >= prg_memory.size())
        return false;
    prg_memory[mapped_addr] = data;
    return true;
}

uint64_t Cartridge::mapCpuPages(CpuPages& pages) const {
    return mapPages(pages, [this](uint16_t addr, uint32_t& index) { return cpuMemory(addr, index); });
}

uint64_t Cartridge::mapPpuPages(PpuPages& pages) const {
    return mapPages(pages, [this](uint16_t addr, uint32_t& index) { return ppuMemory(addr, index); });
}
