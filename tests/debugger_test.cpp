// The debugger: breakpoints and their conditions, watchpoints through the bus's observer with the
// mirrors of RAM and of the PPU registers, stepping over and out of subroutines and interrupts, runs by
// frames, interrupting a run, and the stop as the window's status line shows it.
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/inspect.h"
#include "debugger/debugger.h"
#include "io/text.h"
#include "runner/runner.h"
#include "support/ines.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "views/trace.h"

namespace {

using nes::Debugger;
using nes::StopReason;
using nes::WatchKind;
using test_support::builtRom;
using test_support::InesImage;
using Kind = StopReason::Kind;

// tests/roms/debug.s with its ld65 label file. The addresses come from the label file; the layout of the
// code around them from the source (`store_copy` is LDA abs, then STA abs, then JMP main_loop).
struct DebugRom {
    DebugRom() : console(builtRom("debug.nes")), debugger(console.driver) {
        errors = debugger.labels().load(builtRom("debug.labels").string());
        console.driver.finishInstruction();
    }
    uint16_t at(const char* name) const {
        const auto addr = debugger.labels().find(name);
        EXPECT_TRUE(addr) << name;
        return addr.value_or(0);
    }
    uint8_t ram(const char* name) const { return console.ram(at(name)); }
    uint16_t pc() const { return console.bus->cpu.pc; }

    test_support::RomConsole console;
    Debugger debugger;
    std::vector<std::string> errors;
};

#define SKIP_UNLESS_DEBUG_ROM() SKIP_UNLESS_EXISTS(builtRom("debug.nes"))

TEST(Breakpoints, StopAtALabelBeforeItsInstruction) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    EXPECT_TRUE(rom.errors.empty());
    const int number = rom.debugger.addBreakpoint(rom.at("update"));
    const StopReason stop = rom.debugger.continueRunning();
    EXPECT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(stop.number, number);
    EXPECT_EQ(stop.addr, rom.at("update"));
    EXPECT_EQ(stop.pc, rom.at("update"));
    EXPECT_EQ(rom.pc(), rom.at("update"));
    EXPECT_TRUE(rom.console.bus->cpu.complete());
    EXPECT_EQ(rom.ram("counter"), 0); // update's INC has not run
    EXPECT_EQ(nes::describeStop(stop, rom.debugger.labels()),
              "Breakpoint " + std::to_string(number) + " at $" + nes::hex(rom.at("update"), 4) + " <update>");

    // Continuing runs the instruction at the breakpoint first, then stops there on the next pass.
    const StopReason again = rom.debugger.continueRunning();
    EXPECT_EQ(again.kind, Kind::Breakpoint);
    EXPECT_EQ(rom.pc(), rom.at("update"));
    EXPECT_EQ(rom.ram("counter"), 1);
    EXPECT_EQ(rom.debugger.breakpoints().at(0).hits, 2u);
}

TEST(Breakpoints, ConditionHoldsOnlyOnTheWantedPass) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    const auto parsed = nes::parseCondition("[counter] == 3 && A != $FF", rom.debugger.labels());
    ASSERT_TRUE(parsed.condition) << parsed.error;
    rom.debugger.addBreakpoint(rom.at("update"), parsed.condition);
    EXPECT_EQ(rom.debugger.continueRunning().kind, Kind::Breakpoint);
    EXPECT_EQ(rom.ram("counter"), 3);
    EXPECT_EQ(rom.debugger.continueRunning().kind, Kind::Breakpoint); // after 256 more passes
    EXPECT_EQ(rom.ram("counter"), 3);
    EXPECT_EQ(rom.debugger.breakpoints().at(0).hits, 2u);
}

