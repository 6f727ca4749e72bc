// The debugger's call stack: frames pushed by JSR, BRK and interrupts, ended by whatever takes the stack
// pointer above their return address (RTS, RTI, an RTS used as a jump inside the frame, TXS), with the
// stack pointer wrapping inside page 1; the backtrace's places; finish from a frame; a reset.
#include <vector>

#include <gtest/gtest.h>

#include "debugger/debugger.h"
#include "support/ines.h"
#include "support/roms.h"

namespace {

using nes::Debugger;
using nes::Frame;
using nes::FrameKind;
using test_support::InesImage;

// A program that calls two levels deep, with a BRK at the bottom, then through a jump table made with
// RTS, then into a routine that resets the stack pointer. The stack starts at $00, as cc65's startup code
// sets it, so the first return address wraps from $0100 to $01FF.
InesImage callingProgram() {
    InesImage image;
    image.poke(0x8000, {0xA2, 0x00,                           // LDX #$00
                        0x9A,                                 // TXS
                        0x20, 0x20, 0x80,                     // $8003: JSR sub1
                        0x20, 0x40, 0x80,                     // $8006: JSR dispatch
                        0x20, 0x70, 0x80,                     // $8009: JSR restart
                        0x4C, 0x0C, 0x80});                   // $800C: JMP *
    image.poke(0x8020, {0x20, 0x30, 0x80, 0x60});             // sub1: JSR sub2, RTS
    image.poke(0x8030, {0x00, 0x00, 0x60});                   // sub2: BRK #$00, RTS
    image.poke(0x8040, {0xA9, 0x80, 0x48, 0xA9, 0x4F, 0x48,   // dispatch: push $804F
                        0x60});                               // RTS: on to $8050
    image.poke(0x8050, {0x60});                               // jumped: RTS, out of dispatch's call
    image.poke(0x8060, {0x40});                               // the BRK handler: RTI
    image.poke(0x8070, {0xA2, 0xFF, 0x9A, 0x4C, 0x0C, 0x80}); // restart: LDX #$FF, TXS, JMP $800C
    image.setVector(0xFFFE, 0x8060);
    return image;
}

struct Fixture {
    Fixture() : console(callingProgram()), debugger(console.driver) { console.driver.finishInstruction(); }
    const std::vector<Frame>& frames() const { return debugger.callStack().frames(); }
    test_support::Console console;
    Debugger debugger;
};

Frame call(uint16_t entry, uint16_t site, uint8_t sp) {
    return {FrameKind::Call, entry, site, static_cast<uint16_t>(site + 3), sp, std::nullopt};
}

TEST(CallStack, FramesOfCallsAndABrk) {
    Fixture f;
    f.debugger.runUntil(0x8030);
    const std::vector<Frame> two = {call(0x8020, 0x8003, 0xFE), call(0x8030, 0x8020, 0xFC)};
    EXPECT_EQ(f.frames(), two);
    f.debugger.runUntil(0x8060);
    ASSERT_EQ(f.frames().size(), 3u);
    EXPECT_EQ(f.frames()[2], (Frame{FrameKind::Brk, 0x8060, 0x8030, 0x8032, 0xF9, std::nullopt}));

    // The backtrace: the handler, the marker, then where each frame was entered from.
    const std::vector<Debugger::StackPlace> places = f.debugger.backtrace();
    ASSERT_EQ(places.size(), 5u);
    const uint16_t pcs[] = {0x8060, 0x8030, 0x8030, 0x8020, 0x8003};
    const int owners[] = {2, 2, 1, 0, -1};
    for (std::size_t i = 0; i < places.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(places[i].pc, pcs[i]);
        EXPECT_EQ(places[i].owner, owners[i]);
        EXPECT_EQ(places[i].signal, i == 1);
    }

    f.debugger.runUntil(0x8032); // RTI
    EXPECT_EQ(f.frames(), two);
    f.debugger.runUntil(0x8006); // both RTS, the second from SP $FE to $00
    EXPECT_TRUE(f.frames().empty());
}

TEST(CallStack, AnRtsUsedAsAJumpStaysInItsFrame) {
    Fixture f;
    f.debugger.runUntil(0x8050);
    EXPECT_EQ(f.frames(), std::vector<Frame>{call(0x8040, 0x8006, 0xFE)});
    f.debugger.runUntil(0x8009);
    EXPECT_TRUE(f.frames().empty());
}

TEST(CallStack, AStackResetEndsTheFrames) {
    Fixture f;
    f.debugger.runUntil(0x8072); // before the TXS
    EXPECT_EQ(f.frames(), std::vector<Frame>{call(0x8070, 0x8009, 0xFE)});
    f.debugger.stepInstruction();
    EXPECT_TRUE(f.frames().empty());
}

TEST(CallStack, FinishFromAFrameAndAReset) {
    Fixture f;
    f.debugger.runUntil(0x8030);
    const nes::CallStack kept = f.debugger.callStack();
    EXPECT_EQ(f.debugger.finishFrame(0).kind, nes::StopReason::Kind::StepDone); // out of sub1, and so of sub2
    EXPECT_EQ(f.console.bus->cpu.pc, 0x8006);
    EXPECT_TRUE(f.frames().empty());
    f.debugger.setCallStack(kept);
    EXPECT_EQ(f.debugger.callStack(), kept);

    // A reset forgets the frames of the run before.
    f.console.driver.reset();
    f.console.driver.finishInstruction();
    f.debugger.runUntil(0x8030);
    EXPECT_EQ(f.frames().size(), 2u);
    f.console.driver.reset();
    f.console.driver.finishInstruction();
    f.debugger.stepInstruction();
    EXPECT_TRUE(f.frames().empty());
}

// scopes.s: the NMI comes while second waits, two calls deep; the C stack pointer is not there (an
// assembly program).
TEST(CallStack, AnNmiInsideANestedCall) {
    const auto rom = test_support::builtRom("scopes.nes");
    SKIP_UNLESS_EXISTS(rom);
    nes::Console console;
    ASSERT_TRUE(console.load(rom.string(), nes::LoaderMessages::Quiet).ok);
    console.initGraphics();
    console.reset();
    console.finishInstruction();
    Debugger debugger(console);
    ASSERT_TRUE(debugger.labels().load(test_support::builtRom("scopes.dbg").string()).empty());
    const auto at = [&debugger](const char* name) { return debugger.labels().find(name).value_or(0); };
    debugger.addBreakpoint(at("nmi"));
    debugger.continueRunning();
    const std::vector<Frame>& frames = debugger.callStack().frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, FrameKind::Call);
    EXPECT_EQ(frames[0].entry, at("first"));
    EXPECT_EQ(frames[1].entry, at("second"));
    EXPECT_EQ(frames[1].call_site, at("first::inner"));
    EXPECT_EQ(frames[2].kind, FrameKind::Nmi);
    EXPECT_EQ(frames[2].entry, at("nmi"));
    // It came in second's wait for it: @wait's LDA, CMP and BEQ, two bytes each.
    EXPECT_GE(frames[2].resume, at("second::@wait"));
    EXPECT_LT(frames[2].resume, at("second::@wait") + 6);
    EXPECT_EQ(frames[2].c_stack, std::nullopt);
}

} // namespace
