// Inputs that the fuzz targets in fuzz/ found to break the emulator, replayed as a program or a user
// would meet them.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/debug_session.h"
#include "runner/runner.h"
#include "runner/suite.h"
#include "support/ines.h"
#include "views/trace.h"

namespace {

using test_support::Console;
using test_support::InesImage;

// fuzz_console, tracing check: the tracer read the pointer of JMP ($4016) to show it, which shifted both
// controller ports one bit, so the traced program jumped somewhere else than the untraced one.
TEST(FuzzRegressions, TracingAJumpThroughTheControllerPortsLeavesThemAlone) {
    InesImage image(1, 0);
    image.poke(0x8000, {
                           0xA9, 0x01,       // LDA #$01
                           0x8D, 0x16, 0x40, // STA $4016: latch port 1
                           0x8D, 0x17, 0x40, // STA $4017: latch port 2
                           0x6C, 0x16, 0x40, // JMP ($4016)
                       });
    Console console(image);
    console.bus->controller = {0x80, 0x80}; // only A held on both: each port's first bit is 1

    std::ostringstream trace;
    nes::traceConsole(console.driver, {.start_pc = std::nullopt, .count = 4}, trace);
    // The pointer's bytes are the first bit of port 1 (low) and of port 2 (high).
    EXPECT_EQ(console.bus->cpu.pc, 0x0101);
}

// fuzz_suite_lines: CLI11 reads an operand written "[...]" as a list ("[a,b]" two operands, "[]" none),
// and the command line then took a value that was not there, which threw and ended the whole suite.
TEST(FuzzRegressions, AnOperandInBracketsIsAnErrorNotACrash) {
    EXPECT_EQ(nes::parseRunArguments({"[]"}).error, "no ROM given");
    EXPECT_EQ(nes::parseRunArguments({"[a,b]", "--frames", "1"}).error, "one ROM only");
    EXPECT_EQ(nes::parseDebugArguments({"[]"}).error, "no ROM given");
    const nes::Suite suite = nes::parseSuite("[]\nrom.nes --frames 1 []\n", "s.txt", "");
    ASSERT_EQ(suite.entries.size(), 2u);
    EXPECT_EQ(suite.entries[0].error, "no ROM given");
    EXPECT_EQ(suite.entries[1].error, "");
}

} // namespace
