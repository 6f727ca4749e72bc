// The instruction recorder of nes-run's coverage and profiles: the times each instruction ran, its cycles
// (from the 6502's instruction timings), the calls by JSR with their inclusive cycles, an RTS that jumps,
// a stack reset, BRK's handler and the vertical-blank interrupt's, and the instruction under way at the
// end of a run.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "runner/recorder.h"
#include "support/ines.h"
#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using nes::InstructionRecorder;
using test_support::builtRom;
using test_support::InesImage;
using test_support::romSymbol;

// Runs a console with the recorder told at each point between instructions, until pc is at `stop` or
// `frames` frames have ended; then the recorder's finish. A frame a run, as nes-run runs them: a frame
// may end at a point between instructions, which the next run is then asked about again.
void record(nes::Console& console, InstructionRecorder& recorder, std::optional<uint16_t> stop,
            uint64_t frames) {
    Bus& bus = console.bus();
    auto step = [&] {
        recorder.step(bus, console.cpuCycles());
        return stop && bus.cpu.pc == *stop;
    };
    for (uint64_t frame = 0; frame < frames; frame++) {
        if (console.runUntil(step, 1) == nes::Console::RunEnd::Stopped)
            break;
    }
    recorder.finish(bus, console.cpuCycles());
}

struct Call {
    uint16_t site;
    uint16_t target;
    uint64_t count;
    uint64_t inclusive;
};

struct ProgramCase {
    const char* name;
    std::vector<uint8_t> program; // at 0x8000, where the reset starts
    std::map<uint16_t, std::vector<uint8_t>> more;
    uint16_t stop; // the run ends when pc is here
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> runs_and_cycles;
    std::vector<Call> calls;
    std::map<uint16_t, uint64_t> roots;
};

// Cycles: LDX # 2, JSR 6, DEX 2, BNE 3 taken and 2 not (no page crossed), RTS 6, LDA # 2, PHA 3, TXS 2,
// BRK 7, RTI 6. The reset begins at 0x8000 and the IRQ/BRK vector points at 0x8020 where a case has a
// handler there.
const ProgramCase PROGRAM_CASES[] = {
    {"a subroutine called three times from a loop",
     {0xA2, 0x03,        // 8000 LDX #3
      0x20, 0x10, 0x80,  // 8002 JSR 8010
      0xCA,              // 8005 DEX
      0xD0, 0xFA,        // 8006 BNE 8002
      0x4C, 0x08, 0x80}, // 8008 JMP 8008
     {{0x8010, {0x60}}}, // 8010 RTS
     0x8008,
     {{0x8000, {1, 2}}, {0x8002, {3, 18}}, {0x8005, {3, 6}}, {0x8006, {3, 3 + 3 + 2}}, {0x8010, {3, 18}}},
     {{0x8002, 0x8010, 3, 3 * 6}},
     {{0x8000, 1}}},
    {"an RTS that jumps through an address the program pushed stays in the call",
     {0x20, 0x10, 0x80,  // 8000 JSR 8010
      0x4C, 0x03, 0x80}, // 8003 JMP 8003
     {{0x8010,
       {0xA9, 0x80,      // 8010 LDA #$80   the high byte of 801F
        0x48,            // 8012 PHA
        0xA9, 0x1F,      // 8013 LDA #$1F
        0x48,            // 8015 PHA
        0x60}},          // 8016 RTS        to 8020
      {0x8020, {0x60}}}, // 8020 RTS        back to 8003
     0x8003,
     {{0x8000, {1, 6}}, {0x8016, {1, 6}}, {0x8020, {1, 6}}},
     {{0x8000, 0x8010, 1, 2 + 3 + 2 + 3 + 6 + 6}},
     {{0x8000, 1}}},
    {"a stack reset ends the call whose return address it drops",
     {0x20, 0x10, 0x80}, // 8000 JSR 8010
     {{0x8010,
       {0xA2, 0xFF,          // 8010 LDX #$FF
        0x9A,                // 8012 TXS
        0x4C, 0x13, 0x80}}}, // 8013 JMP 8013
     0x8013,
     {{0x8010, {1, 2}}, {0x8012, {1, 2}}},
     {{0x8000, 0x8010, 1, 2 + 2}},
     {{0x8000, 1}}},
    {"a stack that starts at $00 wraps inside page 1, and the return still ends the call",
     {0xA2, 0x00,        // 8000 LDX #0
      0x9A,              // 8002 TXS
      0x20, 0x10, 0x80,  // 8003 JSR 8010     pushes at $0100 and $01FF
      0xA0, 0x03,        // 8006 LDY #3
      0x88,              // 8008 DEY
      0xD0, 0xFD,        // 8009 BNE 8008
      0x4C, 0x0B, 0x80}, // 800B JMP 800B
     {{0x8010, {0x60}}}, // 8010 RTS          back to $00
     0x800B,
     {{0x8003, {1, 6}}, {0x8010, {1, 6}}, {0x8009, {3, 3 + 3 + 2}}},
     {{0x8003, 0x8010, 1, 6}},
     {{0x8000, 1}}},
    {"BRK's handler is a root of its own, outside the call it interrupts",
     {0x20, 0x10, 0x80,  // 8000 JSR 8010
      0x4C, 0x03, 0x80}, // 8003 JMP 8003
     {{0x8010,
       {0x00, 0x00,      // 8010 BRK (and its padding byte)
        0x60}},          // 8012 RTS
      {0x8020, {0x40}}}, // 8020 RTI, the handler
     0x8003,
     {{0x8010, {1, 7}}, {0x8012, {1, 6}}, {0x8020, {1, 6}}},
     {{0x8000, 0x8010, 1, 7 + 6}},
     {{0x8000, 1}, {0x8020, 1}}},
};

