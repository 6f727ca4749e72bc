// The PPU's eight CPU-visible registers: status, the shared write toggle, the scroll and address pairs,
// the buffered data port and the OAM port. The PPU runs on its own, without a cartridge, so the PPU-side
// accesses reach its own memories.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "architecture/PPU2C02.h"
#include "support/ppu.h"

namespace {

// Register numbers as the CPU sees them at 0x2000-0x2007.
using enum PPU2C02::Register;

constexpr int CALLS_TO_VBLANK = 82182; // clock calls after reset until status bit 7 is set

class PpuRegisters : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each starts with its own PPU and no state
    // carries over.
    void SetUp() override { ppu->reset(); }

    void setAddress(uint16_t addr) { test_support::setAddress(*ppu, addr); }

    // The false makes this a real CPU access with its side effects; InspectingReadsChangeNothing
    // passes true for reads that leave the PPU as it was.
    uint8_t read(uint16_t reg) { return ppu->cpuRead(reg, false); }

    void runToVblank() { test_support::clocks(*ppu, CALLS_TO_VBLANK); }

    std::unique_ptr<PPU2C02> ppu = std::make_unique<PPU2C02>();
};

TEST_F(PpuRegisters, StatusReadReportsVerticalBlankOnceAndClearsIt) {
    runToVblank();
    // The order matters: this read returns bit 7 and clears it, which is why the same expression
    // gives 0 on the next line.
    EXPECT_EQ(read(STATUS) & 0x80, 0x80);
    EXPECT_EQ(read(STATUS) & 0x80, 0x00);
    EXPECT_EQ(ppu->status & 0x80, 0x00);
}

TEST_F(PpuRegisters, StatusLowFiveBitsComeFromTheReadBuffer) {
    // ppuWrite stores straight into PPU memory, without touching the address, the toggle or the
    // read buffer.
    ppu->ppuWrite(0x2000, 0xF5);
    setAddress(0x2000);
    read(DATA); // 0xF5 is now in the read buffer
    // 0xF5 & 0x1F = 0x15, and the three flag bits are still 0 this early in the frame.
    EXPECT_EQ(read(STATUS), 0x15);

    runToVblank();
    EXPECT_EQ(read(STATUS), 0x95) << "bit 7 from the status register, bits 0-4 from the buffer";
}

TEST_F(PpuRegisters, StatusReadMakesTheNextAddressWriteAFirstWrite) {
    // Half a pair leaves the toggle at 1. Without the status read below, the 0x23 of the next
    // address would be taken as a low byte and give 0x2123.
    ppu->cpuWrite(ADDRESS, 0x21);
    read(STATUS);
    setAddress(0x2345);
    EXPECT_EQ(ppu->current_address.value, 0x2345);
    EXPECT_EQ(ppu->write_toggle, 0);
}

TEST_F(PpuRegisters, ScrollWritesFillFineXAndTheTemporaryAddress) {
    ppu->cpuWrite(SCROLL, 0x7D); // x = 125: coarse 15, fine 5
    ppu->cpuWrite(SCROLL, 0x5E); // y = 94: coarse 11, fine 6
    EXPECT_EQ(ppu->fine_scroll_x, 5);
    EXPECT_EQ(ppu->temp_address.coarse_x(), 15);
    EXPECT_EQ(ppu->temp_address.coarse_y(), 11);
    EXPECT_EQ(ppu->temp_address.fine_y(), 6);
    EXPECT_EQ(ppu->current_address.value, 0x0000) << "scroll writes leave the current address alone";
    EXPECT_EQ(ppu->write_toggle, 0);
}

TEST_F(PpuRegisters, ScrollAndAddressShareOneWriteToggle) {
    ppu->cpuWrite(SCROLL, 0x7D);  // first write: coarse_x 15 in the low byte of temp_address
    ppu->cpuWrite(ADDRESS, 0x08); // second write: replaces the low byte and copies to current_address
    EXPECT_EQ(ppu->current_address.value, 0x0008);
    EXPECT_EQ(ppu->fine_scroll_x, 5);

    ppu->cpuWrite(ADDRESS, 0x3F); // first write again: high byte
    ppu->cpuWrite(SCROLL, 0xFF);  // second write: fine_y 7, coarse_y 31
    // The address write made temp_address 0x3F08. The scroll write replaces fine_y (0x7000) and
    // coarse_y (0x03E0) and keeps the name-table bits (0x0C00) and coarse_x (0x0008): together
    // 0x7FE8.
    EXPECT_EQ(ppu->temp_address.value, 0x7FE8);
    EXPECT_EQ(ppu->current_address.value, 0x0008) << "only an address write moves the current address";
}

