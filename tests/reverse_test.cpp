// The debugger's history and reverse runs (src/debugger/reverse.cpp, history.h): a step and the step
// back give back every register, flag, count and byte; reverse-continue stops before the last watched
// write and a step then makes it again; going forward after going back replays the same buttons; the
// oldest point says so; checkpoints put the console back.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/buttons.h"
#include "console/inspect.h"
#include "console/snapshot.h"
#include "debugger/debugger.h"
#include "io/text.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/state_diff.h"

namespace {

using nes::Debugger;
using nes::Snapshot;
using nes::StopReason;
using nes::WatchKind;
using test_support::builtRom;
using Kind = StopReason::Kind;

// A test ROM with its labels and a debugger keeping 30 s of history, between instructions after reset.
struct Rom {
    explicit Rom(const std::string& name, uint64_t seconds = nes::DEFAULT_HISTORY_SECONDS)
        : console(builtRom(name)), debugger(console.driver) {
        const std::string labels = builtRom(name).replace_extension(".labels").string();
        EXPECT_TRUE(debugger.labels().load(labels).empty());
        console.driver.finishInstruction();
        debugger.keepHistory(seconds);
    }
    uint16_t at(const char* name) const {
        const auto addr = debugger.labels().find(name);
        EXPECT_TRUE(addr) << name;
        return addr.value_or(0);
    }
    uint8_t ram(const char* name) const { return console.ram(at(name)); }
    uint16_t pc() const { return console.bus->cpu.pc; }
    Snapshot snapshot() { return nes::takeSnapshot(console.driver); }

    test_support::RomConsole console;
    Debugger debugger;
};

// Every byte of two snapshots, the picture's apart, with the first member that differs named.
std::string difference(Rom& rom, const Snapshot& a, const Snapshot& b) {
    if (a.stateBytes() == b.stateBytes())
        return "";
    std::size_t at = 0;
    for (const nes::StateMember& member : nes::stateMembers(rom.console.driver)) {
        for (std::size_t i = 0; i < member.size; i++, at++) {
            if (a.stateBytes()[at] != b.stateBytes()[at])
                return member.name + " (byte " + std::to_string(i) + "): " + nes::hex(a.stateBytes()[at], 2) +
                       " / " + nes::hex(b.stateBytes()[at], 2);
        }
    }
    return "sizes differ";
}

// Random runs forward of every kind a session makes, so that the step and the step back are tried at
// points of every kind: after a frame count, at breakpoints, after steps over, out and single steps.
void wander(Rom& rom, std::mt19937& rng) {
    Debugger& d = rom.debugger;
    switch (rng() % 6) {
    case 0: d.runFrames(1 + rng() % 3); break;
    case 1: d.stepInstruction(); break;
    case 2: d.stepOver(); break;
    case 3: d.stepOut(120); break;
    case 4: {
        const int n = d.addBreakpoint(rom.at(rng() % 2 ? "add_counter" : "nmi"));
        d.continueRunning();
        d.remove(n);
        break;
    }
    default: d.runUntil(rom.at("store_copy")); break;
    }
}

TEST(ReverseStep, StepThenStepBackGivesBackEverything) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    std::mt19937 rng(7);
    rom.debugger.runFrames(3);
    for (int round = 0; round < 150; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        wander(rom, rng);
        const bool next = round % 2 == 1;
        // A step over a return arrives where the step over the call that made it arrives; the step back
        // over goes to the call, as gdb's does.
        const auto returns = [&rom] {
            const uint8_t opcode = nes::peek(*rom.console.bus, rom.pc());
            return opcode == 0x60 || opcode == 0x40; // RTS, RTI
        };
        while (next && returns())
            rom.debugger.stepInstruction();
        const Snapshot before = rom.snapshot();
        ASSERT_EQ((next ? rom.debugger.stepOver() : rom.debugger.stepInstruction()).kind, Kind::StepDone);
        const StopReason back = next ? rom.debugger.reverseStepOver() : rom.debugger.reverseStepInstruction();
        ASSERT_EQ(back.kind, Kind::StepDone);
        EXPECT_TRUE(back.reverse);
        EXPECT_EQ(back.pc, before.pc());
        const Snapshot after = rom.snapshot();
        ASSERT_EQ(difference(rom, before, after), "") << (next ? "next" : "stepi");
        // The picture as painted, too: the frames before are run again.
        ASSERT_TRUE(before.pictureBytes() == after.pictureBytes());
    }
}

