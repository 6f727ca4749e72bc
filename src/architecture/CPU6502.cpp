#include "CPU6502.h"

#include <array>
#include <utility>

#include "Bus.h"

namespace {

constexpr uint16_t STACK_BASE = 0x0100;
constexpr uint16_t NMI_VECTOR = 0xFFFA;
constexpr uint16_t RESET_VECTOR = 0xFFFC;
constexpr uint16_t IRQ_VECTOR = 0xFFFE;

// One row of the opcode grid, as constant data: the mnemonic, the operation, the addressing mode and the
// cycle count. CPU6502::opcode_table is made from these rows, and the fast way's dispatch is generated
// from them at compile time.
struct OpcodeRow {
    const char* mnemonic;
    uint8_t (CPU6502::*operation)();
    uint8_t (CPU6502::*addressing_mode)();
    uint8_t base_cycles;
};

using P = CPU6502; // the processor, short, so that a row of the table stays on one line

// Row n is opcode n. Undefined opcodes are "???" rows in the implied mode: they consume only their own
// byte and do nothing but spend their cycles (0xEB still subtracts, as its own row says).
// clang-format off
constexpr std::array<OpcodeRow, 256> OPCODES = {{
    // 0x00 - 0x0F
    {"BRK", &P::BRK, &P::IMM, 7}, {"ORA", &P::ORA, &P::IZX, 6}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 3}, {"ORA", &P::ORA, &P::ZP0, 3}, {"ASL", &P::ASL, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"PHP", &P::PHP, &P::IMP, 3}, {"ORA", &P::ORA, &P::IMM, 2}, {"ASL", &P::ASL, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"???", &P::NOP, &P::IMP, 4}, {"ORA", &P::ORA, &P::ABS, 4}, {"ASL", &P::ASL, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0x10 - 0x1F
    {"BPL", &P::BPL, &P::REL, 2}, {"ORA", &P::ORA, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"ORA", &P::ORA, &P::ZPX, 4}, {"ASL", &P::ASL, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"CLC", &P::CLC, &P::IMP, 2}, {"ORA", &P::ORA, &P::ABY, 4}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"ORA", &P::ORA, &P::ABX, 4}, {"ASL", &P::ASL, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
    // 0x20 - 0x2F
    {"JSR", &P::JSR, &P::ABS, 6}, {"AND", &P::AND, &P::IZX, 6}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"BIT", &P::BIT, &P::ZP0, 3}, {"AND", &P::AND, &P::ZP0, 3}, {"ROL", &P::ROL, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"PLP", &P::PLP, &P::IMP, 4}, {"AND", &P::AND, &P::IMM, 2}, {"ROL", &P::ROL, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"BIT", &P::BIT, &P::ABS, 4}, {"AND", &P::AND, &P::ABS, 4}, {"ROL", &P::ROL, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0x30 - 0x3F
    {"BMI", &P::BMI, &P::REL, 2}, {"AND", &P::AND, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"AND", &P::AND, &P::ZPX, 4}, {"ROL", &P::ROL, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"SEC", &P::SEC, &P::IMP, 2}, {"AND", &P::AND, &P::ABY, 4}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"AND", &P::AND, &P::ABX, 4}, {"ROL", &P::ROL, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
    // 0x40 - 0x4F
    {"RTI", &P::RTI, &P::IMP, 6}, {"EOR", &P::EOR, &P::IZX, 6}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 3}, {"EOR", &P::EOR, &P::ZP0, 3}, {"LSR", &P::LSR, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"PHA", &P::PHA, &P::IMP, 3}, {"EOR", &P::EOR, &P::IMM, 2}, {"LSR", &P::LSR, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"JMP", &P::JMP, &P::ABS, 3}, {"EOR", &P::EOR, &P::ABS, 4}, {"LSR", &P::LSR, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0x50 - 0x5F
    {"BVC", &P::BVC, &P::REL, 2}, {"EOR", &P::EOR, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"EOR", &P::EOR, &P::ZPX, 4}, {"LSR", &P::LSR, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"CLI", &P::CLI, &P::IMP, 2}, {"EOR", &P::EOR, &P::ABY, 4}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"EOR", &P::EOR, &P::ABX, 4}, {"LSR", &P::LSR, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
    // 0x60 - 0x6F
    {"RTS", &P::RTS, &P::IMP, 6}, {"ADC", &P::ADC, &P::IZX, 6}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 3}, {"ADC", &P::ADC, &P::ZP0, 3}, {"ROR", &P::ROR, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"PLA", &P::PLA, &P::IMP, 4}, {"ADC", &P::ADC, &P::IMM, 2}, {"ROR", &P::ROR, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"JMP", &P::JMP, &P::IND, 5}, {"ADC", &P::ADC, &P::ABS, 4}, {"ROR", &P::ROR, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0x70 - 0x7F
    {"BVS", &P::BVS, &P::REL, 2}, {"ADC", &P::ADC, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"ADC", &P::ADC, &P::ZPX, 4}, {"ROR", &P::ROR, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"SEI", &P::SEI, &P::IMP, 2}, {"ADC", &P::ADC, &P::ABY, 4}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"ADC", &P::ADC, &P::ABX, 4}, {"ROR", &P::ROR, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
    // 0x80 - 0x8F
    {"???", &P::NOP, &P::IMP, 2}, {"STA", &P::STA, &P::IZX, 6}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 6},
    {"STY", &P::STY, &P::ZP0, 3}, {"STA", &P::STA, &P::ZP0, 3}, {"STX", &P::STX, &P::ZP0, 3}, {"???", &P::XXX, &P::IMP, 3},
    {"DEY", &P::DEY, &P::IMP, 2}, {"???", &P::NOP, &P::IMP, 2}, {"TXA", &P::TXA, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"STY", &P::STY, &P::ABS, 4}, {"STA", &P::STA, &P::ABS, 4}, {"STX", &P::STX, &P::ABS, 4}, {"???", &P::XXX, &P::IMP, 4},
    // 0x90 - 0x9F
    {"BCC", &P::BCC, &P::REL, 2}, {"STA", &P::STA, &P::IZY, 6}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 6},
    {"STY", &P::STY, &P::ZPX, 4}, {"STA", &P::STA, &P::ZPX, 4}, {"STX", &P::STX, &P::ZPY, 4}, {"???", &P::XXX, &P::IMP, 4},
    {"TYA", &P::TYA, &P::IMP, 2}, {"STA", &P::STA, &P::ABY, 5}, {"TXS", &P::TXS, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 5},
    {"???", &P::NOP, &P::IMP, 5}, {"STA", &P::STA, &P::ABX, 5}, {"???", &P::XXX, &P::IMP, 5}, {"???", &P::XXX, &P::IMP, 5},
    // 0xA0 - 0xAF
    {"LDY", &P::LDY, &P::IMM, 2}, {"LDA", &P::LDA, &P::IZX, 6}, {"LDX", &P::LDX, &P::IMM, 2}, {"???", &P::XXX, &P::IMP, 6},
    {"LDY", &P::LDY, &P::ZP0, 3}, {"LDA", &P::LDA, &P::ZP0, 3}, {"LDX", &P::LDX, &P::ZP0, 3}, {"???", &P::XXX, &P::IMP, 3},
    {"TAY", &P::TAY, &P::IMP, 2}, {"LDA", &P::LDA, &P::IMM, 2}, {"TAX", &P::TAX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"LDY", &P::LDY, &P::ABS, 4}, {"LDA", &P::LDA, &P::ABS, 4}, {"LDX", &P::LDX, &P::ABS, 4}, {"???", &P::XXX, &P::IMP, 4},
    // 0xB0 - 0xBF
    {"BCS", &P::BCS, &P::REL, 2}, {"LDA", &P::LDA, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 5},
    {"LDY", &P::LDY, &P::ZPX, 4}, {"LDA", &P::LDA, &P::ZPX, 4}, {"LDX", &P::LDX, &P::ZPY, 4}, {"???", &P::XXX, &P::IMP, 4},
    {"CLV", &P::CLV, &P::IMP, 2}, {"LDA", &P::LDA, &P::ABY, 4}, {"TSX", &P::TSX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 4},
    {"LDY", &P::LDY, &P::ABX, 4}, {"LDA", &P::LDA, &P::ABX, 4}, {"LDX", &P::LDX, &P::ABY, 4}, {"???", &P::XXX, &P::IMP, 4},
    // 0xC0 - 0xCF
    {"CPY", &P::CPY, &P::IMM, 2}, {"CMP", &P::CMP, &P::IZX, 6}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"CPY", &P::CPY, &P::ZP0, 3}, {"CMP", &P::CMP, &P::ZP0, 3}, {"DEC", &P::DEC, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"INY", &P::INY, &P::IMP, 2}, {"CMP", &P::CMP, &P::IMM, 2}, {"DEX", &P::DEX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 2},
    {"CPY", &P::CPY, &P::ABS, 4}, {"CMP", &P::CMP, &P::ABS, 4}, {"DEC", &P::DEC, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0xD0 - 0xDF
    {"BNE", &P::BNE, &P::REL, 2}, {"CMP", &P::CMP, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"CMP", &P::CMP, &P::ZPX, 4}, {"DEC", &P::DEC, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"CLD", &P::CLD, &P::IMP, 2}, {"CMP", &P::CMP, &P::ABY, 4}, {"NOP", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"CMP", &P::CMP, &P::ABX, 4}, {"DEC", &P::DEC, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
    // 0xE0 - 0xEF
    {"CPX", &P::CPX, &P::IMM, 2}, {"SBC", &P::SBC, &P::IZX, 6}, {"???", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"CPX", &P::CPX, &P::ZP0, 3}, {"SBC", &P::SBC, &P::ZP0, 3}, {"INC", &P::INC, &P::ZP0, 5}, {"???", &P::XXX, &P::IMP, 5},
    {"INX", &P::INX, &P::IMP, 2}, {"SBC", &P::SBC, &P::IMM, 2}, {"NOP", &P::NOP, &P::IMP, 2}, {"???", &P::SBC, &P::IMP, 2},
    {"CPX", &P::CPX, &P::ABS, 4}, {"SBC", &P::SBC, &P::ABS, 4}, {"INC", &P::INC, &P::ABS, 6}, {"???", &P::XXX, &P::IMP, 6},
    // 0xF0 - 0xFF
    {"BEQ", &P::BEQ, &P::REL, 2}, {"SBC", &P::SBC, &P::IZY, 5}, {"???", &P::XXX, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 8},
    {"???", &P::NOP, &P::IMP, 4}, {"SBC", &P::SBC, &P::ZPX, 4}, {"INC", &P::INC, &P::ZPX, 6}, {"???", &P::XXX, &P::IMP, 6},
    {"SED", &P::SED, &P::IMP, 2}, {"SBC", &P::SBC, &P::ABY, 4}, {"NOP", &P::NOP, &P::IMP, 2}, {"???", &P::XXX, &P::IMP, 7},
    {"???", &P::NOP, &P::IMP, 4}, {"SBC", &P::SBC, &P::ABX, 4}, {"INC", &P::INC, &P::ABX, 7}, {"???", &P::XXX, &P::IMP, 7},
}};
// clang-format on