TEST(Breakpoints, ToggleRemoveAndMirrors) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Debugger& d = rom.debugger;
    const auto first = d.toggleBreakpoint(0x0300);
    ASSERT_TRUE(first);
    EXPECT_EQ(d.breakpointAt(0x1B00), first); // a mirror of $0300
    EXPECT_EQ(d.breakpointAt(0x0301), std::nullopt);
    EXPECT_EQ(d.toggleBreakpoint(0x0B00), std::nullopt); // removes it through its mirror
    EXPECT_TRUE(d.breakpoints().empty());

    const int b = d.addBreakpoint(rom.at("main_loop"));
    const int w = d.addWatchpoint(WatchKind::Write, 0x0300);
    EXPECT_GT(w, b);
    EXPECT_FALSE(d.remove(w + 1));
    EXPECT_TRUE(d.remove(b));
    EXPECT_FALSE(d.remove(b));
    EXPECT_EQ(d.watchpoints().size(), 1u);
    d.removeAll();
    EXPECT_TRUE(d.watchpoints().empty());
    EXPECT_GT(d.addBreakpoint(0xC000), w); // numbers are not reused
}

// The window's B says what it did: the new breakpoint as a stop names it, or the ones it deleted.
TEST(Breakpoints, ToggleSaysWhatItDid) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Debugger& d = rom.debugger;
    const std::string update = "$" + nes::hex(rom.at("update"), 4) + " <update>";
    EXPECT_EQ(nes::toggleAndDescribe(d, rom.at("update")), "Breakpoint 1 at " + update);
    EXPECT_EQ(d.breakpointAt(rom.at("update")), 1);
    EXPECT_EQ(nes::toggleAndDescribe(d, rom.at("update")), "Deleted breakpoint 1");
    EXPECT_TRUE(d.breakpoints().empty());

    // Two at one place, one of them through a mirror of $0301; a third mirror takes both away.
    d.addBreakpoint(0x0B01);
    d.addBreakpoint(0x0301);
    EXPECT_EQ(nes::toggleAndDescribe(d, 0x1301), "Deleted breakpoints 2 3");
    EXPECT_TRUE(d.breakpoints().empty());
}

TEST(Watchpoints, WriteThroughARamMirror) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    rom.debugger.addBreakpoint(rom.at("main_loop"));
    ASSERT_EQ(rom.debugger.continueRunning().kind, Kind::Breakpoint);
    rom.debugger.removeAll();

    const int number = rom.debugger.addWatchpoint(WatchKind::Write, rom.at("copy"));
    const StopReason stop = rom.debugger.continueRunning();
    EXPECT_EQ(stop.kind, Kind::Watchpoint);
    EXPECT_EQ(stop.number, number);
    EXPECT_TRUE(stop.write);
    EXPECT_EQ(stop.addr, rom.at("copy") + 0x0800); // the program writes the mirror
    EXPECT_EQ(stop.value, 1);                      // counter after the first pass
    EXPECT_EQ(stop.instruction, rom.at("store_copy") + 3);
    EXPECT_EQ(rom.pc(), rom.at("store_copy") + 6); // after the write: the JMP
    EXPECT_EQ(rom.ram("copy"), 1);
    EXPECT_EQ(nes::describeStop(stop, rom.debugger.labels()),
              "Watch: write $01 to $0B01 <copy> at $" + nes::hex(rom.at("store_copy") + 3, 4));

    // Watching the mirror catches the write as well.
    rom.debugger.removeAll();
    rom.debugger.addWatchpoint(WatchKind::Access, 0x1301);
    const StopReason mirrored = rom.debugger.continueRunning();
    EXPECT_EQ(mirrored.kind, Kind::Watchpoint);
    EXPECT_EQ(mirrored.value, 2);
    EXPECT_EQ(rom.debugger.watchpoints().at(0).hits, 1u);
}

TEST(Watchpoints, PpuRegisterMirror) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    rom.debugger.addWatchpoint(WatchKind::Write, 0x2000);
    // The start-up code writes PPUCTRL first, then the program switches the NMI on through $2008.
    StopReason stop = rom.debugger.continueRunning();
    EXPECT_EQ(stop.kind, Kind::Watchpoint);
    EXPECT_EQ(stop.addr, 0x2000);
    EXPECT_EQ(stop.value, 0x00);
    stop = rom.debugger.continueRunning();
    EXPECT_EQ(stop.kind, Kind::Watchpoint);
    EXPECT_EQ(stop.addr, 0x2008);
    EXPECT_EQ(stop.value, 0x80);
    EXPECT_EQ(stop.instruction, rom.at("enable_nmi"));
}

