#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "architecture/Bus.h"

namespace nes {

// How a frame was entered.
enum class FrameKind : uint8_t {
    Call, // JSR
    Nmi,  // the vertical-blank interrupt (or any interrupt through $FFFA)
    Irq,  // an interrupt request through $FFFE
    Brk,  // BRK, through $FFFE
};

// A subroutine or interrupt handler under way: how it was entered and where it returns to.
struct Frame {
    FrameKind kind = FrameKind::Call;
    uint16_t entry = 0;     // where the JSR or the interrupt went
    uint16_t call_site = 0; // the JSR or BRK; for an NMI or IRQ the instruction it came before
    uint16_t resume = 0;    // where its return goes back to
    uint8_t sp = 0; // the stack pointer once the entry had pushed: the frame lasts until SP is above it
    std::optional<uint16_t> c_stack; // a C program's stack pointer (the zero-page word `sp`) at the entry

    bool interrupt() const { return kind != FrameKind::Call; }
    bool operator==(const Frame&) const = default;
};

// The frames of the subroutines and interrupt handlers under way, outermost first, kept by following the
// stack pointer from one point between instructions to the next. A JSR, a BRK and an interrupt sequence
// push a frame; any instruction that takes the stack pointer above a frame's return address ends it,
// whether an RTS or RTI returns from it or not (an RTS used as a jump stays inside the frame it came
// from, a TXS that resets the stack ends every frame below the new top). A plain value: copied, it is
// the whole state (so a snapshot of the console can keep it).
class CallStack {
  public:
    const std::vector<Frame>& frames() const { return list; }
    std::size_t depth() const { return list.size(); }
    // The stack pointer as last followed; a point where it differs asks for follow.
    uint8_t followedSp() const { return followed_sp; }
    // Each point between instructions of a followed run: the instruction there is the one that runs next.
    void notePoint(uint16_t pc) { followed_pc = pc; }

    // Forgets every frame (after a reset), with the stack pointer as it is now.
    void clear(uint8_t sp);
    // At a point between instructions where the stack pointer has moved: after the instruction of the
    // point noted last ran (and any interrupt sequence after it) when `ran`, or, when not, after the
    // console was changed some other way (only frames end then). `c_stack` is the address of the C stack
    // pointer, when the program has one.
    void follow(Bus& bus, bool ran, std::optional<uint16_t> c_stack);
    // The code of the innermost frame (or the outermost code) has reached a function's entry, whichever way
    // (a JSR, or a JMP as a tail call): the frame runs that function now, from this C stack pointer.
    void enter(uint16_t entry, std::optional<uint16_t> c_stack);
    // The outermost code's function entry and C stack pointer, once it has reached one.
    const std::optional<Frame>& outermost() const { return outer; }

    bool operator==(const CallStack&) const = default;

  private:
    void endFramesBelow(uint8_t sp);

    std::vector<Frame> list;
    std::optional<Frame> outer; // only its entry and c_stack are used
    uint8_t followed_sp = 0xFD; // where a reset leaves it
    uint16_t followed_pc = 0;
};

} // namespace nes