// The N and Z flags that each byte value gives: N from its bit 7, Z when it is zero.
constexpr std::array<uint8_t, 256> ZN_FLAGS = [] {
    std::array<uint8_t, 256> flags{};
    for (std::size_t value = 0; value < flags.size(); value++)
        flags[value] = static_cast<uint8_t>((value & 0x80 ? CPU6502::N : 0) | (value == 0 ? CPU6502::Z : 0));
    return flags;
}();

// The rows in the implied mode, whose operand is the accumulator: one byte to test instead of the row's
// member pointer.
constexpr std::array<bool, 256> IMPLIED = [] {
    std::array<bool, 256> implied{};
    for (std::size_t opcode = 0; opcode < OPCODES.size(); opcode++)
        implied[opcode] = OPCODES[opcode].addressing_mode == &CPU6502::IMP;
    return implied;
}();

// The kind of step each row may be in a loop that waits. The operations that only read their operand and
// set registers or flags, in the modes whose address does not depend on the registers.
constexpr std::array<CPU6502::LoopStep, 256> LOOP_STEPS = [] {
    using Step = CPU6502::LoopStep;
    constexpr std::array READERS = {&P::LDA, &P::LDX, &P::LDY, &P::CMP, &P::CPX,
                                    &P::CPY, &P::BIT, &P::AND, &P::ORA, &P::EOR};
    constexpr std::array REGISTER_OPS = {&P::NOP, &P::CLC, &P::SEC, &P::CLV, &P::CLD, &P::SED,
                                         &P::TAX, &P::TAY, &P::TXA, &P::TYA, &P::TSX};
    constexpr std::array BRANCHES = {&P::BPL, &P::BMI, &P::BVC, &P::BVS, &P::BCC, &P::BCS, &P::BNE, &P::BEQ};
    const auto among = [](auto operation, const auto& operations) {
        for (const auto candidate : operations)
            if (candidate == operation)
                return true;
        return false;
    };
    std::array<Step, 256> steps{};
    for (std::size_t opcode = 0; opcode < OPCODES.size(); opcode++) {
        const OpcodeRow& row = OPCODES[opcode];
        Step step = Step::OTHER;
        if (among(row.operation, REGISTER_OPS) && row.addressing_mode == &P::IMP)
            step = Step::REGISTERS;
        else if (among(row.operation, READERS) && row.addressing_mode == &P::IMM)
            step = Step::IMMEDIATE;
        else if (among(row.operation, READERS) && row.addressing_mode == &P::ZP0)
            step = Step::ZERO_PAGE;
        else if (among(row.operation, READERS) && row.addressing_mode == &P::ABS)
            step = Step::ABSOLUTE;
        else if (among(row.operation, BRANCHES))
            step = Step::BRANCH;
        else if (row.operation == &P::JMP && row.addressing_mode == &P::ABS)
            step = Step::JUMP;
        steps[opcode] = step;
    }
    return steps;
}();

} // namespace