TEST(InstructionRecorder, ProgramsCountedFromTheirInstructions) {
    for (const ProgramCase& c : PROGRAM_CASES) {
        SCOPED_TRACE(c.name);
        InesImage image;
        image.poke(0x8000, c.program);
        for (const auto& [addr, bytes] : c.more)
            image.poke(addr, bytes);
        image.setVector(0xFFFE, 0x8020);
        test_support::Console console(image);
        InstructionRecorder recorder(true);
        record(console.driver, recorder, c.stop, 2);
        EXPECT_EQ(console.bus->cpu.pc, c.stop);

        for (const auto& [addr, expected] : c.runs_and_cycles) {
            SCOPED_TRACE("at " + std::to_string(addr));
            EXPECT_EQ(recorder.runs()[addr], expected.first);
            EXPECT_EQ(recorder.cycles()[addr], expected.second);
        }
        EXPECT_EQ(recorder.runs()[c.stop], 0u); // the run ended before it
        ASSERT_EQ(recorder.calls().size(), c.calls.size());
        for (const Call& call : c.calls) {
            const auto found = recorder.calls().find(uint32_t{call.site} << 16 | call.target);
            ASSERT_NE(found, recorder.calls().end());
            EXPECT_EQ(found->second.count, call.count);
            EXPECT_EQ(found->second.inclusive, call.inclusive);
            EXPECT_EQ(recorder.entries()[call.target], 1);
        }
        const std::map<uint16_t, uint64_t> roots(recorder.roots().begin(), recorder.roots().end());
        EXPECT_EQ(roots, c.roots);
    }
}