TEST_F(PpuRegisters, FirstAddressWriteKeepsSixBits) {
    ppu->cpuWrite(SCROLL, 0x00);
    ppu->cpuWrite(SCROLL, 0x07); // fine_y 7 sets bit 14 of temp_address
    // A precondition: unless bit 14 is set here, the next check could not show that the first
    // address write clears it.
    ASSERT_EQ(ppu->temp_address.value & 0x4000, 0x4000);
    ppu->cpuWrite(ADDRESS, 0xFF);
    // 0xFF is cut to 0x3F, and bit 14, set by the scroll write, is gone as well; otherwise this
    // would be 0x7F.
    EXPECT_EQ(ppu->temp_address.value >> 8, 0x3F);
    ppu->cpuWrite(ADDRESS, 0xFF);
    EXPECT_EQ(ppu->current_address.value, 0x3FFF);
}

TEST_F(PpuRegisters, ControlWriteSetsTheNameTableBitsOfTheTemporaryAddress) {
    ppu->cpuWrite(SCROLL, 0xF8); // coarse_x 31, to show the rest of temp_address is kept
    ppu->cpuWrite(CONTROL, 0x03);
    EXPECT_EQ(ppu->temp_address.name_table_x(), 1);
    EXPECT_EQ(ppu->temp_address.name_table_y(), 1);
    EXPECT_EQ(ppu->temp_address.coarse_x(), 31);
    ppu->cpuWrite(CONTROL, 0x00);
    // Clearing both name-table bits leaves coarse_x 31 = 0x1F as the whole value.
    EXPECT_EQ(ppu->temp_address.value, 0x001F);
}