CPU6502::CPU6502() {
    opcode_table.reserve(OPCODES.size());
    for (const OpcodeRow& row : OPCODES)
        opcode_table.push_back({row.mnemonic, row.operation, row.addressing_mode, row.base_cycles});
}

// What clock does on the first cycle of an instruction's budget, with the opcode's row known at compile
// time: the row's addressing mode and operation are called directly and compiled into this function, so
// each opcode is one function with nothing called through a pointer, which saves only the registers it
// needs itself.
template <uint8_t OPCODE> [[gnu::flatten]] void CPU6502::execute(CPU6502& cpu) {
    constexpr OpcodeRow row = OPCODES[OPCODE];
    cpu.cycles = row.base_cycles;
    const uint8_t mode_extra = (cpu.*row.addressing_mode)();
    const uint8_t operation_extra = (cpu.*row.operation)();
    cpu.cycles += mode_extra & operation_extra;
    cpu.cycles--;
}

constinit const std::array<void (*)(CPU6502&), 256> CPU6502::row_functions =
    []<std::size_t... OPCODE>(std::index_sequence<OPCODE...>) {
    return std::array<void (*)(CPU6502&), 256>{&CPU6502::execute<OPCODE>...};
}
(std::make_index_sequence<OPCODES.size()>{});

CPU6502::~CPU6502() = default;

