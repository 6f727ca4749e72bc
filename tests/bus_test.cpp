// The console bus: CPU address decode, the controller ports, the sprite memory transfer, interrupt
// delivery and reset.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "console/inspect.h"
#include "support/ines.h"

namespace {

using test_support::Console;
using test_support::InesImage;
using test_support::ramConsole;

TEST(BusDecode, RamRepeatsFourTimes) {
    Bus bus;
    bus.cpuWrite(0x0801, 0x42);
    for (const uint16_t addr : {0x0001, 0x0801, 0x1001, 0x1801}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(bus.cpuRead(addr), 0x42);
    }
    bus.cpuWrite(0x1FFF, 0x24);
    EXPECT_EQ(bus.cpuRead(0x07FF), 0x24);
    EXPECT_EQ(bus.ram[0x07FF], 0x24);
}

// Eight registers repeat every eight bytes through 0x3FFF.
TEST(BusDecode, PpuRegistersRepeatUpTo3FFF) {
    Bus bus;
    bus.cpuWrite(0x2008, 0x80); // control
    EXPECT_EQ(bus.ppu.control, 0x80);
    bus.cpuWrite(0x3FF9, 0x1E); // mask
    EXPECT_EQ(bus.ppu.mask, 0x1E);

    // Address high and low byte through two different mirrors of register 6, data through register 7.
    bus.cpuWrite(0x2000, 0x00);
    bus.cpuWrite(0x2E0E, 0x21);
    bus.cpuWrite(0x3FF6, 0x05);
    bus.cpuWrite(0x2F0F, 0x77);
    EXPECT_EQ(bus.ppu.ppuRead(0x2105), 0x77);

    bus.ppu.status = 0x80;
    EXPECT_EQ(bus.cpuRead(0x3FFA) & 0x80, 0x80); // status, and the read clears the vertical blank
    EXPECT_EQ(bus.ppu.status & 0x80, 0x00);

    bus.ppu.read_buffer = 0x5A;
    EXPECT_EQ(bus.cpuRead(0x3FFF), 0x5A); // data: the buffered byte
}

TEST(BusDecode, ControllerWriteTakesASnapshotThatReadsShiftOut) {
    Bus bus;
    bus.controller[0] = 0x81;
    bus.controller[1] = 0x40;
    bus.cpuWrite(Bus::CONTROLLER_1, 0x00); // the data byte does not matter
    bus.controller[0] = 0xFF;              // later changes do not reach the snapshot

    const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> bits;
    for (std::size_t i = 0; i < expected.size(); i++)
        bits.push_back(bus.cpuRead(Bus::CONTROLLER_1));
    EXPECT_EQ(bits, expected);

    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_2), 0) << "port 2 has no snapshot yet";
    bus.cpuWrite(Bus::CONTROLLER_2, 0xFF);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_2), 0);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_2), 1);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_2), 0);
}

// An inspecting read shifts the port as any other read does.
TEST(BusDecode, ReadOnlyReadOfAControllerStillShifts) {
    Bus bus;
    bus.controller[0] = 0xC0;
    bus.cpuWrite(Bus::CONTROLLER_1, 0x01);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_1, true), 1);
    EXPECT_EQ(bus.controller_shift[0], 0x80);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_1, false), 1);
    EXPECT_EQ(bus.cpuRead(Bus::CONTROLLER_1, true), 0);
}

// Nothing answers here: no sound unit, no program RAM on a mapper 0 board.
TEST(BusDecode, UnclaimedAddressesReadZeroAndIgnoreWrites) {
    InesImage image;
    image.prg.assign(image.prg.size(), 0xFF);
    Console console(image);
    Bus& bus = *console.bus;
    bus.ram.fill(0x33);
    const auto ram_before = bus.ram;
    const uint8_t control_before = bus.ppu.control;

    std::vector<uint16_t> addresses;
    for (uint16_t addr = 0x4000; addr <= 0x4015; addr++)
        addresses.push_back(addr);
    for (const uint16_t addr : {0x4018, 0x401F, 0x4020, 0x5000, 0x6000, 0x7FFF})
        addresses.push_back(addr);

    for (const uint16_t addr : addresses) {
        SCOPED_TRACE(addr);
        if (addr != Bus::OAM_DMA) // a write there starts a transfer
            bus.cpuWrite(addr, 0xA5);
        EXPECT_EQ(bus.cpuRead(addr), 0x00);
    }
    EXPECT_EQ(bus.ram, ram_before);
    EXPECT_EQ(bus.ppu.control, control_before);
    EXPECT_FALSE(bus.dma_active);
}

