// Arbitrary bytes as the program of a mapper-0 cartridge, run for a few frames with the controllers
// held as the input says: every opcode, sprite-memory page, PPU register sequence and interrupt pattern
// that a program can produce, with the console's memories checked by the sanitizers.
//
// Input layout:
//   byte 0        board: bit 0 two program banks (else one), bit 1 one character bank (else 8 KB of
//                 character RAM), bit 2 vertical mirroring, bit 3 also disassemble the whole address
//                 space, bit 4 also check that tracing the program leaves the console as running it does
//   bytes 1 to 4  controller bytes, ports 1 and 2, for each of the two frames
//   bytes 5 on    program memory from 0x8000, then the same bytes again as character memory
// Vectors the program does not reach point at 0x8000.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "console.h"
#include "fuzz_support.h"
#include "trace.h"

namespace {

constexpr int FRAMES = 2;
constexpr std::size_t CONTROLLER_BYTES = 2 * FRAMES;
constexpr std::size_t PAYLOAD = 1 + CONTROLLER_BYTES;
constexpr std::size_t PRG_BANK_SIZE = 16384;
constexpr std::size_t CHR_BANK_SIZE = 8192;
constexpr int FRAME_TICKS = 89341;
constexpr std::size_t VECTORS_SIZE = 6; // NMI, reset and IRQ at the top of the program window
constexpr uint64_t TRACED_INSTRUCTIONS = 2000;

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

std::unique_ptr<nes_tools::Console> console(const std::string& path) {
    auto console = std::make_unique<nes_tools::Console>();
    const nes_tools::LoadResult load = console->load(path, nes_tools::LoaderMessages::Quiet);
    FUZZ_CHECK(load.ok && load.errors.empty());
    console->initGraphics();
    return console;
}

// Everything a program or a later frame could observe, for comparing two consoles.
bool sameState(const Bus& a, const Bus& b) {
    const CPU6502& p = a.cpu;
    const CPU6502& q = b.cpu;
    const PPU2C02& u = a.ppu;
    const PPU2C02& v = b.ppu;
    return p.a == q.a && p.x == q.x && p.y == q.y && p.sp == q.sp && p.pc == q.pc && p.status == q.status &&
           p.cycles == q.cycles && a.ram == b.ram && a.tick_count == b.tick_count &&
           a.controller_shift == b.controller_shift && a.dma_active == b.dma_active &&
           a.dma_offset == b.dma_offset && u.status == v.status && u.control == v.control &&
           u.mask == v.mask && u.write_toggle == v.write_toggle && u.read_buffer == v.read_buffer &&
           u.current_address.value == v.current_address.value &&
           u.temp_address.value == v.temp_address.value && u.fine_scroll_x == v.fine_scroll_x &&
           u.oam == v.oam && u.oam_address == v.oam_address &&
           std::memcmp(u.name_tables, v.name_tables, sizeof u.name_tables) == 0 &&
           std::memcmp(u.palette_memory, v.palette_memory, sizeof u.palette_memory) == 0 &&
           a.cart->chr_memory == b.cart->chr_memory && a.cart->prg_memory == b.cart->prg_memory;
}

// The tracer reads memory to show operands; none of those reads may change what the program does.
void checkTracingChangesNothing(const std::string& path, uint8_t port1, uint8_t port2) {
    auto traced = console(path);
    auto plain = console(path);
    for (nes_tools::Console* c : {traced.get(), plain.get()}) {
        c->reset();
        c->setButtons(0, port1);
        c->setButtons(1, port2);
    }

    std::ostream discard(nullptr);
    nes_tools::traceConsole(*traced, {.start_pc = std::nullopt, .count = TRACED_INSTRUCTIONS}, discard);
    // The same steps as the tracer's: finish the instruction under way, then whole instructions.
    plain->finishInstruction();
    for (uint64_t i = 0; i < TRACED_INSTRUCTIONS; i++)
        plain->runInstruction();
    FUZZ_CHECK(sameState(traced->bus(), plain->bus()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz_support::MemoryFile image_file;
    const std::vector<uint8_t> image = buildImage(data, size);
    image_file.write(image.data(), image.size());
    const uint8_t board = size > 0 ? data[0] : 0x00;
    const auto input = [&](std::size_t at) { return at < size ? data[at] : uint8_t{0x00}; };

    auto driver = console(image_file.path());
    Bus& bus = driver->bus();
    if (board & 0x08)
        bus.cpu.disassemble(0x0000, 0xFFFF);
    driver->reset();

    for (int frame = 0; frame < FRAMES; frame++) {
        const std::size_t at = 1 + 2 * frame;
        driver->setButtons(0, input(at));
        driver->setButtons(1, input(at + 1));
        // A frame is a fixed number of PPU cycles whatever the program does.
        const uint64_t start = driver->ticks();
        driver->runFrame();
        FUZZ_CHECK(driver->ticks() - start <= FRAME_TICKS);
    }
    bus.ppu.getPatternTable(0, bus.ppu.palette_memory[0] & 0x07);
    bus.ppu.getPatternTable(1, bus.ppu.palette_memory[1] & 0x07);

    if (board & 0x10)
        checkTracingChangesNothing(image_file.path(), input(1), input(2));
    return 0;
}
