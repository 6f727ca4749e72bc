// Arbitrary bytes as the program of a mapper-0 cartridge, run for a few frames with the controllers
// held as the input says: every opcode, sprite-memory page, PPU register sequence and interrupt pattern
// that a program can produce, with the console's memories checked by the sanitizers, and the frames run
// the fast way checked against the same frames ticked, member by member.
//
// Input layout: see tests/support/program_image.h. Byte 0 bit 3 also disassembles the whole address
// space, bit 4 also checks that tracing the program leaves the console as running it does, bit 6 runs
// both consoles with sprites on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "console/console.h"
#include "fuzz_support.h"
#include "support/program_image.h"
#include "support/state_diff.h"
#include "views/trace.h"

namespace {

constexpr int FRAME_TICKS = 89341;
constexpr uint64_t TRACED_INSTRUCTIONS = 2000;

std::unique_ptr<nes::Console> console(const std::string& path) {
    auto console = std::make_unique<nes::Console>();
    const nes::LoadResult load = console->load(path, nes::LoaderMessages::Quiet);
    FUZZ_CHECK(load.ok && load.errors.empty());
    console->initGraphics();
    return console;
}

// Two consoles that should agree: the first member in which they do not, reported.
void checkSame(const Bus& a, const Bus& b, const char* what) {
    const std::string difference = test_support::firstDifference(a, b);
    if (!difference.empty())
        fuzz_support::fail((std::string(what) + ": " + difference).c_str(), __FILE__, __LINE__);
}

// The tracer reads memory to show operands; none of those reads may change what the program does.
void checkTracingChangesNothing(const std::string& path, uint8_t port1, uint8_t port2) {
    auto traced = console(path);
    auto plain = console(path);
    for (nes::Console* c : {traced.get(), plain.get()}) {
        c->reset();
        c->setButtons(0, port1);
        c->setButtons(1, port2);
    }

    std::ostream discard(nullptr);
    nes::traceConsole(*traced, {.start_pc = std::nullopt, .count = TRACED_INSTRUCTIONS}, discard);
    // The same steps as the tracer's: finish the instruction under way, then whole instructions.
    plain->finishInstruction();
    for (uint64_t i = 0; i < TRACED_INSTRUCTIONS; i++)
        plain->runInstruction();
    checkSame(traced->bus(), plain->bus(), "traced and plain runs differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz_support::MemoryFile image_file;
    const std::vector<uint8_t> image = test_support::programImage(data, size);
    image_file.write(image.data(), image.size());
    const uint8_t board = size > 0 ? data[0] : 0x00;

    auto driver = console(image_file.path());
    auto ticked = console(image_file.path());
    Bus& bus = driver->bus();
    if (board & 0x08)
        bus.cpu.disassemble(0x0000, 0xFFFF);
    for (nes::Console* c : {driver.get(), ticked.get()})
        c->bus().ppu.setSpritesEnabled((board & 0x40) != 0);
    driver->reset();
    ticked->reset();

    for (int frame = 0; frame < test_support::PROGRAM_INPUT_FRAMES; frame++) {
        for (nes::Console* c : {driver.get(), ticked.get()}) {
            c->setButtons(0, test_support::programButtons(data, size, frame, 0));
            c->setButtons(1, test_support::programButtons(data, size, frame, 1));
        }
        // A frame is a fixed number of PPU cycles whatever the program does.
        const uint64_t start = driver->ticks();
        driver->runFrame();
        FUZZ_CHECK(driver->ticks() - start <= FRAME_TICKS);
        ticked->tickFrame();
        checkSame(ticked->bus(), bus, "ticked and run frames differ");
    }
    bus.ppu.getPatternTable(0, bus.ppu.palette_memory[0] & 0x07);
    bus.ppu.getPatternTable(1, bus.ppu.palette_memory[1] & 0x07);

    if (board & 0x10)
        checkTracingChangesNothing(image_file.path(), test_support::programButtons(data, size, 0, 0),
                                   test_support::programButtons(data, size, 0, 1));
    return 0;
}
