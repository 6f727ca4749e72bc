// The PPU's 14-bit address space: pattern tables (the cartridge's character memory), name tables folded
// by the cartridge's mirroring, and palette memory with its four shared backdrop entries.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "architecture/PPU2C02.h"
#include "support/ines.h"

namespace {

using test_support::InesImage;
using test_support::loadCartridge;

// Reads an address both ways; an inspecting read must not differ from a normal one.
uint8_t readBoth(PPU2C02& ppu, uint16_t addr) {
    // The inspecting read comes first, so if it disturbed the memory the normal read after it
    // could show that.
    const uint8_t inspected = ppu.ppuRead(addr, true);
    const uint8_t data = ppu.ppuRead(addr, false);
    EXPECT_EQ(inspected, data) << "readOnly changed the result at " << addr;
    return data;
}

// Bit 0 of flags6 selects vertical mirroring; any other mode passed here becomes horizontal. With
// chr_banks 0 the cartridge has character RAM instead of ROM.
std::shared_ptr<Cartridge> cartridge(Cartridge::MirrorMode mirror, uint8_t chr_banks = 1) {
    InesImage image(1, chr_banks);
    image.flags6 = mirror == Cartridge::VERTICAL ? 0x01 : 0x00;
    return loadCartridge(image);
}

// No cartridge is connected, so the pattern range is answered by the PPU's own tables. Later tests
// rely on this zero start when they expect 0x00 at an address nobody wrote.
TEST(PpuMemory, MemoriesStartZeroed) {
    auto ppu = std::make_unique<PPU2C02>();
    for (uint32_t addr = 0x0000; addr <= 0x3FFF; addr++)
        ASSERT_EQ(ppu->ppuRead(static_cast<uint16_t>(addr)), 0x00) << "at " << addr;
    for (uint8_t byte : ppu->oam)
        ASSERT_EQ(byte, 0x00);
}

// Two addresses and whether they must reach the same byte of name table memory.
struct MirrorCase {
    const char* what;
    bool cartridge; // false: no cartridge connected, which behaves as HORIZONTAL
    Cartridge::MirrorMode mirror;
    uint16_t a, b;
    bool same;
};

// Vertical mirroring ignores address bit 0x800 and horizontal ignores 0x400, leaving two distinct
// tables of 0x400 bytes. The range from 0x3000 to 0x3EFF repeats the one 0x1000 below it, and
// addresses above 0x3FFF lose their top two bits first: 0x6123 & 0x3FFF = 0x2123.
TEST(PpuMemory, NameTablesFollowTheCartridgeMirroring) {
    const MirrorCase cases[] = {
        {"vertical: 0x2000 is 0x2800", true, Cartridge::VERTICAL, 0x2000, 0x2800, true},
        {"vertical: 0x2400 is 0x2C00", true, Cartridge::VERTICAL, 0x2400, 0x2C00, true},
        {"vertical: 0x23FF is 0x2BFF", true, Cartridge::VERTICAL, 0x23FF, 0x2BFF, true},
        {"vertical: 0x2000 is not 0x2400", true, Cartridge::VERTICAL, 0x2000, 0x2400, false},
        {"vertical: 0x2800 is not 0x2C00", true, Cartridge::VERTICAL, 0x2800, 0x2C00, false},
        {"horizontal: 0x2000 is 0x2400", true, Cartridge::HORIZONTAL, 0x2000, 0x2400, true},
        {"horizontal: 0x2800 is 0x2C00", true, Cartridge::HORIZONTAL, 0x2800, 0x2C00, true},
        {"horizontal: 0x2BFF is 0x2FFF", true, Cartridge::HORIZONTAL, 0x2BFF, 0x2FFF, true},
        {"horizontal: 0x2000 is not 0x2800", true, Cartridge::HORIZONTAL, 0x2000, 0x2800, false},
        {"horizontal: 0x2400 is not 0x2C00", true, Cartridge::HORIZONTAL, 0x2400, 0x2C00, false},
        {"no cartridge: 0x2000 is 0x2400", false, Cartridge::HORIZONTAL, 0x2000, 0x2400, true},
        {"no cartridge: 0x2000 is not 0x2800", false, Cartridge::HORIZONTAL, 0x2000, 0x2800, false},
        {"0x3000 is 0x2000", true, Cartridge::VERTICAL, 0x3000, 0x2000, true},
        {"0x3123 is 0x2123", true, Cartridge::HORIZONTAL, 0x3123, 0x2123, true},
        {"0x3EFF is 0x2EFF", true, Cartridge::VERTICAL, 0x3EFF, 0x2EFF, true},
        {"0x6123 is 0x2123", true, Cartridge::VERTICAL, 0x6123, 0x2123, true},
        {"0xEC00 is 0x2C00", true, Cartridge::VERTICAL, 0xEC00, 0x2C00, true},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto ppu = std::make_unique<PPU2C02>();
        if (c.cartridge)
            ppu->ConnectCartridge(cartridge(c.mirror));
        // Both directions: a write at either address is seen (or not) at the other.
        ppu->ppuWrite(c.a, 0x5A);
        // For a separate pair, b still holds the 0x00 of a fresh PPU, which is why each case
        // builds its own.
        EXPECT_EQ(readBoth(*ppu, c.b), c.same ? 0x5A : 0x00);
        ppu->ppuWrite(c.b, 0xA5);
        // For a separate pair, a must still hold its own 0x5A after the write to b.
        EXPECT_EQ(readBoth(*ppu, c.a), c.same ? 0xA5 : 0x5A);
    }
}

TEST(PpuMemory, PaletteBackdropEntriesAreShared) {
    struct Case {
        uint16_t a, b;
        bool same;
    };
    // Palette memory repeats every 32 bytes, and the backdrop sharing applies after that fold:
    // 0x3FF0 & 0x1F = 0x10, which is the same byte as entry 0x00. Entries whose low two bits are
    // not 0 stay separate, so 0x3F11 is not 0x3F01.
    const Case cases[] = {
        {0x3F10, 0x3F00, true},  {0x3F14, 0x3F04, true},  {0x3F18, 0x3F08, true},  {0x3F1C, 0x3F0C, true},
        {0x3F11, 0x3F01, false}, {0x3F12, 0x3F02, false}, {0x3F13, 0x3F03, false}, {0x3F15, 0x3F05, false},
        {0x3F1F, 0x3F0F, false}, {0x3F20, 0x3F00, true},  {0x3F25, 0x3F05, true},  {0x3FFF, 0x3F1F, true},
        {0x3FF0, 0x3F00, true},  {0x7F01, 0x3F01, true},  {0xFF11, 0x3F11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " and " << c.b);
        auto ppu = std::make_unique<PPU2C02>();
        ppu->ppuWrite(c.a, 0x21);
        EXPECT_EQ(readBoth(*ppu, c.b), c.same ? 0x21 : 0x00);
        ppu->ppuWrite(c.b, 0x32);
        EXPECT_EQ(readBoth(*ppu, c.a), c.same ? 0x32 : 0x21);
    }
}

// A colour index needs only six bits, but the memory has to return the upper two as written; any
// masking belongs to whoever looks up the colour.
TEST(PpuMemory, PaletteBytesKeepAllEightBits) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ppuWrite(0x3F07, 0xFF);
    EXPECT_EQ(readBoth(*ppu, 0x3F07), 0xFF);
}