TEST(BusDecode, WithoutACartridgeTheFixedRangesStillWork) {
    Bus bus;
    EXPECT_EQ(bus.cpuRead(0x8000), 0x00);
    EXPECT_EQ(bus.cpuRead(0xFFFC), 0x00);
    bus.cpuWrite(0x8000, 0x12);
    EXPECT_EQ(bus.cpuRead(0x8000), 0x00);
    bus.cpuWrite(0x0005, 0x12);
    EXPECT_EQ(bus.cpuRead(0x0005), 0x12);

    bus.reset(); // no cartridge to reset; the vector reads 0x0000
    EXPECT_EQ(bus.cpu.pc, 0x0000);
}

// ---- Sprite memory transfer --------------------------------------------------------------------------

// LDA #$03, STA $4014 from RAM, with page 3 holding a pattern. The STA writes the register in its first
// cycle, the third CPU cycle of the program.
std::unique_ptr<Bus> transferConsole(uint32_t first_tick) {
    auto bus = ramConsole({0xA9, 0x03, 0x8D, 0x14, 0x40, 0xEA}, 0x0600);
    for (int i = 0; i < 256; i++)
        bus->ram[0x0300 + i] = static_cast<uint8_t>(i * 7 + 3);
    bus->tick_count = first_tick;
    return bus;
}

// Clocks the bus until its next CPU cycle (a tick whose count is a multiple of three) has run.
void clockCpuCycle(Bus& bus) {
    while (bus.tick_count % 3 != 0)
        bus.clock();
    bus.clock();
}

TEST(BusDma, CopiesThePageIntoOamAndHoldsTheCpuFor513Or514Cycles) {
    struct Case {
        const char* what;
        uint32_t first_tick;
        int held_cycles;
    };
    // The STA runs at first_tick + 6; the transfer's first cycle at first_tick + 9.
    const Case cases[] = {
        {"first transfer cycle odd: one cycle of waiting", 0, 513},
        {"first transfer cycle even: two cycles of waiting", 3, 514},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = transferConsole(c.first_tick);
        for (int i = 0; i < 3; i++)
            clockCpuCycle(*bus);
        ASSERT_TRUE(bus->dma_active);
        ASSERT_EQ(bus->cpu.pc, 0x0605);
        const uint8_t budget = bus->cpu.cycles; // the STA's remaining cycles

        int held = 0;
        while (bus->dma_active && held < 600) {
            clockCpuCycle(*bus);
            held++;
            EXPECT_EQ(bus->cpu.cycles, budget) << "the CPU's budget counts down during the transfer";
        }
        EXPECT_EQ(held, c.held_cycles);
        EXPECT_TRUE(bus->dma_wait);
        EXPECT_EQ(bus->cpu.pc, 0x0605);

        for (int i = 0; i < 256; i++)
            ASSERT_EQ(bus->ppu.oam[i], static_cast<uint8_t>(i * 7 + 3)) << "oam byte " << i;

        // The rest of the STA's budget is spent after the transfer, then the next opcode is read.
        for (int i = 0; i < budget; i++)
            clockCpuCycle(*bus);
        EXPECT_TRUE(bus->cpu.complete());
        EXPECT_EQ(bus->cpu.pc, 0x0605);
        clockCpuCycle(*bus);
        EXPECT_EQ(bus->cpu.pc, 0x0606);
    }
}

