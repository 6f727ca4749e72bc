// Arbitrary bytes as the program of a mapper-0 cartridge, run for a few frames with the controllers
// held as the input says: every opcode, sprite-memory page, PPU register sequence and interrupt pattern
// that a program can produce, with the console's memories checked by the sanitizers.
//
// Input layout:
//   byte 0        board: bit 0 two program banks (else one), bit 1 one character bank (else 8 KB of
//                 character RAM), bit 2 vertical mirroring, bit 3 also disassemble the whole address space
//   bytes 1 to 4  controller bytes, ports 1 and 2, for each of the two frames
//   bytes 5 on    program memory from 0x8000, then the same bytes again as character memory
// Vectors the program does not reach point at 0x8000.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "architecture/Bus.h"
#include "fuzz_support.h"

namespace {

constexpr int FRAMES = 2;
constexpr std::size_t CONTROLLER_BYTES = 2 * FRAMES;
constexpr std::size_t PAYLOAD = 1 + CONTROLLER_BYTES;
constexpr std::size_t PRG_BANK_SIZE = 16384;
constexpr std::size_t CHR_BANK_SIZE = 8192;
constexpr int FRAME_TICKS = 89341;
constexpr std::size_t VECTORS_SIZE = 6; // NMI, reset and IRQ at the top of the program window

std::vector<uint8_t> buildImage(const uint8_t* data, std::size_t size) {
    const uint8_t board = size > 0 ? data[0] : 0x00;
    const uint8_t prg_banks = (board & 0x01) ? 2 : 1;
    const uint8_t chr_banks = (board & 0x02) ? 1 : 0;
    const uint8_t flags6 = (board & 0x04) ? 0x01 : 0x00;

    std::vector<uint8_t> prg(prg_banks * PRG_BANK_SIZE, 0x00);
    const uint8_t* const program = data + std::min(size, PAYLOAD);
    const std::size_t program_size = size > PAYLOAD ? size - PAYLOAD : 0;
    std::copy_n(program, std::min(program_size, prg.size()), prg.begin());
    if (program_size < prg.size() - VECTORS_SIZE) {
        const uint8_t entry[VECTORS_SIZE] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
        std::copy_n(entry, VECTORS_SIZE, prg.end() - VECTORS_SIZE);
    }

    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, 0,
                                  0,   0,   0,   0,    0,         0,         0,      0};
    image.insert(image.end(), prg.begin(), prg.end());
    if (chr_banks > 0) {
        std::vector<uint8_t> chr(CHR_BANK_SIZE, 0x00);
        std::copy_n(program, std::min(program_size, chr.size()), chr.begin());
        image.insert(image.end(), chr.begin(), chr.end());
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz_support::MemoryFile image_file;
    const std::vector<uint8_t> image = buildImage(data, size);
    image_file.write(image.data(), image.size());
    const fuzz_support::LoadResult load = fuzz_support::loadQuietly(image_file.path());
    FUZZ_CHECK(load.cart->mapper != nullptr && load.err.empty());

    auto bus = std::make_unique<Bus>();
    bus->insertCartridge(load.cart);
    bus->ppu.initGraphics(nullptr);
    if (size > 0 && (data[0] & 0x08))
        bus->cpu.disassemble(0x0000, 0xFFFF);
    bus->reset();

    for (int frame = 0; frame < FRAMES; frame++) {
        const std::size_t at = 1 + 2 * frame;
        bus->controller[0] = at < size ? data[at] : 0x00;
        bus->controller[1] = at + 1 < size ? data[at + 1] : 0x00;
        // A frame is a fixed number of PPU cycles whatever the program does.
        int ticks = 0;
        while (!bus->ppu.frame_complete && ticks <= FRAME_TICKS) {
            bus->clock();
            ticks++;
        }
        FUZZ_CHECK(bus->ppu.frame_complete);
        bus->ppu.frame_complete = false;
    }
    bus->ppu.getPatternTable(0, bus->ppu.palette_memory[0] & 0x07);
    bus->ppu.getPatternTable(1, bus->ppu.palette_memory[1] & 0x07);
    return 0;
}