// Bit 12 of the folded address picks the table and the low 12 bits the byte in it, so 0x1456 lands
// in pattern_tables[1][0x456].
TEST(PpuMemory, PatternWritesWithoutACartridgeUseThePpusOwnTables) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ppuWrite(0x0123, 0x42);
    ppu->ppuWrite(0x1456, 0x17);
    ppu->ppuWrite(0x5FFF, 0x99); // 0x1FFF
    EXPECT_EQ(readBoth(*ppu, 0x0123), 0x42);
    EXPECT_EQ(readBoth(*ppu, 0x4123), 0x42);
    EXPECT_EQ(ppu->pattern_tables[1][0x456], 0x17);
    EXPECT_EQ(ppu->pattern_tables[1][0xFFF], 0x99);
}

// A write the cartridge does not take falls through to the PPU's own table at the same address,
// where it stays hidden because reads are still answered by the cartridge.
TEST(PpuMemory, CharacterRomAnswersReadsAndItsWritesLandInThePpusTables) {
    InesImage image(1, 1);
    image.chr[0x0123] = 0x42;
    image.chr[0x1456] = 0x17;
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ConnectCartridge(loadCartridge(image));

    EXPECT_EQ(readBoth(*ppu, 0x0123), 0x42);
    EXPECT_EQ(readBoth(*ppu, 0x1456), 0x17);
    EXPECT_EQ(readBoth(*ppu, 0xD456), 0x17) << "0xD456 is 0x1456";

    ppu->ppuWrite(0x0123, 0x99);
    ppu->ppuWrite(0x5456, 0x88);
    EXPECT_EQ(readBoth(*ppu, 0x0123), 0x42) << "character ROM does not change";
    EXPECT_EQ(readBoth(*ppu, 0x1456), 0x17);
    EXPECT_EQ(ppu->cart->chr_memory[0x0123], 0x42);
    // The hidden bytes are checked directly, as ppuRead cannot reach them while the cartridge
    // answers. 0x5456 folds to 0x1456, hence table 1.
    EXPECT_EQ(ppu->pattern_tables[0][0x123], 0x99);
    EXPECT_EQ(ppu->pattern_tables[1][0x456], 0x88);
}