// The step back and the step forward again, many in a row, through frame ends and the interrupt.
TEST(ReverseStep, ManyStepsBackAndForward) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(2);
    std::vector<Snapshot> forward = {rom.snapshot()};
    for (int i = 0; i < 400; i++) {
        rom.debugger.stepInstruction();
        forward.push_back(rom.snapshot());
    }
    for (int i = 399; i >= 0; i -= 1) {
        ASSERT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::StepDone);
        ASSERT_EQ(difference(rom, forward[i], rom.snapshot()), "") << "back to " << i;
    }
    for (int i = 1; i <= 400; i += 37) {
        for (int k = 0; k < 37 && i + k <= 400; k++)
            rom.debugger.stepInstruction();
        const int at = std::min(i + 36, 400);
        ASSERT_EQ(difference(rom, forward[at], rom.snapshot()), "") << "forward to " << at;
    }
}

// A JSR stepped over and back over: before the call, as it was.
TEST(ReverseStep, NextBackOverASubroutine) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runUntil(rom.at("main_loop"));
    rom.debugger.runFrames(1);
    rom.debugger.runUntil(rom.at("main_loop"));
    const Snapshot before = rom.snapshot();
    ASSERT_EQ(rom.pc(), rom.at("main_loop")); // JSR update
    rom.debugger.stepOver();
    ASSERT_EQ(rom.pc(), rom.at("store_copy"));
    // One step back is update's RTS; a step back over is the JSR.
    const StopReason back = rom.debugger.reverseStepOver();
    EXPECT_EQ(back.kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("main_loop"));
    EXPECT_EQ(difference(rom, before, rom.snapshot()), "");
    rom.debugger.stepOver();
    rom.debugger.reverseStepInstruction();
    EXPECT_EQ(rom.pc(), rom.at("added")); // update's RTS
}

// In add_counter, called from update: back to the JSR in update that called it, then to the JSR in the
// main loop that called update.
TEST(ReverseStep, FinishBackToTheCall) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(2);
    const int n = rom.debugger.addBreakpoint(rom.at("add_counter"));
    rom.debugger.continueRunning();
    rom.debugger.remove(n);
    rom.debugger.stepInstruction(); // LDA total
    rom.debugger.stepInstruction(); // CLC
    const uint8_t sp = rom.console.bus->cpu.sp;
    // update: INC counter (three bytes), then JSR add_counter.
    EXPECT_EQ(rom.debugger.reverseStepOut().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("update") + 3);
    EXPECT_EQ(rom.console.bus->cpu.sp, static_cast<uint8_t>(sp + 2));
    EXPECT_EQ(nes::peek(*rom.console.bus, rom.pc()), 0x20); // JSR
    EXPECT_EQ(rom.debugger.reverseStepOut().kind, Kind::StepDone);
    EXPECT_EQ(rom.pc(), rom.at("main_loop"));
}

