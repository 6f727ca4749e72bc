#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Bus;

// The 2A03's 6502 core. Each instruction does all of its work on the first cycle of its budget; the
// cycles after that only count down, so the console's timing stays cycle-exact at instruction grain.
class CPU6502 {
  public:
    CPU6502();
    ~CPU6502();

    enum FLAGS6502 : uint8_t {
        C = 1 << 0, // carry
        Z = 1 << 1, // zero
        I = 1 << 2, // interrupt disable
        D = 1 << 3, // decimal mode (stored, never used by the arithmetic)
        B = 1 << 4, // break
        U = 1 << 5, // unused bit 5
        V = 1 << 6, // overflow
        N = 1 << 7, // negative
    };

    uint8_t a = 0x00;
    uint8_t x = 0x00;
    uint8_t y = 0x00;
    uint8_t sp = 0x00;
    uint16_t pc = 0x0000;
    uint8_t status = 0x00;

    void ConnectBus(Bus* n) { bus = n; }

    // Defined in Bus.h with read: both the tick-by-tick and the fast way of running inline it.
    inline void clock();
    // clock at the start of an instruction (complete() true), with the same result: the opcode is
    // dispatched to a function made for its row from the opcode table at compile time instead of through
    // the row's member pointers. The fast way of running starts every instruction with it. Defined in
    // Bus.h with read.
    inline void startInstruction();
    bool complete() const { return cycles == 0; }
    void reset();
    void irq();
    void nmi();

    uint8_t GetFlag(FLAGS6502 f) const { return (status & f) ? 1 : 0; }
    void SetFlag(FLAGS6502 f, bool v) { status = v ? (status | f) : (status & ~f); }

    // What an instruction may be in a loop that waits (see Bus::skipIdleTurns): one that only reads memory
    // and sets registers and flags, from an address that is the same every turn, or the branch or jump
    // that closes the loop. OTHER for everything else: writes, the stack, the interrupt mask, indexed and
    // indirect addresses.
    enum class LoopStep : uint8_t { OTHER, REGISTERS, IMMEDIATE, ZERO_PAGE, ABSOLUTE, BRANCH, JUMP };
    static LoopStep loopStep(uint8_t opcode);
    // The cycles an opcode's row gives it before its mode or operation adds any.
    static uint8_t baseCycles(uint8_t opcode);

    // An address-keyed listing of start..stop (both inclusive), read without side effects.
    std::map<uint16_t, std::string> disassemble(uint16_t start, uint16_t stop) const;

    // Defined in Bus.h, which it needs whole. Every instruction reads through it, and as a call it saved
    // and restored four registers each time, so it is forced inline.
    inline uint8_t read(uint16_t addr);
    void write(uint16_t addr, uint8_t data);
    uint8_t fetch();

    uint8_t fetched = 0x00;
    uint16_t effective_addr = 0x0000;
    uint16_t branch_offset = 0x0000;
    uint8_t opcode = 0x00;
    uint8_t cycles = 0;

    // Addressing modes: each returns 1 when it may cost an extra cycle (a page crossing).
    uint8_t IMP();
    uint8_t IMM();
    uint8_t ZP0();
    uint8_t ZPX();
    uint8_t ZPY();
    uint8_t REL();
    uint8_t ABS();
    uint8_t ABX();
    uint8_t ABY();
    uint8_t IND();
    uint8_t IZX();
    uint8_t IZY();

    // Instructions: each returns 1 when it takes the extra cycle that its addressing mode may report.
    uint8_t ADC();
    uint8_t AND();
    uint8_t ASL();
    uint8_t BCC();
    uint8_t BCS();
    uint8_t BEQ();
    uint8_t BIT();
    uint8_t BMI();
    uint8_t BNE();
    uint8_t BPL();
    uint8_t BRK();
    uint8_t BVC();
    uint8_t BVS();
    uint8_t CLC();
    uint8_t CLD();
    uint8_t CLI();
    uint8_t CLV();
    uint8_t CMP();
    uint8_t CPX();
    uint8_t CPY();
    uint8_t DEC();
    uint8_t DEX();
    uint8_t DEY();
    uint8_t EOR();
    uint8_t INC();
    uint8_t INX();
    uint8_t INY();
    uint8_t JMP();
    uint8_t JSR();
    uint8_t LDA();
    uint8_t LDX();
    uint8_t LDY();
    uint8_t LSR();
    uint8_t NOP();
    uint8_t ORA();
    uint8_t PHA();
    uint8_t PHP();
    uint8_t PLA();
    uint8_t PLP();
    uint8_t ROL();
    uint8_t ROR();
    uint8_t RTI();
    uint8_t RTS();
    uint8_t SBC();
    uint8_t SEC();
    uint8_t SED();
    uint8_t SEI();
    uint8_t STA();
    uint8_t STX();
    uint8_t STY();
    uint8_t TAX();
    uint8_t TAY();
    uint8_t TSX();
    uint8_t TXA();
    uint8_t TXS();
    uint8_t TYA();
    uint8_t XXX(); // every opcode the instruction set leaves undefined

    struct INSTRUCTION {
        std::string mnemonic;
        uint8_t (CPU6502::*operation)() = nullptr;
        uint8_t (CPU6502::*addressing_mode)() = nullptr;
        uint8_t base_cycles = 0;
    };

    Bus* bus = nullptr;
    std::vector<INSTRUCTION> opcode_table;

  private:
    void push(uint8_t data);
    uint8_t pull();
    uint8_t stackedStatus(bool brk) const;
    void setZN(uint8_t value);
    uint8_t branchIf(bool condition);
    void interrupt(uint16_t vector);
    bool impliedMode() const;
    // The function of each row, opcode n at n (see execute in CPU6502.cpp).
    template <uint8_t OPCODE> static void execute(CPU6502& cpu);
    static const std::array<void (*)(CPU6502&), 256> row_functions;
};

// read and clock are defined at the end of Bus.h, after the bus they read through; including it here
// makes this header enough for any caller of theirs. (When Bus.h is included first, it includes this
// header before its own class, and this include does nothing.)
#include "Bus.h"