// The reverse of character ROM: with no ROM banks the cartridge takes the write itself, so the
// PPU's own tables must stay zero.
TEST(PpuMemory, CharacterRamTakesWrites) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ConnectCartridge(cartridge(Cartridge::HORIZONTAL, 0));
    ppu->ppuWrite(0x0123, 0x42);
    ppu->ppuWrite(0x1FFF, 0x17);
    EXPECT_EQ(readBoth(*ppu, 0x0123), 0x42);
    EXPECT_EQ(readBoth(*ppu, 0x1FFF), 0x17);
    EXPECT_EQ(ppu->cart->chr_memory[0x1FFF], 0x17);
    EXPECT_EQ(ppu->pattern_tables[0][0x123], 0x00);
    EXPECT_EQ(ppu->pattern_tables[1][0xFFF], 0x00);
}

// The CPU reaches PPU memory through the address and data registers, mirrored every eight bytes from
// 0x2000 to 0x3FFF.
TEST(PpuMemory, CpuReachesNameTablesAndPaletteThroughTheRegisters) {
    InesImage image(1, 1);
    image.flags6 = 0x01; // vertical
    test_support::Console console(image);
    Bus& bus = *console.bus;

    // The address register takes the high byte first, then the low one, giving 0x2C5F. The second
    // write uses a mirror, 0x3FFE & 7 = 6. Vertical mirroring makes 0x2C5F the same byte as
    // 0x245F, read back below.
    bus.cpuWrite(0x2006, 0x2C);
    bus.cpuWrite(0x3FFE, 0x5F); // register 6 again
    bus.cpuWrite(0x2007, 0x12);
    EXPECT_EQ(bus.ppu.ppuRead(0x245F), 0x12);

    bus.cpuWrite(0x2006, 0x3F);
    bus.cpuWrite(0x2006, 0x10);
    bus.cpuWrite(0x2007, 0x2A);
    // The data write moved the address on, so it is set again, this time to 0x3F00, the shared
    // twin of the 0x3F10 just written.
    bus.cpuWrite(0x2006, 0x3F);
    bus.cpuWrite(0x2006, 0x00);
    // Palette reads through the data register return the byte at once, without the one-read delay
    // that other PPU memory has, so a single read is enough.
    EXPECT_EQ(bus.cpuRead(0x2007), 0x2A);
    EXPECT_EQ(bus.cpuRead(0x2007, true), 0x00) << "an inspecting data read gives 0";
}

} // namespace