// Data reads are delayed by one read through read_buffer, except where the unmasked address is above
// 0x3EFF (palette memory, and everything from 0x4000 up).
TEST_F(PpuRegisters, DataReadsAreBufferedBelowThePalette) {
    ppu->ppuWrite(0x0000, 0xA1);
    ppu->ppuWrite(0x2108, 0xB2);
    // 0x3EFF mirrors this address (0x3EFF - 0x1000), so the case at the edge of the palette finds
    // 0xC3 in the buffer.
    ppu->ppuWrite(0x2EFF, 0xC3);
    ppu->ppuWrite(0x3F05, 0x2D);

    struct Case {
        const char* what;
        uint16_t addr;
        uint8_t first;  // result of the first read
        uint8_t buffer; // read_buffer after it
    };
    const Case cases[] = {
        {"name table: the previous buffer", 0x2108, 0x99, 0xB2},
        {"0x3EFF is still buffered", 0x3EFF, 0x99, 0xC3},
        {"palette: at once", 0x3F05, 0x2D, 0x2D},
        {"palette mirror 0x3F25: at once", 0x3F25, 0x2D, 0x2D},
        {"0x4000 reads pattern 0x0000 at once", 0x4000, 0xA1, 0xA1},
        {"0x7F05 reads palette 0x3F05 at once", 0x7F05, 0x2D, 0x2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x99 is in none of the bytes written above, so getting it back proves that the read
        // returned the old buffer.
        ppu->read_buffer = 0x99;
        // Set directly because the address register keeps 14 bits: 0x4000 and 0x7F05 could not be
        // reached through it.
        ppu->current_address.value = c.addr;
        EXPECT_EQ(read(DATA), c.first);
        // The reads that answer at once also load the buffer, with the same byte they return.
        EXPECT_EQ(ppu->read_buffer, c.buffer);
        EXPECT_EQ(ppu->current_address.value, static_cast<uint16_t>(c.addr + 1));
    }
}

TEST_F(PpuRegisters, DataAddressStepsByOneOrThirtyTwo) {
    struct Case {
        uint8_t control;
        uint16_t step;
    };
    // Bit 2 of control alone chooses the step: 0xFB has all the other bits set and still steps by
    // 1, while 0x07 steps by 32.
    const Case cases[] = {{0x00, 1}, {0x04, 32}, {0xFB, 1}, {0x07, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int(c.control));
        ppu->cpuWrite(CONTROL, c.control);
        // The cases share one PPU. Without this clearing, the 2 that a step of 1 leaves at 0x2401
        // would fail the later check that nothing lies between two steps of 32.
        for (uint16_t addr = 0x2400; addr < 0x2460; addr++)
            ppu->ppuWrite(addr, 0x00);

        ppu->ppuWrite(0x2108, 0xB2);
        read(STATUS);
        setAddress(0x2108);
        // This read returns the stale buffer and fetches 0x2108 into it. Both reads step the
        // address, so it ends at 0x2148 for a step of 32.
        read(DATA);
        EXPECT_EQ(read(DATA), 0xB2) << "the second read returns the byte at 0x2108";
        EXPECT_EQ(ppu->current_address.value, 0x2108 + 2 * c.step);

        setAddress(0x2400);
        for (uint8_t n = 1; n <= 3; n++)
            ppu->cpuWrite(DATA, n);
        EXPECT_EQ(ppu->current_address.value, 0x2400 + 3 * c.step);
        for (uint16_t n = 1; n <= 3; n++)
            EXPECT_EQ(ppu->ppuRead(0x2400 + (n - 1) * c.step), n);
        if (c.step == 32) {
            EXPECT_EQ(ppu->ppuRead(0x2401), 0x00) << "no byte between two steps of 32";
        }
    }
}

TEST_F(PpuRegisters, DataAddressWrapsAtSixteenBits) {
    ppu->current_address.value = 0xFFFF;
    ppu->cpuWrite(DATA, 0x21);
    EXPECT_EQ(ppu->current_address.value, 0x0000);
    // 0xFFFF & 0x3FFF = 0x3FFF, and the palette repeats every 32 bytes, so the byte is found at
    // 0x3F1F.
    EXPECT_EQ(ppu->ppuRead(0x3F1F), 0x21) << "0xFFFF is written as 0x3FFF";

    ppu->current_address.value = 0xFFFF;
    EXPECT_EQ(read(DATA), 0x21);
    EXPECT_EQ(ppu->current_address.value, 0x0000);
}

TEST_F(PpuRegisters, InspectingReadsChangeNothing) {
    runToVblank();
    ppu->cpuWrite(CONTROL, 0x84);
    ppu->cpuWrite(MASK, 0x1E);
    ppu->cpuWrite(OAM_ADDRESS, 0x40);
    ppu->cpuWrite(OAM_DATA, 0x5A);
    ppu->ppuWrite(0x2001, 0x77);
    ppu->cpuWrite(ADDRESS, 0x20); // first half only: the toggle stands at 1
    // The half pair above changed temp_address but not the current address, so this is set by hand
    // to point at the 0x77.
    ppu->current_address.value = 0x2001;
    ppu->read_buffer = 0x3C;

    // Status gives a plain 0x80: the low bits of read_buffer (0x3C & 0x1F = 0x1C) are not mixed in
    // as they are for a real read. The OAM and data ports give 0 although bytes are waiting there.
    const uint8_t expected[8] = {0x84, 0x1E, 0x80, 0, 0, 0, 0, 0};
    for (uint16_t reg = 0; reg < 8; reg++) {
        SCOPED_TRACE(testing::Message() << "register " << reg);
        EXPECT_EQ(ppu->cpuRead(reg, true), expected[reg]);
        EXPECT_EQ(ppu->status, 0x80);
        EXPECT_EQ(ppu->write_toggle, 1);
        EXPECT_EQ(ppu->read_buffer, 0x3C);
        EXPECT_EQ(ppu->current_address.value, 0x2001);
        EXPECT_EQ(ppu->oam_address, 0x40);
    }
}

TEST_F(PpuRegisters, WriteOnlyRegistersReadZero) {
    ppu->cpuWrite(CONTROL, 0x84);
    ppu->cpuWrite(MASK, 0x1E);
    ppu->cpuWrite(OAM_ADDRESS, 0x40);
    for (uint16_t reg : {CONTROL, MASK, OAM_ADDRESS, SCROLL, ADDRESS}) {
        SCOPED_TRACE(testing::Message() << "register " << reg);
        EXPECT_EQ(read(reg), 0x00);
    }
    EXPECT_EQ(ppu->write_toggle, 0) << "a read of the address register is not a write";
}

TEST_F(PpuRegisters, RegisterNumbersAboveSevenDoNothing) {
    // Bit 7 is set so that 0x2002, if it were folded to register 2, would return 0x80 and clear
    // the flag. Callers must reduce CPU addresses to 0-7 themselves.
    ppu->status = 0x80;
    for (uint16_t reg : {8, 0x2002, 0xFFFF}) {
        SCOPED_TRACE(testing::Message() << "register " << reg);
        ppu->cpuWrite(reg, 0xFF);
        EXPECT_EQ(ppu->cpuRead(reg, false), 0x00);
        EXPECT_EQ(ppu->cpuRead(reg, true), 0x00);
    }
    EXPECT_EQ(ppu->status, 0x80);
    EXPECT_EQ(ppu->control, 0x00);
    EXPECT_EQ(ppu->temp_address.value, 0x0000);
}

TEST_F(PpuRegisters, OamDataPortDoesNotAdvanceTheOamAddress) {
    ppu->cpuWrite(OAM_ADDRESS, 0x10);
    // Sprites are not enabled on this PPU, so all eight writes land on entry byte 0x10 and the
    // last one stays. With sprites enabled the address steps instead.
    for (uint8_t n = 1; n <= 8; n++)
        ppu->cpuWrite(OAM_DATA, n);
    EXPECT_EQ(ppu->oam_address, 0x10);
    EXPECT_EQ(ppu->oam[0x10], 8);
    EXPECT_EQ(ppu->oam[0x11], 0x00);
    EXPECT_EQ(read(OAM_DATA), 8);
    EXPECT_EQ(read(OAM_DATA), 8);
    EXPECT_EQ(ppu->oam_address, 0x10);

    ppu->cpuWrite(OAM_ADDRESS, 0xFF);
    ppu->cpuWrite(OAM_DATA, 0x42);
    EXPECT_EQ(ppu->oam[0xFF], 0x42);
}

TEST_F(PpuRegisters, ResetClearsRegistersButKeepsMemoriesAndSignals) {
    ppu->cpuWrite(MASK, 0x1E);
    ppu->cpuWrite(SCROLL, 0xFF);
    ppu->cpuWrite(SCROLL, 0xFF);
    // Busy memories, so that the fetch latches and shifters hold something before the reset.
    setAddress(0x0000);
    // 0x2000 writes fill both pattern tables and leave the address at 0x2000, where the next loop
    // goes on. Control must still be 0 here: the 0x97 written later has bit 2 set and would make
    // the steps 32.
    for (int n = 0; n < 0x2000; n++)
        ppu->cpuWrite(DATA, 0x77);
    for (int n = 0; n < 0x1000; n++)
        ppu->cpuWrite(DATA, 0x66);
    setAddress(0x2345);
    read(DATA); // 0x66 into the read buffer
    ppu->cpuWrite(OAM_ADDRESS, 0x20);
    ppu->cpuWrite(OAM_DATA, 0x55);
    ppu->cpuWrite(ADDRESS, 0x21); // toggle left at 1
    ppu->cpuWrite(CONTROL, 0x97);
    ppu->nmi_pending = true;
    ppu->frame_complete = true;
    for (int i = 0; i < 1000; i++)
        ppu->clock();
    // These two guard the zero checks after the reset, which would prove nothing if the fetch
    // latches and shifters had been empty all along.
    ASSERT_NE(ppu->next_tile_index, 0);
    ASSERT_NE(ppu->pattern_shift_lo, 0);

    ppu->reset();
    EXPECT_EQ(ppu->control, 0x00);
    EXPECT_EQ(ppu->mask, 0x00);
    EXPECT_EQ(ppu->status, 0x00);
    EXPECT_EQ(ppu->write_toggle, 0);
    EXPECT_EQ(ppu->read_buffer, 0x00);
    EXPECT_EQ(ppu->fine_scroll_x, 0);
    EXPECT_EQ(ppu->current_address.value, 0x0000);
    EXPECT_EQ(ppu->temp_address.value, 0x0000);
    EXPECT_EQ(ppu->scanline, 0);
    EXPECT_EQ(ppu->cycle, 0);
    // The OR is zero only if each of the four shifters is zero.
    EXPECT_EQ(ppu->pattern_shift_lo | ppu->pattern_shift_hi | ppu->palette_shift_lo | ppu->palette_shift_hi,
              0);
    EXPECT_EQ(ppu->next_tile_index | ppu->next_tile_attribute | ppu->next_tile_plane0 | ppu->next_tile_plane1,
              0);

    EXPECT_EQ(ppu->oam_address, 0x20);
    EXPECT_EQ(ppu->oam[0x20], 0x55);
    EXPECT_EQ(ppu->ppuRead(0x2345), 0x66);
    EXPECT_EQ(ppu->ppuRead(0x1234), 0x77);
    EXPECT_TRUE(ppu->nmi_pending);
    EXPECT_TRUE(ppu->frame_complete);
}

} // namespace