CPU6502::LoopStep CPU6502::loopStep(uint8_t opcode) {
    return LOOP_STEPS[opcode];
}

uint8_t CPU6502::baseCycles(uint8_t opcode) {
    return OPCODES[opcode].base_cycles;
}

void CPU6502::write(uint16_t addr, uint8_t data) {
    if (bus)
        bus->cpuWrite(addr, data);
}

bool CPU6502::impliedMode() const {
    return IMPLIED[opcode];
}

uint8_t CPU6502::fetch() {
    if (!impliedMode())
        fetched = read(effective_addr);
    return fetched;
}

void CPU6502::reset() {
    a = 0;
    x = 0;
    y = 0;
    sp = 0xFD;
    status = U;

    effective_addr = RESET_VECTOR;
    const uint16_t lo = read(RESET_VECTOR);
    const uint16_t hi = read(RESET_VECTOR + 1);
    pc = static_cast<uint16_t>((hi << 8) | lo);

    branch_offset = 0;
    effective_addr = 0;
    fetched = 0;
    cycles = 8;
}

void CPU6502::irq() {
    if (GetFlag(I))
        return;
    interrupt(IRQ_VECTOR);
}

void CPU6502::nmi() {
    interrupt(NMI_VECTOR);
}

// Hardware interrupts push the return address and the status as it was (B clear), then set I and jump
// through the vector. The budget is replaced, not added to: an instruction in progress has already done
// all of its work.
void CPU6502::interrupt(uint16_t vector) {
    push(static_cast<uint8_t>(pc >> 8));
    push(static_cast<uint8_t>(pc & 0x00FF));
    push(stackedStatus(false));
    SetFlag(B, false);
    SetFlag(U, true);
    SetFlag(I, true);

    effective_addr = vector;
    const uint16_t lo = read(vector);
    const uint16_t hi = read(vector + 1);
    pc = static_cast<uint16_t>((hi << 8) | lo);
    cycles = 7;
}