// The sprite transfer reads the page itself: the watch reports the byte, and the write to 0x4014 that
// began the transfer as the instruction.
TEST(Watchpoints, SpriteTransferReads) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    const uint16_t sprite_y = rom.at("oam") + 16; // entry 4, loaded from `sprite`
    rom.debugger.addWatchpoint(WatchKind::Read, static_cast<uint16_t>(sprite_y + 0x1800), 4);
    const StopReason stop = rom.debugger.continueRunning();
    EXPECT_EQ(stop.kind, Kind::Watchpoint);
    EXPECT_FALSE(stop.write);
    EXPECT_EQ(stop.addr, sprite_y);
    EXPECT_EQ(stop.value, nes::peek(*rom.console.bus, rom.at("sprite")));
    EXPECT_EQ(stop.instruction, rom.at("start_dma"));
    EXPECT_EQ(rom.console.bus->ppu.oam[16], stop.value);
}

TEST(Watchpoints, InspectingReadsDoNotTrigger) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Bus& bus = *rom.console.bus;
    rom.debugger.addWatchpoint(WatchKind::Access, 0x0000, 0x2000);
    EXPECT_NE(bus.observer, nullptr);
    bus.cpu.disassemble(0x0000, 0x1FFF);
    nes::ramDump(bus, {0x0000, 0x2000});
    nes::peek(bus, 0x0300);
    nes::traceLine(bus, 0);
    // The first instruction (SEI) touches no memory, so nothing is pending when it has run.
    EXPECT_EQ(rom.debugger.stepInstruction().kind, Kind::StepDone);
}

// The observer is on the bus only while a watchpoint is set; one that was there before is kept informed.
TEST(Watchpoints, ObserverOnlyWhileWatching) {
    SKIP_UNLESS_DEBUG_ROM();
    struct Counter : BusObserver {
        void onCpuRead(uint16_t, uint8_t) override { reads++; }
        void onCpuWrite(uint16_t, uint8_t) override { writes++; }
        int reads = 0;
        int writes = 0;
    };
    DebugRom rom;
    Bus& bus = *rom.console.bus;
    EXPECT_EQ(bus.observer, nullptr);
    const int w = rom.debugger.addWatchpoint(WatchKind::Write, 0x6000);
    EXPECT_NE(bus.observer, nullptr);
    rom.debugger.remove(w);
    EXPECT_EQ(bus.observer, nullptr);

    Counter counter;
    bus.observer = &counter;
    rom.debugger.addWatchpoint(WatchKind::Write, 0x6000);
    rom.debugger.runFrames(3);
    EXPECT_GT(counter.reads, 0);
    EXPECT_GT(counter.writes, 0);
    rom.debugger.removeAll();
    EXPECT_EQ(bus.observer, &counter);
    bus.observer = nullptr;
}

TEST(Stepping, NextOverACallAndFinishOutOfOne) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Debugger& d = rom.debugger;
    ASSERT_EQ(d.runUntil(rom.at("main_loop")).kind, Kind::UntilReached);
    EXPECT_EQ(rom.pc(), rom.at("main_loop"));

    // next: the whole of update and add_counter.
    EXPECT_EQ(d.stepOver().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("store_copy"));
    EXPECT_EQ(rom.ram("counter"), 1);
    EXPECT_EQ(d.stepOver().kind, Kind::StepDone); // a plain instruction: one
    EXPECT_EQ(rom.pc(), rom.at("store_copy") + 3);

    // next over a call whose subroutine holds a breakpoint stops there.
    ASSERT_EQ(d.runUntil(rom.at("main_loop")).kind, Kind::UntilReached);
    const int inner = d.addBreakpoint(rom.at("add_counter"));
    const StopReason stop = d.stepOver();
    EXPECT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(stop.number, inner);
    EXPECT_EQ(rom.pc(), rom.at("add_counter"));

    // finish: back in update after its call, then back in the main loop.
    EXPECT_EQ(d.stepOut().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("added"));
    EXPECT_EQ(d.stepOut().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("store_copy"));

    // stepi goes into a call.
    ASSERT_EQ(d.runUntil(rom.at("main_loop")).kind, Kind::UntilReached);
    EXPECT_EQ(d.stepInstruction().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("update"));
}

