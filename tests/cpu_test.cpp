// The 6502 where the nestest log does not reach: reset and interrupt sequences, stack wrap, page-crossing
// and branch timing, the flag tables of the arithmetic, the undefined opcodes and the opcode table itself.
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"
#include "support/state_diff.h"

namespace {

using test_support::Console;
using test_support::InesImage;
using test_support::ramConsole;
using test_support::runInstruction;

using F = CPU6502;
// The mask for status bit 5, 0x20. The rows further down spell it out in nearly every expected
// status because a reset leaves exactly this bit set, so a bare U stands for "no other flag".
constexpr uint8_t U = F::U;

// The two targets lie in different pages, so the final pc alone tells which vector an interrupt
// took. BRK goes through the IRQ vector as well, so IRQ_TARGET also serves its tests.
constexpr uint16_t NMI_TARGET = 0x9000;
constexpr uint16_t IRQ_TARGET = 0xA000;

// A two-bank cartridge (0x8000-0xFFFF all distinct) with `program` at `origin`, the NMI and IRQ vectors
// at NMI_TARGET and IRQ_TARGET, and the CPU past its reset cycles, about to run the program.
std::unique_ptr<Console> programConsole(uint16_t origin, const std::vector<uint8_t>& program,
                                        const std::map<uint16_t, uint8_t>& rom_bytes = {}) {
    // The third argument is where the reset vector points, so the CPU comes out of reset with pc
    // at `origin` and needs no further setup.
    InesImage image(2, 1, origin);
    image.poke(origin, program);
    // These bytes go in after the program and so win where the two overlap. Tests use them to
    // plant a handler or subroutine elsewhere in ROM, such as an RTS at 0x9000.
    for (const auto& [addr, value] : rom_bytes)
        image.poke(addr, {value});
    // The vectors are written last, so a program or extra byte that reached into them would be
    // replaced.
    image.setVector(0xFFFA, NMI_TARGET);
    image.setVector(0xFFFE, IRQ_TARGET);
    auto console = std::make_unique<Console>(image);
    // A reset leaves cycles to count down before the first opcode fetch. The loop stops as soon as
    // they are spent, with pc still at `origin`. Without it, the first runInstruction would start
    // inside the reset's cycles and its cycle count would be wrong.
    while (!console->bus->cpu.complete())
        console->bus->cpu.clock();
    return console;
}

// Registers and one memory byte, before or after an instruction.
struct Regs {
    // The defaults are the state after a reset with a zero memory byte, so a row names just the
    // fields that matter to it. The same holds for expected values: a field left out of `out` is
    // still compared, against its default. A row that starts with x = 0x04 must therefore repeat x
    // = 0x04 in `out`. The rows use designated initialisers, which must follow declaration order,
    // so reordering these fields breaks them.
    uint8_t a = 0x00;
    uint8_t x = 0x00;
    uint8_t y = 0x00;
    uint8_t sp = 0xFD;
    uint8_t p = U;
    uint8_t m = 0x00; // the byte at the row's m_addr
    // EXPECT_EQ needs this comparison. Being defaulted, it covers every field, including any added
    // later.
    bool operator==(const Regs&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it for failure messages, which
// would otherwise show the struct as raw bytes.
void PrintTo(const Regs& r, std::ostream* os) {
    // Each field is one byte and prints as two hex digits, so the text is 32 characters plus the
    // terminator and fits with room to spare.
    char text[64];
    std::snprintf(text, sizeof text, "{a %02X x %02X y %02X sp %02X p %02X m %02X}", r.a, r.x, r.y, r.sp, r.p,
                  r.m);
    *os << text;
}

// One instruction with the state before it and the complete state expected after it.
struct Row {
    const char* what;
    std::vector<uint8_t> program; // run from 0x0600 in RAM
    // Address 0x0010 is what the operand 0x10 names in the zero page rows and what 0x10, 0x00
    // names in the absolute ones. Stack rows replace it with the slot they push to or pull from. A
    // row that doesn't touch memory still checks that this byte is unchanged.
    uint16_t m_addr = 0x0010;
    Regs in;
    Regs out;
};

// Runs each row's one instruction from RAM and compares every register and the memory byte.
void runRows(const std::vector<Row>& rows) {
    // Each row gets a new console, so flags and memory from one row can't leak into the next, and
    // rows may be added or reordered freely.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto bus = ramConsole(row.program, 0x0600);
        CPU6502& cpu = bus->cpu;
        cpu.a = row.in.a;
        cpu.x = row.in.x;
        cpu.y = row.in.y;
        cpu.sp = row.in.sp;
        cpu.status = row.in.p;
        // The byte is stored after the program is loaded, so m_addr must not fall on the
        // instruction's own bytes at 0x0600 and up.
        bus->cpuWrite(row.m_addr, row.in.m);

        runInstruction(*bus);

        const Regs after{cpu.a, cpu.x, cpu.y, cpu.sp, cpu.status, bus->cpuRead(row.m_addr)};
        // Comparing the whole struct catches side effects as well as wrong results. An INX that
        // also changed a would fail here even though its row doesn't mention a.
        EXPECT_EQ(after, row.out);
    }
}

// A default-constructed CPU has no cycles left to spend, so its first clock goes straight to
// fetching an opcode.
TEST(Cpu, FreshProcessorIsBetweenInstructionsAndReadsZeroWithoutABus) {
    CPU6502 cpu;
    EXPECT_TRUE(cpu.complete());
    EXPECT_EQ(cpu.read(0x0000), 0x00);
    cpu.write(0x0000, 0x12); // dropped
    cpu.clock();             // opcode 0x00 read as BRK; nothing to crash into
    // The zero here is the result of a jump, not of standing still: BRK loads pc from the IRQ
    // vector, and without a bus both vector bytes read as 0x00.
    EXPECT_EQ(cpu.pc, 0x0000);
}

TEST(Cpu, ResetTakesEightCyclesAndTheNinthReadsTheFirstOpcode) {
    // Both bytes of the entry point are nonzero and different, so a reset that swapped them or
    // dropped one would not arrive at 0x8123.
    InesImage image(1, 1, 0x8123);
    image.poke(0x8123, {0xA9, 0x42}); // LDA #$42
    Console console(image);
    Bus& bus = *console.bus;
    // The registers are filled with other values first, so the checks below prove that the reset
    // clears them and does not merely find them clear.
    bus.cpu.a = 0x11;
    bus.cpu.x = 0x22;
    bus.cpu.sp = 0x00;
    bus.cpu.status = 0xFF;
    bus.reset();

    CPU6502& cpu = bus.cpu;
    EXPECT_EQ(cpu.pc, 0x8123);
    EXPECT_EQ(cpu.sp, 0xFD);
    EXPECT_EQ(cpu.status, 0x20);
    EXPECT_EQ(cpu.a, 0x00);
    EXPECT_EQ(cpu.x, 0x00);
    // The reset sets a budget of 8 cycles and each clock takes one off, so after seven clocks one
    // is still left.
    for (int i = 1; i <= 7; i++) {
        cpu.clock();
        EXPECT_FALSE(cpu.complete()) << "after clock " << i;
    }
    cpu.clock();
    EXPECT_TRUE(cpu.complete());
    // The pc has not moved, so the eight reset clocks fetched nothing.
    EXPECT_EQ(cpu.pc, 0x8123);

    cpu.clock(); // the ninth: LDA does all its work here
    EXPECT_EQ(cpu.pc, 0x8125);
    EXPECT_EQ(cpu.a, 0x42);
}

TEST(Cpu, IrqWithInterruptsDisabledChangesNothing) {
    auto console = programConsole(0x8000, {0xEA});
    CPU6502& cpu = console->bus->cpu;
    cpu.status = U | F::I;
    // A nonzero count that differs from an interrupt's 7 makes a replaced or cleared budget
    // visible.
    cpu.cycles = 3;
    // This is a copy of the whole work RAM, so a stray push shows up wherever it lands.
    const auto ram_before = console->bus->ram;
    // Widening everything to int lets the 8-bit registers and the 16-bit pc share one array and
    // makes a failure print numbers rather than characters.
    const auto before = std::array<int, 7>{cpu.a, cpu.x, cpu.y, cpu.sp, cpu.pc, cpu.status, cpu.cycles};

    cpu.irq();

    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((std::array<int, 7>{cpu.a, cpu.x, cpu.y, cpu.sp, cpu.pc, cpu.status, cpu.cycles}), before);
    EXPECT_EQ(console->bus->ram, ram_before);
}

// Both interrupts push the pc's high byte, its low byte and then the status, set I, and load pc
// from their own vector. They differ in the vector and in that nmi() pays no attention to I.
TEST(Cpu, InterruptsPushReturnAddressAndStatusThenJumpThroughTheVector) {
    struct Case {
        const char* what;
        bool nmi;
        uint8_t status;
        uint8_t pushed; // the status before: B clear, U set, I as it was
        uint8_t after;  // B clear, U and I set
        uint16_t target;
    };
    const Case cases[] = {
        {"irq pushes I clear and sets it afterwards", false, 0x20, 0x20, 0x24, IRQ_TARGET},
        {"irq clears B and sets U in the pushed copy", false, 0xDB, 0xEB, 0xEF, IRQ_TARGET},
        {"nmi with I clear pushes I clear", true, 0x20, 0x20, 0x24, NMI_TARGET},
        {"nmi ignores I and pushes it set", true, 0x24, 0x24, 0x24, NMI_TARGET},
        {"nmi with B set pushes B clear and U set", true, 0x10, 0x20, 0x24, NMI_TARGET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = programConsole(0x8000, {0xEA});
        Bus& bus = *console->bus;
        CPU6502& cpu = bus.cpu;
        // The high and low bytes differ, so pushing them in the wrong order would show at 0x01FD
        // and 0x01FC.
        cpu.pc = 0x8456;
        cpu.status = c.status;
        cpu.cycles = 3; // the rest of an instruction's budget is replaced, not added to

        c.nmi ? cpu.nmi() : cpu.irq();

        EXPECT_EQ(bus.ram[0x01FD], 0x84);
        EXPECT_EQ(bus.ram[0x01FC], 0x56);
        EXPECT_EQ(bus.ram[0x01FB], c.pushed);
        EXPECT_EQ(cpu.sp, 0xFA);
        EXPECT_EQ(cpu.status, c.after);
        EXPECT_EQ(cpu.pc, c.target);
        EXPECT_EQ(cpu.cycles, 7);
    }
}

// The stack pointer is 8 bits wide and the stack stays in page one. Starting at 0x01, the pushes
// land at 0x0101 and 0x0100, then the pointer wraps to 0xFF and the status goes to 0x01FF, not
// 0x00FF.
TEST(Cpu, InterruptPushesWrapInsidePageOne) {
    auto console = programConsole(0x8000, {0xEA});
    Bus& bus = *console->bus;
    bus.cpu.pc = 0x8456;
    bus.cpu.sp = 0x01;

    bus.cpu.nmi();

    EXPECT_EQ(bus.ram[0x0101], 0x84);
    EXPECT_EQ(bus.ram[0x0100], 0x56);
    EXPECT_EQ(bus.ram[0x01FF], 0x20);
    EXPECT_EQ(bus.cpu.sp, 0xFE);
}

TEST(Cpu, ProgramCounterWrapsPastFFFF) {
    auto console = programConsole(0x8000, {0xEA});
    console->cart->prg_memory[0x7FFF] = 0xEA; // over the IRQ vector's high byte
    // The NOP sits on the last address there is. Stepping over it must wrap the 16-bit pc to
    // 0x0000.
    console->bus->cpu.pc = 0xFFFF;
    EXPECT_EQ(runInstruction(*console->bus), 2);
    EXPECT_EQ(console->bus->cpu.pc, 0x0000);
}

// N is bit 7, so masking alone would give 0x80; GetFlag must reduce that to 1. SetFlag changes one
// bit and keeps the others: 0x80 becomes 0x81 with C set, then 0x01 with N cleared.
TEST(Cpu, GetFlagGivesZeroOrOne) {
    CPU6502 cpu;
    cpu.status = 0x80;
    EXPECT_EQ(cpu.GetFlag(F::N), 1);
    EXPECT_EQ(cpu.GetFlag(F::V), 0);
    cpu.SetFlag(F::C, true);
    cpu.SetFlag(F::N, false);
    EXPECT_EQ(cpu.status, 0x01);
}

// A store reaches a device register as one write: the PPU's address advances once and its read buffer
// is not refilled, as a read of the data register would do.
TEST(Cpu, StoreWritesWithoutReadingFirst) {
    auto bus = ramConsole({0x8D, 0x07, 0x20}, 0x0600); // STA $2007
    // The address points into nametable memory. On a new console the data register steps it by 1,
    // so a single access ends at 0x2101 and a second one, such as a dummy read, would end at
    // 0x2102.
    bus->ppu.current_address.value = 0x2100;
    bus->ppu.read_buffer = 0x5A;
    bus->cpu.a = 0x66;

    EXPECT_EQ(runInstruction(*bus), 4);
    EXPECT_EQ(bus->ppu.current_address.value, 0x2101);
    EXPECT_EQ(bus->ppu.read_buffer, 0x5A);
    // The value must be at the address from before the increment.
    EXPECT_EQ(bus->ppu.ppuRead(0x2100), 0x66);
}

// ---- Addressing and page crossing ---------------------------------------------------------------------

TEST(Cpu, AddressingModesWrapAndCrossPagesAsTheHardwareDoes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> program;
        uint8_t x, y;
        std::map<uint16_t, uint8_t> pointer;
        // Targets such as 0x1300 lie in the mirrors of the 2 KB work RAM: 0x1300 is the same byte
        // as 0x0300. Test and instruction both go through the bus and so meet at the same byte,
        // and no target falls on the program at 0x0600.
        uint16_t target; // where the operand lives
        bool store;      // a store writes the register there instead of loading from it
        // A pointer to member lets one table cover a, x and y: the register that a load fills, or
        // that a store takes its value from.
        uint8_t CPU6502::*reg;
        int cycles;
    };
    // Pointer low byte at $FF, high byte at $00; $0100 holds what a carry out of page zero would find.
    const std::map<uint16_t, uint8_t> wrap_pointer = {{0x00FF, 0x45}, {0x0000, 0x03}, {0x0100, 0x07}};
    // With y = 0x20 this pointer gives 0x03F0 + 0x20 = 0x0410, which crosses a page: LDA pays 5 +
    // 1 cycles, while STA stays at the 6 in its row.
    const std::map<uint16_t, uint8_t> pointer_03F0 = {{0x0020, 0xF0}, {0x0021, 0x03}};
    // With y = 0x01 this one gives 0x0341, in the same page, and STA still costs 6. A store's cost
    // doesn't depend on the crossing.
    const std::map<uint16_t, uint8_t> pointer_0340 = {{0x0020, 0x40}, {0x0021, 0x03}};
    // clang-format off
    const Case cases[] = {
        {"LDA zp,X wraps inside page zero",     {0xB5, 0xFF},       0x01, 0,    {},           0x0000, false, &F::a, 4},
        {"LDX zp,Y wraps inside page zero",     {0xB6, 0x80},       0,    0x90, {},           0x0010, false, &F::x, 4},
        {"LDA (zp,X) pointer wraps in page 0",  {0xA1, 0xFE},       0x01, 0,    wrap_pointer, 0x0345, false, &F::a, 6},
        {"LDA (zp),Y pointer at $FF wraps",     {0xB1, 0xFF},       0,    0x10, wrap_pointer, 0x0355, false, &F::a, 5},
        {"LDA (zp),Y crossing costs one more",  {0xB1, 0x20},       0,    0x20, pointer_03F0, 0x0410, false, &F::a, 6},
        {"LDA abs,X crossing costs one more",   {0xBD, 0xFF, 0x12}, 0x01, 0,    {},           0x1300, false, &F::a, 5},
        {"LDA abs,X within the page",           {0xBD, 0x00, 0x12}, 0xFF, 0,    {},           0x12FF, false, &F::a, 4},
        {"LDA abs,Y wraps past $FFFF, crosses", {0xB9, 0xFF, 0xFF}, 0,    0x01, {},           0x0000, false, &F::a, 5},
        {"LDX abs,Y crossing",                  {0xBE, 0xF0, 0x03}, 0,    0x20, {},           0x0410, false, &F::x, 5},
        {"LDY abs,X crossing",                  {0xBC, 0xF0, 0x03}, 0x20, 0,    {},           0x0410, false, &F::y, 5},
        {"STA abs,X crossing: its row's 5",     {0x9D, 0xFF, 0x12}, 0x01, 0,    {},           0x1300, true,  &F::a, 5},
        {"STA abs,X within the page: 5 too",    {0x9D, 0x00, 0x12}, 0x10, 0,    {},           0x1210, true,  &F::a, 5},
        {"STA abs,Y crossing: its row's 5",     {0x99, 0xFF, 0x12}, 0,    0x01, {},           0x1300, true,  &F::a, 5},
        {"STA (zp),Y crossing: its row's 6",    {0x91, 0x20},       0,    0x20, pointer_03F0, 0x0410, true,  &F::a, 6},
        {"STA (zp),Y within the page: 6 too",   {0x91, 0x20},       0,    0x01, pointer_0340, 0x0341, true,  &F::a, 6},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = ramConsole(c.program, 0x0600);
        CPU6502& cpu = bus->cpu;
        cpu.x = c.x;
        cpu.y = c.y;
        for (const auto& [addr, value] : c.pointer)
            bus->cpuWrite(addr, value);
        // The marker 0x5A starts at one end, and the instruction has to carry it to the other. It
        // goes into the register after x and y are set, which is harmless because the store rows
        // use a, not an index register.
        if (c.store)
            cpu.*c.reg = 0x5A;
        else
            bus->cpuWrite(c.target, 0x5A);

        EXPECT_EQ(runInstruction(*bus), c.cycles);
        if (c.store)
            EXPECT_EQ(bus->cpuRead(c.target), 0x5A);
        else
            EXPECT_EQ(cpu.*c.reg, 0x5A);
        // The pc must have moved by exactly the instruction's length, which fails if an addressing
        // mode fetches too many or too few operand bytes.
        EXPECT_EQ(cpu.pc, 0x0600 + c.program.size());
    }
}

// The extra cycle needs two things: an addressing mode that crossed a page and an operation that
// accepts the cost. Reads such as CMP, ADC and AND accept it; ASL and INC don't, since their 7
// cycles already cover the worst case.
TEST(Cpu, PageCrossingCostsACycleOnlyWhenTheOperationTakesIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> program;
        uint8_t x, y;
        int cycles;
    };
    // Every row crosses a page. CMP goes from 0x0380 to 0x047F and pays 5 + 1, ADC and AND go from
    // 0x0380 to 0x0400 and pay 4 + 1, and ASL and INC go from 0x03FF to 0x0400 and stay at 7.
    const Case cases[] = {
        {"CMP (zp),Y crossing", {0xD1, 0x20}, 0, 0xFF, 6},
        {"ADC abs,Y crossing", {0x79, 0x80, 0x03}, 0, 0x80, 5},
        {"AND abs,X crossing", {0x3D, 0x80, 0x03}, 0x80, 0, 5},
        {"ASL abs,X crossing keeps its row's 7", {0x1E, 0xFF, 0x03}, 0x01, 0, 7},
        {"INC abs,X crossing keeps its row's 7", {0xFE, 0xFF, 0x03}, 0x01, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = ramConsole(c.program, 0x0600);
        bus->ram[0x20] = 0x80; // (zp) pointer 0x0380
        bus->ram[0x21] = 0x03;
        bus->cpu.x = c.x;
        bus->cpu.y = c.y;
        EXPECT_EQ(runInstruction(*bus), c.cycles);
    }
}

// JMP ($xxFF) never carries into the pointer's high byte: the target's high byte comes from the start of
// the same page.
TEST(Cpu, IndirectJumpPointerStaysInItsPage) {
    struct Case {
        const char* what;
        uint16_t pointer;
        // Where the target's high byte must be read from. It is pointer + 1 except when the
        // pointer's low byte is 0xFF.
        uint16_t high_from;
    };
    const Case cases[] = {
        {"pointer inside a page", 0x0280, 0x0281},
        {"pointer at the end of a RAM page", 0x02FF, 0x0200},
        {"pointer at $10FF reads $1000, not $1100", 0x10FF, 0x1000},
        {"pointer inside a cartridge page", 0x90FE, 0x90FF},
        {"pointer at $FFFF reads $FF00, not $0000", 0xFFFF, 0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t ptr_lo = c.pointer & 0xFF;
        const uint8_t ptr_hi = c.pointer >> 8;
        // The addition is done in int, so the cast is what turns 0xFFFF + 1 into 0x0000 instead of
        // 0x10000.
        const uint16_t successor = static_cast<uint16_t>(c.pointer + 1);
        auto console = programConsole(0x8000, {0x6C, ptr_lo, ptr_hi});
        Bus& bus = *console->bus;
        // Writes straight into the backing memory: ROM by its offset in the 32 KB and RAM by its
        // offset in the 2 KB, so 0x10FF lands in ram[0x00FF] and 0x1000 in ram[0x0000].
        auto poke = [&](uint16_t addr, uint8_t value) {
            if (addr >= 0x8000)
                console->cart->prg_memory[addr & 0x7FFF] = value;
            else
                bus.ram[addr & 0x07FF] = value;
        };
        // The decoy is planted just where the two addresses differ. A carry would then send the
        // jump to 0x5634 instead of 0x1234, so the mistake can't go unnoticed.
        if (successor != c.high_from)
            poke(successor, 0x56); // what a carry into the high byte would find
        poke(c.pointer, 0x34);
        poke(c.high_from, 0x12);

        EXPECT_EQ(runInstruction(bus), 5);
        EXPECT_EQ(bus.cpu.pc, 0x1234);
    }
}

// ---- Branches, jumps, subroutines, BRK ------------------------------------------------------------------

TEST(Cpu, BranchesTakeTwoThreeOrFourCycles) {
    struct Case {
        const char* what;
        // Where the branch opcode sits. The offset counts from the next instruction, at + 2, and
        // so does the page comparison that decides the fourth cycle.
        uint16_t at;
        std::vector<uint8_t> program;
        uint8_t status;
        uint16_t pc;
        int cycles;
    };
    // From 0x8003 the next instruction is 0x8005, and 0xFB is -5, giving 0x8000 in the same page:
    // 3 cycles. From 0x80FE the next instruction is 0x8100 and -2 leads back to 0x80FE, a
    // different page: 4 cycles, although the branch itself never leaves its page. From 0xFFEE,
    // 0xFFF0 + 0x20 wraps to 0x0010.
    const Case cases[] = {
        {"not taken", 0x8000, {0xD0, 0x10}, U | F::Z, 0x8002, 2},
        {"taken back within the page", 0x8003, {0xD0, 0xFB}, U, 0x8000, 3},
        {"taken into the next page", 0x80FD, {0xF0, 0x10}, U | F::Z, 0x810F, 4},
        {"taken to itself across the page of the next instruction",
         0x80FE,
         {0xB0, 0xFE},
         U | F::C,
         0x80FE,
         4},
        {"taken past $FFFF wraps to page zero", 0xFFEE, {0x30, 0x20}, U | F::N, 0x0010, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto console = programConsole(c.at, c.program);
        CPU6502& cpu = console->bus->cpu;
        // This must come after the console has finished its reset, which overwrites the status.
        cpu.status = c.status;
        EXPECT_EQ(runInstruction(*console->bus), c.cycles);
        EXPECT_EQ(cpu.pc, c.pc);
    }
}

TEST(Cpu, EachBranchTestsItsOwnFlag) {
    struct Case {
        const char* what;
        uint8_t opcode;
        uint8_t flag;
        // False for the branches that are taken when their flag is clear, such as BCC and BNE.
        bool taken_when_set;
    };
    const Case cases[] = {
        {"BCC", 0x90, F::C, false}, {"BCS", 0xB0, F::C, true},  {"BNE", 0xD0, F::Z, false},
        {"BEQ", 0xF0, F::Z, true},  {"BPL", 0x10, F::N, false}, {"BMI", 0x30, F::N, true},
        {"BVC", 0x50, F::V, false}, {"BVS", 0x70, F::V, true},
    };
    for (const Case& c : cases) {
        for (const bool set : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (set ? " with the flag set" : " with the flag clear"));
            auto bus = ramConsole({c.opcode, 0x04}, 0x0600);
            // Only the branch's own flag differs; every other flag holds the opposite value.
            bus->cpu.status = set ? static_cast<uint8_t>(U | c.flag) : static_cast<uint8_t>(0xFF & ~c.flag);
            // The branch is taken when the flag's state matches the one it waits for: BCC wants it
            // clear, so set = false equals false and it jumps. The target 0x0602 + 4 = 0x0606 is
            // in the same page, hence 3 cycles and not 4.
            const bool taken = set == c.taken_when_set;
            EXPECT_EQ(runInstruction(*bus), taken ? 3 : 2);
            EXPECT_EQ(bus->cpu.pc, taken ? 0x0606 : 0x0602);
        }
    }
}

// JSR fills 0x8000 to 0x8002 and pushes 0x8002, not the address after itself. RTS adds the missing
// 1 and resumes at 0x8003. Changing one of the pair without the other breaks every return.
TEST(Cpu, JsrPushesTheLastByteOfItselfAndRtsResumesAfterIt) {
    auto console = programConsole(0x8000, {0x20, 0x00, 0x90}, {{0x9000, 0x60}});
    Bus& bus = *console->bus;
    // The stack addresses checked below hold only for this starting pointer, so the test stops
    // here if it differs.
    ASSERT_EQ(bus.cpu.sp, 0xFD);

    EXPECT_EQ(runInstruction(bus), 6);
    EXPECT_EQ(bus.ram[0x01FD], 0x80);
    EXPECT_EQ(bus.ram[0x01FC], 0x02);
    EXPECT_EQ(bus.cpu.sp, 0xFB);
    EXPECT_EQ(bus.cpu.pc, 0x9000);

    EXPECT_EQ(runInstruction(bus), 6);
    EXPECT_EQ(bus.cpu.sp, 0xFD);
    EXPECT_EQ(bus.cpu.pc, 0x8003);
}

TEST(Cpu, BrkPushesItsAddressPlusTwoAndTheStatusBeforeItAndRtiComesBack) {
    struct Case {
        const char* what;
        uint8_t status;
        uint8_t pushed;   // B and U set, I as it was
        uint8_t after;    // B clear, I set, U as it was
        uint8_t returned; // RTI clears B and U
    };
    const Case cases[] = {
        {"bit 5 set, I clear", 0x20, 0x30, 0x24, 0x00},   {"bit 5 clear, I clear", 0x00, 0x30, 0x04, 0x00},
        {"N, V, D, Z and C set", 0xCB, 0xFB, 0xCF, 0xCB}, {"I set stays set", 0x24, 0x34, 0x24, 0x04},
        {"B set before", 0x10, 0x30, 0x04, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // BRK is one byte long but returns past the byte that follows it, hence the second 0x00.
        // The handler at the IRQ target is a lone RTI.
        auto console = programConsole(0x8000, {0x00, 0x00}, {{IRQ_TARGET, 0x40}});
        Bus& bus = *console->bus;
        bus.cpu.status = c.status;

        EXPECT_EQ(runInstruction(bus), 7);
        EXPECT_EQ(bus.ram[0x01FD], 0x80);
        EXPECT_EQ(bus.ram[0x01FC], 0x02);
        EXPECT_EQ(bus.ram[0x01FB], c.pushed);
        EXPECT_EQ(bus.cpu.sp, 0xFA);
        EXPECT_EQ(bus.cpu.status, c.after);
        EXPECT_EQ(bus.cpu.pc, IRQ_TARGET);

        EXPECT_EQ(runInstruction(bus), 6);
        EXPECT_EQ(bus.cpu.status, c.returned);
        // RTI takes the pulled address as it is, without the 1 that RTS adds.
        EXPECT_EQ(bus.cpu.pc, 0x8002);
        EXPECT_EQ(bus.cpu.sp, 0xFD);
    }
}

TEST(Cpu, BrkStackWrapsInsidePageOne) {
    auto console = programConsole(0x8000, {0x00, 0x00});
    Bus& bus = *console->bus;
    // The first push uses 0x0100, then the pointer wraps and the other two land at 0x01FF and
    // 0x01FE, leaving 0xFD.
    bus.cpu.sp = 0x00;
    bus.cpu.status = 0x20;

    runInstruction(bus);

    EXPECT_EQ(bus.ram[0x0100], 0x80);
    EXPECT_EQ(bus.ram[0x01FF], 0x02);
    EXPECT_EQ(bus.ram[0x01FE], 0x30);
    EXPECT_EQ(bus.cpu.sp, 0xFD);
}

TEST(Cpu, RtiClearsBreakAndBitFiveOfThePulledStatus) {
    struct Case {
        const char* what;
        uint8_t pulled;
        uint8_t status;
    };
    const Case cases[] = {{"all bits", 0xFF, 0xCF}, {"only B and U", 0x30, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = ramConsole({0x40}, 0x0600);
        // RTI raises the pointer before each pull, so from 0xFC it reads the status at 0x01FD, the
        // low byte at 0x01FE and the high byte at 0x01FF. The two address bytes together give
        // 0x1234.
        bus->cpu.sp = 0xFC;
        bus->ram[0x01FD] = c.pulled;
        bus->ram[0x01FE] = 0x34;
        bus->ram[0x01FF] = 0x12;

        EXPECT_EQ(runInstruction(*bus), 6);
        EXPECT_EQ(bus->cpu.status, c.status);
        EXPECT_EQ(bus->cpu.pc, 0x1234);
        EXPECT_EQ(bus->cpu.sp, 0xFF);
    }
}

// ---- Register effects ------------------------------------------------------------------------------------

TEST(Cpu, StackAndTransferInstructions) {
    // B and U are handled differently by each side. PHP adds both to the pushed copy and clears
    // both in the live status, so 0xFF pushes 0xFF and leaves 0xCF. PLP keeps B as pulled and
    // forces U on, so 0x00 gives 0x20. TXS is the one transfer here without flag effects: moving
    // 0x00 neither sets Z nor clears N.
    runRows({
        {.what = "PHP of 0x00 pushes B and U set, live status keeps them clear",
         .program = {0x08},
         .m_addr = 0x01FD,
         .in = {.p = 0x00},
         .out = {.sp = 0xFC, .p = 0x00, .m = 0x30}},
        {.what = "PHP of 0xFF clears B and U in the live status",
         .program = {0x08},
         .m_addr = 0x01FD,
         .in = {.p = 0xFF},
         .out = {.sp = 0xFC, .p = 0xCF, .m = 0xFF}},
        {.what = "PLP of 0x00 sets U",
         .program = {0x28},
         .m_addr = 0x01FD,
         .in = {.sp = 0xFC, .p = 0xFF},
         .out = {.sp = 0xFD, .p = 0x20}},
        {.what = "PLP of 0xFF keeps B",
         .program = {0x28},
         .m_addr = 0x01FD,
         .in = {.sp = 0xFC, .p = 0x00, .m = 0xFF},
         .out = {.sp = 0xFD, .p = 0xFF, .m = 0xFF}},
        {.what = "PHA at sp 0x00 writes 0x0100 and wraps",
         .program = {0x48},
         .m_addr = 0x0100,
         .in = {.a = 0x99, .sp = 0x00},
         .out = {.a = 0x99, .sp = 0xFF, .m = 0x99}},
        {.what = "PLA at sp 0xFF reads 0x0100 and sets Z",
         .program = {0x68},
         .m_addr = 0x0100,
         .in = {.a = 0x99, .sp = 0xFF, .p = U | F::N},
         .out = {.a = 0x00, .sp = 0x00, .p = U | F::Z}},
        {.what = "TXS changes no flag",
         .program = {0x9A},
         .in = {.x = 0x00, .p = U | F::N},
         .out = {.x = 0x00, .sp = 0x00, .p = U | F::N}},
        {.what = "TSX of 0x00 sets Z",
         .program = {0xBA},
         .in = {.sp = 0x00},
         .out = {.sp = 0x00, .p = U | F::Z}},
        {.what = "TSX of 0xFD sets N",
         .program = {0xBA},
         .in = {.x = 0x00, .p = U | F::Z},
         .out = {.x = 0xFD, .p = U | F::N}},
        {.what = "LDA of 0x00 sets Z, leaves C I D V",
         .program = {0xA9, 0x00},
         .in = {.a = 0x12, .p = U | F::C | F::I | F::D | F::V | F::N},
         .out = {.p = U | F::C | F::I | F::D | F::V | F::Z}},
        {.what = "LDA of 0x80 sets N",
         .program = {0xA9, 0x80},
         .in = {.p = U | F::Z},
         .out = {.a = 0x80, .p = U | F::N}},
    });
}

// PHP pushes the status with 0x30 added, and PLP keeps both bits, so the pair does not restore the
// original value: 0x81 comes back as 0xB1.
TEST(Cpu, PhpThenPlpLeavesBreakAndBitFiveSet) {
    for (const uint8_t status : {0x00, 0xCF, 0x81}) {
        SCOPED_TRACE(status);
        auto bus = ramConsole({0x08, 0x28}, 0x0600);
        bus->cpu.status = status;
        runInstruction(*bus);
        runInstruction(*bus);
        EXPECT_EQ(bus->cpu.status, status | 0x30);
    }
}

TEST(Cpu, AddWithCarry) {
    // V is set when both operands have the same sign and the result has the other: 0x50 + 0x50 =
    // 0xA0 is positive plus positive giving negative. 0x80 + 0x80 = 0x100 keeps 0x00, so C, Z and
    // V are all set. With D set, 0x09 + 0x01 is still 0x0A and not the decimal 0x10.
    runRows({
        {.what = "0x50 + 0x50 overflows into the sign",
         .program = {0x69, 0x50},
         .in = {.a = 0x50},
         .out = {.a = 0xA0, .p = U | F::N | F::V}},
        {.what = "0xFF + 0x01 carries out to zero",
         .program = {0x69, 0x01},
         .in = {.a = 0xFF},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "0x80 + 0x80 carries and overflows",
         .program = {0x69, 0x80},
         .in = {.a = 0x80},
         .out = {.a = 0x00, .p = U | F::C | F::Z | F::V}},
        {.what = "carry in is added",
         .program = {0x69, 0x01},
         .in = {.a = 0x01, .p = U | F::C},
         .out = {.a = 0x03, .p = U}},
        {.what = "decimal flag changes nothing",
         .program = {0x69, 0x01},
         .in = {.a = 0x09, .p = U | F::D},
         .out = {.a = 0x0A, .p = U | F::D}},
        {.what = "from memory",
         .program = {0x65, 0x10},
         .in = {.a = 0x7F, .m = 0x01},
         .out = {.a = 0x80, .p = U | F::N | F::V, .m = 0x01}},
    });
}

TEST(Cpu, SubtractWithBorrow) {
    // Subtraction is addition of the inverted operand plus the carry, so C set means no borrow.
    // 0x50 - 0xF0 is 0x50 + 0x0F + 1 = 0x60 with no carry out, a borrow. Opcode 0xEB runs SBC in
    // implied mode, where the operand is a itself: 0x42 + 0xBD + 1 gives 0x00 with C set, and
    // without the carry in it gives 0xFF.
    runRows({
        {.what = "0x50 - 0xF0 borrows",
         .program = {0xE9, 0xF0},
         .in = {.a = 0x50, .p = U | F::C},
         .out = {.a = 0x60, .p = U}},
        {.what = "0x50 - 0xB0 borrows and overflows",
         .program = {0xE9, 0xB0},
         .in = {.a = 0x50, .p = U | F::C},
         .out = {.a = 0xA0, .p = U | F::N | F::V}},
        {.what = "0x00 - 0x00 without borrow",
         .program = {0xE9, 0x00},
         .in = {.a = 0x00, .p = U | F::C},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "0x00 - 0x00 with borrow in",
         .program = {0xE9, 0x00},
         .in = {.a = 0x00, .p = U},
         .out = {.a = 0xFF, .p = U | F::N}},
        {.what = "0x80 - 0x01 overflows out of the sign",
         .program = {0xE9, 0x01},
         .in = {.a = 0x80, .p = U | F::C},
         .out = {.a = 0x7F, .p = U | F::C | F::V}},
        {.what = "0xEB subtracts a from itself, carry set",
         .program = {0xEB, 0x10},
         .in = {.a = 0x42, .p = U | F::C},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "0xEB subtracts a from itself, carry clear",
         .program = {0xEB, 0x10},
         .in = {.a = 0x42, .p = U | F::V},
         .out = {.a = 0xFF, .p = U | F::N}},
    });
}

// The byte after the opcode is not an operand here. If 0xEB were given immediate addressing, it
// would swallow the 0xA9 and pc would end at 0x0602.
TEST(Cpu, OpcodeEBTakesOneByteAndTwoCycles) {
    auto bus = ramConsole({0xEB, 0xA9}, 0x0600);
    EXPECT_EQ(runInstruction(*bus), 2);
    EXPECT_EQ(bus->cpu.pc, 0x0601);
}

TEST(Cpu, CompareAndBitTest) {
    // A compare subtracts without keeping the result. C means register >= memory as unsigned
    // numbers, and N is merely bit 7 of the difference: 0x10 - 0x20 = 0xF0 sets N without C, while
    // 0x80 - 0x00 = 0x80 sets both. BIT copies bits 7 and 6 of the memory byte into N and V,
    // whatever a holds.
    runRows({
        {.what = "CMP 0x10 with 0x20",
         .program = {0xC9, 0x20},
         .in = {.a = 0x10, .p = U | F::C | F::Z},
         .out = {.a = 0x10, .p = U | F::N}},
        {.what = "CMP equal",
         .program = {0xC9, 0x20},
         .in = {.a = 0x20},
         .out = {.a = 0x20, .p = U | F::C | F::Z}},
        {.what = "CMP 0x80 with 0x00",
         .program = {0xC9, 0x00},
         .in = {.a = 0x80},
         .out = {.a = 0x80, .p = U | F::C | F::N}},
        {.what = "CMP leaves V",
         .program = {0xC9, 0x01},
         .in = {.a = 0x02, .p = U | F::V},
         .out = {.a = 0x02, .p = U | F::V | F::C}},
        {.what = "CPX below", .program = {0xE0, 0x05}, .in = {.x = 0x04}, .out = {.x = 0x04, .p = U | F::N}},
        {.what = "CPY equal from memory",
         .program = {0xC4, 0x10},
         .in = {.y = 0x33, .m = 0x33},
         .out = {.y = 0x33, .p = U | F::C | F::Z, .m = 0x33}},
        {.what = "BIT takes N and V from memory, Z from the AND",
         .program = {0x24, 0x10},
         .in = {.a = 0x00, .m = 0xC0},
         .out = {.a = 0x00, .p = U | F::Z | F::N | F::V, .m = 0xC0}},
        {.what = "BIT clears N, V and Z",
         .program = {0x24, 0x10},
         .in = {.a = 0x01, .p = U | F::N | F::V | F::Z | F::C, .m = 0x01},
         .out = {.a = 0x01, .p = U | F::C, .m = 0x01}},
    });
}

TEST(Cpu, LogicOperations) {
    // These operations change N and Z alone; the AND row starts with C and V set to show that they
    // survive.
    runRows({
        {.what = "AND to zero",
         .program = {0x29, 0x0F},
         .in = {.a = 0xF0, .p = U | F::C | F::V},
         .out = {.a = 0x00, .p = U | F::C | F::V | F::Z}},
        {.what = "ORA sets N", .program = {0x09, 0x80}, .in = {.a = 0x01}, .out = {.a = 0x81, .p = U | F::N}},
        {.what = "EOR with itself",
         .program = {0x45, 0x10},
         .in = {.a = 0x5A, .m = 0x5A},
         .out = {.a = 0x00, .p = U | F::Z, .m = 0x5A}},
    });
}

TEST(Cpu, IncrementsAndDecrements) {
    // The value wraps at 8 bits without a carry: 0xFF + 1 is 0x00 with Z set and C as it was. Code
    // that counts in several bytes relies on C being left alone.
    runRows({
        {.what = "INC of 0xFF writes 0x00, sets Z, keeps C",
         .program = {0xE6, 0x10},
         .in = {.p = U | F::C, .m = 0xFF},
         .out = {.p = U | F::C | F::Z, .m = 0x00}},
        {.what = "DEC of 0x00 writes 0xFF, sets N, keeps C",
         .program = {0xC6, 0x10},
         .in = {.p = U | F::C | F::Z, .m = 0x00},
         .out = {.p = U | F::C | F::N, .m = 0xFF}},
        {.what = "INC abs",
         .program = {0xEE, 0x10, 0x00},
         .in = {.m = 0x7F},
         .out = {.p = U | F::N, .m = 0x80}},
        {.what = "DEX of 0x00", .program = {0xCA}, .in = {.x = 0x00}, .out = {.x = 0xFF, .p = U | F::N}},
        {.what = "INX of 0x7F", .program = {0xE8}, .in = {.x = 0x7F}, .out = {.x = 0x80, .p = U | F::N}},
        {.what = "INY of 0xFF", .program = {0xC8}, .in = {.y = 0xFF}, .out = {.y = 0x00, .p = U | F::Z}},
        {.what = "DEY of 0x01", .program = {0x88}, .in = {.y = 0x01}, .out = {.y = 0x00, .p = U | F::Z}},
    });
}

TEST(Cpu, ShiftsAndRotates) {
    // The bit shifted out goes to C, and the rotates bring the old C in at the other end: ROR of
    // 0x03 with C set gives 0x81 and sets C again from bit 0. The accumulator forms share their
    // routine with the memory forms and are told apart by their implied mode, so rows for both are
    // needed to show that the result goes to the right place.
    runRows({
        {.what = "ASL A of 0x80",
         .program = {0x0A},
         .in = {.a = 0x80},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "LSR A of 0x01",
         .program = {0x4A},
         .in = {.a = 0x01, .p = U | F::N},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "ROL A of 0x80, carry clear",
         .program = {0x2A},
         .in = {.a = 0x80},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "ROL A of 0x00, carry set",
         .program = {0x2A},
         .in = {.a = 0x00, .p = U | F::C},
         .out = {.a = 0x01, .p = U}},
        {.what = "ROR A of 0x01, carry clear",
         .program = {0x6A},
         .in = {.a = 0x01},
         .out = {.a = 0x00, .p = U | F::C | F::Z}},
        {.what = "ROR A of 0x00, carry set",
         .program = {0x6A},
         .in = {.a = 0x00, .p = U | F::C},
         .out = {.a = 0x80, .p = U | F::N}},
        {.what = "ASL of memory leaves A",
         .program = {0x06, 0x10},
         .in = {.a = 0x11, .m = 0x41},
         .out = {.a = 0x11, .p = U | F::N, .m = 0x82}},
        {.what = "LSR of memory clears N",
         .program = {0x46, 0x10},
         .in = {.a = 0x11, .p = U | F::N, .m = 0x80},
         .out = {.a = 0x11, .p = U, .m = 0x40}},
        {.what = "ROL of memory takes the carry in",
         .program = {0x26, 0x10},
         .in = {.p = U | F::C, .m = 0x40},
         .out = {.p = U | F::N, .m = 0x81}},
        {.what = "ROR of memory, abs form",
         .program = {0x6E, 0x10, 0x00},
         .in = {.p = U | F::C, .m = 0x03},
         .out = {.p = U | F::C | F::N, .m = 0x81}},
        {.what = "shifts leave V",
         .program = {0x0A},
         .in = {.a = 0x01, .p = U | F::V},
         .out = {.a = 0x02, .p = U | F::V}},
    });
}

// ---- The opcode table --------------------------------------------------------------------------------

// The instruction set as an opcode grid, high nibble by row. A mnemonic in parentheses is the
// operation of a "???" row.
constexpr const char* OPCODE_GRID[256] = {
    "BRK IMM 7",   "ORA IZX 6",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 3", "ORA ZP0 3",   "ASL ZP0 5",
    "(XXX) IMP 5", "PHP IMP 3",   "ORA IMM 2",   "ASL IMP 2",   "(XXX) IMP 2", "(NOP) IMP 4", "ORA ABS 4",
    "ASL ABS 6",   "(XXX) IMP 6", "BPL REL 2",   "ORA IZY 5",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 4",
    "ORA ZPX 4",   "ASL ZPX 6",   "(XXX) IMP 6", "CLC IMP 2",   "ORA ABY 4",   "(NOP) IMP 2", "(XXX) IMP 7",
    "(NOP) IMP 4", "ORA ABX 4",   "ASL ABX 7",   "(XXX) IMP 7", "JSR ABS 6",   "AND IZX 6",   "(XXX) IMP 2",
    "(XXX) IMP 8", "BIT ZP0 3",   "AND ZP0 3",   "ROL ZP0 5",   "(XXX) IMP 5", "PLP IMP 4",   "AND IMM 2",
    "ROL IMP 2",   "(XXX) IMP 2", "BIT ABS 4",   "AND ABS 4",   "ROL ABS 6",   "(XXX) IMP 6", "BMI REL 2",
    "AND IZY 5",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 4", "AND ZPX 4",   "ROL ZPX 6",   "(XXX) IMP 6",
    "SEC IMP 2",   "AND ABY 4",   "(NOP) IMP 2", "(XXX) IMP 7", "(NOP) IMP 4", "AND ABX 4",   "ROL ABX 7",
    "(XXX) IMP 7", "RTI IMP 6",   "EOR IZX 6",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 3", "EOR ZP0 3",
    "LSR ZP0 5",   "(XXX) IMP 5", "PHA IMP 3",   "EOR IMM 2",   "LSR IMP 2",   "(XXX) IMP 2", "JMP ABS 3",
    "EOR ABS 4",   "LSR ABS 6",   "(XXX) IMP 6", "BVC REL 2",   "EOR IZY 5",   "(XXX) IMP 2", "(XXX) IMP 8",
    "(NOP) IMP 4", "EOR ZPX 4",   "LSR ZPX 6",   "(XXX) IMP 6", "CLI IMP 2",   "EOR ABY 4",   "(NOP) IMP 2",
    "(XXX) IMP 7", "(NOP) IMP 4", "EOR ABX 4",   "LSR ABX 7",   "(XXX) IMP 7", "RTS IMP 6",   "ADC IZX 6",
    "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 3", "ADC ZP0 3",   "ROR ZP0 5",   "(XXX) IMP 5", "PLA IMP 4",
    "ADC IMM 2",   "ROR IMP 2",   "(XXX) IMP 2", "JMP IND 5",   "ADC ABS 4",   "ROR ABS 6",   "(XXX) IMP 6",
    "BVS REL 2",   "ADC IZY 5",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 4", "ADC ZPX 4",   "ROR ZPX 6",
    "(XXX) IMP 6", "SEI IMP 2",   "ADC ABY 4",   "(NOP) IMP 2", "(XXX) IMP 7", "(NOP) IMP 4", "ADC ABX 4",
    "ROR ABX 7",   "(XXX) IMP 7", "(NOP) IMP 2", "STA IZX 6",   "(NOP) IMP 2", "(XXX) IMP 6", "STY ZP0 3",
    "STA ZP0 3",   "STX ZP0 3",   "(XXX) IMP 3", "DEY IMP 2",   "(NOP) IMP 2", "TXA IMP 2",   "(XXX) IMP 2",
    "STY ABS 4",   "STA ABS 4",   "STX ABS 4",   "(XXX) IMP 4", "BCC REL 2",   "STA IZY 6",   "(XXX) IMP 2",
    "(XXX) IMP 6", "STY ZPX 4",   "STA ZPX 4",   "STX ZPY 4",   "(XXX) IMP 4", "TYA IMP 2",   "STA ABY 5",
    "TXS IMP 2",   "(XXX) IMP 5", "(NOP) IMP 5", "STA ABX 5",   "(XXX) IMP 5", "(XXX) IMP 5", "LDY IMM 2",
    "LDA IZX 6",   "LDX IMM 2",   "(XXX) IMP 6", "LDY ZP0 3",   "LDA ZP0 3",   "LDX ZP0 3",   "(XXX) IMP 3",
    "TAY IMP 2",   "LDA IMM 2",   "TAX IMP 2",   "(XXX) IMP 2", "LDY ABS 4",   "LDA ABS 4",   "LDX ABS 4",
    "(XXX) IMP 4", "BCS REL 2",   "LDA IZY 5",   "(XXX) IMP 2", "(XXX) IMP 5", "LDY ZPX 4",   "LDA ZPX 4",
    "LDX ZPY 4",   "(XXX) IMP 4", "CLV IMP 2",   "LDA ABY 4",   "TSX IMP 2",   "(XXX) IMP 4", "LDY ABX 4",
    "LDA ABX 4",   "LDX ABY 4",   "(XXX) IMP 4", "CPY IMM 2",   "CMP IZX 6",   "(NOP) IMP 2", "(XXX) IMP 8",
    "CPY ZP0 3",   "CMP ZP0 3",   "DEC ZP0 5",   "(XXX) IMP 5", "INY IMP 2",   "CMP IMM 2",   "DEX IMP 2",
    "(XXX) IMP 2", "CPY ABS 4",   "CMP ABS 4",   "DEC ABS 6",   "(XXX) IMP 6", "BNE REL 2",   "CMP IZY 5",
    "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 4", "CMP ZPX 4",   "DEC ZPX 6",   "(XXX) IMP 6", "CLD IMP 2",
    "CMP ABY 4",   "NOP IMP 2",   "(XXX) IMP 7", "(NOP) IMP 4", "CMP ABX 4",   "DEC ABX 7",   "(XXX) IMP 7",
    "CPX IMM 2",   "SBC IZX 6",   "(NOP) IMP 2", "(XXX) IMP 8", "CPX ZP0 3",   "SBC ZP0 3",   "INC ZP0 5",
    "(XXX) IMP 5", "INX IMP 2",   "SBC IMM 2",   "NOP IMP 2",   "(SBC) IMP 2", "CPX ABS 4",   "SBC ABS 4",
    "INC ABS 6",   "(XXX) IMP 6", "BEQ REL 2",   "SBC IZY 5",   "(XXX) IMP 2", "(XXX) IMP 8", "(NOP) IMP 4",
    "SBC ZPX 4",   "INC ZPX 6",   "(XXX) IMP 6", "SED IMP 2",   "SBC ABY 4",   "NOP IMP 2",   "(XXX) IMP 7",
    "(NOP) IMP 4", "SBC ABX 4",   "INC ABX 7",   "(XXX) IMP 7",
};

using Routine = uint8_t (CPU6502::*)();

// Turns the grid's names into member pointers. Operations and addressing modes have the same
// signature, so one map holds both. Lookups use at(), so a misspelt name in the grid throws
// instead of quietly adding a null entry.
const std::map<std::string, Routine>& routines() {
    static const std::map<std::string, Routine> by_name = {
        {"ADC", &F::ADC}, {"AND", &F::AND}, {"ASL", &F::ASL}, {"BCC", &F::BCC}, {"BCS", &F::BCS},
        {"BEQ", &F::BEQ}, {"BIT", &F::BIT}, {"BMI", &F::BMI}, {"BNE", &F::BNE}, {"BPL", &F::BPL},
        {"BRK", &F::BRK}, {"BVC", &F::BVC}, {"BVS", &F::BVS}, {"CLC", &F::CLC}, {"CLD", &F::CLD},
        {"CLI", &F::CLI}, {"CLV", &F::CLV}, {"CMP", &F::CMP}, {"CPX", &F::CPX}, {"CPY", &F::CPY},
        {"DEC", &F::DEC}, {"DEX", &F::DEX}, {"DEY", &F::DEY}, {"EOR", &F::EOR}, {"INC", &F::INC},
        {"INX", &F::INX}, {"INY", &F::INY}, {"JMP", &F::JMP}, {"JSR", &F::JSR}, {"LDA", &F::LDA},
        {"LDX", &F::LDX}, {"LDY", &F::LDY}, {"LSR", &F::LSR}, {"NOP", &F::NOP}, {"ORA", &F::ORA},
        {"PHA", &F::PHA}, {"PHP", &F::PHP}, {"PLA", &F::PLA}, {"PLP", &F::PLP}, {"ROL", &F::ROL},
        {"ROR", &F::ROR}, {"RTI", &F::RTI}, {"RTS", &F::RTS}, {"SBC", &F::SBC}, {"SEC", &F::SEC},
        {"SED", &F::SED}, {"SEI", &F::SEI}, {"STA", &F::STA}, {"STX", &F::STX}, {"STY", &F::STY},
        {"TAX", &F::TAX}, {"TAY", &F::TAY}, {"TSX", &F::TSX}, {"TXA", &F::TXA}, {"TXS", &F::TXS},
        {"TYA", &F::TYA}, {"XXX", &F::XXX}, {"IMP", &F::IMP}, {"IMM", &F::IMM}, {"ZP0", &F::ZP0},
        {"ZPX", &F::ZPX}, {"ZPY", &F::ZPY}, {"REL", &F::REL}, {"ABS", &F::ABS}, {"ABX", &F::ABX},
        {"ABY", &F::ABY}, {"IND", &F::IND}, {"IZX", &F::IZX}, {"IZY", &F::IZY},
    };
    return by_name;
}

struct GridCell {
    std::string mnemonic;
    std::string operation;
    std::string mode;
    int cycles = 0;
};

GridCell gridCell(int opcode) {
    // The opcode must be 0 to 255. The grid's size is fixed, so an entry deleted from it would
    // shift the later ones and leave a null pointer at the end, which this constructor can't take.
    std::istringstream in(OPCODE_GRID[opcode]);
    GridCell cell;
    std::string first;
    in >> first >> cell.mode >> cell.cycles;
    if (first.front() == '(') {
        cell.mnemonic = "???";
        // Takes the three letters between the parentheses, so every name in the grid must be
        // exactly three characters long.
        cell.operation = first.substr(1, 3);
    } else {
        cell.mnemonic = first;
        cell.operation = first;
    }
    return cell;
}

TEST(OpcodeTable, EveryRowMatchesTheInstructionSetGrid) {
    const CPU6502 cpu;
    // The loop indexes the table with every opcode, so a shorter table has to end the test before
    // that.
    ASSERT_EQ(cpu.opcode_table.size(), 256u);
    for (int opcode = 0; opcode < 256; opcode++) {
        SCOPED_TRACE(OPCODE_GRID[opcode]);
        SCOPED_TRACE(opcode);
        const GridCell cell = gridCell(opcode);
        const CPU6502::INSTRUCTION& row = cpu.opcode_table[opcode];
        EXPECT_EQ(row.mnemonic, cell.mnemonic);
        // Member pointers are compared inside EXPECT_TRUE because EXPECT_EQ would have nothing
        // readable to print for them.
        EXPECT_TRUE(row.operation == routines().at(cell.operation));
        EXPECT_TRUE(row.addressing_mode == routines().at(cell.mode));
        EXPECT_EQ(row.base_cycles, cell.cycles);
    }
}

TEST(OpcodeTable, RowCounts) {
    const CPU6502 cpu;
    // Each of the 256 opcodes falls into one group, and the expected counts add up: 151 + 76 + 26
    // + 1 + 2 = 256.
    int official = 0, unnamed_xxx = 0, unnamed_nop = 0, unnamed_sbc = 0, named_extra_nop = 0;
    std::set<std::string> mnemonics;
    for (int opcode = 0; opcode < 256; opcode++) {
        const CPU6502::INSTRUCTION& row = cpu.opcode_table[opcode];
        if (row.mnemonic == "???") {
            EXPECT_TRUE(row.addressing_mode == &F::IMP) << opcode;
            unnamed_xxx += row.operation == &F::XXX;
            unnamed_nop += row.operation == &F::NOP;
            unnamed_sbc += row.operation == &F::SBC;
        } else if (opcode == 0xDA || opcode == 0xFA) {
            // 0xDA and 0xFA carry the NOP mnemonic in the table without being official, so they
            // are picked out by number. The official NOP, 0xEA, goes through the branch below.
            named_extra_nop += row.mnemonic == "NOP" && row.operation == &F::NOP;
        } else {
            official++;
            mnemonics.insert(row.mnemonic);
        }
    }
    EXPECT_EQ(official, 151);
    EXPECT_EQ(mnemonics.size(), 56u);
    EXPECT_EQ(unnamed_xxx, 76);
    EXPECT_EQ(unnamed_nop, 26);
    EXPECT_EQ(unnamed_sbc, 1);
    EXPECT_EQ(named_extra_nop, 2);
    EXPECT_TRUE(cpu.opcode_table[0xEB].operation == &F::SBC);
}

// Every opcode outside the official set but 0xEB spends its cycles, moves pc past its own byte only and
// changes nothing else, whatever bytes follow it.
TEST(OpcodeTable, UndefinedAndExtraNopOpcodesOnlySpendTheirCycles) {
    for (int opcode = 0; opcode < 256; opcode++) {
        const GridCell cell = gridCell(opcode);
        // Leaves out 0xEB, which is unnamed but does change a and the flags. With the three named
        // NOPs let through below, the loop tests 76 + 26 + 3 = 105 opcodes.
        const bool undefined = cell.mnemonic == "???" && cell.operation != "SBC";
        if (!undefined && opcode != 0xDA && opcode != 0xFA && opcode != 0xEA)
            continue;
        SCOPED_TRACE(opcode);
        auto bus = ramConsole({static_cast<uint8_t>(opcode), 0xFF, 0xFF}, 0x0600);
        CPU6502& cpu = bus->cpu;
        cpu.a = 0x11;
        cpu.x = 0xFF; // an absolute,X operand would cross a page
        cpu.y = 0x33;
        // A mix of set and clear flags, so an opcode that wrongly set or cleared N or Z would be
        // noticed whatever result it computed.
        cpu.status = 0xE5;
        const auto ram_before = bus->ram;

        // The expected count is the row's base, so an extra cycle for a crossed page would fail
        // here.
        EXPECT_EQ(runInstruction(*bus), cell.cycles);
        EXPECT_EQ(cpu.pc, 0x0601);
        EXPECT_EQ((std::array<int, 5>{cpu.a, cpu.x, cpu.y, cpu.sp, cpu.status}),
                  (std::array<int, 5>{0x11, 0xFF, 0x33, 0xFD, 0xE5}));
        EXPECT_EQ(bus->ram, ram_before);
    }
}

TEST(OpcodeTable, UndefinedOpcodeCycleCounts) {
    struct Case {
        const char* what;
        uint8_t opcode;
        int cycles;
    };
    // Read as absolute,X, the bytes 0xFF, 0x12 with x = 0x01 would cross from 0x12FF to 0x1300.
    // The rows are implied, and that mode reports no crossing, so 0x1C and 0xFC stay at 4 even
    // though the operation would accept the extra cycle.
    const Case cases[] = {
        {"0x02", 0x02, 2},
        {"0x03", 0x03, 8},
        {"0x1C, whose NOP asks for the crossing cycle", 0x1C, 4},
        {"0xFC, whose NOP asks for the crossing cycle", 0xFC, 4},
        {"0x9C", 0x9C, 5},
        {"0x04", 0x04, 3},
        {"0xEA, the official NOP", 0xEA, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = ramConsole({c.opcode, 0xFF, 0x12}, 0x0600);
        bus->cpu.x = 0x01;
        EXPECT_EQ(runInstruction(*bus), c.cycles);
        EXPECT_EQ(bus->cpu.pc, 0x0601);
    }
}

// The fast way's dispatch, generated from the rows, does what the rows' member pointers do: from the same
// state (random registers, flags and work RAM, the opcode at pc, whatever its operands point at), one
// startInstruction leaves the console as one clock at the start of the instruction does.
TEST(OpcodeTable, StartInstructionDoesWhatClockDoesForEveryRow) {
    // The seed is fixed and this generator's sequence is set by the standard, so a failing opcode
    // and trial can be run again with the same state.
    std::mt19937 rng(6502);
    for (int opcode = 0; opcode < 256; opcode++) {
        for (int trial = 0; trial < 16; trial++) {
            SCOPED_TRACE(testing::Message() << "opcode " << opcode << ", trial " << trial);
            auto ticked = ramConsole({});
            // The RAM is filled before the opcode is planted; the other way round, the opcode
            // would be overwritten.
            for (uint8_t& byte : ticked->ram)
                byte = static_cast<uint8_t>(rng());
            CPU6502& cpu = ticked->cpu;
            // The mask keeps pc inside the 2 KB of work RAM, so it can index `ram` directly. At
            // 0x07FF the operand bytes are fetched from the mirror that starts at 0x0800.
            cpu.pc = static_cast<uint16_t>(rng() & 0x07FF);
            ticked->ram[cpu.pc] = static_cast<uint8_t>(opcode);
            cpu.a = static_cast<uint8_t>(rng());
            cpu.x = static_cast<uint8_t>(rng());
            cpu.y = static_cast<uint8_t>(rng());
            cpu.sp = static_cast<uint8_t>(rng());
            cpu.status = static_cast<uint8_t>(rng());
            // The second console is separate, so an operand that happens to point at a device
            // register has its side effects once in each console instead of twice in one.
            auto dispatched = ramConsole({});
            dispatched->ram = ticked->ram;
            CPU6502& other = dispatched->cpu;
            other.pc = cpu.pc;
            other.a = cpu.a;
            other.x = cpu.x;
            other.y = cpu.y;
            other.sp = cpu.sp;
            other.status = cpu.status;
            // Confirms that both start out equal, so a difference found after the step must come
            // from the dispatch. An empty string means no difference.
            ASSERT_EQ(test_support::firstDifference(*ticked, *dispatched), "");

            // With no cycles left over, this one clock fetches the opcode and does all of the
            // instruction's work, which is why it can be compared with a single startInstruction.
            cpu.clock();
            other.startInstruction();
            ASSERT_EQ(test_support::firstDifference(*ticked, *dispatched), "");
        }
    }
}

} // namespace