// The watch on `copy` stops after store_copy's write; going back stops before the latest one, and a step
// makes it again.
TEST(ReverseContinue, StopsBeforeTheLastWatchedWrite) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    const int watch = rom.debugger.addWatchpoint(WatchKind::Write, rom.at("copy"));
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(rom.debugger.continueRunning().kind, Kind::Watchpoint);
    const uint8_t written = rom.ram("copy");
    // On past it, to the next call of add_counter, which happens before the next write.
    const int breakpoint = rom.debugger.addBreakpoint(rom.at("add_counter"));
    ASSERT_EQ(rom.debugger.continueRunning().kind, Kind::Breakpoint);
    rom.debugger.remove(breakpoint);

    const StopReason back = rom.debugger.reverseContinue();
    ASSERT_EQ(back.kind, Kind::Watchpoint);
    EXPECT_TRUE(back.reverse);
    EXPECT_EQ(back.number, watch);
    EXPECT_TRUE(back.write);
    EXPECT_EQ(back.value, written);
    // store_copy is LDA counter (three bytes), then STA copy + $0800: the write is the STA's.
    const uint16_t store = rom.at("store_copy") + 3;
    EXPECT_EQ(back.instruction, store);
    EXPECT_EQ(back.addr, rom.at("copy") + 0x0800);
    EXPECT_EQ(rom.pc(), store);
    EXPECT_EQ(rom.ram("copy"), static_cast<uint8_t>(written - 1)); // the write before it, one pass earlier
    EXPECT_EQ(nes::describeStop(back, rom.debugger.labels()),
              "Watch: write $" + nes::hex(written, 2) + " to $0B01 <copy> at $" + nes::hex(store, 4));
    EXPECT_EQ(rom.debugger.watchpoints().at(0).hits, 6u);

    // stepi makes the write again, and the watchpoint stops after it as it did the first time.
    const StopReason forward = rom.debugger.stepInstruction();
    EXPECT_EQ(forward.kind, Kind::Watchpoint);
    EXPECT_EQ(forward.value, written);
    EXPECT_EQ(rom.ram("copy"), written);
}

// A breakpoint's latest earlier hit; from there, further back to the one before.
TEST(ReverseContinue, BreakpointsLatestFirst) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(1);
    const int n = rom.debugger.addBreakpoint(rom.at("update"));
    for (int i = 0; i < 4; i++)
        rom.debugger.continueRunning();
    const uint8_t counter = rom.ram("counter"); // update has not run its INC yet
    rom.debugger.stepOver();
    rom.debugger.stepOver();
    for (int back = 0; back < 3; back++) {
        const StopReason stop = rom.debugger.reverseContinue();
        EXPECT_EQ(stop.kind, Kind::Breakpoint);
        EXPECT_EQ(stop.number, n);
        EXPECT_EQ(rom.pc(), rom.at("update"));
        EXPECT_EQ(rom.ram("counter"), static_cast<uint8_t>(counter - back));
    }
}

// A read watch on the page the NMI handler sends to OAM: the transfer's reads belong to the write to
// OAM_DMA that began it, and going back stops before that write.
TEST(ReverseContinue, SpriteTransferReadsGoBackToTheWriteThatBeganIt) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(3);
    rom.debugger.addWatchpoint(WatchKind::Read, rom.at("oam") + 0x10);
    const int n = rom.debugger.addBreakpoint(rom.at("update"));
    rom.debugger.continueRunning();
    rom.debugger.remove(n);
    const StopReason back = rom.debugger.reverseContinue();
    ASSERT_EQ(back.kind, Kind::Watchpoint);
    EXPECT_FALSE(back.write);
    EXPECT_EQ(back.instruction, rom.at("start_dma"));
    EXPECT_EQ(rom.pc(), rom.at("start_dma"));
}

// At the oldest point of the history the reverse runs say so and stay.
TEST(ReverseStep, OldestPoint) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    const Snapshot start = rom.snapshot();
    EXPECT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::NoHistory);
    EXPECT_EQ(difference(rom, start, rom.snapshot()), "");
    for (int i = 0; i < 5; i++)
        rom.debugger.stepInstruction();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::StepDone);
    EXPECT_EQ(difference(rom, start, rom.snapshot()), "");
    EXPECT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::NoHistory);
    EXPECT_EQ(nes::describeStop(rom.debugger.reverseContinue(), rom.debugger.labels()),
              "No more reverse-execution history.");
    // From later on, a reverse-continue with nothing to find goes back to the oldest point.
    rom.debugger.runFrames(10);
    EXPECT_EQ(rom.debugger.reverseContinue().kind, Kind::NoHistory);
    EXPECT_EQ(difference(rom, start, rom.snapshot()), "");
}