// The main loop never returns: out of it, a step with a frame limit gives up between instructions once
// that many frames have ended.
TEST(Stepping, AFrameLimitEndsAStepThatWouldNotReturn) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Debugger& d = rom.debugger;
    ASSERT_EQ(d.runUntil(rom.at("main_loop")).kind, Kind::UntilReached);
    const uint64_t frames = rom.console.driver.frames();
    const StopReason stop = d.stepOut(3);
    EXPECT_EQ(stop.kind, Kind::GaveUp);
    EXPECT_EQ(rom.console.driver.frames(), frames + 3);
    EXPECT_TRUE(rom.console.bus->cpu.complete());
    EXPECT_EQ(nes::describeStop(stop, d.labels()).rfind("Step given up at $", 0), 0u);

    // A step that gets where it goes within the limit is an ordinary step.
    ASSERT_EQ(d.runUntil(rom.at("main_loop")).kind, Kind::UntilReached);
    EXPECT_EQ(d.stepOver(3).kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("store_copy"));
}

// A program whose subroutine runs for several frames while the NMI handler, which calls a subroutine of
// its own, counts vertical blanks in $10.
//   $8000 LDA #$80 / STA $2000     NMI on
//   $8005 JSR $8010 / JMP $8005
//   $8010 LDY #0 / LDX #0 / DEX / BNE -3 / DEY / BNE -8 / RTS     65,536 passes of DEX/BNE
//   $8040 PHA / JSR $8050 / PLA / RTI                            the NMI handler
//   $8050 INC $10 / RTS
struct LongCall {
    static InesImage image() {
        InesImage image;
        image.poke(0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x20, 0x10, 0x80, 0x4C, 0x05, 0x80});
        image.poke(0x8010, {0xA0, 0x00, 0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0x88, 0xD0, 0xF8, 0x60});
        image.poke(0x8040, {0x48, 0x20, 0x50, 0x80, 0x68, 0x40});
        image.poke(0x8050, {0xE6, 0x10, 0x60});
        image.setVector(0xFFFA, 0x8040);
        return image;
    }
    LongCall() : console(image()), debugger(console.driver) {}
    uint16_t pc() const { return console.bus->cpu.pc; }
    uint8_t nmis() const { return console.bus->ram[0x10]; }
    test_support::Console console;
    Debugger debugger;
};

TEST(Stepping, InterruptsDoNotEndNextOrFinish) {
    LongCall c;
    ASSERT_EQ(c.debugger.runUntil(0x8005).kind, Kind::UntilReached);
    EXPECT_EQ(c.debugger.stepOver().kind, Kind::StepDone);
    EXPECT_EQ(c.pc(), 0x8008);
    EXPECT_EQ(c.console.bus->cpu.sp, 0xFD);
    const uint8_t after_next = c.nmis();
    EXPECT_GE(after_next, 5); // the call spans several vertical blanks

    ASSERT_EQ(c.debugger.runUntil(0x8010).kind, Kind::UntilReached);
    EXPECT_EQ(c.debugger.stepOut().kind, Kind::StepDone);
    EXPECT_EQ(c.pc(), 0x8008);
    EXPECT_EQ(c.console.bus->cpu.sp, 0xFD);
    EXPECT_GE(c.nmis() - after_next, 5);
}