// The stack lives in page 0x01; the pointer wraps inside it.
void CPU6502::push(uint8_t data) {
    write(STACK_BASE + sp, data);
    sp--;
}

uint8_t CPU6502::pull() {
    sp++;
    return read(STACK_BASE + sp);
}

// The status as the 6502 stacks it: bit 5 always set, B set only by BRK and PHP.
uint8_t CPU6502::stackedStatus(bool brk) const {
    return static_cast<uint8_t>((status & ~B) | U | (brk ? B : 0));
}

void CPU6502::setZN(uint8_t value) {
    status = static_cast<uint8_t>((status & ~(Z | N)) | ZN_FLAGS[value]);
}

// ---- Addressing modes --------------------------------------------------------------------------------

uint8_t CPU6502::IMP() {
    fetched = a;
    return 0;
}

uint8_t CPU6502::IMM() {
    effective_addr = pc++;
    return 0;
}

uint8_t CPU6502::ZP0() {
    effective_addr = read(pc++);
    return 0;
}

// Zero-page indexing wraps inside page zero: $FF,X with X = 1 reads $00.
uint8_t CPU6502::ZPX() {
    effective_addr = (read(pc++) + x) & 0x00FF;
    return 0;
}

uint8_t CPU6502::ZPY() {
    effective_addr = (read(pc++) + y) & 0x00FF;
    return 0;
}

uint8_t CPU6502::REL() {
    branch_offset = read(pc++);
    if (branch_offset & 0x80)
        branch_offset |= 0xFF00;
    return 0;
}

uint8_t CPU6502::ABS() {
    const uint16_t lo = read(pc++);
    const uint16_t hi = read(pc++);
    effective_addr = static_cast<uint16_t>((hi << 8) | lo);
    return 0;
}

uint8_t CPU6502::ABX() {
    const uint16_t lo = read(pc++);
    const uint16_t hi = read(pc++);
    effective_addr = static_cast<uint16_t>(((hi << 8) | lo) + x);
    return (effective_addr & 0xFF00) != (hi << 8) ? 1 : 0;
}

uint8_t CPU6502::ABY() {
    const uint16_t lo = read(pc++);
    const uint16_t hi = read(pc++);
    effective_addr = static_cast<uint16_t>(((hi << 8) | lo) + y);
    return (effective_addr & 0xFF00) != (hi << 8) ? 1 : 0;
}

// The 6502 never carries into the pointer's high byte: a pointer at $10FF takes the target's high byte
// from $1000, not $1100. The high byte is read first.
uint8_t CPU6502::IND() {
    const uint16_t ptr_lo = read(pc++);
    const uint16_t ptr_hi = read(pc++);
    const uint16_t ptr = static_cast<uint16_t>((ptr_hi << 8) | ptr_lo);
    const uint16_t ptr_next = static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF));
    const uint16_t hi = read(ptr_next);
    const uint16_t lo = read(ptr);
    effective_addr = static_cast<uint16_t>((hi << 8) | lo);
    return 0;
}

// Both bytes of the pointer come from page zero.
uint8_t CPU6502::IZX() {
    const uint16_t t = read(pc++);
    const uint16_t lo = read((t + x) & 0x00FF);
    const uint16_t hi = read((t + x + 1) & 0x00FF);
    effective_addr = static_cast<uint16_t>((hi << 8) | lo);
    return 0;
}

uint8_t CPU6502::IZY() {
    const uint16_t t = read(pc++);
    const uint16_t lo = read(t & 0x00FF);
    const uint16_t hi = read((t + 1) & 0x00FF);
    effective_addr = static_cast<uint16_t>(((hi << 8) | lo) + y);
    return (effective_addr & 0xFF00) != (hi << 8) ? 1 : 0;
}

// ---- Loads, stores, transfers ------------------------------------------------------------------------

uint8_t CPU6502::LDA() {
    a = fetch();
    setZN(a);
    return 1;
}

uint8_t CPU6502::LDX() {
    x = fetch();
    setZN(x);
    return 1;
}

