#include "recorder.h"

#include <numeric>

#include "console/inspect.h"

namespace nes {

namespace {

constexpr uint16_t STACK_PAGE = 0x0100;
constexpr uint16_t NMI_VECTOR = 0xFFFA;
constexpr uint16_t IRQ_VECTOR = 0xFFFE; // also BRK's
constexpr uint8_t INTERRUPT_PUSHES = 3; // the return address, then the status

uint16_t readWord(Bus& bus, uint16_t addr) {
    return static_cast<uint16_t>(peek(bus, addr) | peek(bus, static_cast<uint16_t>(addr + 1)) << 8);
}

// The return address an interrupt sequence pushed, with the stack pointer just after its pushes.
uint16_t stackedReturn(Bus& bus, uint8_t sp) {
    const auto byte = [&](int offset) {
        return peek(bus, static_cast<uint16_t>(STACK_PAGE | static_cast<uint8_t>(sp + offset)));
    };
    return static_cast<uint16_t>(byte(2) | byte(3) << 8);
}

} // namespace

InstructionRecorder::InstructionRecorder(bool keep_calls_too)
    : keep_calls(keep_calls_too), run_counts(ADDRESSES, 0), cycle_counts(keep_calls_too ? ADDRESSES : 0, 0),
      entry_marks(keep_calls_too ? ADDRESSES : 0, 0) {}

uint64_t InstructionRecorder::totalCycles() const {
    return std::accumulate(cycle_counts.begin(), cycle_counts.end(), uint64_t{0});
}

void InstructionRecorder::readVectors(Bus& bus) {
    nmi_entry = readWord(bus, NMI_VECTOR);
    irq_entry = readWord(bus, IRQ_VECTOR);
}

// The first point after a reset, or a step of 7 cycles or more: only such a step can hold an interrupt
// sequence, and the longest instructions (BRK, the read-modify-writes with X, a sprite transfer's
// write) take that long too.
void InstructionRecorder::stepAfterLongOne(Bus& bus, uint64_t cycles) {
    const CPU6502& cpu = bus.cpu;
    readVectors(bus);
    if (!started) {
        started = true;
        if (keep_calls) {
            root_counts[cpu.pc]++;
            entry_marks[cpu.pc] = 1;
        }
        last_pc = cpu.pc;
        last_sp = cpu.sp;
        last_cycles = cycles;
        return;
    }

    const uint64_t spent = cycles - last_cycles;
    if (spent == 0)
        return;           // the same point again: a run that ended on it, then went on
    uint16_t pc = cpu.pc; // where the instruction at last_pc left pc and the stack pointer
    uint8_t sp = cpu.sp;
    bool interrupt = false;
    bool ran = true;
    if (pc == nmi_entry || pc == irq_entry) {
        const uint16_t stacked = stackedReturn(bus, cpu.sp);
        if (spent == INTERRUPT_CYCLES && cpu.sp == static_cast<uint8_t>(last_sp - INTERRUPT_PUSHES) &&
            stacked == last_pc) {
            // Nothing but the sequence: it came before the instruction's first cycle.
            interrupt = true;
            ran = false;
        } else if (spent > INTERRUPT_CYCLES) {
            // An instruction takes one cycle at least, so the sequence came after it began.
            interrupt = true;
            pc = stacked;
            sp = static_cast<uint8_t>(cpu.sp + INTERRUPT_PUSHES);
        }
    }
    if (ran) {
        run_counts[last_pc]++;
        if (keep_calls) {
            const uint64_t own = interrupt ? spent - INTERRUPT_CYCLES : spent;
            cycle_counts[last_pc] += own;
            clock += own;
            if (cpu.opcode == JSR || cpu.opcode == BRK || (framed && above(sp, top_limit)))
                followCall(bus, pc, sp);
        }
    }
    if (interrupt && keep_calls) {
        enterRoot(cpu.pc, cpu.sp);
        cycle_counts[cpu.pc] += INTERRUPT_CYCLES;
        clock += INTERRUPT_CYCLES;
    }
    last_pc = cpu.pc;
    last_sp = cpu.sp;
    last_cycles = cycles;
}

void InstructionRecorder::followCall(Bus& bus, uint16_t pc, uint8_t sp) {
    while (!frames.empty() && above(sp, frames.back().limit))
        endTopFrame();
    if (bus.cpu.opcode == JSR) {
        makeRoom();
        Calls& calls = call_counts[static_cast<uint32_t>(last_pc) << 16 | pc];
        calls.count++;
        entry_marks[pc] = 1;
        frames.push_back({sp, clock, &calls});
    } else if (bus.cpu.opcode == BRK) {
        enterRoot(pc, sp);
    }
    framed = !frames.empty();
    top_limit = framed ? frames.back().limit : 0;
}

void InstructionRecorder::makeRoom() {
    if (frames.size() < MAX_DEPTH)
        return;
    while (!frames.empty())
        endTopFrame();
}

void InstructionRecorder::enterRoot(uint16_t entry, uint8_t limit) {
    makeRoom();
    root_counts[entry]++;
    entry_marks[entry] = 1;
    interrupted_clocks.push_back(clock);
    clock = 0;
    frames.push_back({limit, 0, nullptr});
    framed = true;
    top_limit = limit;
}

void InstructionRecorder::endTopFrame() {
    const Frame frame = frames.back();
    frames.pop_back();
    if (frame.calls) {
        frame.calls->inclusive += clock - frame.start;
    } else {
        clock = interrupted_clocks.back();
        interrupted_clocks.pop_back();
    }
}

void InstructionRecorder::finish(Bus& bus, uint64_t cycles) {
    if (!started)
        return;
    const CPU6502& cpu = bus.cpu;
    const uint64_t spent = cycles - last_cycles;
    if (spent != 0 && cpu.complete()) {
        step(bus, cycles); // a point that was not asked about
    } else if (spent != 0) {
        // Within a budget: the instruction at last_pc has done its work, unless an interrupt sequence
        // began before it.
        readVectors(bus);
        const bool before = (cpu.pc == nmi_entry || cpu.pc == irq_entry) &&
                            cpu.sp == static_cast<uint8_t>(last_sp - INTERRUPT_PUSHES) &&
                            stackedReturn(bus, cpu.sp) == last_pc;
        const uint16_t at = before ? cpu.pc : last_pc;
        if (!before)
            run_counts[at]++;
        if (keep_calls) {
            cycle_counts[at] += spent;
            clock += spent;
            if (!before && (cpu.opcode == JSR || cpu.opcode == BRK || (framed && above(cpu.sp, top_limit))))
                followCall(bus, cpu.pc, cpu.sp);
        }
    }
    while (!frames.empty())
        endTopFrame();
    framed = false;
    top_limit = 0;
    clock = 0;
    started = false;
}

} // namespace nes