// next over a plain instruction steps over an interrupt that comes in during it; stepi stops in the
// handler.
TEST(Stepping, NextStepsOverAnInterruptStepiEntersIt) {
    LongCall c;
    ASSERT_EQ(c.debugger.runUntil(0x8014).kind, Kind::UntilReached);
    for (int i = 0; i < 40000 && c.nmis() < 2; i++) {
        ASSERT_EQ(c.debugger.stepOver().kind, Kind::StepDone);
        ASSERT_GE(c.pc(), 0x8010);
        ASSERT_LE(c.pc(), 0x8018);
    }
    EXPECT_GE(c.nmis(), 2);

    bool entered = false;
    for (int i = 0; i < 40000 && !entered; i++) {
        c.debugger.stepInstruction();
        entered = c.pc() == 0x8040;
    }
    EXPECT_TRUE(entered);
    // finish from the handler's first instruction: its RTI returns to the loop.
    EXPECT_EQ(c.debugger.stepOut().kind, Kind::StepDone);
    EXPECT_GE(c.pc(), 0x8010);
    EXPECT_LE(c.pc(), 0x8018);
}

// BRK used as a system call: next runs the handler and stops after the padding byte.
TEST(Stepping, NextOverBrk) {
    InesImage image;
    image.poke(0x8000, {0x00, 0xFF, 0xEA});
    image.poke(0x8030, {0xE8, 0x40}); // INX / RTI
    image.setVector(0xFFFE, 0x8030);
    test_support::Console console(image);
    Debugger debugger(console.driver);
    EXPECT_EQ(debugger.stepOver().kind, Kind::StepDone);
    EXPECT_EQ(console.bus->cpu.pc, 0x8002);
    EXPECT_EQ(console.bus->cpu.x, 1);
}

TEST(Runs, FramesEndBetweenInstructions) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    const StopReason stop = rom.debugger.runFrames(3);
    EXPECT_EQ(stop.kind, Kind::FramesDone);
    EXPECT_EQ(rom.console.driver.frames(), 3u);
    EXPECT_TRUE(rom.console.bus->cpu.complete());
    EXPECT_EQ(stop.pc, rom.pc());
    // Each frame has one vertical blank, and the NMI handler counts it.
    const uint8_t nmis = rom.ram("nmi_count");
    EXPECT_EQ(rom.debugger.runFrames(2).kind, Kind::FramesDone);
    EXPECT_EQ(rom.console.driver.frames(), 5u);
    EXPECT_EQ(rom.ram("nmi_count"), nmis + 2);
}

// With a frame deadline every run gives up between instructions once the console has ended that many
// frames; one that stops first, or needs fewer frames, is what it was without one.
TEST(Runs, AFrameDeadlineEndsEveryRunThatWouldGoPastIt) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Debugger& d = rom.debugger;
    nes::Console& console = rom.console.driver;
    const struct {
        const char* what;
        std::function<StopReason()> run;
        uint64_t deadline; // frames from the start of the run
        Kind kind;
        uint64_t frames; // frames the run took
    } runs[] = {
        {"continue, nothing set", [&] { return d.continueRunning(); }, 3, Kind::GaveUp, 3},
        {"until an address no instruction is at", [&] { return d.runUntil(0x0400); }, 2, Kind::GaveUp, 2},
        {"frames within it", [&] { return d.runFrames(2); }, 3, Kind::FramesDone, 2},
        {"frames past it", [&] { return d.runFrames(5); }, 3, Kind::GaveUp, 3},
        {"until the main loop, well within it", [&] { return d.runUntil(rom.at("main_loop")); }, 1,
         Kind::UntilReached, 0},
        {"finish out of the main loop, with a longer limit of its own", [&] { return d.stepOut(10); }, 4,
         Kind::GaveUp, 4},
        {"continue to a breakpoint within it",
         [&] {
             d.addBreakpoint(rom.at("update"));
             return d.continueRunning();
         },
         3, Kind::Breakpoint, 0},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        const uint64_t before = console.frames();
        d.setFrameDeadline(before + r.deadline);
        const StopReason stop = r.run();
        EXPECT_EQ(stop.kind, r.kind);
        EXPECT_EQ(console.frames() - before, r.frames);
        EXPECT_TRUE(rom.console.bus->cpu.complete());
        EXPECT_EQ(stop.pc, rom.pc());
        d.removeAll();
    }

    // A run that begins at the deadline gives up before it runs anything.
    d.setFrameDeadline(console.frames());
    const uint64_t ticks = console.ticks();
    EXPECT_EQ(d.continueRunning().kind, Kind::GaveUp);
    EXPECT_EQ(d.stepInstruction().kind, Kind::GaveUp);
    EXPECT_EQ(console.ticks(), ticks);

    // Without one, it runs on.
    d.setFrameDeadline(std::nullopt);
    EXPECT_EQ(d.runFrames(4).kind, Kind::FramesDone);
}

