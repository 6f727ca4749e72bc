// Arbitrary bytes as an iNES file. Whatever the file holds, the loader reports exactly what its header
// says, sizes the memories from the header and fills them from the file (0x00 where the file ends
// early), and no CPU- or PPU-side access reaches outside those memories.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "console/console.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t HEADER_SIZE = 16;
constexpr std::size_t TRAINER_SIZE = 512;
constexpr std::size_t PRG_BANK_SIZE = 16384;
constexpr std::size_t CHR_BANK_SIZE = 8192;
constexpr std::size_t PRG_RAM_SIZE = 8192;
constexpr int TICKS = 9000; // about 3,000 CPU cycles: the console runs a little with the cartridge

struct Input {
    const uint8_t* data;
    std::size_t size;

    // The loader reads a byte the file does not have as 0x00.
    uint8_t at(std::size_t offset) const { return offset < size ? data[offset] : 0x00; }
};

// memory holds the file's bytes from offset on, and 0x00 for those past its end.
bool holdsFileBytes(const std::vector<uint8_t>& memory, const Input& in, std::size_t offset) {
    const std::size_t available = offset < in.size ? std::min(in.size - offset, memory.size()) : 0;
    if (available > 0 && !std::equal(memory.begin(), memory.begin() + available, in.data + offset))
        return false;
    return std::all_of(memory.begin() + available, memory.end(), [](uint8_t b) { return b == 0x00; });
}

void checkLoad(const nes::LoadResult& load, const Input& in) {
    const Cartridge& cart = *load.cart;
    const uint8_t flags6 = in.at(6);
    const uint8_t prg_banks = in.at(4);
    const uint8_t chr_banks = in.at(5);
    const auto id = static_cast<uint8_t>((in.at(7) & 0xF0) | (flags6 >> 4));
    const std::string number = std::to_string(id);

    // A file that opens always names its mapper; only mapper 0 gives a working cartridge.
    FUZZ_CHECK(load.status == "Discovered Mapper with ID: " + number + "\n");
    FUZZ_CHECK(load.errors == (id == 0 ? std::string() : "Unsupported mapper: " + number + "\n"));
    FUZZ_CHECK(cart.mapper_id == id);
    FUZZ_CHECK((cart.mapper != nullptr) == (id == 0));
    FUZZ_CHECK(cart.prg_banks == prg_banks);
    FUZZ_CHECK(cart.chr_banks == chr_banks);
    FUZZ_CHECK(cart.mirror == ((flags6 & 0x01) ? Cartridge::VERTICAL : Cartridge::HORIZONTAL));

    // Program memory follows the header and the trainer; character memory follows program memory, or
    // is 8 KB of zeroed RAM when the header declares none. Program RAM is 8 KB of zeros when byte 6 bit 1
    // asks for it, else none.
    FUZZ_CHECK(cart.prg_memory.size() == prg_banks * PRG_BANK_SIZE);
    FUZZ_CHECK(cart.chr_memory.size() == (chr_banks == 0 ? CHR_BANK_SIZE : chr_banks * CHR_BANK_SIZE));
    FUZZ_CHECK(cart.prg_ram.size() == ((flags6 & 0x02) ? PRG_RAM_SIZE : 0));
    FUZZ_CHECK(std::all_of(cart.prg_ram.begin(), cart.prg_ram.end(), [](uint8_t b) { return !b; }));
    const std::size_t prg_start = HEADER_SIZE + ((flags6 & 0x04) ? TRAINER_SIZE : 0);
    FUZZ_CHECK(holdsFileBytes(cart.prg_memory, in, prg_start));
    if (chr_banks == 0)
        FUZZ_CHECK(std::all_of(cart.chr_memory.begin(), cart.chr_memory.end(), [](uint8_t b) { return !b; }));
    else
        FUZZ_CHECK(holdsFileBytes(cart.chr_memory, in, prg_start + cart.prg_memory.size()));
}

// Addresses across both buses, read and written: every page at a different offset, and both ends of
// every range that a device or a mapper window decodes. The cartridge claims only what its mapper maps
// into a memory that exists, leaves the data of a declined read alone, and gives back what character
// RAM and program RAM took.
constexpr uint16_t EDGES[] = {0x0000, 0x07FF, 0x0800, 0x0FFF, 0x1000, 0x1FFF, 0x2000, 0x2007, 0x3EFF,
                              0x3F00, 0x3FFF, 0x4000, 0x4014, 0x4017, 0x4020, 0x5FFF, 0x6000, 0x7FFF,
                              0x8000, 0xBFFF, 0xC000, 0xFFF9, 0xFFFA, 0xFFFC, 0xFFFE, 0xFFFF};
constexpr uint16_t PAGE_STRIDE = 0x0101;

void exerciseAddress(Cartridge& cart, uint16_t addr, uint8_t value) {
    constexpr uint8_t UNTOUCHED = 0x5A;
    uint8_t data = UNTOUCHED;
    const bool cpu_claimed = cart.cpuRead(addr, data);
    const bool in_prg_ram = addr >= 0x6000 && addr < 0x8000;
    if (in_prg_ram)
        FUZZ_CHECK(cpu_claimed == (cart.mapper && !cart.prg_ram.empty()));
    else
        FUZZ_CHECK(!cpu_claimed || (cart.mapper && addr >= 0x8000 && !cart.prg_memory.empty()));
    FUZZ_CHECK(cpu_claimed || data == UNTOUCHED);
    FUZZ_CHECK(cart.cpuWrite(addr, value) == cpu_claimed);
    if (cpu_claimed && in_prg_ram)
        FUZZ_CHECK(cart.cpuRead(addr, data) && data == value);

    data = UNTOUCHED;
    const bool ppu_claimed = cart.ppuRead(addr, data);
    FUZZ_CHECK(!ppu_claimed || (cart.mapper && addr <= 0x1FFF));
    FUZZ_CHECK(ppu_claimed || data == UNTOUCHED);
    if (cart.ppuWrite(addr, value)) {
        FUZZ_CHECK(ppu_claimed && cart.chr_banks == 0);
        FUZZ_CHECK(cart.ppuRead(addr, data) && data == value);
    }
}

void exerciseAccesses(Cartridge& cart, const Input& in) {
    std::size_t n = 0;
    for (uint16_t addr : EDGES)
        exerciseAddress(cart, addr, in.at(n++));
    for (uint32_t addr = 0; addr <= 0xFFFF; addr += PAGE_STRIDE)
        exerciseAddress(cart, static_cast<uint16_t>(addr), in.at(n++));
}

// The PPU's own map with this cartridge's mirroring, then a short run of the whole console.
void runConsole(const std::shared_ptr<Cartridge>& cart, const Input& in) {
    nes::Console console;
    console.insert(cart);
    console.initGraphics();
    PPU2C02& ppu = console.bus().ppu;
    for (uint16_t addr = 0; addr <= 0x3FFF; addr++) {
        ppu.ppuWrite(addr, in.at(addr));
        ppu.ppuRead(addr);
    }
    console.reset();
    for (int i = 0; i < TICKS; i++)
        console.tick();
    ppu.getPatternTable(0, in.at(8));
    ppu.getPatternTable(1, in.at(9));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Input in{data, size};
    static fuzz_support::MemoryFile image_file;
    image_file.write(data, size);
    const nes::LoadResult load = nes::loadCartridge(image_file.path(), nes::LoaderMessages::Quiet);
    checkLoad(load, in);
    exerciseAccesses(*load.cart, in);
    runConsole(load.cart, in);
    return 0;
}