// A one-second history keeps a second, and going back ends there.
TEST(ReverseStep, HistoryKeepsItsSpan) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes", 1);
    rom.debugger.runFrames(200);
    const nes::History& history = *rom.debugger.history();
    const uint64_t present = history.presentTime();
    EXPECT_GE(present - history.entry(0).time, nes::TICKS_PER_SECOND);
    EXPECT_LT(present - history.entry(0).time, nes::TICKS_PER_SECOND + 2 * 89342);
    EXPECT_EQ(rom.debugger.reverseContinue().kind, Kind::NoHistory);
    EXPECT_LT(rom.console.driver.frames(), 200u - 59);
    EXPECT_GE(rom.console.driver.frames(), 200u - 62);
}

// Each change keeps its picture (240 KB): a one-second history, whose limit is 64 MB / 30, keeps fewer
// of them rather than more memory.
TEST(ReverseStep, HistoryKeepsToItsMemory) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes", 1);
    const nes::History& history = *rom.debugger.history();
    EXPECT_EQ(history.byteLimit(), std::size_t{64} * 1024 * 1024 / 30);
    for (int i = 0; i < 20; i++) {
        rom.debugger.stepInstruction();
        rom.debugger.changed();
    }
    EXPECT_LE(history.bytes(), history.byteLimit());
    EXPECT_LT(history.size(), 20u);
    EXPECT_GT(history.size(), 1u);
    // What is left still goes back.
    EXPECT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::StepDone);
}

// input.nes scrolls by the buttons held (tests/roms/input.s): buttons changed along the way, then back to
// an early point and forward again to the same frame gives the same console.
TEST(ReverseStep, ForwardAgainReplaysTheSameButtons) {
    SKIP_UNLESS_EXISTS(builtRom("input.nes"));
    Rom rom("input.nes");
    Debugger& d = rom.debugger;
    d.runFrames(5);
    d.setButtons(0, nes::BUTTON_RIGHT);
    d.runFrames(7);
    d.stepInstruction();
    d.setButtons(0, 0x00);
    d.runFrames(3);
    d.setButtons(0, nes::BUTTON_DOWN | nes::BUTTON_LEFT);
    d.runFrames(6);
    const Snapshot present = rom.snapshot();
    const uint64_t frames = rom.console.driver.frames();

    // Back to frame 4, then on again.
    d.reverseUntil([&](const Debugger::Point& p) { return p.time < 4 * 89341; });
    ASSERT_TRUE(d.replaying());
    ASSERT_LE(rom.console.driver.frames(), 4u);
    EXPECT_NE(difference(rom, present, rom.snapshot()), "");
    d.runFrames(frames - rom.console.driver.frames());
    EXPECT_FALSE(d.replaying());
    EXPECT_EQ(difference(rom, present, rom.snapshot()), "");
    EXPECT_TRUE(present.pictureBytes() == rom.snapshot().pictureBytes());
}

// A change in the past drops the future: on from there, the buttons are the new ones.
TEST(ReverseStep, AChangeInThePastDropsTheFuture) {
    SKIP_UNLESS_EXISTS(builtRom("input.nes"));
    Rom rom("input.nes");
    Debugger& d = rom.debugger;
    d.runFrames(10);
    const uint64_t present = d.history()->presentTime();
    for (int i = 0; i < 50; i++)
        d.reverseStepInstruction();
    ASSERT_TRUE(d.replaying());
    d.setButtons(0, 0x01);
    EXPECT_FALSE(d.replaying());
    EXPECT_LT(d.history()->presentTime(), present);
    d.runFrames(2);
    EXPECT_EQ(rom.console.bus->controller[0], 0x01);
}

TEST(Checkpoints, RestartPutsTheConsoleBackAndIsRecorded) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(3);
    const Snapshot kept = rom.snapshot();
    const int first = rom.debugger.addCheckpoint();
    EXPECT_EQ(first, 1);
    rom.debugger.runFrames(5);
    const Snapshot later = rom.snapshot();
    EXPECT_EQ(rom.debugger.addCheckpoint(), 2);
    ASSERT_TRUE(rom.debugger.restart(1));
    EXPECT_EQ(difference(rom, kept, rom.snapshot()), "");
    EXPECT_TRUE(kept.pictureBytes() == rom.snapshot().pictureBytes());
    // The restart is a change in the history: a step back goes to where the console was before it.
    rom.debugger.stepInstruction();
    rom.debugger.reverseStepInstruction();
    EXPECT_EQ(difference(rom, kept, rom.snapshot()), "");
    EXPECT_TRUE(rom.debugger.restart(2));
    EXPECT_EQ(difference(rom, later, rom.snapshot()), "");
    EXPECT_TRUE(rom.debugger.removeCheckpoint(1));
    EXPECT_FALSE(rom.debugger.restart(1));
    EXPECT_FALSE(rom.debugger.removeCheckpoint(1));
    EXPECT_EQ(rom.debugger.checkpoints().size(), 1u);
}