uint8_t CPU6502::LDY() {
    y = fetch();
    setZN(y);
    return 1;
}

uint8_t CPU6502::STA() {
    write(effective_addr, a);
    return 0;
}

uint8_t CPU6502::STX() {
    write(effective_addr, x);
    return 0;
}

uint8_t CPU6502::STY() {
    write(effective_addr, y);
    return 0;
}

uint8_t CPU6502::TAX() {
    x = a;
    setZN(x);
    return 0;
}

uint8_t CPU6502::TAY() {
    y = a;
    setZN(y);
    return 0;
}

uint8_t CPU6502::TSX() {
    x = sp;
    setZN(x);
    return 0;
}

uint8_t CPU6502::TXA() {
    a = x;
    setZN(a);
    return 0;
}

uint8_t CPU6502::TXS() {
    sp = x;
    return 0;
}

uint8_t CPU6502::TYA() {
    a = y;
    setZN(a);
    return 0;
}

// ---- Stack -------------------------------------------------------------------------------------------

uint8_t CPU6502::PHA() {
    push(a);
    return 0;
}

// The pushed copy always has B and U set.
uint8_t CPU6502::PHP() {
    push(stackedStatus(true));
    SetFlag(B, false);
    SetFlag(U, false);
    return 0;
}

uint8_t CPU6502::PLA() {
    a = pull();
    setZN(a);
    return 0;
}

uint8_t CPU6502::PLP() {
    status = pull();
    SetFlag(U, true);
    return 0;
}

// ---- Flags -------------------------------------------------------------------------------------------

uint8_t CPU6502::CLC() {
    SetFlag(C, false);
    return 0;
}

uint8_t CPU6502::CLD() {
    SetFlag(D, false);
    return 0;
}

uint8_t CPU6502::CLI() {
    SetFlag(I, false);
    return 0;
}

uint8_t CPU6502::CLV() {
    SetFlag(V, false);
    return 0;
}

uint8_t CPU6502::SEC() {
    SetFlag(C, true);
    return 0;
}

uint8_t CPU6502::SED() {
    SetFlag(D, true);
    return 0;
}

uint8_t CPU6502::SEI() {
    SetFlag(I, true);
    return 0;
}

// ---- Arithmetic and logic ----------------------------------------------------------------------------

// The 2A03 has no decimal mode: D never changes a sum.
uint8_t CPU6502::ADC() {
    fetch();
    const uint16_t t = static_cast<uint16_t>(a + fetched + GetFlag(C));
    SetFlag(C, t > 0x00FF);
    SetFlag(V, (~(a ^ fetched) & (a ^ t)) & 0x0080);
    a = static_cast<uint8_t>(t);
    setZN(a);
    return 1;
}

// Subtraction is addition of the operand's ones' complement; C set afterwards means no borrow.
uint8_t CPU6502::SBC() {
    fetch();
    const uint16_t v = fetched ^ 0x00FF;
    const uint16_t t = static_cast<uint16_t>(a + v + GetFlag(C));
    SetFlag(C, t & 0xFF00);
    SetFlag(V, ((t ^ a) & (t ^ v)) & 0x0080);
    a = static_cast<uint8_t>(t);
    setZN(a);
    return 1;
}

uint8_t CPU6502::AND() {
    a &= fetch();
    setZN(a);
    return 1;
}

uint8_t CPU6502::ORA() {
    a |= fetch();
    setZN(a);
    return 1;
}

uint8_t CPU6502::EOR() {
    a ^= fetch();
    setZN(a);
    return 1;
}

// N and V are the operand's bits 7 and 6; Z is set when the accumulator and the operand share no bit.
uint8_t CPU6502::BIT() {
    fetch();
    status =
        static_cast<uint8_t>((status & ~(N | V | Z)) | (fetched & (N | V)) | ((a & fetched) == 0 ? Z : 0));
    return 0;
}

namespace {

// Flags of a compare: C when register >= operand, Z when equal, N from bit 7 of the difference.
void compare(CPU6502& cpu, uint8_t reg, uint8_t operand) {
    constexpr uint8_t FLAGS = CPU6502::C | CPU6502::Z | CPU6502::N;
    cpu.status = static_cast<uint8_t>((cpu.status & ~FLAGS) | ZN_FLAGS[static_cast<uint8_t>(reg - operand)] |
                                      (reg >= operand ? CPU6502::C : 0));
}

} // namespace

