// Loading iNES images (header fields, trainer, short and missing files, mapper numbers), the routing
// of mapper 0 on both buses and the program RAM at 0x6000 of a board that carries it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "architecture/Cartridge.h"
#include "architecture/Mapper_000.h"
#include "console/console.h"
#include "support/ines.h"
#include "support/temp_file.h"

namespace {

using test_support::Console;
using test_support::InesImage;
using test_support::Loaded;
using test_support::loadImage;
using test_support::TempFile;

// Bytes go through a real file because the loader takes a path. The TempFile object ends with this
// call, so a test that needs the path again after the load builds a Console and uses its file
// member instead.
Loaded loadBytes(const std::vector<uint8_t>& bytes) {
    const TempFile file("rom.nes", bytes);
    return loadImage(file.path());
}

// Program banks whose bytes differ from page to page and from bank to bank, so a wrong index shows.
std::vector<uint8_t> programPattern(int banks) {
    // One bank is 16 KB, so 0 banks give an empty vector, which the tests of an image without
    // program memory rely on.
    std::vector<uint8_t> prg(banks * 16384);
    // Each step of 256 bytes adds 7 and each step of a bank adds 0x55 more, all modulo 256. Index
    // 0x0000 holds 0x00, 0x0100 holds 0x07 and 0x4000 holds 0x15 (0xC0 from the 64 pages plus
    // 0x55), so the same offset in two neighbouring banks always differs by 0x15.
    for (std::size_t i = 0; i < prg.size(); i++)
        prg[i] = static_cast<uint8_t>(i + (i >> 8) * 7 + (i >> 14) * 0x55);
    return prg;
}

// The mapper number takes its low four bits from the high nibble of byte 6 and its high four bits
// from the high nibble of byte 7. Flags 0x11 and 0x40 therefore give 0x40 + 0x01 = 65, while bit 0
// of the same 0x11 selects vertical mirroring.
TEST(CartridgeLoad, HeaderFlagsGiveMirroringAndMapperNumber) {
    struct Case {
        const char* what;
        uint8_t flags6, flags7;
        Cartridge::MirrorMode mirror;
        int mapper_id;
    };
    const Case cases[] = {
        {"all clear", 0x00, 0x00, Cartridge::HORIZONTAL, 0},
        {"bit 0 is vertical mirroring", 0x01, 0x00, Cartridge::VERTICAL, 0},
        {"bits 1 (RAM at 0x6000) and 3 change neither", 0x0A, 0x00, Cartridge::HORIZONTAL, 0},
        {"low nibble of byte 7 never reaches the number", 0x00, 0x0F, Cartridge::HORIZONTAL, 0},
        {"both nibbles", 0x11, 0x40, Cartridge::VERTICAL, 65},
        {"largest number", 0xF0, 0xF0, Cartridge::HORIZONTAL, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InesImage image;
        image.flags6 = c.flags6;
        image.flags7 = c.flags7;
        const Loaded loaded = loadBytes(image.bytes());
        EXPECT_EQ(loaded.cart->mirror, c.mirror);
        EXPECT_EQ(loaded.cart->mapper_id, c.mapper_id);
        // The whole output is compared, so one more line printed by the loader would fail here,
        // even for a mapper number that is not supported.
        EXPECT_EQ(loaded.out, "Discovered Mapper with ID: " + std::to_string(c.mapper_id) + "\n");
        // In this table only number 0 yields a mapper object; for the others the number is kept
        // and the pointer stays null.
        EXPECT_EQ(loaded.cart->mapper != nullptr, c.mapper_id == 0);
    }
}

TEST(CartridgeLoad, UnsupportedMapperLoadsMemoryButAnswersNothing) {
    InesImage image;
    image.flags6 = 0x10;
    image.flags7 = 0x40;
    // A fill other than 0x00 lets the last check tell program memory from the 0x00 the bus gives
    // when nothing answers.
    image.prg.assign(image.prg.size(), 0x77);
    const Loaded loaded = loadBytes(image.bytes());

    EXPECT_EQ(loaded.out, "Discovered Mapper with ID: 65\n");
    EXPECT_EQ(loaded.err, "Unsupported mapper: 65\n");
    EXPECT_EQ(loaded.cart->mapper, nullptr);
    EXPECT_EQ(loaded.cart->prg_memory, image.prg);

    // 0x12 is a marker: a read that declines must return false and also leave the caller's byte as
    // it was.
    uint8_t data = 0x12;
    EXPECT_FALSE(loaded.cart->cpuRead(0x8000, data));
    EXPECT_EQ(data, 0x12);
    EXPECT_FALSE(loaded.cart->cpuWrite(0x8000, 0x00));
    EXPECT_FALSE(loaded.cart->ppuRead(0x0000, data));
    EXPECT_FALSE(loaded.cart->ppuWrite(0x0000, 0x00));

    // The bus has to cope with a cartridge whose mapper is null: the read falls through to 0x00
    // although 0x77 is loaded.
    Bus bus;
    bus.insertCartridge(loaded.cart);
    EXPECT_EQ(bus.cpuRead(0x8000), 0x00);
}

TEST(CartridgeLoad, TrainerIsSkipped) {
    InesImage image;
    // Bit 2 of byte 6 announces 512 bytes between the header and the program. If the loader did
    // not step over them, program memory would start with 0xEE, and character memory would start
    // with the last 512 bytes of the program.
    image.flags6 = 0x04;
    image.trainer.assign(512, 0xEE);
    image.prg = programPattern(1);
    image.chr.assign(8192, 0x5C);
    const Loaded loaded = loadBytes(image.bytes());

    EXPECT_EQ(loaded.cart->prg_memory, image.prg);
    EXPECT_EQ(loaded.cart->chr_memory, image.chr);
}

TEST(CartridgeLoad, BankCountsSizeTheMemories) {
    // The two counts differ, so swapping them shows: 2 program banks make 32768 bytes, 3 character
    // banks make 24576.
    InesImage image(2, 3);
    image.prg = programPattern(2);
    // The 96 pages of 256 bytes hold 0 to 95, one value each, so character data read from a wrong
    // page does not compare equal.
    for (std::size_t i = 0; i < image.chr.size(); i++)
        image.chr[i] = static_cast<uint8_t>(i >> 8);
    const Loaded loaded = loadBytes(image.bytes());

    EXPECT_EQ(loaded.cart->prg_banks, 2);
    EXPECT_EQ(loaded.cart->chr_banks, 3);
    EXPECT_EQ(loaded.cart->prg_memory, image.prg);
    EXPECT_EQ(loaded.cart->chr_memory, image.chr);
}

TEST(CartridgeLoad, NoCharacterBanksGiveEightKilobytesOfWritableRam) {
    // A character count of 0 means RAM rather than no memory, so the loader allocates one 8 KB
    // bank and clears it.
    InesImage image(1, 0);
    Console console(image);
    EXPECT_EQ(console.cart->chr_memory, std::vector<uint8_t>(8192, 0x00));

    PPU2C02& ppu = console.bus->ppu;
    ppu.ppuWrite(0x0000, 0x11);
    ppu.ppuWrite(0x1FFF, 0x22);
    EXPECT_EQ(ppu.ppuRead(0x0000), 0x11);
    EXPECT_EQ(ppu.ppuRead(0x1FFF), 0x22);
    // Looking into the cartridge's vector shows that the byte written through the PPU landed there
    // and not in some memory of the PPU's own.
    EXPECT_EQ(console.cart->chr_memory[0x1FFF], 0x22);
}

TEST(CartridgeLoad, CharacterRomIsNotWritableThroughThePpu) {
    InesImage image(1, 1);
    image.chr.assign(8192, 0x3C);
    Console console(image);

    // Character ROM declines the write, unlike program ROM, whose writes the cartridge claims and
    // drops. Either way the stored bytes must not change.
    EXPECT_FALSE(console.cart->ppuWrite(0x1000, 0x99));
    console.bus->ppu.ppuWrite(0x1000, 0x99);
    EXPECT_EQ(console.cart->chr_memory, image.chr);
    EXPECT_EQ(console.bus->ppu.ppuRead(0x1000), 0x3C);
}

TEST(CartridgeLoad, MissingFileLeavesAnEmptyCartridge) {
    // Given a name and no bytes, TempFile provides a path at which no file exists.
    const TempFile file("absent.nes");
    const Loaded loaded = loadImage(file.path());

    EXPECT_EQ(loaded.err, "Failed to open ROM: " + file.str() + "\n");
    // Loading stops before the mapper line is printed. The number 0 checked below is then just the
    // starting value, so mapper_id == 0 does not imply that a mapper exists.
    EXPECT_EQ(loaded.out, "");
    const Cartridge& cart = *loaded.cart;
    EXPECT_TRUE(cart.prg_memory.empty());
    EXPECT_TRUE(cart.chr_memory.empty());
    EXPECT_EQ(cart.prg_banks, 0);
    EXPECT_EQ(cart.chr_banks, 0);
    EXPECT_EQ(cart.mapper_id, 0);
    EXPECT_EQ(cart.mapper, nullptr);
    EXPECT_EQ(cart.mirror, Cartridge::HORIZONTAL);

    Bus bus;
    bus.insertCartridge(loaded.cart);
    bus.reset();
    // Both bytes of the reset vector, at 0xFFFC and 0xFFFD, read 0x00 with nothing to answer, so
    // the program counter becomes 0x0000.
    EXPECT_EQ(bus.cpu.pc, 0x0000);
}

// Missing header bytes read as 0x00; the memories then take the sizes the header gives, as for any file
// that ends early.
TEST(CartridgeLoad, FileShorterThanTheHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::size_t prg_size;
        Cartridge::MirrorMode mirror;
    };
    // An empty file gives two bank counts of 0: no program memory, but still 8 KB of character
    // RAM. Six bytes are enough for one program bank of 16384 bytes, and the seventh, 0x01, adds
    // vertical mirroring to two banks, 32768 bytes.
    const Case cases[] = {
        {"empty file", {}, 0, Cartridge::HORIZONTAL},
        {"identification and bank counts only",
         {'N', 'E', 'S', 0x1A, 0x01, 0x00},
         16384,
         Cartridge::HORIZONTAL},
        {"up to byte 6", {'N', 'E', 'S', 0x1A, 0x02, 0x00, 0x01}, 32768, Cartridge::VERTICAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded loaded = loadBytes(c.bytes);
        EXPECT_EQ(loaded.out, "Discovered Mapper with ID: 0\n");
        // A short file is not an error to the loader, not even one without the identification
        // bytes; only the failure to open a file is reported in these tests.
        EXPECT_EQ(loaded.err, "");
        EXPECT_EQ(loaded.cart->prg_memory, std::vector<uint8_t>(c.prg_size, 0x00));
        EXPECT_EQ(loaded.cart->chr_memory, std::vector<uint8_t>(8192, 0x00));
        EXPECT_EQ(loaded.cart->mirror, c.mirror);
        EXPECT_NE(loaded.cart->mapper, nullptr);
    }
}

TEST(CartridgeLoad, FileEndingEarlyLeavesTheMissingTailZero) {
    InesImage image(1, 1);
    image.prg = programPattern(1);
    std::vector<uint8_t> bytes = image.bytes();
    // 16 header bytes plus the first 100 of the program remain. The sizes still come from the
    // header, so both memories have their full length, and the character bank, which the file does
    // not reach, is all zero.
    bytes.resize(16 + 100);
    const Loaded loaded = loadBytes(bytes);

    std::vector<uint8_t> expected(16384, 0x00);
    std::copy(image.prg.begin(), image.prg.begin() + 100, expected.begin());
    EXPECT_EQ(loaded.cart->prg_memory, expected);
    EXPECT_EQ(loaded.cart->chr_memory, std::vector<uint8_t>(8192, 0x00));
}

TEST(CartridgeLoad, NoProgramBanksReadAsUnclaimed) {
    InesImage image(0, 1);
    const Loaded loaded = loadBytes(image.bytes());
    ASSERT_NE(loaded.cart->mapper, nullptr);
    // Mapper and cartridge divide the work: the mapper claims 0x8000 whatever the bank count, and
    // the cartridge then finds no byte at the index and declines. Without that second step a read
    // would index an empty vector.
    uint32_t index = 0;
    EXPECT_TRUE(loaded.cart->mapper->cpuMapRead(0x8000, index));

    uint8_t data = 0x12;
    EXPECT_FALSE(loaded.cart->cpuRead(0x8000, data));
    EXPECT_EQ(data, 0x12);
    EXPECT_FALSE(loaded.cart->cpuWrite(0x8000, 0x34));

    Bus bus;
    bus.insertCartridge(loaded.cart);
    EXPECT_EQ(bus.cpuRead(0x8000), 0x00);
    EXPECT_EQ(bus.cpuRead(0xFFFC), 0x00);
}

// Program memory is ROM: the cartridge claims the write, so nothing else sees it, and the byte stays.
TEST(CartridgeRouting, ProgramMemoryIgnoresCpuWrites) {
    InesImage image(1, 1);
    image.prg = programPattern(1);
    Console console(image);
    Bus& bus = *console.bus;

    // The return value says that the address was claimed, not that a byte was stored.
    EXPECT_TRUE(console.cart->cpuWrite(0x8000, 0x55));
    // With one bank 0xC001 is index 0x0001 and 0xFFFF is index 0x3FFF. None of the three bytes
    // aimed at holds 0x55 in the pattern, so a write that got through would be noticed.
    bus.cpuWrite(0xC001, 0x55);
    bus.cpuWrite(0xFFFF, 0x55);
    EXPECT_EQ(console.cart->prg_memory, image.prg);
    EXPECT_EQ(bus.cpuRead(0x8000), image.prg[0x0000]);
    EXPECT_EQ(bus.cpuRead(0xC001), image.prg[0x0001]);
    EXPECT_EQ(bus.cpuRead(0xFFFF), image.prg[0x3FFF]);
}

// Byte 6 bit 1 of the header: 8 KB of RAM at 0x6000-0x7FFF, zeroed at the load. Without it nothing
// answers there: reads give 0x00 and writes go nowhere.
TEST(CartridgeRam, OnlyWhenTheHeaderAsksForIt) {
    struct Case {
        const char* what;
        uint8_t flags6;
        std::size_t ram_size;
    };
    const Case cases[] = {
        {"no RAM", 0x00, 0},
        {"RAM", 0x02, 8192},
        {"RAM beside vertical mirroring and a trainer", 0x07, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InesImage image;
        image.flags6 = c.flags6;
        // Each case supplies trainer bytes, but only flags 0x07 set bit 2. The program memory
        // check below expects the same bytes in all three, so the RAM bit must not disturb where
        // the program is found.
        image.trainer.assign(512, 0xEE);
        image.prg = programPattern(1);
        Console console(image);
        Bus& bus = *console.bus;
        EXPECT_EQ(console.cart->prg_ram, std::vector<uint8_t>(c.ram_size, 0x00));

        const bool has_ram = c.ram_size != 0;
        for (const uint16_t addr : {0x6000, 0x6001, 0x7FFF}) {
            SCOPED_TRACE(addr);
            // Cleared RAM and an empty address both read 0x00, so only the write that follows
            // tells them apart. From the second address on, this read also shows that the earlier
            // 0xA5 did not turn up at another address.
            EXPECT_EQ(bus.cpuRead(addr), 0x00);
            bus.cpuWrite(addr, 0xA5);
            EXPECT_EQ(bus.cpuRead(addr), has_ram ? 0xA5 : 0x00);
            EXPECT_EQ(bus.cpuRead(addr, true), has_ram ? 0xA5 : 0x00);
            // Asking the cartridge directly separates a claimed read from the bus's default 0x00:
            // without RAM the marker 0x12 has to survive.
            uint8_t data = 0x12;
            EXPECT_EQ(console.cart->cpuRead(addr, data), has_ram);
            EXPECT_EQ(data, has_ram ? 0xA5 : 0x12);
        }
        // Nothing else moved: the addresses below, the program memory.
        EXPECT_EQ(bus.cpuRead(0x5FFF), 0x00);
        EXPECT_EQ(console.cart->prg_memory, image.prg);
    }
}

// Every address of 0x6000-0x7FFF is a byte of its own: the 8 KB once, not a smaller RAM seen twice.
TEST(CartridgeRam, EightKilobytesAcrossTheWholeRange) {
    InesImage image;
    image.flags6 = 0x02;
    Console console(image);
    Bus& bus = *console.bus;
    // Addresses 0x100, 0x200 ... 0x1000 apart hold different bytes.
    const auto pattern = [](uint32_t i) { return static_cast<uint8_t>(i + (i >> 8)); };
    // The range is filled completely before anything is read back. Were 4 KB seen twice, the write
    // to 0x7000 would replace the byte of 0x6000, which would then read 0x70 instead of 0x60.
    for (uint32_t addr = 0x6000; addr <= 0x7FFF; addr++)
        bus.cpuWrite(static_cast<uint16_t>(addr), pattern(addr));
    for (uint32_t addr = 0x6000; addr <= 0x7FFF; addr++) {
        ASSERT_EQ(bus.cpuRead(static_cast<uint16_t>(addr)), pattern(addr)) << addr;
        // The offset in prg_ram is the address less 0x6000, so 0x7FFF is the last of the 8192
        // bytes, 0x1FFF.
        ASSERT_EQ(console.cart->prg_ram[addr - 0x6000], pattern(addr)) << addr;
    }
}

// A reset keeps the RAM's bytes, as the board does; loading the image again starts it at zero.
TEST(CartridgeRam, KeptThroughAResetZeroedByALoad) {
    InesImage image;
    image.flags6 = 0x02;
    Console console(image);
    Bus& bus = *console.bus;
    bus.cpuWrite(0x6000, 0x11);
    bus.cpuWrite(0x7FFF, 0x22);
    console.driver.reset();
    EXPECT_EQ(bus.cpuRead(0x6000), 0x11);
    EXPECT_EQ(bus.cpuRead(0x7FFF), 0x22);

    // Loading needs the file still on disk, which is why the Console keeps its TempFile. The bytes
    // are then read through the bus, the path a program would use.
    console.driver.load(console.file.str(), nes::LoaderMessages::Quiet);
    console.driver.reset();
    EXPECT_EQ(bus.cpuRead(0x6000), 0x00);
    EXPECT_EQ(bus.cpuRead(0x7FFF), 0x00);
}

// A cartridge that cannot give a mapper answers nothing at 0x6000 either.
TEST(CartridgeRam, NoMapperNoRam) {
    InesImage image;
    image.flags6 = 0x12; // RAM asked for, mapper 1
    const Loaded loaded = loadBytes(image.bytes());
    ASSERT_EQ(loaded.cart->mapper, nullptr);
    Bus bus;
    bus.insertCartridge(loaded.cart);
    bus.cpuWrite(0x6000, 0x33);
    EXPECT_EQ(bus.cpuRead(0x6000), 0x00);
}

// A debugger's patch changes the loaded program byte behind the address, which every address that
// shows that byte then reads; the program's own writes still change nothing.
TEST(CartridgeRouting, PatchesChangeTheProgramByteBehindTheAddress) {
    // One bank keeps the low 14 bits of the address, so 0xC04B and 0x804B both lead to 0x004B; two
    // banks keep 15, so 0xC04B leads to 0x404B. With two banks no second address shows the byte,
    // and the last column repeats the first.
    const struct {
        const char* what;
        int banks;
        uint16_t addr;
        std::size_t index; // of the byte patched
        uint16_t also;     // another address that shows it
    } cases[] = {
        {"one bank: seen at 0x8000 and 0xC000", 1, 0xC04B, 0x004B, 0x804B},
        {"one bank, from the lower window", 1, 0x8001, 0x0001, 0xC001},
        {"two banks: the second at 0xC000", 2, 0xC04B, 0x404B, 0xC04B},
        {"two banks, the reset vector", 2, 0xFFFC, 0x7FFC, 0xFFFC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InesImage image(static_cast<uint8_t>(c.banks), 1);
        image.prg = programPattern(c.banks);
        Console console(image);
        // Inverting all the bits gives a value that differs from the original whatever it was, so
        // the patch cannot pass by matching the old byte.
        const uint8_t patched = static_cast<uint8_t>(~image.prg[c.index]);
        EXPECT_TRUE(console.cart->patchProgram(c.addr, patched));
        EXPECT_EQ(console.cart->prg_memory[c.index], patched);
        EXPECT_EQ(console.bus->cpuRead(c.addr), patched);
        EXPECT_EQ(console.bus->cpuRead(c.also), patched);
        // Putting the one byte back in a copy and comparing the whole vector proves that no other
        // index was touched.
        std::vector<uint8_t> others = console.cart->prg_memory;
        others[c.index] = image.prg[c.index];
        EXPECT_EQ(others, image.prg) << "only that byte changed";

        // None of the four patched values is 0x00, so a CPU write that took effect would show.
        console.bus->cpuWrite(c.addr, 0x00);
        EXPECT_EQ(console.bus->cpuRead(c.addr), patched) << "a CPU write still changes nothing";
        console.driver.reset();
        EXPECT_EQ(console.bus->cpuRead(c.addr), patched) << "a reset keeps the patch";
        const std::vector<uint8_t> file = image.bytes();
        EXPECT_EQ(test_support::readFile(console.file.path()), std::string(file.begin(), file.end()))
            << "the file is as it was";
    }

    // Where no program byte answers: below 0x8000 (cartridge RAM or nothing), an image with no program
    // banks, no mapper.
    for (const uint8_t flags6 : {0x00, 0x02}) {
        InesImage image(1, 1);
        image.flags6 = flags6;
        Console console(image);
        // With RAM on the board the mapper does claim 0x6000, so a claim alone is not enough for a
        // patch: it must also lead to program memory. The RAM is checked afterwards for the same
        // reason.
        EXPECT_FALSE(console.cart->patchProgram(0x6000, 0x01));
        EXPECT_FALSE(console.cart->patchProgram(0x7FFF, 0x01));
        EXPECT_EQ(console.cart->prg_ram, std::vector<uint8_t>(flags6 ? 8192 : 0, 0x00));
    }
    // The mapper claims 0x8000 here too, but there is no byte behind it to change.
    EXPECT_FALSE(loadBytes(InesImage(0, 1).bytes()).cart->patchProgram(0x8000, 0x01));
    InesImage unsupported(1, 1);
    unsupported.flags6 = 0x10; // mapper 1
    EXPECT_FALSE(loadBytes(unsupported.bytes()).cart->patchProgram(0x8000, 0x01));
}

TEST(CartridgeRouting, ProgramWindowForOneTwoAndThreeBanks) {
    struct Case {
        const char* what;
        int banks;
        uint16_t addr;
        std::size_t index;
    };
    // The address is masked to 0x3FFF for one bank and to 0x7FFF for more, so 0xFFFC becomes
    // 0x3FFC or 0x7FFC. With three banks the index still ends at 0x7FFF, and the bank that starts
    // at index 0x8000 has no address.
    const Case cases[] = {
        {"one bank at 0x8000", 1, 0x8000, 0x0000},
        {"one bank shows again at 0xC000", 1, 0xC000, 0x0000},
        {"one bank, reset vector", 1, 0xFFFC, 0x3FFC},
        {"two banks, second at 0xC000", 2, 0xC000, 0x4000},
        {"two banks, reset vector", 2, 0xFFFC, 0x7FFC},
        {"three banks, only the first 32 KB", 3, 0xFFFF, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InesImage image(static_cast<uint8_t>(c.banks), 1);
        image.prg = programPattern(c.banks);
        Console console(image);
        EXPECT_EQ(console.bus->cpuRead(c.addr), image.prg[c.index]);
    }
}

TEST(Mapper000, CpuSideIndex) {
    // One index has to serve two memories, so an index into program RAM carries this mark. The
    // rest is the low 13 bits of the address: 0x6ABC gives 0x0ABC and 0x7FFF gives 0x1FFF.
    constexpr uint32_t RAM = Mapper::PRG_RAM_INDEX;
    struct Case {
        const char* what;
        uint8_t prg_banks;
        bool prg_ram;
        uint16_t addr;
        bool claimed;
        uint32_t index;
    };
    const Case cases[] = {
        {"one bank at 0x8000", 1, false, 0x8000, true, 0x0000},
        {"one bank at 0xC000", 1, false, 0xC000, true, 0x0000},
        {"one bank at 0xFFFC", 1, false, 0xFFFC, true, 0x3FFC},
        {"two banks at 0xC000", 2, false, 0xC000, true, 0x4000},
        {"two banks at 0xFFFC", 2, false, 0xFFFC, true, 0x7FFC},
        {"three banks at 0xFFFF", 3, false, 0xFFFF, true, 0x7FFF},
        {"no banks uses the 16 KB mask", 0, false, 0xC123, true, 0x0123},
        {"0x7FFF is not claimed", 1, false, 0x7FFF, false, 0xDEAD},
        {"0x6000 is not claimed", 1, false, 0x6000, false, 0xDEAD},
        {"0x0000 is not claimed", 2, false, 0x0000, false, 0xDEAD},
        {"program RAM at 0x6000", 1, true, 0x6000, true, RAM | 0x0000},
        {"program RAM at 0x7FFF", 1, true, 0x7FFF, true, RAM | 0x1FFF},
        {"program RAM, two banks", 2, true, 0x6ABC, true, RAM | 0x0ABC},
        {"program memory beside program RAM", 1, true, 0xC001, true, 0x0001},
        {"0x5FFF is not claimed beside program RAM", 1, true, 0x5FFF, false, 0xDEAD},
        {"0x0000 is not claimed beside program RAM", 1, true, 0x0000, false, 0xDEAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mapper_000 mapper(c.prg_banks, 1, c.prg_ram);
        // 0xDEAD lies above every program index in the table, so finding it afterwards means the
        // mapper left the index alone when it declined.
        uint32_t read_index = 0xDEAD;
        uint32_t write_index = 0xDEAD;
        EXPECT_EQ(mapper.cpuMapRead(c.addr, read_index), c.claimed);
        // Writes are mapped just like reads, program ROM included. It is the cartridge that stores
        // a byte for RAM and drops it for ROM.
        EXPECT_EQ(mapper.cpuMapWrite(c.addr, write_index), c.claimed);
        EXPECT_EQ(read_index, c.index);
        EXPECT_EQ(write_index, c.index);
    }
}

TEST(Mapper000, PpuSideIndex) {
    struct Case {
        const char* what;
        uint8_t chr_banks;
        uint16_t addr;
        bool read_claimed;
        bool write_claimed;
    };
    // A bank count of 0 stands for RAM and is what allows writes. The index is the address itself,
    // as 8 KB fill 0x0000-0x1FFF exactly.
    const Case cases[] = {
        {"pattern RAM, low end", 0, 0x0000, true, true},
        {"pattern RAM at 0x1000", 0, 0x1000, true, true},
        {"pattern RAM, high end", 0, 0x1FFF, true, true},
        {"pattern ROM at 0x1000", 1, 0x1000, true, false},
        {"name tables are not the cartridge's, RAM", 0, 0x2000, false, false},
        {"name tables are not the cartridge's, ROM", 1, 0x2000, false, false},
        {"palette", 1, 0x3F00, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mapper_000 mapper(1, c.chr_banks);
        uint32_t read_index = 0xDEAD;
        uint32_t write_index = 0xDEAD;
        EXPECT_EQ(mapper.ppuMapRead(c.addr, read_index), c.read_claimed);
        EXPECT_EQ(mapper.ppuMapWrite(c.addr, write_index), c.write_claimed);
        EXPECT_EQ(read_index, c.read_claimed ? c.addr : 0xDEAD);
        EXPECT_EQ(write_index, c.write_claimed ? c.addr : 0xDEAD);
    }
}

// The fast way reads the CPU's bus by page: each page the cartridge answers is one run of its memory with
// the bytes cpuRead gives there (program RAM itself, not a copy of it), and a page it declines is left as
// it was, for work RAM or the registers.
TEST(CartridgePages, EachAnsweredPageIsTheMemoryCpuReadReads) {
    struct Case {
        const char* what;
        uint8_t prg_banks;
        uint8_t flags6;
    };
    const Case cases[] = {
        {"one bank, seen twice", 1, 0x00},         {"two banks", 2, 0x00},
        {"three banks, the first 32 KB", 3, 0x00}, {"no program memory: nothing answered", 0, 0x00},
        {"one bank and program RAM", 1, 0x02},     {"two banks and program RAM", 2, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InesImage image(c.prg_banks, 1);
        image.flags6 = c.flags6;
        image.prg = programPattern(c.prg_banks);
        Console console(image);
        Cartridge& cart = *console.cart;
        // The RAM is filled directly, with bytes that depend on the 1 KB page: offset 0x0000 gets
        // 0x5A and 0x0400 gets 0x5B, so a pointer to the wrong page shows.
        for (std::size_t i = 0; i < cart.prg_ram.size(); i++)
            cart.prg_ram[i] = static_cast<uint8_t>(0x5A ^ i ^ (i >> 10));

        // Only the address of this byte matters: a page that still points to it was not answered.
        // The checks below rule that pointer out before indexing, since there is just one byte
        // behind it.
        const uint8_t left_alone = 0x00;
        Cartridge::CpuPages pages;
        pages.fill(&left_alone);
        EXPECT_EQ(cart.mapCpuPages(pages), 0u); // mapper 0 answers no page in part
        // The counter is wider than an address because a 16-bit one would wrap from 0xFFFF to 0
        // and the loop would not end.
        for (uint32_t addr = 0; addr <= 0xFFFF; addr++) {
            const uint8_t* const page = pages[addr >> Cartridge::PAGE_BITS];
            uint8_t data = 0x00;
            // cpuRead is the reference, and the map must agree with it at each address. With no
            // program banks it declines 0x8000 as well, although the mapper claims it, so that
            // page has to stay untouched.
            if (!cart.cpuRead(static_cast<uint16_t>(addr), data)) {
                ASSERT_EQ(page, &left_alone) << addr;
                continue;
            }
            ASSERT_NE(page, &left_alone) << addr;
            ASSERT_NE(page, nullptr) << addr;
            ASSERT_EQ(page[addr & Cartridge::PAGE_MASK], data) << addr;
        }
        if (!cart.prg_ram.empty()) {
            // The pointers were taken before this write, so seeing 0xC3 through one means it leads
            // to the live RAM. 0x6123 is offset 0x123 of page 24.
            console.bus->cpuWrite(0x6123, 0xC3);
            EXPECT_EQ(pages[0x6123 >> Cartridge::PAGE_BITS][0x6123 & Cartridge::PAGE_MASK], 0xC3);
        }
    }
}

// The same on the PPU's bus: character memory, ROM or RAM, from 0x0000 to 0x1FFF; the name tables and the
// palette are the PPU's own, left as they were.
TEST(CartridgePages, EachAnsweredPpuPageIsTheMemoryPpuReadReads) {
    for (const uint8_t chr_banks : {0, 1}) {
        SCOPED_TRACE(chr_banks == 0 ? "character RAM" : "character ROM");
        InesImage image(1, chr_banks);
        for (std::size_t i = 0; i < image.chr.size(); i++)
            image.chr[i] = static_cast<uint8_t>(i ^ (i >> 10) * 3);
        Console console(image);
        Cartridge& cart = *console.cart;

        const uint8_t left_alone = 0x00;
        Cartridge::PpuPages pages;
        pages.fill(&left_alone);
        EXPECT_EQ(cart.mapPpuPages(pages), 0u);
        // The PPU's bus has 14 address bits, so the pages end at 0x3FFF.
        for (uint32_t addr = 0; addr <= 0x3FFF; addr++) {
            const uint8_t* const page = pages[addr >> Cartridge::PAGE_BITS];
            uint8_t data = 0x00;
            if (!cart.ppuRead(static_cast<uint16_t>(addr), data)) {
                ASSERT_EQ(page, &left_alone) << addr;
                continue;
            }
            ASSERT_NE(page, &left_alone) << addr;
            ASSERT_NE(page, nullptr) << addr;
            ASSERT_EQ(page[addr & Cartridge::PAGE_MASK], data) << addr;
        }
        // The loop only compares the map with ppuRead and would also accept a cartridge that
        // declined everything. These two checks fix the border itself: page 7 is answered, page 8
        // is not.
        EXPECT_NE(pages[0x1FFF >> Cartridge::PAGE_BITS], &left_alone);
        EXPECT_EQ(pages[0x2000 >> Cartridge::PAGE_BITS], &left_alone);
    }
}

// A mapper that answers a page only in part (here 0x8000-0x81FF, of the page 0x8000-0x83FF) leaves that
// page to be decoded address by address: the map holds nullptr for it, and the fast way still reads what
// the mapper says, byte for byte, on both sides of the edge.
class HalfPageMapper final : public Mapper {
  public:
    HalfPageMapper() : Mapper(1, 1) {}
    bool cpuMapRead(uint16_t addr, uint32_t& mapped_addr) override {
        if (addr < 0x8000 || addr > 0x81FF)
            return false;
        // 0x8000-0x81FF become the indices 0x0000-0x01FF, the first 512 bytes of the program,
        // which is half of a 1 KB page.
        mapped_addr = addr & 0x3FFF;
        return true;
    }
    bool cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) override { return cpuMapRead(addr, mapped_addr); }
    bool ppuMapRead(uint16_t, uint32_t&) override { return false; }
    bool ppuMapWrite(uint16_t, uint32_t&) override { return false; }
};

TEST(CartridgePages, APageAnsweredInPartIsDecodedAddressByAddress) {
    InesImage image;
    image.prg = programPattern(1);
    const Loaded loaded = loadBytes(image.bytes());
    // The mapper is exchanged before the pages are mapped and before the cartridge goes into the
    // bus, so both work from the new one.
    loaded.cart->mapper = std::make_shared<HalfPageMapper>();

    Cartridge::CpuPages pages{};
    // The result has one bit for each page answered only in part, here bit 32. The constant must
    // be 64 bits wide, as shifting a 32-bit 1 by 32 is undefined.
    EXPECT_EQ(loaded.cart->mapCpuPages(pages), uint64_t{1} << (0x8000 >> Cartridge::PAGE_BITS));
    EXPECT_EQ(pages[0x8000 >> Cartridge::PAGE_BITS], nullptr);

    // LDA $81FF, STA $10, LDA $8200, STA $11, run from RAM the fast way.
    auto bus = test_support::ramConsole({0xAD, 0xFF, 0x81, 0x85, 0x10, 0xAD, 0x00, 0x82, 0x85, 0x11}, 0x0600);
    bus->insertCartridge(loaded.cart);
    // 0xEE makes sure that the 0x00 expected below was stored by the program and was not there
    // from the start.
    bus->ram[0x11] = 0xEE;
    nes::Console driver(*bus);
    // Four instructions are two loads, each with its store.
    for (int i = 0; i < 4; i++)
        driver.runInstruction();
    // The pattern has 0x06 at 0x01FF and 0x0E at 0x0200. Neither is 0x00, so losing the first read
    // or letting the second through to program memory would both show.
    EXPECT_EQ(bus->ram[0x10], image.prg[0x01FF]);
    EXPECT_EQ(bus->ram[0x11], 0x00); // declined past the edge: nothing answers there
}

} // namespace
