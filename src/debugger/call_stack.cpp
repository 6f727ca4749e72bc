#include "call_stack.h"

#include "memory.h"

namespace nes {

namespace {

constexpr uint16_t STACK_PAGE = 0x0100;
constexpr uint16_t NMI_VECTOR = 0xFFFA;
constexpr uint16_t IRQ_VECTOR = 0xFFFE;

constexpr uint8_t OP_BRK = 0x00;
constexpr uint8_t OP_PHP = 0x08;
constexpr uint8_t OP_JSR = 0x20;
constexpr uint8_t OP_PLP = 0x28;
constexpr uint8_t OP_RTI = 0x40;
constexpr uint8_t OP_PHA = 0x48;
constexpr uint8_t OP_RTS = 0x60;
constexpr uint8_t OP_PLA = 0x68;
constexpr uint8_t OP_TXS = 0x9A;

// An interrupt sequence pushes the return address and the status.
constexpr int INTERRUPT_PUSHES = 3;

// How many bytes an instruction pushes (pulls, when negative).
int pushes(uint8_t opcode) {
    switch (opcode) {
    case OP_PHA:
    case OP_PHP: return 1;
    case OP_PLA:
    case OP_PLP: return -1;
    case OP_JSR: return 2;
    case OP_RTS: return -2;
    case OP_BRK: return 3;
    case OP_RTI: return -3;
    default: return 0;
    }
}

// The word pushed at SP + 1 (low byte) and SP + 2 (high byte), the stack page wrapping.
uint16_t pushedWord(Bus& bus, uint8_t sp) {
    const uint8_t lo = readByte(bus, static_cast<uint16_t>(STACK_PAGE | static_cast<uint8_t>(sp + 1)));
    const uint8_t hi = readByte(bus, static_cast<uint16_t>(STACK_PAGE | static_cast<uint8_t>(sp + 2)));
    return static_cast<uint16_t>(hi << 8 | lo);
}

} // namespace

void CallStack::clear(uint8_t sp) {
    list.clear();
    outer.reset();
    followed_sp = sp;
}

void CallStack::enter(uint16_t entry, std::optional<uint16_t> c_stack) {
    Frame& frame = list.empty() ? outer.emplace() : list.back();
    frame.entry = entry;
    frame.c_stack = c_stack;
}

// The stack pointer wraps inside page 1 (cc65's startup code sets it to $00, so that the first push goes
// to $0100 and the next to $01FF): a frame has ended when SP is above its own within half the page.
void CallStack::endFramesBelow(uint8_t sp) {
    while (!list.empty()) {
        const auto above = static_cast<uint8_t>(sp - list.back().sp);
        if (above == 0 || above >= 0x80)
            return;
        list.pop_back();
    }
}

void CallStack::follow(Bus& bus, bool ran_one, std::optional<uint16_t> c_stack) {
    const std::optional<uint16_t> ran = ran_one ? std::optional<uint16_t>(followed_pc) : std::nullopt;
    const CPU6502& cpu = bus.cpu;
    const uint8_t before = followed_sp;
    followed_sp = cpu.sp;
    const uint8_t opcode = ran ? readByte(bus, *ran) : OP_TXS;
    // Bytes pushed since (pulled, when negative): the stack pointer's move, within half the page.
    const auto moved = static_cast<uint8_t>(before - cpu.sp);
    const int pushed = moved < 0x80 ? moved : moved - 0x100;
    const int own = pushes(opcode);
    const bool interrupted = pushed == own + INTERRUPT_PUSHES;
    if (!ran || opcode == OP_TXS || (pushed != own && !interrupted)) {
        // A new stack pointer, or a change this cannot account for: only the frames it leaves behind end.
        endFramesBelow(cpu.sp);
        return;
    }
    const auto after_instruction = static_cast<uint8_t>(before - own);
    endFramesBelow(after_instruction);
    const std::optional<uint16_t> c_stack_now =
        c_stack ? std::optional<uint16_t>(readWord(bus, *c_stack)) : std::nullopt;

    if (opcode == OP_JSR) {
        const uint16_t target = readWord(bus, static_cast<uint16_t>(*ran + 1));
        list.push_back(
            {FrameKind::Call, target, *ran, static_cast<uint16_t>(*ran + 3), after_instruction, c_stack_now});
    } else if (opcode == OP_BRK) {
        const uint16_t handler = interrupted ? readWord(bus, IRQ_VECTOR) : cpu.pc;
        list.push_back(
            {FrameKind::Brk, handler, *ran, static_cast<uint16_t>(*ran + 2), after_instruction, c_stack_now});
    }
    if (interrupted) {
        // The sequence pushed the address of the instruction it came before, then the status.
        const uint16_t resume = pushedWord(bus, static_cast<uint8_t>(cpu.sp + 1));
        const FrameKind kind = cpu.pc == readWord(bus, NMI_VECTOR) ? FrameKind::Nmi : FrameKind::Irq;
        list.push_back({kind, cpu.pc, resume, resume, cpu.sp, c_stack_now});
    }
}

} // namespace nes