// The window's running pass ends where Console::runFrame ends, tick for tick, with nothing set, with a
// watchpoint that nothing touches and with a breakpoint that nothing reaches.
TEST(Runs, RunFrameEndsWhereTheConsolesFrameEnds) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom plain;
    DebugRom debugged;
    for (int frame = 0; frame < 9; frame++) {
        SCOPED_TRACE(frame);
        if (frame == 3)
            debugged.debugger.addWatchpoint(WatchKind::Access, 0x6000);
        if (frame == 6) {
            debugged.debugger.removeAll();
            debugged.debugger.addBreakpoint(0x8000);
        }
        plain.console.driver.runFrame();
        EXPECT_EQ(debugged.debugger.runFrame().kind, Kind::FramesDone);
        EXPECT_EQ(debugged.console.driver.ticks(), plain.console.driver.ticks());
        EXPECT_EQ(debugged.console.driver.frames(), plain.console.driver.frames());
        EXPECT_EQ(debugged.pc(), plain.pc());
    }
}

// A frame can end just as an instruction does. The next pass examines that point like any other (it
// was never looked at); resumed from a stop there, it runs on.
TEST(Runs, RunFrameChecksThePointAFrameEndedOn) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    Bus& bus = *rom.console.bus;
    int frames = 0;
    while (frames < 200 && !(rom.debugger.runFrame().kind == Kind::FramesDone && bus.cpu.complete()))
        frames++;
    ASSERT_LT(frames, 200);
    const uint64_t ticks = rom.console.driver.ticks();
    const uint16_t pc = rom.pc();
    rom.debugger.addBreakpoint(pc);
    const StopReason stop = rom.debugger.runFrame();
    EXPECT_EQ(stop.kind, Kind::Breakpoint);
    EXPECT_EQ(rom.console.driver.ticks(), ticks);
    EXPECT_EQ(rom.pc(), pc);
    rom.debugger.runFrame(); // on to the next pass there, or to the frame's end
    EXPECT_GT(rom.console.driver.ticks(), ticks);
}

TEST(Runs, InterruptFromAnotherThread) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    std::thread interrupter([&rom] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rom.debugger.requestInterrupt();
    });
    const StopReason stop = rom.debugger.continueRunning(); // no breakpoint: only the request ends it
    interrupter.join();
    EXPECT_EQ(stop.kind, Kind::Interrupted);
    EXPECT_TRUE(rom.console.bus->cpu.complete());
    EXPECT_EQ(nes::describeStop(stop, rom.debugger.labels()).rfind("Interrupted at $", 0), 0u);
    EXPECT_EQ(rom.debugger.stepInstruction().kind, Kind::StepDone); // the request was used up
}

TEST(Runs, TraceWritesEachInstructionBeforeItRuns) {
    SKIP_UNLESS_DEBUG_ROM();
    DebugRom rom;
    std::ostringstream trace;
    std::vector<std::string> expected;
    rom.debugger.setTrace(&trace);
    for (int i = 0; i < 3; i++) {
        expected.push_back(nes::traceLine(*rom.console.bus, rom.console.driver.cpuCycles()));
        rom.debugger.stepInstruction();
    }
    rom.debugger.setTrace(nullptr);
    rom.debugger.stepInstruction();
    EXPECT_EQ(trace.str(), expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");
}

} // namespace
