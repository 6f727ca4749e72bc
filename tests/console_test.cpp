// The driver every program and test runs a console with: loading, the window's steps, the stops between
// instructions and the counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/ines.h"
#include "support/streams.h"
#include "support/temp_file.h"

namespace {

using nes::Console;
using nes::LoaderMessages;
using test_support::InesImage;
using test_support::TempFile;

constexpr int FRAME_TICKS = 89341;

// The loader's own lines, as each way of loading shows them.
TEST(ConsoleLoad, MessagesGoWhereAsked) {
    const TempFile good("good.nes", InesImage().bytes());
    InesImage mapper1;
    mapper1.flags6 = 0x10;
    const TempFile unsupported("mapper1.nes", mapper1.bytes());
    const std::string missing = good.folder().string() + "/missing.nes";

    struct Case {
        const char* what;
        std::string path;
        bool ok;
        std::string status;
        std::string errors;
    } cases[] = {
        {"a good image", good.str(), true, "Discovered Mapper with ID: 0\n", ""},
        {"an unsupported mapper", unsupported.str(), false, "Discovered Mapper with ID: 1\n",
         "Unsupported mapper: 1\n"},
        {"a missing file", missing, false, "", "Failed to open ROM: " + missing + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Way {
            LoaderMessages messages;
            std::string out;
            std::string err;
        } ways[] = {
            {LoaderMessages::Quiet, "", ""},
            {LoaderMessages::ToStderr, "", c.status + c.errors},
            {LoaderMessages::Failures, "", c.errors},
            {LoaderMessages::AsIs, c.status, c.errors},
        };
        for (const Way& way : ways) {
            nes::LoadResult result;
            {
                const test_support::CapturedStreams streams;
                result = nes::loadCartridge(c.path, way.messages);
                EXPECT_EQ(streams.out(), way.out);
                EXPECT_EQ(streams.err(), way.err);
            }
            ASSERT_TRUE(result.cart);
            EXPECT_EQ(result.ok, c.ok);
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.errors, c.errors);
        }
    }
}

// A console on a program of NOPs (two cycles each) from 0x8000, reset.
struct NopConsole {
    NopConsole() {
        console.load(file.str(), LoaderMessages::Quiet);
        console.initGraphics();
        console.reset();
    }
    TempFile file{"nop.nes", InesImage().bytes()};
    Console console;
    Bus& bus = console.bus();
};

// The reset leaves 8 cycles to count down; the CPU clocks on every third tick from tick 0.
TEST(ConsoleSteps, FinishAndRunStopBetweenInstructions) {
    NopConsole c;
    c.console.finishInstruction();
    EXPECT_TRUE(c.bus.cpu.complete());
    EXPECT_EQ(c.bus.cpu.pc, 0x8000);
    EXPECT_EQ(c.console.ticks(), 22u);
    EXPECT_EQ(c.console.cpuCycles(), 8u);

    c.console.finishInstruction(); // there already: no tick
    EXPECT_EQ(c.console.ticks(), 22u);

    c.console.runInstruction();
    EXPECT_TRUE(c.bus.cpu.complete());
    EXPECT_EQ(c.bus.cpu.pc, 0x8001);
    EXPECT_EQ(c.console.cpuCycles(), 10u);
}

// The window's C key: the instruction under way finishes, the next one begins and has its effect.
TEST(ConsoleSteps, StepInstructionIsTheWindowsKey) {
    NopConsole c;
    c.console.stepInstruction();
    EXPECT_EQ(c.bus.cpu.pc, 0x8001);
    EXPECT_FALSE(c.bus.cpu.complete()) << "inside the first NOP's budget";
    c.console.stepInstruction();
    EXPECT_EQ(c.bus.cpu.pc, 0x8002);
    EXPECT_FALSE(c.bus.cpu.complete());
}

TEST(ConsoleSteps, FramesEndAtTheirTickAndAreCounted) {
    NopConsole framed;
    framed.console.runFrame();
    EXPECT_FALSE(framed.bus.ppu.frame_complete);
    EXPECT_EQ(framed.bus.ppu.scanline, -1);
    EXPECT_EQ(framed.bus.ppu.cycle, 0);
    EXPECT_EQ(framed.console.frames(), 1u);
    const uint64_t first_frame = framed.console.ticks(); // the first frame after reset is a line short

    // A run limited to one frame stops at the same tick.
    NopConsole limited;
    EXPECT_EQ(limited.console.runUntil([] { return false; }, 1), Console::RunEnd::FrameLimit);
    EXPECT_EQ(limited.console.ticks(), first_frame);
    EXPECT_EQ(limited.bus.cpu.cycles, framed.bus.cpu.cycles);
    EXPECT_FALSE(limited.bus.ppu.frame_complete);

    framed.console.runFrame();
    EXPECT_EQ(framed.console.ticks(), first_frame + FRAME_TICKS);
    // F: the frame, then the rest of the instruction under way.
    framed.console.stepFrame();
    EXPECT_TRUE(framed.bus.cpu.complete());
    EXPECT_EQ(framed.console.frames(), 3u);
    EXPECT_GE(framed.console.ticks(), first_frame + 2 * FRAME_TICKS);

    framed.console.reset();
    EXPECT_EQ(framed.console.ticks(), 0u);
    EXPECT_EQ(framed.console.frames(), 0u);
}

// The stop is asked once at each point between instructions, with the CPU between them, the first
// point included; an interrupt sequence counts as what runs between two points.
TEST(ConsoleRunUntil, AsksOncePerInstructionAndStopsBeforeIt) {
    InesImage image;
    image.poke(0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20}); // LDA #$80, STA $2000: interrupt at vertical blank
    image.poke(0x8005, {0x4C, 0x05, 0x80});             // JMP $8005
    image.poke(0x9000, {0x40});                         // RTI
    image.setVector(0xFFFA, 0x9000);
    const TempFile file("nmi.nes", image.bytes());
    Console console;
    console.load(file.str(), LoaderMessages::Quiet);
    console.reset();

    std::vector<uint16_t> asked_at;
    const auto end = console.runUntil([&] {
        EXPECT_TRUE(console.bus().cpu.complete());
        asked_at.push_back(console.bus().cpu.pc);
        return console.bus().cpu.pc == 0x9000;
    });
    EXPECT_EQ(end, Console::RunEnd::Stopped);
    // Up to vertical blank, three cycles a jump: about a third of its 27,394 CPU cycles.
    ASSERT_GT(asked_at.size(), 9000u);
    ASSERT_LT(asked_at.size(), 9200u);
    EXPECT_EQ(asked_at[0], 0x8000);
    EXPECT_EQ(asked_at[1], 0x8002);
    for (std::size_t i = 2; i + 1 < asked_at.size(); i++)
        ASSERT_EQ(asked_at[i], 0x8005) << "point " << i;
    EXPECT_EQ(asked_at.back(), 0x9000);
    EXPECT_EQ(console.bus().ppu.scanline, 241) << "the interrupt of the first vertical blank";

    // Asked again at once: the console is still at that point.
    int asks = 0;
    console.runUntil([&] { return ++asks == 1; });
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(console.bus().cpu.pc, 0x9000);
}

} // namespace