uint8_t CPU6502::CMP() {
    compare(*this, a, fetch());
    return 1;
}

uint8_t CPU6502::CPX() {
    compare(*this, x, fetch());
    return 0;
}

uint8_t CPU6502::CPY() {
    compare(*this, y, fetch());
    return 0;
}

// ---- Increments and decrements -----------------------------------------------------------------------

uint8_t CPU6502::INC() {
    const uint8_t t = static_cast<uint8_t>(fetch() + 1);
    write(effective_addr, t);
    setZN(t);
    return 0;
}

uint8_t CPU6502::DEC() {
    const uint8_t t = static_cast<uint8_t>(fetch() - 1);
    write(effective_addr, t);
    setZN(t);
    return 0;
}

uint8_t CPU6502::INX() {
    x++;
    setZN(x);
    return 0;
}

uint8_t CPU6502::INY() {
    y++;
    setZN(y);
    return 0;
}

uint8_t CPU6502::DEX() {
    x--;
    setZN(x);
    return 0;
}

uint8_t CPU6502::DEY() {
    y--;
    setZN(y);
    return 0;
}

// ---- Shifts and rotates ------------------------------------------------------------------------------
// The implied rows (0x0A, 0x2A, 0x4A, 0x6A) work on the accumulator, every other row on memory: one read
// and one write of the target.

namespace {

void storeShifted(CPU6502& cpu, bool accumulator, uint8_t value) {
    if (accumulator)
        cpu.a = value;
    else
        cpu.write(cpu.effective_addr, value);
}

} // namespace

uint8_t CPU6502::ASL() {
    fetch();
    const uint8_t t = static_cast<uint8_t>(fetched << 1);
    SetFlag(C, fetched & 0x80);
    setZN(t);
    storeShifted(*this, impliedMode(), t);
    return 0;
}

uint8_t CPU6502::LSR() {
    fetch();
    const uint8_t t = fetched >> 1;
    SetFlag(C, fetched & 0x01);
    setZN(t);
    storeShifted(*this, impliedMode(), t);
    return 0;
}

uint8_t CPU6502::ROL() {
    fetch();
    const uint8_t t = static_cast<uint8_t>((fetched << 1) | GetFlag(C));
    SetFlag(C, fetched & 0x80);
    setZN(t);
    storeShifted(*this, impliedMode(), t);
    return 0;
}

uint8_t CPU6502::ROR() {
    fetch();
    const uint8_t t = static_cast<uint8_t>((GetFlag(C) << 7) | (fetched >> 1));
    SetFlag(C, fetched & 0x01);
    setZN(t);
    storeShifted(*this, impliedMode(), t);
    return 0;
}

// ---- Branches ----------------------------------------------------------------------------------------

// A taken branch costs one cycle more, and one more again when it lands in another page than the
// instruction after it.
uint8_t CPU6502::branchIf(bool condition) {
    if (condition) {
        cycles++;
        effective_addr = static_cast<uint16_t>(pc + branch_offset);
        if ((effective_addr & 0xFF00) != (pc & 0xFF00))
            cycles++;
        pc = effective_addr;
    }
    return 0;
}

uint8_t CPU6502::BCC() {
    return branchIf(!GetFlag(C));
}
uint8_t CPU6502::BCS() {
    return branchIf(GetFlag(C));
}
uint8_t CPU6502::BEQ() {
    return branchIf(GetFlag(Z));
}
uint8_t CPU6502::BNE() {
    return branchIf(!GetFlag(Z));
}
uint8_t CPU6502::BMI() {
    return branchIf(GetFlag(N));
}
uint8_t CPU6502::BPL() {
    return branchIf(!GetFlag(N));
}
uint8_t CPU6502::BVC() {
    return branchIf(!GetFlag(V));
}
uint8_t CPU6502::BVS() {
    return branchIf(GetFlag(V));
}

// ---- Jumps, subroutines, interrupts ------------------------------------------------------------------

uint8_t CPU6502::JMP() {
    pc = effective_addr;
    return 0;
}

// The return address pushed is the last byte of the JSR; RTS adds the one back.
uint8_t CPU6502::JSR() {
    pc--;
    push(static_cast<uint8_t>(pc >> 8));
    push(static_cast<uint8_t>(pc & 0x00FF));
    pc = effective_addr;
    return 0;
}