// A request to interrupt (Ctrl-C) ends a reverse run where it began.
TEST(ReverseContinue, InterruptedStaysWhereItBegan) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes");
    rom.debugger.runFrames(20);
    rom.debugger.addWatchpoint(WatchKind::Write, 0x07FF); // only the reset code's clearing of RAM writes it
    const Snapshot here = rom.snapshot();
    rom.debugger.requestInterrupt();
    EXPECT_EQ(rom.debugger.reverseContinue().kind, Kind::Interrupted);
    EXPECT_EQ(difference(rom, here, rom.snapshot()), "");
    EXPECT_FALSE(rom.debugger.replaying());
    // The request was taken: the next one goes back to that write.
    EXPECT_EQ(rom.debugger.reverseContinue().kind, Kind::Watchpoint);
}

TEST(ReverseStep, WithoutAHistoryNothingMoves) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    Rom rom("debug.nes", 0);
    rom.debugger.runFrames(2);
    const Snapshot here = rom.snapshot();
    EXPECT_EQ(rom.debugger.reverseStepInstruction().kind, Kind::NoHistory);
    EXPECT_EQ(rom.debugger.reverseContinue().kind, Kind::NoHistory);
    EXPECT_EQ(difference(rom, here, rom.snapshot()), "");
}

} // namespace

namespace {

// A frame whose last tick comes a tick or two after an instruction's budget ran out leaves the console
// between instructions, and the next run asks there: the same place as the point where the budget ran
// out. The window runs frames freely, so a breakpoint set while it runs is often hit right there. Going
// back goes to the instruction before (the main loop's JSR update), and reverse-continue to the last time
// before that the breakpoint was reached, never to the same place a tick earlier.
// Frames run freely, a pause, more frames, then a breakpoint on update set and reached: as the window
// and an editor attached to it go.
void toTheBreakpoint(Rom& rom, int frames, int after_pause) {
    Debugger& d = rom.debugger;
    for (int f = 0; f < frames; f++)
        d.runFrame();
    d.requestInterrupt();
    d.continueRunning();
    for (int f = 0; f < after_pause; f++)
        d.runFrame();
    d.addBreakpoint(rom.at("update"));
    while (d.runFrame().kind != Kind::Breakpoint) {
    }
    ASSERT_EQ(rom.pc(), rom.at("update"));
}

TEST(ReverseStep, FromARunBegunAfterAFrameGoesToTheInstructionBefore) {
    for (int frames = 1; frames < 40; frames++) {
        for (int after_pause = 0; after_pause < 3; after_pause++) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(after_pause) +
                         " after the pause");
            Rom stepped("debug.nes");
            ASSERT_NO_FATAL_FAILURE(toTheBreakpoint(stepped, frames, after_pause));
            stepped.debugger.reverseStepInstruction();
            EXPECT_EQ(stepped.pc(), stepped.at("main_loop"));

            Rom continued("debug.nes");
            ASSERT_NO_FATAL_FAILURE(toTheBreakpoint(continued, frames, after_pause));
            const uint64_t hit = continued.console.driver.ticks();
            const StopReason back = continued.debugger.reverseContinue();
            if (back.kind == Kind::Breakpoint) {
                EXPECT_EQ(continued.pc(), continued.at("update"));
                EXPECT_LT(continued.console.driver.ticks() + 6, hit) << "an earlier call of update";
            } else {
                EXPECT_EQ(back.kind, Kind::NoHistory);
            }
        }
    }
}

} // namespace
