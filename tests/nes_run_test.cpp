// nes-run: argument reading, the button schedule, the name-table text and memory dump, the tool's exit
// codes and streams, and public ROMs that report their results on screen.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include "console.h"
#include "runner.h"
#include "support/ines.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using nes_tools::BUTTON_A;
using nes_tools::BUTTON_B;
using nes_tools::BUTTON_RIGHT;
using nes_tools::BUTTON_SELECT;
using nes_tools::BUTTON_START;
using nes_tools::ButtonPress;
using nes_tools::RamRange;
using nes_tools::RunOptions;
using test_support::Console;
using test_support::InesImage;
using test_support::publicRom;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Strobes controller 1 without end, shifts its eight bits into 0x10 (A first) and copies each whole
// reading to 0x11, so 0x11 holds the buttons of the last complete poll.
InesImage controllerPollingImage() {
    InesImage image;
    image.poke(0x8000, {
                           0xA9, 0x01, 0x8D, 0x16, 0x40, // LDA #$01 / STA $4016
                           0xA9, 0x00, 0x8D, 0x16, 0x40, // LDA #$00 / STA $4016
                           0xA2, 0x08,                   // LDX #$08
                           0xAD, 0x16, 0x40,             // LDA $4016
                           0x4A,                         // LSR A
                           0x26, 0x10,                   // ROL $10
                           0xCA,                         // DEX
                           0xD0, 0xF7,                   // BNE $800C
                           0xA5, 0x10, 0x85, 0x11,       // LDA $10 / STA $11
                           0x4C, 0x00, 0x80,             // JMP $8000
                       });
    return image;
}

// Palette 0 = black (0x0F) and white (0x30), tile 1 (a one-pixel line down its left edge) in the top
// left corner of name table 0, background shown.
InesImage pictureImage() {
    InesImage image;
    image.poke(0x8000, {
                           0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, // PPU address 3F00
                           0xA9, 0x0F, 0x8D, 0x07, 0x20, 0xA9, 0x30, 0x8D, 0x07, 0x20, // black, white
                           0xA9, 0x20, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, // PPU address 2000
                           0xA9, 0x01, 0x8D, 0x07, 0x20,                               // tile 1
                           0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20,             // scroll to 0, 0
                           0xA9, 0x08, 0x8D, 0x01, 0x20,                               // show background
                           0x4C, 0x30, 0x80,                                           // JMP $8030
                       });
    for (int row = 0; row < 8; row++)
        image.chr[16 + row] = 0x80; // tile 1, plane 0: leftmost pixel of every row
    return image;
}

std::unique_ptr<Console> headlessConsole(const InesImage& image) {
    auto console = std::make_unique<Console>(image);
    console->bus->ppu.initGraphics(nullptr);
    return console;
}

// A public ROM reset and run headless, as nes-run does.
struct RomRun {
    nes_tools::Console console;
    bool loaded = false;
    Bus* const bus = &console.bus();
};

std::unique_ptr<RomRun> runRom(const std::string& name, uint64_t frames,
                               const std::vector<ButtonPress>& presses = {}) {
    auto run = std::make_unique<RomRun>();
    run->loaded = run->console.load(publicRom(name).string(), nes_tools::LoaderMessages::Quiet).ok;
    if (!run->loaded)
        return run;
    run->console.initGraphics();
    run->console.reset();
    nes_tools::runFrames(run->console, frames, presses);
    return run;
}

// ---- Reading the command line ------------------------------------------------------------------------

