#pragma once

#include <cstdint>

#include "architecture/CPU6502.h"

// What the debugger's runs know of the console's address space and instructions.
namespace nes::machine {

constexpr uint16_t RAM_END = 0x1FFF; // 2 KB of work RAM, mirrored four times
constexpr uint16_t RAM_MASK = 0x07FF;
constexpr uint16_t PPU_REGISTERS = 0x2000; // eight registers, mirrored every 8 bytes up to 0x3FFF
constexpr uint16_t PPU_REGISTERS_END = 0x3FFF;
constexpr uint16_t PPU_REGISTER_MASK = 0x0007;
constexpr uint16_t STACK_BASE = 0x0100;

constexpr uint8_t OP_BRK = 0x00;
constexpr uint8_t OP_JSR = 0x20;
constexpr uint8_t OP_RTI = 0x40;
constexpr uint8_t OP_RTS = 0x60;

// The address every mirror of `addr` decodes to.
inline uint16_t canonical(uint16_t addr) {
    if (addr <= RAM_END)
        return addr & RAM_MASK;
    if (addr <= PPU_REGISTERS_END)
        return PPU_REGISTERS | (addr & PPU_REGISTER_MASK);
    return addr;
}

// The stack pointer after the instruction `opcode` runs, when no interrupt comes in between.
inline uint8_t stackAfter(uint8_t opcode, const CPU6502& cpu) {
    switch (opcode) {
    case 0x48: // PHA
    case 0x08: // PHP
        return static_cast<uint8_t>(cpu.sp - 1);
    case 0x68: // PLA
    case 0x28: // PLP
        return static_cast<uint8_t>(cpu.sp + 1);
    case OP_JSR: return static_cast<uint8_t>(cpu.sp - 2);
    case OP_BRK: return static_cast<uint8_t>(cpu.sp - 3);
    case OP_RTS: return static_cast<uint8_t>(cpu.sp + 2);
    case OP_RTI: return static_cast<uint8_t>(cpu.sp + 3);
    case 0x9A: return cpu.x; // TXS
    default: return cpu.sp;
    }
}

} // namespace nes::machine
