// The disassembler: line layout per addressing mode, the walk over the address space and its ends, and
// reads that leave the console as it was.
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"

namespace {

using test_support::Console;
using test_support::InesImage;

using Listing = std::map<uint16_t, std::string>;

// Two program banks, so that every address from 0x8000 up is its own byte; filled with NOP.
struct Fixture {
    Fixture() : console(InesImage(2, 1)) {}

    // Program memory is ROM, so test bytes go straight into the cartridge's copy.
    void poke(uint16_t addr, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); i++) {
            const auto at = static_cast<uint16_t>(addr + i);
            if (at >= 0x8000)
                console.cart->prg_memory[at & 0x7FFF] = bytes[i];
            else
                console.bus->ram[at & 0x07FF] = bytes[i];
        }
    }
    Listing disassemble(uint16_t start, uint16_t stop) { return console.bus->cpu.disassemble(start, stop); }

    Console console;
};

TEST(Disassembler, LinesForEachOperandLayout) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* line;
    };
    const Case cases[] = {
        {{0xA9, 0x10}, "$C000: LDA #$10 {IMM}"},
        {{0x4C, 0xF5, 0xC5}, "$C000: JMP $C5F5 {ABS}"},
        {{0xB1, 0x80}, "$C000: LDA ($80), Y {IZY}"},
        {{0xD0, 0xFB}, "$C000: BNE $FB [$BFFD] {REL}"},
        {{0x78}, "$C000: SEI  {IMP}"},
        {{0x00, 0x00}, "$C000: BRK #$00 {IMM}"},
        {{0x10, 0x7F}, "$C000: BPL $7F [$C081] {REL}"},
        {{0xA5, 0x0A}, "$C000: LDA $0A {ZP0}"},
        {{0xB5, 0x0B}, "$C000: LDA $0B, X {ZPX}"},
        {{0xB6, 0x0C}, "$C000: LDX $0C, Y {ZPY}"},
        {{0xA1, 0x0D}, "$C000: LDA ($0D, X) {IZX}"},
        {{0xBD, 0x34, 0x12}, "$C000: LDA $1234, X {ABX}"},
        {{0xB9, 0xCD, 0xAB}, "$C000: LDA $ABCD, Y {ABY}"},
        {{0x6C, 0xFF, 0x10}, "$C000: JMP ($10FF) {IND}"},
        {{0x02}, "$C000: ???  {IMP}"},
        {{0xEB}, "$C000: ???  {IMP}"},
        {{0xDA}, "$C000: NOP  {IMP}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture f;
        f.poke(0xC000, c.bytes);
        EXPECT_EQ(f.disassemble(0xC000, 0xC000), (Listing{{0xC000, c.line}}));
    }
}

TEST(Disassembler, WalksInstructionByInstructionAndDataSwallowsTheNextBytes) {
    Fixture f;
    // JMP $10A9 decoded from data hides the LDA #$10 that starts at 0x8001.
    f.poke(0x8000, {0x4C, 0xA9, 0x10, 0x78, 0xA9, 0x01});
    const Listing lines = f.disassemble(0x8000, 0x8005);
    EXPECT_EQ(lines, (Listing{{0x8000, "$8000: JMP $10A9 {ABS}"},
                              {0x8003, "$8003: SEI  {IMP}"},
                              {0x8004, "$8004: LDA #$01 {IMM}"}}));
}

TEST(Disassembler, LastLineShowsOperandBytesBeyondStop) {
    Fixture f;
    f.poke(0x8000, {0xAD, 0x34, 0x12});
    EXPECT_EQ(f.disassemble(0x8000, 0x8000), (Listing{{0x8000, "$8000: LDA $1234 {ABS}"}}));
}

TEST(Disassembler, StopAtFFFFEndsTheWalk) {
    Fixture f;
    f.poke(0xFFF0, std::vector<uint8_t>(16, 0xEA));
    const Listing lines = f.disassemble(0xFFF0, 0xFFFF);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines.begin()->first, 0xFFF0);
    EXPECT_EQ(lines.rbegin()->second, "$FFFF: NOP  {IMP}");
}

