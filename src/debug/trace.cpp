/*
 * Turns the console's state between two instructions into one log line: pc, raw bytes, disassembly
 * with resolved addresses and values, registers and PPU position. traceConsole alternates between
 * printing a line and running that instruction, so effective addresses are worked out from the
 * registers the instruction is about to use. The form of the operand text is chosen by comparing
 * the opcode row's addressing-mode pointer.
 */
#include "trace.h"

#include <cstdio>
#include <ostream>

#include "inspect.h"
#include "text.h"

namespace nes_tools {

namespace {

using cpu_t = CPU6502;

// Addresses whose reads have side effects (PPU registers, controller ports) are not shown.
bool inspectable(uint16_t addr) {
    // An operand such as $2002 is therefore printed as a bare address, without the " = " part.
    return addr < 0x2000 || addr > 0x401F;
}

std::string valueAt(Bus& bus, uint16_t addr) {
    return inspectable(addr) ? " = " + hex(bus.cpuRead(addr, true), 2) : "";
}

// Takes both addresses because the high byte is not always at lo_addr + 1: callers wrap it within
// a page.
uint16_t word(Bus& bus, uint16_t lo_addr, uint16_t hi_addr) {
    return static_cast<uint16_t>(peek(bus, lo_addr) | peek(bus, hi_addr) << 8);
}

// The operand text of the instruction at pc, nestest style.
std::string operandText(Bus& bus, const cpu_t::INSTRUCTION& row, uint16_t pc) {
    const cpu_t& cpu = bus.cpu;
    const auto mode = row.addressing_mode;
    const uint8_t b1 = peek(bus, static_cast<uint16_t>(pc + 1));
    const uint8_t b2 = peek(bus, static_cast<uint16_t>(pc + 2));
    const uint16_t abs = static_cast<uint16_t>(b2 << 8 | b1);

    // The accumulator shifts and rotates share this mode with the implied instructions, so the
    // operation pointer decides whether "A" is printed.
    if (mode == &cpu_t::IMP) {
        const bool accumulator = row.operation == &cpu_t::ASL || row.operation == &cpu_t::LSR ||
                                 row.operation == &cpu_t::ROL || row.operation == &cpu_t::ROR;
        return accumulator ? "A" : "";
    }
    if (mode == &cpu_t::IMM)
        return "#$" + hex(b1, 2);
    if (mode == &cpu_t::ZP0)
        return "$" + hex(b1, 2) + valueAt(bus, b1);
    if (mode == &cpu_t::ZPX || mode == &cpu_t::ZPY) {
        const uint8_t index = mode == &cpu_t::ZPX ? cpu.x : cpu.y;
        // The 8-bit cast keeps the sum in page zero: 0xF0 + 0x20 gives 0x10, not 0x110.
        const auto addr = static_cast<uint8_t>(b1 + index);
        return "$" + hex(b1, 2) + (mode == &cpu_t::ZPX ? ",X @ " : ",Y @ ") + hex(addr, 2) +
               valueAt(bus, addr);
    }
    // The signed offset counts from the next instruction: at 0xC000, an offset byte of 0xFE is -2,
    // giving 0xC000 + 2 - 2 = 0xC000.
    if (mode == &cpu_t::REL)
        return "$" + hex(static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(b1)), 4);
    if (mode == &cpu_t::ABS) {
        const bool jump = row.operation == &cpu_t::JMP || row.operation == &cpu_t::JSR;
        return "$" + hex(abs, 4) + (jump ? "" : valueAt(bus, abs));
    }
    if (mode == &cpu_t::ABX || mode == &cpu_t::ABY) {
        const uint8_t index = mode == &cpu_t::ABX ? cpu.x : cpu.y;
        const auto addr = static_cast<uint16_t>(abs + index);
        return "$" + hex(abs, 4) + (mode == &cpu_t::ABX ? ",X @ " : ",Y @ ") + hex(addr, 4) +
               valueAt(bus, addr);
    }
    if (mode == &cpu_t::IND) {
        // The high byte is taken from the same page, as on the NMOS 6502: for 0x02FF it is read at
        // 0x0200, not 0x0300.
        const auto hi_addr = static_cast<uint16_t>((abs & 0xFF00) | ((abs + 1) & 0x00FF));
        return "($" + hex(abs, 4) + ") = " + hex(word(bus, abs, hi_addr), 4);
    }
    if (mode == &cpu_t::IZX) {
        const auto ptr = static_cast<uint8_t>(b1 + cpu.x);
        // A pointer at 0xFF takes its high byte from 0x00.
        const uint16_t addr = word(bus, ptr, static_cast<uint8_t>(ptr + 1));
        return "($" + hex(b1, 2) + ",X) @ " + hex(ptr, 2) + " = " + hex(addr, 4) + valueAt(bus, addr);
    }
    // IZY
    const uint16_t base = word(bus, b1, static_cast<uint8_t>(b1 + 1));
    const auto addr = static_cast<uint16_t>(base + cpu.y);
    return "($" + hex(b1, 2) + "),Y = " + hex(base, 4) + " @ " + hex(addr, 4) + valueAt(bus, addr);
}

// Modes not tested here count as 2 bytes, so a mode of another length needs its own test.
int instructionLength(const cpu_t::INSTRUCTION& row) {
    const auto mode = row.addressing_mode;
    if (mode == &cpu_t::IMP)
        return 1;
    if (mode == &cpu_t::ABS || mode == &cpu_t::ABX || mode == &cpu_t::ABY || mode == &cpu_t::IND)
        return 3;
    return 2;
}

} // namespace

std::string traceLine(Bus& bus, uint64_t cpu_cycles) {
    const cpu_t& cpu = bus.cpu;
    const uint16_t pc = cpu.pc;
    const cpu_t::INSTRUCTION& row = cpu.opcode_table[peek(bus, pc)];

    std::string bytes;
    for (int i = 0; i < instructionLength(row); i++)
        bytes += (i ? " " : "") + hex(peek(bus, static_cast<uint16_t>(pc + i)), 2);

    std::string text = row.mnemonic;
    const std::string operand = operandText(bus, row, pc);
    if (!operand.empty())
        text += " " + operand;

    // The bytes in a column of 10 and the disassembly in one of 32, as the reference log has them.
    char line[192];
    std::snprintf(line, sizeof line,
                  "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%llu", pc,
                  bytes.c_str(), text.c_str(), cpu.a, cpu.x, cpu.y, cpu.status, cpu.sp, bus.ppu.scanline,
                  bus.ppu.cycle, static_cast<unsigned long long>(cpu_cycles));
    return line;
}

uint64_t traceConsole(Console& console, const TraceOptions& options, std::ostream& out) {
    Bus& bus = console.bus();
    uint64_t cycles_before = 0; // cycles the log counts before the console's own
    if (options.start_pc) {
        // The reference log starts as if the reset sequence had just finished: 7 cycles, I set.
        bus.cpu.pc = *options.start_pc;
        bus.cpu.status = 0x24;
        bus.cpu.cycles = 0;
        // Added to the console's own count on each line, so a count of 0 is logged as CYC:7.
        cycles_before = 7;
    }

    // traceLine takes the byte at pc for an opcode, so the loop has to start between instructions.
    console.finishInstruction();
    uint64_t lines = 0;
    for (; lines < options.count; lines++) {
        out << traceLine(bus, cycles_before + console.cpuCycles()) << '\n';
        console.runInstruction();
    }
    return lines;
}

} // namespace nes_tools