TEST(NesRunArguments, GoodCommandLinesGiveTheirOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        RunOptions expected;
    };
    const std::vector<Case> cases = {
        {"frames only", {"game.nes", "--frames", "5"}, {"game.nes", 5, {}, "", false, {}}},
        {"options before the ROM, largest frame count",
         {"--frames", "100000", "--text", "game.nes"},
         {"game.nes", 100000, {}, "", true, {}}},
        {"presses combine, names in any case",
         {"game.nes", "--frames", "20", "--press", "Start+A@10-12", "--press", "RIGHT+b+select@1-1",
          "--press", "up+Down+left@20-20"},
         {"game.nes",
          20,
          {{BUTTON_START | BUTTON_A, 10, 12},
           {BUTTON_RIGHT | BUTTON_B | BUTTON_SELECT, 1, 1},
           {nes_tools::BUTTON_UP | nes_tools::BUTTON_DOWN | nes_tools::BUTTON_LEFT, 20, 20}},
          "",
          false,
          {}}},
        {"screenshot, upper-case extension",
         {"g.nes", "--frames", "1", "--screenshot", "out/SHOT.PNG"},
         {"g.nes", 1, {}, "out/SHOT.PNG", false, {}}},
        {"memory ranges: default length, decimal, 0x-hex, up to the top of the address space",
         {"g.nes", "--frames", "1", "--ram", "300", "--ram", "0300:16", "--ram", "ff00:0x100", "--ram",
          "0:65536", "--ram", "FFFF:1"},
         {"g.nes",
          1,
          {},
          "",
          false,
          {{0x0300, 1}, {0x0300, 16}, {0xFF00, 256}, {0x0000, 65536}, {0xFFFF, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = nes_tools::parseRunArguments(c.args);
        EXPECT_EQ(parsed.error, "");
        EXPECT_FALSE(parsed.help);
        EXPECT_EQ(parsed.options, c.expected);
    }
}

TEST(NesRunArguments, HelpIsAskedForWithTheLongOrShortOption) {
    EXPECT_TRUE(nes_tools::parseRunArguments({"--help"}).help);
    EXPECT_TRUE(nes_tools::parseRunArguments({"game.nes", "-h"}).help);
}

TEST(NesRunArguments, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {}, "no ROM given"},
        {"no frame count", {"g.nes"}, "--frames is required"},
        {"frames without a value", {"g.nes", "--frames"}, "--frames needs a value"},
        {"zero frames", {"g.nes", "--frames", "0"}, "--frames takes"},
        {"one frame too many", {"g.nes", "--frames", "100001"}, "--frames takes"},
        {"negative frames", {"g.nes", "--frames", "-3"}, "--frames takes"},
        {"frames in hexadecimal", {"g.nes", "--frames", "0x10"}, "--frames takes"},
        {"frames twice", {"g.nes", "--frames", "1", "--frames", "2"}, "--frames given twice"},
        {"two ROMs", {"a.nes", "b.nes", "--frames", "1"}, "one ROM only"},
        {"unknown option", {"g.nes", "--frames", "1", "--fast"}, "unknown option --fast"},
        {"press without frames", {"g.nes", "--frames", "9", "--press", "A"}, "--press takes"},
        {"press of one frame number", {"g.nes", "--frames", "9", "--press", "A@3"}, "--press takes"},
        {"unknown button", {"g.nes", "--frames", "9", "--press", "Turbo@1-2"}, "--press takes"},
        {"empty button name", {"g.nes", "--frames", "9", "--press", "A++B@1-2"}, "--press takes"},
        {"no buttons", {"g.nes", "--frames", "9", "--press", "@1-2"}, "--press takes"},
        {"button named twice", {"g.nes", "--frames", "9", "--press", "A+a@1-2"}, "--press takes"},
        {"range backwards", {"g.nes", "--frames", "9", "--press", "A@5-3"}, "--press takes"},
        {"frame 0", {"g.nes", "--frames", "9", "--press", "A@0-2"}, "--press takes"},
        {"range past the run", {"g.nes", "--frames", "9", "--press", "A@8-10"}, "ends after the last frame"},
        {"screenshot not PNG", {"g.nes", "--frames", "1", "--screenshot", "shot.bmp"}, "ending in .png"},
        {"screenshot twice",
         {"g.nes", "--frames", "1", "--screenshot", "a.png", "--screenshot", "b.png"},
         "--screenshot given twice"},
        {"text twice", {"g.nes", "--frames", "1", "--text", "--text"}, "--text given twice"},
        {"address past FFFF", {"g.nes", "--frames", "1", "--ram", "10000"}, "--ram takes"},
        {"address with a prefix", {"g.nes", "--frames", "1", "--ram", "0x300"}, "--ram takes"},
        {"zero length", {"g.nes", "--frames", "1", "--ram", "300:0"}, "--ram takes"},
        {"range past FFFF", {"g.nes", "--frames", "1", "--ram", "FFFF:2"}, "--ram takes"},
        {"length missing after the colon", {"g.nes", "--frames", "1", "--ram", "300:"}, "--ram takes"},
        {"address missing", {"g.nes", "--frames", "1", "--ram", ":4"}, "--ram takes"},
        {"length not a number", {"g.nes", "--frames", "1", "--ram", "300:1G"}, "--ram takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = nes_tools::parseRunArguments(c.args);
        EXPECT_FALSE(parsed.help);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}

// ---- The button schedule -----------------------------------------------------------------------------

TEST(NesRunSchedule, EachFrameHoldsTheButtonsOfEveryPressCoveringIt) {
    const std::vector<ButtonPress> presses = {{BUTTON_START | BUTTON_A, 10, 12}, {BUTTON_RIGHT, 12, 13}};
    const struct {
        uint64_t frame;
        uint8_t buttons;
    } rows[] = {
        {1, 0x00},  {9, 0x00},  // before the first press
        {10, 0x90}, {11, 0x90}, // Start + A, first frame included
        {12, 0x91},             // both presses overlap
        {13, 0x01},             // Right only: the first press ended with frame 12
        {14, 0x00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("frame " + std::to_string(row.frame));
        EXPECT_EQ(nes_tools::buttonsForFrame(presses, row.frame), row.buttons);
    }
}

TEST(NesRunSchedule, TheProgramReadsTheButtonsHeldInTheLastFrame) {
    const struct {
        const char* what;
        std::vector<ButtonPress> presses;
        uint64_t frames;
        uint8_t read;
    } rows[] = {
        {"nothing pressed", {}, 3, 0x00},
        {"A and Right in the last frame", {{BUTTON_A | BUTTON_RIGHT, 3, 3}}, 3, 0x81},
        {"released one frame before the end", {{BUTTON_A | BUTTON_RIGHT, 3, 3}}, 4, 0x00},
        {"two presses together", {{BUTTON_START, 1, 4}, {BUTTON_B, 3, 4}}, 3, 0x50},
        {"all eight buttons", {{0xFF, 1, 2}}, 2, 0xFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto console = headlessConsole(controllerPollingImage());
        nes_tools::runFrames(console->driver, row.frames, row.presses);
        EXPECT_EQ(console->bus->ram[0x11], row.read);
    }
}

TEST(NesRunSchedule, EachFrameEndsWhenThePpuFinishesAPicture) {
    auto console = headlessConsole(controllerPollingImage());
    nes_tools::runFrames(console->driver, 2, {});
    // Back at the line before line 0, with the finished frame already taken.
    EXPECT_EQ(console->bus->ppu.scanline, -1);
    EXPECT_EQ(console->bus->ppu.cycle, 0);
    EXPECT_FALSE(console->bus->ppu.frame_complete);
}

// ---- Name table text ---------------------------------------------------------------------------------

TEST(NesRunText, TilesOfNameTableZeroBecomeCharacters) {
    auto console = headlessConsole(InesImage());
    PPU2C02& ppu = console->bus->ppu;
    const struct {
        uint16_t addr;
        uint8_t tile;
    } writes[] = {
        {0x2000, 'H'},  {0x2001, 'i'},                  // letters
        {0x2002, 0x20},                                 // space, the first printable tile
        {0x2003, 0x7E},                                 // '~', the last
        {0x2004, 0x7F}, {0x2005, 0x1F}, {0x2006, 0xFF}, // not printable
        {0x2020, '0'},                                  // row 1
        {0x23BF, 'Z'},                                  // last tile of row 29
        {0x23C0, 'Q'},                                  // attribute bytes are not tiles
    };
    for (const auto& w : writes)
        ppu.ppuWrite(w.addr, w.tile);

    const auto text = lines(nes_tools::nameTableText(ppu));
    ASSERT_EQ(text.size(), 30u);
    for (const std::string& line : text)
        EXPECT_EQ(line.size(), 32u);
    EXPECT_EQ(text[0], "Hi ~..." + std::string(25, '.'));
    EXPECT_EQ(text[1], "0" + std::string(31, '.'));
    EXPECT_EQ(text[29], std::string(31, '.') + "Z");
}

TEST(NesRunText, NameTableZeroFollowsTheCartridgeMirroring) {
    // Vertical mirroring shows 0x2800 at 0x2000, horizontal shows 0x2400 there.
    const struct {
        const char* what;
        uint8_t flags6;
        uint16_t shown;
        uint16_t hidden;
    } rows[] = {
        {"vertical", 0x01, 0x2805, 0x2405},
        {"horizontal", 0x00, 0x2405, 0x2805},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        InesImage image;
        image.flags6 = row.flags6;
        auto console = headlessConsole(image);
        console->bus->ppu.ppuWrite(row.shown, 'S');
        console->bus->ppu.ppuWrite(static_cast<uint16_t>(row.hidden + 1), 'H');
        EXPECT_EQ(lines(nes_tools::nameTableText(console->bus->ppu))[0], ".....S" + std::string(26, '.'));
    }
}

// ---- Memory dump -------------------------------------------------------------------------------------

TEST(NesRunRam, BytesAreShownSixteenToALineAsTheCpuSeesThem) {
    auto console = headlessConsole(InesImage());
    Bus& bus = *console->bus;
    for (int i = 0; i < 0x20; i++)
        bus.ram[0x02F8 + i] = static_cast<uint8_t>(0xA0 + i);
    bus.ram[0x0000] = 0x42;
    bus.ram[0x0001] = 0x07;

    const struct {
        const char* what;
        RamRange range;
        const char* shown;
    } rows[] = {
        {"one byte", {0x02F8, 1}, "02F8: A0\n"},
        {"a full line and the rest",
         {0x02F8, 20},
         "02F8: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n0308: B0 B1 B2 B3\n"},
        {"work RAM mirrored at 0x0800 and 0x1800", {0x1800, 2}, "1800: 42 07\n"},
        {"the reset vector in the cartridge", {0xFFFC, 4}, "FFFC: 00 80 00 80\n"},
        {"no device at 0x6000 with mapper 0", {0x6000, 2}, "6000: 00 00\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(nes_tools::ramDump(bus, row.range), row.shown);
    }
}

TEST(NesRunRam, TheDumpLeavesPpuStatusAndControllerPortsAlone) {
    auto console = headlessConsole(InesImage());
    Bus& bus = *console->bus;
    bus.ppu.status = 0x80; // in vertical blank
    bus.controller[0] = 0x81;
    bus.cpuWrite(0x4016, 0x01); // snapshot: A first, Right last

    EXPECT_EQ(nes_tools::ramDump(bus, {0x2002, 1}), "2002: 80\n");
    EXPECT_EQ(nes_tools::ramDump(bus, {0x4016, 1}), "4016: 01\n");
    EXPECT_EQ(nes_tools::ramDump(bus, {0x4016, 1}), "4016: 01\n");
    EXPECT_EQ(bus.ppu.status, 0x80);
    EXPECT_EQ(bus.controller_shift[0], 0x81);
}

// ---- Screenshot --------------------------------------------------------------------------------------

TEST(NesRunScreenshot, ThePngHoldsThePictureAsPainted) {
    auto console = headlessConsole(pictureImage());
    nes_tools::runFrames(console->driver, 3, {});
    const sf::Image& screen = console->bus->ppu.screen_image;
    // Tile 1's left edge in white (0x30) on black (0x0F).
    ASSERT_EQ(screen.getPixel(0, 0), sf::Color(0xEC, 0xEE, 0xEC));
    ASSERT_EQ(screen.getPixel(1, 0), sf::Color::Black);

    test_support::TempFile png("shot.png");
    ASSERT_TRUE(nes_tools::saveScreenshot(screen, png.str()));
    sf::Image written;
    ASSERT_TRUE(written.loadFromFile(png.str()));
    ASSERT_EQ(written.getSize(), sf::Vector2u(256, 240));
    EXPECT_EQ(std::memcmp(written.getPixelsPtr(), screen.getPixelsPtr(), 256 * 240 * 4), 0);
}

TEST(NesRunScreenshot, AnUnwritablePathIsReportedAsFalse) {
    auto console = headlessConsole(InesImage());
    test_support::TempFile dir("shot.png");
    EXPECT_FALSE(nes_tools::saveScreenshot(console->bus->ppu.screen_image,
                                           (dir.folder() / "no-such-dir" / "shot.png").string()));
}

// ---- The tool as a process ---------------------------------------------------------------------------

TEST(NesRunTool, HelpGoesToStandardOutput) {
    const auto result = test_support::runProcess(NES_RUN_PATH, {"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("usage: nes-run ROM --frames N", 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

TEST(NesRunTool, ReportsTheTextThenTheMemoryOnStandardOutput) {
    const test_support::TempFile rom("poll.nes", controllerPollingImage().bytes());
    const auto result = test_support::runProcess(
        NES_RUN_PATH, {rom.str(), "--frames", "3", "--press", "a+right@3-3", "--ram", "11", "--text"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string blank_screen;
    for (int row = 0; row < 30; row++)
        blank_screen += std::string(32, '.') + "\n";
    EXPECT_EQ(result.out, blank_screen + "0011: 81\n");
    EXPECT_NE(result.err.find("Discovered Mapper with ID: 0"), std::string::npos) << result.err;
}

TEST(NesRunTool, WritesTheScreenshotFile) {
    const test_support::TempFile rom("picture.nes", pictureImage().bytes());
    const std::string png = (rom.folder() / "shot.png").string();
    const auto result =
        test_support::runProcess(NES_RUN_PATH, {rom.str(), "--frames", "3", "--screenshot", png});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    sf::Image written;
    ASSERT_TRUE(written.loadFromFile(png));
    EXPECT_EQ(written.getSize(), sf::Vector2u(256, 240));
    EXPECT_EQ(written.getPixel(0, 7), sf::Color(0xEC, 0xEE, 0xEC));
}

TEST(NesRunTool, FailuresGiveExitCodesAndOneClearMessage) {
    const test_support::TempFile rom("poll.nes", controllerPollingImage().bytes());
    const std::string unwritable = (rom.folder() / "no-such-dir" / "shot.png").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing image",
         {"/nonexistent/rom.nes", "--frames", "1"},
         1,
         "Failed to open ROM: /nonexistent/rom.nes"},
        {"unwritable screenshot",
         {rom.str(), "--frames", "1", "--text", "--screenshot", unwritable},
         1,
         "nes-run: cannot write screenshot " + unwritable},
        {"no arguments", {}, 2, "usage: nes-run"},
        {"no frame count", {rom.str()}, 2, "nes-run: --frames is required\nusage: nes-run"},
        {"bad press", {rom.str(), "--frames", "5", "--press", "Start@4-2"}, 2, "usage: nes-run"},
        {"bad memory range", {rom.str(), "--frames", "5", "--ram", "FFFF:2"}, 2, "usage: nes-run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::runProcess(NES_RUN_PATH, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Failed to save image"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// ---- Public ROMs -------------------------------------------------------------------------------------

TEST(NesRunRoms, PaletteRamPrintsResultCodeOne) {
    SKIP_UNLESS_EXISTS(publicRom("palette_ram.nes"));
    // The ROM prints its result code as '$' and two hexadecimal digits and keeps it at 0x00F0; code 1
    // means every check passed, 2 to 6 name the first one that failed.
    const auto run = runRom("palette_ram.nes", 60);
    ASSERT_TRUE(run->loaded);
    const std::string text = nes_tools::nameTableText(run->bus->ppu);
    EXPECT_NE(text.find("$01"), std::string::npos) << text;
    for (const char* failure : {"$02", "$03", "$04", "$05", "$06"})
        EXPECT_EQ(text.find(failure), std::string::npos) << text;
    EXPECT_EQ(nes_tools::ramDump(*run->bus, {0x00F0, 1}), "00F0: 01\n");
}

// The menu's lines, as the ROM's own strings give them.
const char* const NESTEST_MENU[] = {"-- Run all tests",     "-- Branch tests", "-- Flag tests",
                                    "Up/Down: select test", "Start: run test", "Select: Invalid ops!"};

TEST(NesRunRoms, NestestShowsItsMenuAfterAFewFrames) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    const auto run = runRom("nestest.nes", 10);
    ASSERT_TRUE(run->loaded);
    const std::string text = nes_tools::nameTableText(run->bus->ppu);
    for (const char* words : NESTEST_MENU)
        EXPECT_NE(text.find(words), std::string::npos) << words << " missing from\n" << text;
}

TEST(NesRunRoms, NestestStartRunsAllTestsAndShowsOk) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    // With the first entry selected, Start runs every test of the page; a page that passes shows "OK"
    // next to its first entry.
    const auto run = runRom("nestest.nes", 120, {{BUTTON_START, 5, 6}});
    ASSERT_TRUE(run->loaded);
    const auto text = lines(nes_tools::nameTableText(run->bus->ppu));
    bool found = false;
    for (const std::string& line : text) {
        if (line.find("Run all tests") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find("OK Run all tests"), std::string::npos) << line;
            EXPECT_EQ(line.find("Er"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found) << nes_tools::nameTableText(run->bus->ppu);
}

TEST(NesRunRoms, NestestSelectTurnsToTheUnofficialOpcodePage) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    const auto run = runRom("nestest.nes", 20, {{BUTTON_SELECT, 5, 6}});
    ASSERT_TRUE(run->loaded);
    const std::string text = nes_tools::nameTableText(run->bus->ppu);
    EXPECT_NE(text.find("-- NOP tests"), std::string::npos) << text;
    EXPECT_NE(text.find("Select: Normal ops"), std::string::npos) << text;
}

} // namespace