// The operand of an instruction at 0xFFFF comes from the bottom of the address space; the line keeps its
// own address and the walk ends there.
TEST(Disassembler, OperandPastFFFFWrapsToZero) {
    Fixture f;
    f.poke(0xFFFD, {0xEA, 0xEA, 0xAD});
    f.poke(0x0000, {0x34, 0x12});
    EXPECT_EQ(f.disassemble(0xFFFD, 0xFFFF), (Listing{{0xFFFD, "$FFFD: NOP  {IMP}"},
                                                      {0xFFFE, "$FFFE: NOP  {IMP}"},
                                                      {0xFFFF, "$FFFF: LDA $1234 {ABS}"}}));

    const Listing whole = f.disassemble(0x0000, 0xFFFF);
    EXPECT_EQ(whole.at(0x0000), "$0000: ???  {IMP}"); // 0x34 from the start of the walk, not overwritten
    EXPECT_EQ(whole.at(0xFFFF), "$FFFF: LDA $1234 {ABS}");
}

TEST(Disassembler, StartAfterStopGivesNoLines) {
    Fixture f;
    EXPECT_TRUE(f.disassemble(0x8001, 0x8000).empty());
    EXPECT_TRUE(f.disassemble(0xFFFF, 0x0000).empty());
}

TEST(Disassembler, RelativeTargetWrapsBelowZero) {
    Fixture f;
    f.poke(0x0000, {0xD0, 0x80});
    EXPECT_EQ(f.disassemble(0x0000, 0x0000), (Listing{{0x0000, "$0000: BNE $80 [$FF82] {REL}"}}));
}

// Inspecting reads leave the PPU's registers alone. The controller ports are the exception: their shift
// happens on every read.
TEST(Disassembler, ReadsLeaveThePpuAndTheCpuAsTheyWere) {
    Fixture f;
    Bus& bus = *f.console.bus;
    bus.ppu.status = 0xE0;
    bus.ppu.write_toggle = 1;
    bus.ppu.read_buffer = 0x5A;
    bus.ppu.current_address.value = 0x2345;
    bus.ppu.oam_address = 0x10;
    CPU6502& cpu = bus.cpu;
    cpu.a = 0x01;
    cpu.x = 0x02;
    cpu.y = 0x03;
    cpu.sp = 0x04;
    cpu.pc = 0x8005;
    cpu.status = 0xA5;
    cpu.cycles = 6;
    cpu.fetched = 0x07;
    cpu.effective_addr = 0x0809;
    cpu.opcode = 0x0A;
    auto registers = [&] {
        return std::array<int, 10>{
            cpu.a,     cpu.x, cpu.y, cpu.sp, cpu.pc, cpu.status, cpu.cycles, cpu.fetched, cpu.effective_addr,
            cpu.opcode};
    };
    const auto before = registers();

    f.disassemble(0x2000, 0x3FFF);

    EXPECT_EQ(bus.ppu.status, 0xE0);
    EXPECT_EQ(bus.ppu.write_toggle, 1);
    EXPECT_EQ(bus.ppu.read_buffer, 0x5A);
    EXPECT_EQ(bus.ppu.current_address.value, 0x2345);
    EXPECT_EQ(registers(), before);

    f.disassemble(0x0000, 0xFFFF);
    EXPECT_EQ(registers(), before);
}

TEST(Disassembler, ReadingAControllerPortShiftsIt) {
    Fixture f;
    Bus& bus = *f.console.bus;
    bus.controller_shift[0] = 0x80;
    const Listing lines = f.disassemble(0x4016, 0x4016);
    EXPECT_EQ(lines.at(0x4016), "$4016: ORA ($00, X) {IZX}"); // the button bit 1 read as an opcode
    EXPECT_EQ(bus.controller_shift[0], 0x00);
}

} // namespace