TEST(InstructionRecorder, CountsOnlyWithoutCalls) {
    InesImage image;
    image.poke(0x8000, PROGRAM_CASES[0].program);
    image.poke(0x8010, {0x60});
    test_support::Console console(image);
    InstructionRecorder recorder(false);
    record(console.driver, recorder, 0x8008, 2);
    EXPECT_EQ(recorder.runs()[0x8002], 3u);
    EXPECT_EQ(recorder.runs()[0x8010], 3u);
    EXPECT_TRUE(recorder.cycles().empty());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(InstructionRecorder, APointToldTwiceCountsOnce) {
    InesImage image;
    image.poke(0x8000, {0x4C, 0x00, 0x80}); // 8000 JMP 8000
    test_support::Console console(image);
    InstructionRecorder recorder(true);
    int points = 0;
    Bus& bus = console.driver.bus();
    console.driver.runUntil([&] {
        recorder.step(bus, console.driver.cpuCycles());
        return ++points == 4;
    });
    recorder.step(bus, console.driver.cpuCycles()); // the same point again
    recorder.finish(bus, console.driver.cpuCycles());
    EXPECT_EQ(recorder.runs()[0x8000], 3u); // four points: three jumps between them
    EXPECT_EQ(recorder.cycles()[0x8000], 9u);
}

// A JSR used as a jump, over and over: the stack wraps round page 1 and the oldest return addresses are
// gone, and the calls followed stay within what the page can hold. Each JSR still counts as a call.
TEST(InstructionRecorder, CallsThatNeverReturnStayWithinThePage) {
    InesImage image;
    image.poke(0x8000, {0x20, 0x00, 0x80}); // 8000 JSR 8000, 6 cycles
    test_support::Console console(image);
    InstructionRecorder recorder(true);
    Bus& bus = console.driver.bus();
    uint64_t points = 0;
    std::size_t deepest = 0;
    console.driver.runUntil([&] {
        recorder.step(bus, console.driver.cpuCycles());
        deepest = std::max(deepest, recorder.depth());
        return ++points == 1001;
    });
    EXPECT_EQ(recorder.runs()[0x8000], 1000u);
    EXPECT_EQ(recorder.calls().at(0x80008000).count, 1000u);
    EXPECT_LE(deepest, InstructionRecorder::MAX_DEPTH);
    EXPECT_GT(deepest, 128u); // as deep as it could go before the oldest calls ended
    recorder.finish(bus, console.driver.cpuCycles());
    EXPECT_EQ(recorder.depth(), 0u);
}

// A frame's end falls inside an instruction: that instruction has done its work, and counts with the
// cycles it has had. Every cycle from the first instruction on is in the record.
TEST(InstructionRecorder, TheInstructionUnderWayAtTheEndCounts) {
    InesImage image;
    image.poke(0x8000, {0x4C, 0x00, 0x80}); // 8000 JMP 8000, 3 cycles
    test_support::Console console(image);
    InstructionRecorder recorder(true);
    Bus& bus = console.driver.bus();
    std::optional<uint64_t> first_point;
    console.driver.runUntil(
        [&] {
            if (!first_point)
                first_point = console.driver.cpuCycles();
            recorder.step(bus, console.driver.cpuCycles());
            return false;
        },
        1);
    recorder.finish(bus, console.driver.cpuCycles());
    ASSERT_TRUE(first_point);
    const uint64_t recorded = console.driver.cpuCycles() - *first_point;
    EXPECT_EQ(recorder.totalCycles(), recorded);
    EXPECT_EQ(recorder.runs()[0x8000], (recorded + 2) / 3);
}

// counts.nes (tests/roms/counts.s): the handler runs NMIS = 4 times, each the interrupt sequence (7
// cycles, at its first line), INC zp 5 and RTI 6; the interrupts come wherever they come in the wait
// loop, before an instruction of it or inside one, and the loop's three instructions still run the
// same number of times, since it is entered at the first and left after the last.
TEST(InstructionRecorder, VerticalBlankInterruptsAtTheirHandler) {
    const auto rom = builtRom("counts.nes");
    test_support::RomConsole console(rom);
    InstructionRecorder recorder(true);
    const uint16_t forever = romSymbol("counts.nes", "forever");
    record(console.driver, recorder, forever, 20);
    ASSERT_EQ(console.bus->cpu.pc, forever);

    const uint16_t nmi = romSymbol("counts.nes", "nmi");
    EXPECT_EQ(recorder.roots().at(nmi), 4u);
    EXPECT_EQ(recorder.runs()[nmi], 4u);
    EXPECT_EQ(recorder.cycles()[nmi], 4u * (7 + 5));
    EXPECT_EQ(recorder.runs()[nmi + 2], 4u); // RTI
    EXPECT_EQ(recorder.cycles()[nmi + 2], 4u * 6);

    const uint16_t wait = romSymbol("counts.nes", "wait"); // LDA zp, CMP #, BNE
    EXPECT_GT(recorder.runs()[wait], 0u);
    EXPECT_EQ(recorder.runs()[wait + 2], recorder.runs()[wait]);
    EXPECT_EQ(recorder.runs()[wait + 4], recorder.runs()[wait]);

    // The calls: tick from the reset's loop, bump from tick's.
    const uint16_t tick = romSymbol("counts.nes", "tick");
    const uint16_t bump = romSymbol("counts.nes", "bump");
    const uint16_t call_loop = romSymbol("counts.nes", "call_loop");
    const auto& calls = recorder.calls();
    ASSERT_TRUE(calls.count(uint32_t{call_loop} << 16 | tick));
    EXPECT_EQ(calls.at(uint32_t{call_loop} << 16 | tick).count, 5u);
    EXPECT_EQ(calls.at(uint32_t{call_loop} << 16 | tick).inclusive, 5u * 73);
    const uint16_t tick_loop = romSymbol("counts.nes", "tick::loop");
    ASSERT_TRUE(calls.count(uint32_t{tick_loop} << 16 | bump));
    EXPECT_EQ(calls.at(uint32_t{tick_loop} << 16 | bump).count, 15u);
    EXPECT_EQ(calls.at(uint32_t{tick_loop} << 16 | bump).inclusive, 15u * 11);
}

} // namespace