TEST(BusDma, ReadsThroughTheFullDecodeCartridgeFirst) {
    InesImage image;
    image.poke(0x8000, {0xA9, 0x90, 0x8D, 0x14, 0x40}); // LDA #$90, STA $4014
    std::vector<uint8_t> page(256);
    for (int i = 0; i < 256; i++)
        page[i] = static_cast<uint8_t>(255 - i);
    image.poke(0x9000, page);
    Console console(image);

    while (!console.bus->dma_active)
        console.bus->clock();
    while (console.bus->dma_active)
        console.bus->clock();

    for (int i = 0; i < 256; i++)
        ASSERT_EQ(console.bus->ppu.oam[i], page[i]) << "oam byte " << i;
}

// A page of the cartridge's RAM (an image that asks for it) is a source like any other.
TEST(BusDma, CopiesAPageOfCartridgeRam) {
    InesImage image;
    image.flags6 = 0x02;                                // RAM at 0x6000-0x7FFF
    image.poke(0x8000, {0xA9, 0x7F, 0x8D, 0x14, 0x40}); // LDA #$7F, STA $4014
    Console console(image);
    for (int i = 0; i < 256; i++)
        console.bus->cpuWrite(static_cast<uint16_t>(0x7F00 + i), static_cast<uint8_t>(i ^ 0xC3));

    while (!console.bus->dma_active)
        console.bus->clock();
    while (console.bus->dma_active)
        console.bus->clock();

    for (int i = 0; i < 256; i++)
        ASSERT_EQ(console.bus->ppu.oam[i], i ^ 0xC3) << "oam byte " << i;
}

// ---- Interrupt delivery and reset --------------------------------------------------------------------

// The PPU raises its interrupt at the start of line 241 with NMI enabled in its control register.
void raiseNmiOnNextPpuCycle(Bus& bus) {
    bus.cpuWrite(0x2000, 0x80);
    bus.ppu.scanline = 241;
    bus.ppu.cycle = 1;
}

TEST(BusNmi, ReachesTheCpuInTheSameTickEvenWhenItIsNoCpuCycle) {
    InesImage image;
    image.setVector(0xFFFA, 0x9000);
    Console console(image);
    Bus& bus = *console.bus;
    while (bus.tick_count % 3 != 1)
        bus.clock();
    const uint8_t sp = bus.cpu.sp;
    const uint16_t pc = bus.cpu.pc;

    raiseNmiOnNextPpuCycle(bus);
    bus.clock();

    EXPECT_FALSE(bus.ppu.nmi_pending);
    EXPECT_EQ(bus.cpu.pc, 0x9000);
    EXPECT_EQ(bus.cpu.cycles, 7) << "no CPU cycle ran in this tick";
    EXPECT_EQ(bus.cpu.sp, static_cast<uint8_t>(sp - 3));
    EXPECT_EQ(bus.ram[0x0100 + sp], pc >> 8);
    EXPECT_EQ(bus.ram[0x0100 + static_cast<uint8_t>(sp - 1)], pc & 0xFF);
}

TEST(BusNmi, DuringATransferTheCpuResumesAtTheHandlerAfterIt) {
    InesImage image;
    image.setVector(0xFFFA, 0x9000);
    image.poke(0x8000, {0xA9, 0x02, 0x8D, 0x14, 0x40}); // LDA #$02, STA $4014
    Console console(image);
    Bus& bus = *console.bus;
    while (!bus.dma_active)
        bus.clock();
    for (int i = 0; i < 30; i++)
        bus.clock();

    raiseNmiOnNextPpuCycle(bus);
    bus.clock();
    EXPECT_EQ(bus.cpu.pc, 0x9000);
    EXPECT_EQ(bus.cpu.cycles, 7);
    EXPECT_TRUE(bus.dma_active);

    while (bus.dma_active) {
        bus.clock();
        ASSERT_EQ(bus.cpu.cycles, 7);
    }
    while (!bus.cpu.complete())
        bus.clock();
    EXPECT_EQ(bus.cpu.pc, 0x9000);
}