uint8_t CPU6502::RTS() {
    pc = pull();
    pc |= static_cast<uint16_t>(pull() << 8);
    pc++;
    return 0;
}

uint8_t CPU6502::RTI() {
    status = pull();
    status &= static_cast<uint8_t>(~(B | U));
    pc = pull();
    pc |= static_cast<uint16_t>(pull() << 8);
    return 0;
}

// BRK's row uses the immediate mode, which has already stepped over the padding byte after the opcode,
// so the address pushed is the opcode's plus 2 and RTI resumes after the padding byte.
uint8_t CPU6502::BRK() {
    push(static_cast<uint8_t>(pc >> 8));
    push(static_cast<uint8_t>(pc & 0x00FF));
    push(stackedStatus(true));
    SetFlag(B, false);
    SetFlag(I, true);
    const uint16_t lo = read(IRQ_VECTOR);
    const uint16_t hi = read(IRQ_VECTOR + 1);
    pc = static_cast<uint16_t>((hi << 8) | lo);
    return 0;
}

// The absolute,X forms of the undocumented NOPs would take the page-crossing cycle; their rows here use
// the implied mode, which never reports one.
uint8_t CPU6502::NOP() {
    switch (opcode) {
    case 0x1C:
    case 0x3C:
    case 0x5C:
    case 0x7C:
    case 0xDC:
    case 0xFC: return 1;
    default: return 0;
    }
}

uint8_t CPU6502::XXX() {
    return 0;
}

// ---- Disassembler ------------------------------------------------------------------------------------

namespace {

std::string hex(uint32_t n, uint8_t d) {
    std::string s(d, '0');
    for (int i = d - 1; i >= 0; i--, n >>= 4)
        s[i] = "0123456789ABCDEF"[n & 0xF];
    return s;
}

} // namespace

std::map<uint16_t, std::string> CPU6502::disassemble(uint16_t start, uint16_t stop) const {
    std::map<uint16_t, std::string> lines;
    if (!bus)
        return lines;

    // A 32-bit counter, so that a stop of 0xFFFF ends the walk instead of wrapping to 0x0000.
    uint32_t addr = start;
    auto next_byte = [&]() { return bus->cpuRead(static_cast<uint16_t>(addr++), true); };

    while (addr <= stop) {
        const auto line_addr = static_cast<uint16_t>(addr);
        std::string sInst = "$" + hex(addr, 4) + ": ";
        const INSTRUCTION& row = opcode_table[next_byte()];
        sInst += row.mnemonic + " ";

        const auto mode = row.addressing_mode;
        if (mode == &P::IMP) {
            sInst += " {IMP}";
        } else if (mode == &P::IMM) {
            sInst += "#$" + hex(next_byte(), 2) + " {IMM}";
        } else if (mode == &P::ZP0) {
            sInst += "$" + hex(next_byte(), 2) + " {ZP0}";
        } else if (mode == &P::ZPX) {
            sInst += "$" + hex(next_byte(), 2) + ", X {ZPX}";
        } else if (mode == &P::ZPY) {
            sInst += "$" + hex(next_byte(), 2) + ", Y {ZPY}";
        } else if (mode == &P::IZX) {
            sInst += "($" + hex(next_byte(), 2) + ", X) {IZX}";
        } else if (mode == &P::IZY) {
            sInst += "($" + hex(next_byte(), 2) + "), Y {IZY}";
        } else if (mode == &P::REL) {
            const uint8_t value = next_byte();
            const uint32_t target = addr + static_cast<int8_t>(value);
            sInst += "$" + hex(value, 2) + " [$" + hex(target, 4) + "] {REL}";
        } else {
            const uint8_t lo = next_byte();
            const uint8_t hi = next_byte();
            const std::string word = hex(static_cast<uint32_t>(hi << 8 | lo), 4);
            if (mode == &P::ABS)
                sInst += "$" + word + " {ABS}";
            else if (mode == &P::ABX)
                sInst += "$" + word + ", X {ABX}";
            else if (mode == &P::ABY)
                sInst += "$" + word + ", Y {ABY}";
            else
                sInst += "($" + word + ") {IND}";
        }
        lines[line_addr] = std::move(sInst);
    }
    return lines;
}
