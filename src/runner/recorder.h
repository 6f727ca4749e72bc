#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "architecture/Bus.h"

namespace nes {

// What a run did, instruction by instruction: how many times the instruction at each address ran and,
// with calls kept, the CPU cycles each took and the calls made by JSR, by BRK and by the interrupts.
//
// It is told about every point between instructions (Console::runUntil's stop) with the CPU cycles
// counted so far, and works out from the cycles spent since the point before what ran in between: the
// instruction at that point's pc, which does its whole work on its first cycle, and, when the vertical
// blank's interrupt came, the interrupt sequence (7 cycles), which leaves pc at the handler. The
// interrupt may come before that instruction's first cycle (the handler then returns to it, and it runs
// afterwards) or during its budget, which the sequence replaces.
//
// Calls are followed on a stack of the calls under way: a JSR opens one at its target, BRK and an
// interrupt open one at their handler, and each ends when the stack pointer rises above the return
// address it pushed: the RTS or RTI that returns, or a PLA or TXS that drops it (see `above`). An RTS that
// jumps through an address the program pushed itself stays in the call it is in. Cycles spent in an interrupt
// handler count to the handler and not to the calls it interrupted: a handler is a root of its own.
class InstructionRecorder {
  public:
    static constexpr uint32_t ADDRESSES = 0x10000;
    static constexpr uint64_t INTERRUPT_CYCLES = 7; // the interrupt sequence: pushes and the vector read
    static constexpr uint8_t JSR = 0x20;
    static constexpr uint8_t BRK = 0x00;
    // The most calls followed at once. Page 1 holds 128 return addresses; a program that calls deeper
    // (JSR as a jump, its stack wrapping round the page) has lost the oldest, and the calls under way
    // all end when the next would pass this.
    static constexpr std::size_t MAX_DEPTH = 256;

    // The calls from one call site (a JSR's address) to one target.
    struct Calls {
        uint64_t count = 0;
        uint64_t inclusive = 0; // cycles from the target's first instruction to the return, interrupts not
    };

    // `keep_calls`: the cycles and the calls too, else only how often each instruction ran.
    explicit InstructionRecorder(bool keep_calls);

    // At a point between instructions; `cycles` is the CPU cycles counted since the reset
    // (Console::cpuCycles). A point may come twice (a run of frames can end on one and the next begin there):
    // the second time counts nothing.
    void step(Bus& bus, uint64_t cycles) {
        const uint64_t spent = cycles - last_cycles;
        if (!started || spent == 0 || spent >= INTERRUPT_CYCLES) [[unlikely]] {
            stepAfterLongOne(bus, cycles);
            return;
        }
        const CPU6502& cpu = bus.cpu;
        run_counts[last_pc]++;
        if (keep_calls) {
            cycle_counts[last_pc] += spent;
            clock += spent;
            if (cpu.opcode == JSR || (framed && above(cpu.sp, top_limit)))
                followCall(bus, cpu.pc, cpu.sp);
        }
        last_pc = cpu.pc;
        last_sp = cpu.sp;
        last_cycles = cycles;
    }

    // The run ends here, or is about to be reset: the instruction under way (whose work is done) counts,
    // and the calls under way end. The next step after this begins afresh, as at a reset.
    void finish(Bus& bus, uint64_t cycles);

    bool keepsCalls() const { return keep_calls; }
    // Per address: the times an instruction there ran; with calls kept, the cycles spent there (the
    // interrupt sequences at their handlers' first instruction).
    const std::vector<uint64_t>& runs() const { return run_counts; }
    const std::vector<uint64_t>& cycles() const { return cycle_counts; }
    // The calls by call site and target: the key is site << 16 | target.
    const std::unordered_map<uint32_t, Calls>& calls() const { return call_counts; }
    // Where the run entered code other than by a JSR: the reset, interrupt and BRK handlers, with the
    // times each was entered.
    const std::unordered_map<uint16_t, uint64_t>& roots() const { return root_counts; }
    // Per address: 1 where a function began in this run (a JSR's target or a root), else 0.
    const std::vector<uint8_t>& entries() const { return entry_marks; }
    // Every cycle recorded.
    uint64_t totalCycles() const;
    // The calls and handlers under way.
    std::size_t depth() const { return frames.size(); }

    // Whether the stack pointer `sp` is above `limit`: the stack is page 1, and wraps inside it (a
    // program may start it at $00, as cc65's startup code does), so above means less than half the page
    // above.
    static bool above(uint8_t sp, uint8_t limit) {
        return static_cast<int8_t>(static_cast<uint8_t>(sp - limit)) > 0;
    }

  private:
    struct Frame {
        uint8_t limit = 0;      // the stack pointer just after the return address was pushed
        uint64_t start = 0;     // the clock of its context when it began
        Calls* calls = nullptr; // null for an interrupt or BRK handler
    };

    void stepAfterLongOne(Bus& bus, uint64_t cycles);
    // Ends the calls that the stack has given back, then opens the one a JSR or BRK at last_pc made.
    void followCall(Bus& bus, uint16_t pc, uint8_t sp);
    void enterRoot(uint16_t entry, uint8_t limit);
    void makeRoom(); // before a frame is pushed: ends every call under way at MAX_DEPTH
    void endTopFrame();
    void readVectors(Bus& bus);

    const bool keep_calls;
    std::vector<uint64_t> run_counts;
    std::vector<uint64_t> cycle_counts;
    std::unordered_map<uint32_t, Calls> call_counts;
    std::unordered_map<uint16_t, uint64_t> root_counts;
    std::vector<uint8_t> entry_marks;

    bool started = false;
    uint16_t last_pc = 0;
    uint8_t last_sp = 0;
    uint64_t last_cycles = 0;
    uint16_t nmi_entry = 0;
    uint16_t irq_entry = 0;

    std::vector<Frame> frames;
    bool framed = false;   // a call is under way
    uint8_t top_limit = 0; // the top frame's limit
    uint64_t clock = 0;    // the cycles of the context running: the main program or a handler
    std::vector<uint64_t> interrupted_clocks;
};

} // namespace nes