TEST(Bus, ResetClearsTheTickCounterAndKeepsRam) {
    InesImage image(1, 1, 0x8400);
    Console console(image);
    Bus& bus = *console.bus;
    for (int i = 0; i < 1000; i++)
        bus.clock();
    bus.ram[0x0123] = 0x99;
    bus.ram[0x07FF] = 0x42;
    bus.controller[0] = 0x81;
    const auto ram_before = bus.ram;

    bus.reset();

    EXPECT_EQ(bus.tick_count, 0u);
    EXPECT_EQ(bus.ram, ram_before);
    EXPECT_EQ(bus.controller[0], 0x81);
    EXPECT_EQ(bus.cpu.pc, 0x8400);
    EXPECT_EQ(bus.cpu.sp, 0xFD);
}

} // namespace

// ---- The observer ------------------------------------------------------------------------------------

struct Access {
    char kind; // 'r' or 'w'
    uint16_t addr;
    uint8_t data;
    bool operator==(const Access&) const = default;
};

struct Recorder : BusObserver {
    std::vector<Access> seen;
    void onCpuRead(uint16_t addr, uint8_t data) override { seen.push_back({'r', addr, data}); }
    void onCpuWrite(uint16_t addr, uint8_t data) override { seen.push_back({'w', addr, data}); }
};

// The CPU's accesses in the order it makes them, with the bytes as read and written; inspecting reads
// (the disassembler's) are not shown.
TEST(BusObserver, SeesTheCpusReadsAndWritesButNotInspectingReads) {
    auto bus = ramConsole({0xA9, 0x42, 0x8D, 0x34, 0x02, 0xEE, 0x34, 0x02}); // LDA #$42, STA $0234, INC $0234
    Recorder recorder;
    bus->observer = &recorder;
    bus->cpu.disassemble(0x0200, 0x0207);
    EXPECT_TRUE(recorder.seen.empty());

    for (int i = 0; i < 3; i++)
        test_support::runInstruction(*bus);
    const std::vector<Access> expected = {
        {'r', 0x0200, 0xA9}, {'r', 0x0201, 0x42},                                           // LDA #$42
        {'r', 0x0202, 0x8D}, {'r', 0x0203, 0x34}, {'r', 0x0204, 0x02}, {'w', 0x0234, 0x42}, // STA
        {'r', 0x0205, 0xEE}, {'r', 0x0206, 0x34}, {'r', 0x0207, 0x02}, {'r', 0x0234, 0x42}, // INC
        {'w', 0x0234, 0x43},
    };
    EXPECT_EQ(recorder.seen, expected);
}

// A sprite transfer reads its page through the bus, so each of its 256 reads is shown; unclaimed and
// register addresses are shown with the byte they gave.
TEST(BusObserver, SeesTheSpriteTransfersReadsAndEveryRange) {
    Bus bus;
    for (int i = 0; i < 256; i++)
        bus.ram[0x0300 + i] = static_cast<uint8_t>(i ^ 0x5A);
    Recorder recorder;
    bus.observer = &recorder;
    bus.cpuWrite(Bus::OAM_DMA, 0x03);
    while (bus.dma_active || recorder.seen.size() < 2)
        bus.clock();
    ASSERT_EQ(recorder.seen.size(), 257u);
    EXPECT_EQ(recorder.seen[0], (Access{'w', Bus::OAM_DMA, 0x03}));
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(recorder.seen[1 + i], (Access{'r', static_cast<uint16_t>(0x0300 + i), uint8_t(i ^ 0x5A)}));

    recorder.seen.clear();
    bus.ppu.status = 0x80;
    bus.cpuRead(0x2002);
    bus.cpuRead(0x6000);
    bus.cpuWrite(0x6001, 0xDE);
    const std::vector<Access> expected = {{'r', 0x2002, 0x80}, {'r', 0x6000, 0x00}, {'w', 0x6001, 0xDE}};
    EXPECT_EQ(recorder.seen, expected);
}
