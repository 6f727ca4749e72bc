// nes-run: argument reading, the button schedule, the name-table text and memory dump, the tool's exit
// codes and streams, early stops, expectations and verdicts, the PPU views, the progress line, and
// public ROMs that report their results on screen.
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/inspect.h"
#include "io/text.h"
#include "runner/progress.h"
#include "runner/runner.h"
#include "support/command_lines.h"
#include "support/ines.h"
#include "support/lines.h"
#include "support/load.h"
#include "support/ppu.h"
#include "support/process.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "views/picture_file.h"

namespace {

using nes::BUTTON_A;
using nes::BUTTON_B;
using nes::BUTTON_DOWN;
using nes::BUTTON_LEFT;
using nes::BUTTON_RIGHT;
using nes::BUTTON_SELECT;
using nes::BUTTON_START;
using nes::BUTTON_UP;
using nes::ButtonPress;
using nes::hex;
using nes::RamRange;
using nes::RunOptions;
using nes::Verdict;
using test_support::builtRom;
using test_support::Console;
using test_support::InesImage;
using test_support::lines;
using test_support::publicRom;
using test_support::RomConsole;
using test_support::romSymbol;

// The PPU gets its picture memory but no window. No frame is run and nothing is reset here: the
// tests that use this console write to its memory directly and look at what the views make of it.
std::unique_ptr<Console> headlessConsole(const InesImage& image) {
    auto console = std::make_unique<Console>(image);
    console->bus->ppu.initGraphics(nullptr);
    return console;
}

// poll.nes keeps the buttons of its last complete poll of controller 1 at `last_poll`; corner.nes
// shows one white tile edge in the top-left corner (tests/roms/poll.s, corner.s).
uint16_t lastPoll() {
    // The address comes from the ROM's symbols, so it stays right when poll.s is changed and its
    // variables move.
    return romSymbol("poll.nes", "last_poll");
}

// A public ROM reset and run headless, as nes-run does.
struct RomRun {
    // `bus` is initialised from `console`, so `console` has to be declared before it. The pointer
    // leads into the object itself, and a copied RomRun would point at the bus of the one it was
    // copied from; runRom therefore hands it out through a unique_ptr.
    nes::Console console;
    bool loaded = false;
    Bus* const bus = &console.bus();
};

// A ROM that does not load is returned with `loaded` false and no frame run, so callers assert
// `loaded` before they look at the screen or memory.
std::unique_ptr<RomRun> runRom(const std::string& name, uint64_t frames,
                               const std::vector<ButtonPress>& presses = {}) {
    auto run = std::make_unique<RomRun>();
    run->loaded = run->console.load(publicRom(name).string(), nes::LoaderMessages::Quiet).ok;
    if (!run->loaded)
        return run;
    // The order matters: the picture must exist before frames are painted, and the reset takes the
    // start address from the vector of the cartridge that has just been loaded.
    run->console.initGraphics();
    run->console.reset();
    nes::runFrames(run->console, frames, presses);
    return run;
}

// ---- Reading the command line ------------------------------------------------------------------------

TEST(NesRunArguments, GoodCommandLinesGiveTheirOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        RunOptions expected;
    };
    // The expected options are listed in the order ROM, frames, presses, screenshot, text and
    // memory ranges; fields after those keep their defaults. Addresses are hexadecimal without a
    // prefix, while lengths are decimal unless they begin with 0x: "ff00:0x100" is 256 bytes from
    // FF00, ending exactly at FFFF.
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
           {BUTTON_UP | BUTTON_DOWN | BUTTON_LEFT, 20, 20}},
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
        const auto parsed = nes::parseRunArguments(c.args);
        EXPECT_EQ(parsed.error, "");
        EXPECT_FALSE(parsed.help);
        // The whole struct is compared, so an option that also changes a field it has nothing to
        // do with fails its row.
        EXPECT_EQ(parsed.options, c.expected);
    }
}

TEST(NesRunArguments, HelpIsAskedForWithTheLongOrShortOption) {
    // Neither command line has a frame count, and the first has no ROM: a request for help does
    // not wait for the rest to be complete.
    EXPECT_TRUE(nes::parseRunArguments({"--help"}).help);
    EXPECT_TRUE(nes::parseRunArguments({"game.nes", "-h"}).help);
}

TEST(NesRunArguments, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    };
    // Several rows sit one step past a value that the test above accepts: 100001 frames against
    // 100000, and FFFF:2 against FFFF:1. "A+a" counts as one button named twice because names are
    // read without regard to case. "A@8-10" is well formed and is refused for the run's 9 frames
    // alone, so it has a reason of its own.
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
        const auto parsed = nes::parseRunArguments(c.args);
        EXPECT_FALSE(parsed.help);
        // The reason is looked for inside the message. A command line accepted by mistake leaves
        // the message empty, where no reason can be found, so it fails too.
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}

// ---- The button schedule -----------------------------------------------------------------------------

TEST(NesRunSchedule, EachFrameHoldsTheButtonsOfEveryPressCoveringIt) {
    // A press covers its first and last frames and everything between. Start is 0x10, A is 0x80
    // and Right is 0x01, so frames 10 and 11 hold 0x90 and frame 12, which both presses cover,
    // holds 0x90 | 0x01 = 0x91.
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
        EXPECT_EQ(nes::buttonsForFrame(presses, row.frame), row.buttons);
    }
}

TEST(NesRunSchedule, TheProgramReadsTheButtonsHeldInTheLastFrame) {
    // What is checked is the program's own reading, so the buttons must be set before the ROM
    // polls them within the same frame. In the fourth row Start (0x10) and B (0x40) are both held
    // in frame 3, which reads as 0x50.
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
        // Each row has a new console, so a byte left by the row before cannot pass for this row's
        // reading.
        RomConsole console(builtRom("poll.nes"));
        nes::runFrames(console.driver, row.frames, row.presses);
        EXPECT_EQ(console.ram(lastPoll()), row.read);
    }
}

// A frame is measured by the PPU's picture and not by a count of CPU cycles. Stopping at the first
// dot, with the flag already lowered, means that a next frame starts from the beginning of a
// picture and is not taken as finished at once.
TEST(NesRunSchedule, EachFrameEndsWhenThePpuFinishesAPicture) {
    RomConsole console(builtRom("poll.nes"));
    nes::runFrames(console.driver, 2, {});
    // Back at the line before line 0, with the finished frame already taken.
    EXPECT_EQ(console.bus->ppu.scanline, -1);
    EXPECT_EQ(console.bus->ppu.cycle, 0);
    EXPECT_FALSE(console.bus->ppu.frame_complete);
}

// ---- Name table text ---------------------------------------------------------------------------------

TEST(NesRunText, TilesOfNameTableZeroBecomeCharacters) {
    auto console = headlessConsole(InesImage());
    PPU2C02& ppu = console->bus->ppu;
    // The table is 32 tiles wide from 0x2000, so 0x2020 is the first tile of row 1 and 0x23BF, 959
    // tiles in, is row 29, column 31. The 0x23C0 entry would appear as the start of a row 30 if
    // attribute bytes were read as tiles.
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

    const auto text = lines(nes::nameTableText(ppu));
    // The rows are indexed below, up to 29, so their number is asserted first. It also shows that
    // the attribute bytes made no further row.
    ASSERT_EQ(text.size(), 30u);
    for (const std::string& line : text)
        EXPECT_EQ(line.size(), 32u);
    // Four tiles can be shown, and the three that cannot become dots: "Hi ~..." is seven
    // characters, and 25 more dots fill the row to 32. Tiles never written are dots as well.
    EXPECT_EQ(text[0], "Hi ~..." + std::string(25, '.'));
    EXPECT_EQ(text[1], "0" + std::string(31, '.'));
    EXPECT_EQ(text[29], std::string(31, '.') + "Z");
}

TEST(NesRunText, NameTableZeroFollowsTheCartridgeMirroring) {
    // Vertical mirroring shows 0x2800 at 0x2000, horizontal shows 0x2400 there.
    const struct {
        // Bit 0 of the header's flags 6 chooses the mirroring. `shown` is an address that must
        // come out in name table 0, and `hidden` is one that must not.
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
        // The second tile goes one column further on, so it does not cover the 'S' if the
        // mirroring is wrong: an 'H' would then stand in column 6, where the comparison wants a
        // dot.
        console->bus->ppu.ppuWrite(static_cast<uint16_t>(row.hidden + 1), 'H');
        EXPECT_EQ(lines(nes::nameTableText(console->bus->ppu))[0], ".....S" + std::string(26, '.'));
    }
}

// ---- Memory dump -------------------------------------------------------------------------------------

TEST(NesRunRam, BytesAreShownSixteenToALineAsTheCpuSeesThem) {
    auto console = headlessConsole(InesImage());
    Bus& bus = *console->bus;
    // The bytes A0 to BF lie from 0x02F8 to 0x0317, across a page boundary, and each value tells
    // its place in the dump.
    for (int i = 0; i < 0x20; i++)
        bus.ram[0x02F8 + i] = static_cast<uint8_t>(0xA0 + i);
    bus.ram[0x0000] = 0x42;
    bus.ram[0x0001] = 0x07;

    // Lines count sixteen bytes from the start of the range and are not aligned to multiples of
    // 16, so the second line of the 20 bytes is labelled 02F8 + 10 = 0308. 0x1800 shows the bytes
    // of 0x0000 because work RAM repeats every 0x0800 bytes. The vectors appear low byte first, 00
    // 80 for 0x8000.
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
        EXPECT_EQ(nes::ramDump(bus, row.range), row.shown);
    }
}

// On the CPU's side a read of 0x2002 clears the vertical blank flag and a read of 0x4016 moves the
// controller's shift register on. The dump has to show the same values without doing either, or
// looking at memory would change the run.
TEST(NesRunRam, TheDumpLeavesPpuStatusAndControllerPortsAlone) {
    auto console = headlessConsole(InesImage());
    Bus& bus = *console->bus;
    bus.ppu.status = 0x80; // in vertical blank
    bus.controller[0] = 0x81;
    // Writing 1 to the port copies the held buttons into the shift register, which gives the dump
    // something that a real read would disturb.
    bus.cpuWrite(Bus::CONTROLLER_1, 0x01); // snapshot: A first, Right last

    EXPECT_EQ(nes::ramDump(bus, {0x2002, 1}), "2002: 80\n");
    EXPECT_EQ(nes::ramDump(bus, {Bus::CONTROLLER_1, 1}), "4016: 01\n");
    // The same dump again must give the same bit. Had the first one shifted the register, this one
    // would show B, which is not held, as 00.
    EXPECT_EQ(nes::ramDump(bus, {Bus::CONTROLLER_1, 1}), "4016: 01\n");
    EXPECT_EQ(bus.ppu.status, 0x80);
    EXPECT_EQ(bus.controller_shift[0], 0x81);
}

// ---- Screenshot --------------------------------------------------------------------------------------

TEST(NesRunScreenshot, ThePngHoldsThePictureAsPainted) {
    RomConsole console(builtRom("corner.nes"));
    nes::runFrames(console.driver, 3, {});
    const sf::Image& screen = console.bus->ppu.screen_image;
    // Tile 1's left edge in white (0x30) on black (0x0F).
    ASSERT_EQ(screen.getPixel(0, 0), sf::Color(0xEC, 0xEE, 0xEC));
    ASSERT_EQ(screen.getPixel(1, 0), sf::Color::Black);

    test_support::TempFile png("shot.png");
    ASSERT_TRUE(nes::saveScreenshot(screen, png.str()));
    sf::Image written;
    ASSERT_TRUE(written.loadFromFile(png.str()));
    // The size is asserted before the comparison, which reads 256 * 240 pixels of 4 bytes from
    // both images and would run past the end of a smaller one.
    ASSERT_EQ(written.getSize(), sf::Vector2u(256, 240));
    EXPECT_EQ(std::memcmp(written.getPixelsPtr(), screen.getPixelsPtr(), 256 * 240 * 4), 0);
}

// The folder in the path is never created, so the file cannot be opened. The picture itself is
// good: headlessConsole has set it up, and the path is the one thing that can fail.
TEST(NesRunScreenshot, AnUnwritablePathIsReportedAsFalse) {
    auto console = headlessConsole(InesImage());
    test_support::TempFile dir("shot.png");
    EXPECT_FALSE(nes::saveScreenshot(console->bus->ppu.screen_image,
                                     (dir.folder() / "no-such-dir" / "shot.png").string()));
}

// ---- The tool as a process ---------------------------------------------------------------------------

TEST(NesRunTool, HelpGoesToStandardOutput) {
    const auto result = test_support::runProcess(NES_RUN_PATH, {"--help"});
    EXPECT_EQ(result.exit_code, 0);
    // rfind at position 0 asks for the usage line at the very start, so nothing may be printed
    // before it.
    EXPECT_EQ(result.out.rfind("usage: nes-run ROM --frames N", 0), 0u) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// --ram stands before --text on the command line, yet the text comes first in the output: the
// order is the tool's own. The lower-case button names give A (0x80) and Right (0x01), read by the
// ROM in the last frame as 81.
TEST(NesRunTool, ReportsTheTextThenTheMemoryOnStandardOutput) {
    const std::string rom = builtRom("poll.nes").string();
    const std::string last_poll = hex(lastPoll(), 4);
    const auto result = test_support::runProcess(
        NES_RUN_PATH, {rom, "--frames", "3", "--press", "a+right@3-3", "--ram", last_poll, "--text"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string blank_screen;
    for (int row = 0; row < 30; row++)
        blank_screen += std::string(32, '.') + "\n";
    EXPECT_EQ(result.out, blank_screen + last_poll + ": 81\n");
    EXPECT_EQ(result.err, "") << "the loader's status line comes only with --verbose";
}

// With --labels, a location of --ram, --expect-ram and --until ram:/pc: may be a label, looked up when
// the run reads the files; without, they stay hexadecimal only.
TEST(NesRunLabels, LocationsMayBeLabelsWhenLabelsAreGiven) {
    const std::vector<std::string> head = {"g.nes", "--frames", "9", "--labels", "g.labels"};
    // The fixed part is copied for each call, so the options of one command line do not pile up in
    // the next.
    const auto parse = [&head](std::vector<std::string> more) {
        std::vector<std::string> args = head;
        args.insert(args.end(), more.begin(), more.end());
        return nes::parseRunArguments(args);
    };
    const auto ram =
        parse({"--ram", "counter:2", "--ram", "update::added:0x10", "--ram", "0300", "--ram", "@loop"});
    ASSERT_EQ(ram.error, "");
    EXPECT_EQ(ram.options.labels, std::vector<std::string>{"g.labels"});
    // A label leaves the address at 0 until the files are read; its name is kept beside it. In
    // "update::added:0x10" the double colon belongs to the scoped name and the last colon starts
    // the length, 16. "0300" is still read as an address and has an empty label.
    EXPECT_EQ(
        ram.options.ram,
        (std::vector<RamRange>{
            {0x0000, 2, "counter"}, {0x0000, 16, "update::added"}, {0x0300, 1, ""}, {0x0000, 1, "@loop"}}));
    const auto pc = parse({"--until", "pc:store_copy", "--expect-ram", "copy=01,02"});
    ASSERT_EQ(pc.error, "");
    EXPECT_EQ(pc.options.until.kind, nes::UntilKind::Pc);
    EXPECT_EQ(pc.options.until.label, "store_copy");
    EXPECT_EQ(pc.options.expect_ram, (std::vector<nes::RamExpectation>{{0x0000, {0x01, 0x02}, "copy"}}));
    // --labels may be repeated, and the files are kept in the order given. The operator "!=" is
    // stored as `equal` being false, with the value 05 beside the label.
    const auto byte = parse({"--until", "ram:counter!=05", "--labels", "more.dbg"});
    ASSERT_EQ(byte.error, "");
    EXPECT_EQ(byte.options.until.kind, nes::UntilKind::Ram);
    EXPECT_EQ(byte.options.until.label, "counter");
    EXPECT_EQ(byte.options.until.value, 0x05);
    EXPECT_FALSE(byte.options.until.equal);
    EXPECT_EQ(byte.options.labels, (std::vector<std::string>{"g.labels", "more.dbg"}));

    // Without --labels, as before: a name is no address.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"g.nes", "--frames", "9", "--ram", "counter"}, "--ram takes"},
        {{"g.nes", "--frames", "9", "--until", "pc:store_copy"}, "--until takes"},
        {{"g.nes", "--frames", "9", "--expect-ram", "copy=01"}, "--expect-ram takes"},
        {{"g.nes", "--frames", "9", "--labels", ""}, "--labels takes"},
        {{"--suite", "s.txt", "--labels", "g.labels"}, "--suite takes no --labels"},
    };
    for (const auto& r : refused) {
        // The fourth word is what tells most of these rows apart, so each row must have at least
        // four.
        SCOPED_TRACE(r.args[3]);
        EXPECT_NE(nes::parseRunArguments(r.args).error.find(r.reason), std::string::npos)
            << nes::parseRunArguments(r.args).error;
    }
}

TEST(NesRunLabels, ResolvingGivesEachLabelItsAddress) {
    nes::Labels labels;
    labels.add("counter", 0x0300);
    labels.add("vectors", 0xFFFA);
    // The options are built as the parser leaves them: 0x0000 where a label stands, and the real
    // address where none does. Six bytes from "vectors" at FFFA end exactly at FFFF, the most that
    // fits.
    RunOptions options;
    options.ram = {{0x0000, 2, "counter"}, {0x0400, 1, ""}};
    options.expect_ram = {{0x0000, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, "vectors"}};
    options.until = {nes::UntilKind::Pc, "pc:counter", "", 0x0000, 0x00, true, "counter"};
    options.output_port = nes::PortLocation{0x0000, "counter"};
    options.exit_port = nes::PortLocation{0x4019, ""};
    // The options are changed in place, and an empty string means that every name was found.
    // Labels stay in their fields, and entries without one, such as 0400 and 4019, keep their
    // addresses.
    EXPECT_EQ(nes::resolveLabels(options, labels), "");
    EXPECT_EQ(options.output_port, (nes::PortLocation{0x0300, "counter"}));
    EXPECT_EQ(options.exit_port, (nes::PortLocation{0x4019, ""}));
    EXPECT_EQ(options.ram, (std::vector<RamRange>{{0x0300, 2, "counter"}, {0x0400, 1, ""}}));
    EXPECT_EQ(options.expect_ram.front().addr, 0xFFFA);
    EXPECT_EQ(options.until.addr, 0x0300);

    // Each row makes one change to options that resolve without error, so the message can come
    // from that change alone.
    const struct {
        const char* what;
        std::function<void(RunOptions&)> change;
        std::string error;
    } failures[] = {
        {"a name no file defines", [](RunOptions& o) { o.until.label = "mian"; }, "unknown label \"mian\""},
        {"a port at a name no file defines", [](RunOptions& o) { o.exit_port->label = "done"; },
         "unknown label \"done\""},
        {"a range from a label past FFFF",
         [](RunOptions& o) {
             // Seven bytes from FFFA would need the address 0x10000, one past the end. The next
             // row reaches the same limit by adding a seventh value to the expectation.
             o.ram[0] = {0x0000, 7, "vectors"};
         },
         "vectors (FFFA) and 7 bytes from it end past FFFF"},
        {"an expectation from a label past FFFF",
         [](RunOptions& o) { o.expect_ram[0].values.push_back(0x07); },
         "vectors (FFFA) and 7 bytes from it end past FFFF"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // The change is made on a copy, so a row does not inherit the mistake of the one before
        // it.
        RunOptions changed = options;
        f.change(changed);
        EXPECT_EQ(nes::resolveLabels(changed, labels), f.error);
    }
}

// debug.nes with its label and debug files: its main loop's first pass reaches store_copy with counter 1
// and copy still 0 (the reset clears RAM); counter counts the passes (tests/roms/debug.s).
TEST(NesRunLabels, TheToolRunsToAndReadsLabels) {
    SKIP_UNLESS_EXISTS(builtRom("debug.nes"));
    const std::string rom = builtRom("debug.nes").string();
    const std::string label_file = builtRom("debug.labels").string();
    const std::string debug_file = builtRom("debug.dbg").string();
    // The run stops before the instruction at store_copy is carried out, so the first row prints
    // counter as 01 and the byte after it, copy, as 00. Status 2 is an unknown name and 1 a label
    // file that cannot be read.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {"to an address by its label",
         {"--labels", label_file, "--until", "pc:store_copy", "--ram", "counter:2", "--expect-ram",
          "copy=00"},
         0,
         "0300: 01 00\n",
         ""},
        {"to a byte by its label, a scoped name from the debug file",
         {"--labels", debug_file, "--until", "ram:counter==03", "--ram", "update::added", "--expect-ram",
          "counter=03"},
         0,
         hex(romSymbol("debug.nes", "added"), 4) + ": 60\n", // RTS
         ""},
        {"an expectation that fails",
         {"--labels", label_file, "--expect-ram", "nmi_count=FF"},
         3,
         "",
         "nes-run: expected 0302: FF, found 0302: "},
        {"a name that no file defines",
         {"--labels", label_file, "--until", "pc:mian"},
         2,
         "",
         "nes-run: unknown label \"mian\"\n"},
        {"a label file that cannot be read",
         {"--labels", "/nonexistent.labels", "--ram", "counter"},
         1,
         "",
         "nes-run: cannot read /nonexistent.labels: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {rom, "--frames", "60"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = test_support::runProcess(NES_RUN_PATH, args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, c.out);
        // Just as much of standard error is compared as the row gives. That leaves open the byte
        // found at the end of the nmi_count message, and a row with an empty text does not check
        // the stream.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    }
}

TEST(NesRunTool, LoaderStatusLineOnlyWithVerbose) {
    test_support::expectLoaderStatusOnlyWhenVerbose(NES_RUN_PATH, {"--frames", "1"});
}

TEST(NesRunTool, WritesTheScreenshotFile) {
    const test_support::TempFile shot("shot.png");
    const std::string png = shot.str();
    const auto result = test_support::runProcess(
        NES_RUN_PATH, {builtRom("corner.nes").string(), "--frames", "3", "--screenshot", png});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    sf::Image written;
    ASSERT_TRUE(written.loadFromFile(png));
    EXPECT_EQ(written.getSize(), sf::Vector2u(256, 240));
    // This is the lowest row of the top-left tile, so the white edge must run down all eight rows;
    // the test of saveScreenshot looks at its top.
    EXPECT_EQ(written.getPixel(0, 7), sf::Color(0xEC, 0xEE, 0xEC));
}

TEST(NesRunTool, FailuresGiveExitCodesAndOneClearMessage) {
    const std::string rom = builtRom("poll.nes").string();
    const test_support::TempFile shot("shot.png");
    // The folder exists but "no-such-dir" inside it does not, so creating the file fails whatever
    // rights the user has.
    const std::string unwritable = (shot.folder() / "no-such-dir" / "shot.png").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // Files that cannot be read or written give status 1. Mistakes in the arguments give 2 and the
    // usage text, which comes after the reason when there is one, as the row without a frame count
    // spells out.
    const std::vector<Case> cases = {
        {"missing image",
         {"/nonexistent/rom.nes", "--frames", "1"},
         1,
         "Failed to open ROM: /nonexistent/rom.nes"},
        {"unwritable screenshot",
         {rom, "--frames", "1", "--text", "--screenshot", unwritable},
         1,
         "nes-run: cannot write screenshot " + unwritable},
        {"no arguments", {}, 2, "usage: nes-run"},
        {"no frame count", {rom}, 2, "nes-run: --frames is required\nusage: nes-run"},
        {"bad press", {rom, "--frames", "5", "--press", "Start@4-2"}, 2, "usage: nes-run"},
        {"bad memory range", {rom, "--frames", "5", "--ram", "FFFF:2"}, 2, "usage: nes-run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::runProcess(NES_RUN_PATH, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // SFML prints a line of its own when it cannot save an image. The tool's message has to be
        // the one the user sees, so that line must not appear.
        EXPECT_EQ(result.err.find("Failed to save image"), std::string::npos) << result.err;
        // The screenshot row also asks for --text, and still nothing is printed: a run that cannot
        // write its files puts no partial report on standard output.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// ---- Public ROMs -------------------------------------------------------------------------------------

TEST(NesRunRoms, PaletteRamPrintsResultCodeOne) {
    // The ROM is not one of those built with the tests, so the test is skipped where the file is
    // not present.
    SKIP_UNLESS_EXISTS(publicRom("palette_ram.nes"));
    // The ROM prints its result code as '$' and two hexadecimal digits and keeps it at 0x00F0; code 1
    // means every check passed, 2 to 6 name the first one that failed.
    const auto run = runRom("palette_ram.nes", 60);
    ASSERT_TRUE(run->loaded);
    const std::string text = nes::nameTableText(run->bus->ppu);
    EXPECT_NE(text.find("$01"), std::string::npos) << text;
    // Looking for "$01" alone would pass a screen that shows a failure code as well. The byte in
    // memory, checked last, has to agree with the screen.
    for (const char* failure : {"$02", "$03", "$04", "$05", "$06"})
        EXPECT_EQ(text.find(failure), std::string::npos) << text;
    EXPECT_EQ(nes::ramDump(*run->bus, {0x00F0, 1}), "00F0: 01\n");
}

// The menu's lines, as the ROM's own strings give them.
const char* const NESTEST_MENU[] = {"-- Run all tests",     "-- Branch tests", "-- Flag tests",
                                    "Up/Down: select test", "Start: run test", "Select: Invalid ops!"};

// No button is pressed, so the menu must come up by itself within ten frames.
TEST(NesRunRoms, NestestShowsItsMenuAfterAFewFrames) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    const auto run = runRom("nestest.nes", 10);
    ASSERT_TRUE(run->loaded);
    const std::string text = nes::nameTableText(run->bus->ppu);
    for (const char* words : NESTEST_MENU)
        EXPECT_NE(text.find(words), std::string::npos) << words << " missing from\n" << text;
}

TEST(NesRunRoms, NestestStartRunsAllTestsAndShowsOk) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    // With the first entry selected, Start runs every test of the page; a page that passes shows "OK"
    // next to its first entry.
    const auto run = runRom("nestest.nes", 120, {{BUTTON_START, 5, 6}});
    ASSERT_TRUE(run->loaded);
    const auto text = lines(nes::nameTableText(run->bus->ppu));
    // The checks stand inside the loop and would never be made if the menu entry were missing from
    // the screen. `found` turns that case into a failure.
    bool found = false;
    for (const std::string& line : text) {
        if (line.find("Run all tests") != std::string::npos) {
            found = true;
            EXPECT_NE(line.find("OK Run all tests"), std::string::npos) << line;
            EXPECT_EQ(line.find("Er"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found) << nes::nameTableText(run->bus->ppu);
}

TEST(NesRunRoms, NestestSelectTurnsToTheUnofficialOpcodePage) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    // The page title and the menu's last line both change, so both are checked: the menu now
    // offers the way back, "Select: Normal ops".
    const auto run = runRom("nestest.nes", 20, {{BUTTON_SELECT, 5, 6}});
    ASSERT_TRUE(run->loaded);
    const std::string text = nes::nameTableText(run->bus->ppu);
    EXPECT_NE(text.find("-- NOP tests"), std::string::npos) << text;
    EXPECT_NE(text.find("Select: Normal ops"), std::string::npos) << text;
}

// ---- Early stops, expectations and verdicts ---------------------------------------------------------

// ok.nes writes "OK" at the start of row 2 of name table 0 and sets `reported` to 1 after five vertical
// blanks, then stays in the loop at `done`: all of it in frame 5, after four whole frames. Its places as
// nes-run's options write them (tests/roms/ok.s).
struct OkRom {
    // Members are initialised in the order they are declared, so `reported_addr` must stay ahead
    // of `reported` and `before_reported`, which are made from it. The addresses come from the
    // ROM's symbols and are written as four hexadecimal digits, the form in which the tool prints
    // them.
    std::string path = builtRom("ok.nes").string();
    uint16_t reported_addr = romSymbol("ok.nes", "reported");
    std::string reported = hex(reported_addr, 4);
    std::string before_reported = hex(reported_addr - 1u, 4);
    std::string count = hex(romSymbol("ok.nes", "count"), 4);   // DEX after each vertical blank
    std::string report = hex(romSymbol("ok.nes", "report"), 4); // INC reported
    std::string done = hex(romSymbol("ok.nes", "done"), 4);

    // The options of `args` after "ROM --frames N".
    nes::RunReport run(std::vector<std::string> args) const {
        // The run takes place inside the test process, which gives the tests the verdict, the
        // frame count and the messages as separate values.
        args.insert(args.begin(), path);
        const auto parsed = nes::parseRunArguments(args);
        // A wrong command line is recorded with EXPECT and not ASSERT, since an ASSERT returns
        // without a value and this function has to return a report.
        EXPECT_EQ(parsed.error, "");
        return nes::runRom(parsed.options);
    }
};

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(NesRunUntil, EachConditionStopsTheRunWhereItFirstHolds) {
    const OkRom rom;
    // One row writes this address with two digits, which is right while the variable lies in page
    // zero.
    ASSERT_LT(rom.reported_addr, 0x100) << "the short form below is two digits";
    const std::string set = rom.reported + ": 01\n";
    const std::string clear = rom.reported + ": 00\n";
    // `frames` counts whole frames: a stop in the middle of frame 5 gives 4 and a stop in frame 1
    // gives 0. The text conditions see the screen when a frame has ended, so they give 5 for the
    // same event. The run stops before the INC at `report`, so the byte is still 00 there, while
    // at `done` it is 01.
    const struct {
        const char* what;
        std::vector<std::string> args;
        uint64_t frames; // frames ended when the run stopped
        std::string ram; // `reported` then
    } rows[] = {
        // Conditions on memory and pc hold between two instructions of frame 5.
        {"the byte becomes 1", {"--until", "ram:" + rom.reported + "==01"}, 4, set},
        {"the byte is no longer 0", {"--until", "ram:" + hex(rom.reported_addr, 2) + "!=0"}, 4, set},
        {"the loop is reached", {"--until", "pc:" + rom.done}, 4, set},
        {"the INC is next, lower case", {"--until", "pc:" + lowerCase(rom.report)}, 4, clear},
        {"DEX, first reached in frame 1", {"--until", "pc:" + rom.count}, 0, clear},
        {"a byte that holds at once", {"--until", "ram:" + rom.reported + "==00"}, 0, clear},
        // Text is checked as each frame ends; ^ matches at the start of a line.
        {"the text, anchored at a line", {"--until", "text:^OK"}, 5, set},
        {"the text, two lines", {"--until", "text:^\\.{32}\\nOK"}, 5, set},
        {"no condition runs every frame", {}, 20, set},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // --ram prints `reported` as it stands when the run stops, so `out` shows on which side of
        // the INC that was.
        std::vector<std::string> args = {"--frames", "20", "--ram", rom.reported};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const nes::RunReport report = rom.run(args);
        EXPECT_EQ(report.verdict, Verdict::Passed) << report.messages;
        EXPECT_EQ(report.frames, row.frames);
        EXPECT_EQ(report.out, row.ram);
    }
}

TEST(NesRunUntil, TheFrameLimitBeforeTheConditionGivesItsOwnVerdict) {
    const OkRom rom;
    // The byte goes from 0 to 1 and no further, so this condition holds in no frame.
    const std::string never = "ram:" + rom.reported + "==02";
    for (const std::string& condition :
         {"ram:" + rom.reported + "==01", "pc:" + rom.done, std::string("text:OK"), never}) {
        SCOPED_TRACE(condition);
        // Four frames end just before the fifth, in which the other three conditions come true, so
        // a limit counted one frame too long would let them pass. The one that never holds gets 10
        // frames, well past that point.
        const uint64_t frames = condition == never ? 10 : 4;
        const nes::RunReport report = rom.run({"--frames", std::to_string(frames), "--until", condition});
        EXPECT_EQ(report.verdict, Verdict::FrameLimit);
        EXPECT_EQ(report.frames, frames);
        // The message repeats the condition as it was typed, not rewritten from the parsed values.
        EXPECT_EQ(report.messages, "nes-run: frame limit " + std::to_string(frames) +
                                       " reached before --until " + condition + " held\n");
    }
}

TEST(NesRunExpect, ExpectationsAreCheckedAtTheEnd) {
    const OkRom rom;
    // These are references into `rom`, which has to outlive the rows; they are there to keep the
    // rows short.
    const std::string& at = rom.reported;
    const std::string& before = rom.before_reported;
    // The eight frames cover frame 5, in which the text and the byte appear. A whole line is 32
    // characters, hence "OK" and exactly 30 dots. Unmet texts are reported before unmet memory
    // whatever their order on the command line, and expectations that are met add nothing.
    const struct {
        const char* what;
        std::vector<std::string> args;
        Verdict verdict;
        std::string messages;
    } rows[] = {
        {"text of a whole line", {"--expect-text", "^OK\\.{30}$"}, Verdict::Passed, ""},
        {"memory, several bytes", {"--expect-ram", before + "=00,01,00"}, Verdict::Passed, ""},
        {"all of them, repeated",
         {"--expect-text", "OK", "--expect-text", "^\\.+$", "--expect-ram", at + "=1", "--expect-ram", "0=0"},
         Verdict::Passed,
         ""},
        {"text missing",
         {"--expect-text", "^KO"},
         Verdict::Failed,
         "nes-run: expected text ^KO is not in name table 0\n"},
        {"a byte differs",
         {"--expect-ram", before + "=00,02"},
         Verdict::Failed,
         "nes-run: expected " + before + ": 00 02, found " + before + ": 00 01\n"},
        {"each unmet expectation says so",
         {"--expect-ram", at + "=2", "--expect-text", "X", "--expect-ram", at + "=1"},
         Verdict::Failed,
         "nes-run: expected text X is not in name table 0\nnes-run: expected " + at + ": 02, found " + at +
             ": 01\n"},
        {"the frame limit comes first, the expectations are still checked",
         {"--until", "pc:0000", "--expect-ram", at + "=2"},
         Verdict::FrameLimit,
         "nes-run: frame limit 8 reached before --until pc:0000 held\nnes-run: expected " + at +
             ": 02, found " + at + ": 01\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"--frames", "8"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const nes::RunReport report = rom.run(args);
        EXPECT_EQ(report.verdict, row.verdict);
        EXPECT_EQ(report.messages, row.messages);
        // The report's short reason must be there for a failure and for a frame limit, and be
        // empty for a pass.
        EXPECT_EQ(report.reason.empty(), row.verdict == Verdict::Passed) << report.reason;
    }
}

TEST(NesRunTool, VerdictsAreTheExitStatus) {
    const OkRom rom;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err; // found in standard error
    };
    // The status is the verdict and the number after "result: " is the ROM's own code; that both
    // are 3 for status_fail.nes is chance. The text and the result line depend on --until status:
    // the same ROM run without it prints nothing and ends with 0, as no verdict was asked for.
    const std::vector<Case> cases = {
        {"the status ROM that passes",
         {builtRom("status_pass.nes").string(), "--frames", "60", "--until", "status"},
         0,
         "All 4 checks passed\nresult: 0\n",
         ""},
        {"the status ROM that fails",
         {builtRom("status_fail.nes").string(), "--frames", "60", "--until", "status"},
         3,
         "Check 3 failed:\t1 < 2 & 'a' > \"b\" \\xFF\ncode 3\nresult: 3\n",
         ""},
        {"the status ROM that asks for a reset",
         {builtRom("status_reset.nes").string(), "--frames", "60", "--until", "status"},
         0,
         "reset after waiting\nresult: 0\n",
         ""},
        {"the status ROM that never reports",
         {builtRom("status_silent.nes").string(), "--frames", "60", "--until", "status"},
         4,
         "",
         "nes-run: frame limit 60 reached before --until status held\n"},
        {"a condition that holds", {rom.path, "--frames", "9", "--until", "text:OK"}, 0, "", ""},
        {"an expectation not met",
         {rom.path, "--frames", "9", "--expect-ram", rom.reported + "=00"},
         3,
         "",
         "nes-run: expected " + rom.reported + ": 00, found " + rom.reported + ": 01\n"},
        {"no verdict asked for", {builtRom("status_fail.nes").string(), "--frames", "9"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::runProcess(NES_RUN_PATH, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // The loader's status line belongs to --verbose, so it must be absent from these runs
        // whatever their verdict.
        EXPECT_EQ(result.err.find("Discovered Mapper with ID: 0"), std::string::npos) << result.err;
    }
}

TEST(NesRunTool, TheResultComesAfterTheTextTheMemoryAndTheSprites) {
    const auto result =
        test_support::runProcess(NES_RUN_PATH, {builtRom("status_pass.nes").string(), "--frames", "60",
                                                "--until", "status", "--oam", "--ram", "6000:4", "--text"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    // 30 rows of text, 1 line of memory, 64 sprites and 2 lines of result make 97. The options
    // were given in another order, so the fixed places below show the order of the report: text at
    // 0 to 29, memory at 30, sprites at 31 to 94, then the program's message and the result.
    ASSERT_EQ(out.size(), 30u + 1u + 64u + 2u);
    EXPECT_EQ(out[29], std::string(32, '.'));
    EXPECT_EQ(out[30], "6000: 00 00 00 00") << "the console has no memory at 0x6000";
    EXPECT_EQ(out[31].substr(0, 4), "00: ");
    EXPECT_EQ(out[95], "All 4 checks passed");
    EXPECT_EQ(out[96], "result: 0");
}

// ---- Bad arguments for the new options ---------------------------------------------------------------

// A message quotes a long pattern, and RE2's reason, only in part.
TEST(NesRunArguments, ALongPatternIsQuotedInPart) {
    const auto parsed =
        nes::parseRunArguments({"g.nes", "--frames", "9", "--until", "text:(" + std::string(200, 'a')});
    // Both parts are cut to 60 characters with their dots. For the pattern that is "(", 56 letters
    // and "..."; for the reason it is the 12 characters of "missing ): (", 45 letters and "...".
    EXPECT_EQ(parsed.error, "--until text: the regular expression '(" + std::string(56, 'a') +
                                "...' does not compile: missing ): (" + std::string(45, 'a') + "...");
}

TEST(NesRunArguments, VerdictViewAndSuiteOptionsGiveTheirOptions) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The function sets the fields that the row's arguments should change, starting from
        // options that have just the ROM and the frame count.
        std::function<void(nes::RunArguments&)> expect;
    };
    using nes::UntilKind;
    // A condition keeps the text it was given, for messages, next to its parsed parts. "text:a:b"
    // is divided at the first colon, so the pattern is "a:b". Bytes and addresses may have fewer
    // digits than their full width and either letter case: "1" is 0x01 and "Ab" is 0xAB.
    const std::vector<Case> cases = {
        {"until status",
         {"--until", "status"},
         [](auto& a) { a.options.until = {UntilKind::Status, "status", "", 0, 0, true}; }},
        {"until text, with ':' in the pattern",
         {"--until", "text:a:b"},
         [](auto& a) { a.options.until = {UntilKind::Text, "text:a:b", "a:b", 0, 0, true}; }},
        {"until a byte is",
         {"--until", "ram:00F0==1"},
         [](auto& a) { a.options.until = {UntilKind::Ram, "ram:00F0==1", "", 0x00F0, 0x01, true}; }},
        {"until a byte is not",
         {"--until", "ram:ffff!=Ab"},
         [](auto& a) { a.options.until = {UntilKind::Ram, "ram:ffff!=Ab", "", 0xFFFF, 0xAB, false}; }},
        {"until pc",
         {"--until", "pc:c0DE"},
         [](auto& a) { a.options.until = {UntilKind::Pc, "pc:c0DE", "", 0xC0DE, 0, true}; }},
        {"expectations repeated",
         {"--expect-text", "A", "--expect-ram", "0300=4E,45,53", "--expect-text", "B", "--expect-ram",
          "FFFF=ff"},
         [](auto& a) {
             a.options.expect_text = {"A", "B"};
             // Commas separate consecutive bytes: 4E, 45 and 53 belong at 0300, 0301 and 0302.
             // FFFF can take one byte and no more.
             a.options.expect_ram = {{0x0300, {0x4E, 0x45, 0x53}}, {0xFFFF, {0xFF}}};
         }},
        {"coverage, profiles and ports, LOCs as addresses and labels",
         {"--labels", "g.dbg", "--coverage", "g.info", "--labels", "more.labels", "--profile", "g.out",
          "--profile-summary", "--stdout", "TEST_OUTPUT", "--exit", "4019"},
         [](auto& a) {
             a.options.labels = {"g.dbg", "more.labels"};
             a.options.coverage = "g.info";
             a.options.profile = "g.out";
             a.options.profile_summary = true;
             // A port named by a label has the address 0x0000 until resolveLabels looks it up; one
             // given as an address has an empty label.
             a.options.output_port = nes::PortLocation{0x0000, "TEST_OUTPUT"};
             a.options.exit_port = nes::PortLocation{0x4019, ""};
         }},
        {"ports at addresses need no labels",
         {"--stdout", "401e", "--exit", "0"},
         [](auto& a) {
             a.options.output_port = nes::PortLocation{0x401E, ""};
             // An exit port at address 0 is different from no exit port: the option holds a
             // location here, and it is unset when --exit is not given.
             a.options.exit_port = nes::PortLocation{0x0000, ""};
         }},
        {"the views",
         {"--nametables", "n.PNG", "--patterns", "p.png", "--palette-index", "7", "--palette", "c.png",
          "--oam"},
         [](auto& a) {
             a.options.nametables = "n.PNG";
             a.options.patterns = "p.png";
             a.options.palette_index = 7;
             a.options.palette = "c.png";
             a.options.oam = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"g.nes", "--frames", "9"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Comparing against full options also shows that nothing else was set: a row for --until,
        // for example, must leave the views and ports at their defaults.
        nes::RunArguments expected;
        expected.options.rom = "g.nes";
        expected.options.frames = 9;
        c.expect(expected);
        const auto parsed = nes::parseRunArguments(args);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options, expected.options);
        EXPECT_FALSE(parsed.suite.has_value());
    }

    // The fields are the suite file, the number of jobs, and the JUnit, output folder and coverage
    // names. Jobs of 0 stand for "not given", which cannot be mistaken for a request because
    // --jobs 0 is refused. 256 is the largest number taken.
    const struct {
        std::vector<std::string> args;
        nes::SuiteOptions suite;
    } suites[] = {
        {{"--suite", "all.txt"}, {"all.txt", 0, ""}},
        {{"--jobs", "8", "--suite", "all.txt", "--junit", "r.XML"}, {"all.txt", 8, "r.XML"}},
        {{"--suite", "s", "--jobs", "256"}, {"s", 256, ""}},
        {{"--suite", "s", "--output-dir", "out"}, {"s", 0, "", "out"}},
        {{"--suite", "s", "--coverage", "all.info"}, {"s", 0, "", "", "all.info"}},
    };
    for (const auto& row : suites) {
        const auto parsed = nes::parseRunArguments(row.args);
        EXPECT_EQ(parsed.error, "");
        // The optional is dereferenced on the next line, so an empty one must end the test here.
        ASSERT_TRUE(parsed.suite.has_value());
        EXPECT_EQ(*parsed.suite, row.suite);
    }
}

TEST(NesRunArguments, EveryNewOptionsMalformedFormExitsTwoWithAReason) {
    // The rows cover the two sides of a rule where it has two: --palette-index 8 and -1 around 0
    // to 7, and --jobs 0 and 257 around 1 to 256. ".png" is refused because it has no name before
    // the extension, and "png" because it has no dot.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    } rows[] = {
        {"until without a value", {"g.nes", "--frames", "9", "--until"}, "--until needs a value"},
        {"until of an unknown kind",
         {"g.nes", "--frames", "9", "--until", "vblank"},
         "--until takes status,"},
        {"until twice",
         {"g.nes", "--frames", "9", "--until", "status", "--until", "pc:0"},
         "--until given twice"},
        {"until text without a pattern",
         {"g.nes", "--frames", "9", "--until", "text:"},
         "--until text takes a regular expression"},
        {"until text that does not compile",
         {"g.nes", "--frames", "9", "--until", "text:(OK"},
         "--until text: the regular expression '(OK' does not compile: "},
        {"until ram with one '='", {"g.nes", "--frames", "9", "--until", "ram:10=1"}, "--until takes"},
        {"until ram without a value", {"g.nes", "--frames", "9", "--until", "ram:10=="}, "--until takes"},
        {"until ram without an address", {"g.nes", "--frames", "9", "--until", "ram:==1"}, "--until takes"},
        {"until ram, value past FF", {"g.nes", "--frames", "9", "--until", "ram:10==100"}, "--until takes"},
        {"until ram, address past FFFF",
         {"g.nes", "--frames", "9", "--until", "ram:10000==1"},
         "--until takes"},
        {"until ram, another operator", {"g.nes", "--frames", "9", "--until", "ram:10<>1"}, "--until takes"},
        {"until pc without an address", {"g.nes", "--frames", "9", "--until", "pc:"}, "--until takes"},
        {"until pc with a prefix", {"g.nes", "--frames", "9", "--until", "pc:0x10"}, "--until takes"},
        {"until pc past FFFF", {"g.nes", "--frames", "9", "--until", "pc:10000"}, "--until takes"},
        {"expect-text empty",
         {"g.nes", "--frames", "9", "--expect-text", ""},
         "--expect-text takes a regular expression"},
        {"expect-text that does not compile",
         {"g.nes", "--frames", "9", "--expect-text", "[a-"},
         "--expect-text: the regular expression '[a-' does not compile: "},
        {"expect-text, a bad repeat",
         {"g.nes", "--frames", "9", "--expect-text", "a{2,1}"},
         "does not compile"},
        // Perl's and ECMAScript's syntax less what RE2 refuses, with RE2's reason.
        {"expect-text with a lookahead",
         {"g.nes", "--frames", "9", "--expect-text", "(?=OK)"},
         "--expect-text: the regular expression '(?=OK)' does not compile: invalid perl operator: (?="},
        {"expect-text with a backreference",
         {"g.nes", "--frames", "9", "--expect-text", "(O)\\1"},
         "--expect-text: the regular expression '(O)\\1' does not compile: invalid escape sequence: \\1"},
        {"expect-text repeating past 1,000",
         {"g.nes", "--frames", "9", "--expect-text", "a{1001}"},
         "--expect-text: the regular expression 'a{1001}' does not compile: invalid repetition size: {1001}"},
        {"expect-ram without values",
         {"g.nes", "--frames", "9", "--expect-ram", "0300"},
         "--expect-ram takes"},
        {"expect-ram, nothing after '='",
         {"g.nes", "--frames", "9", "--expect-ram", "0300="},
         "--expect-ram takes"},
        {"expect-ram, an empty value",
         {"g.nes", "--frames", "9", "--expect-ram", "0300=1,,2"},
         "--expect-ram takes"},
        {"expect-ram, a trailing comma",
         {"g.nes", "--frames", "9", "--expect-ram", "0300=1,"},
         "--expect-ram takes"},
        {"expect-ram, a value past FF",
         {"g.nes", "--frames", "9", "--expect-ram", "0300=100"},
         "--expect-ram takes"},
        {"expect-ram past FFFF",
         {"g.nes", "--frames", "9", "--expect-ram", "FFFF=1,2"},
         "--expect-ram takes"},
        {"expect-ram without an address",
         {"g.nes", "--frames", "9", "--expect-ram", "=01"},
         "--expect-ram takes"},
        {"nametables not PNG",
         {"g.nes", "--frames", "9", "--nametables", "n.bmp"},
         "--nametables takes a file name ending in .png"},
        {"nametables twice",
         {"g.nes", "--frames", "9", "--nametables", "a.png", "--nametables", "b.png"},
         "--nametables given twice"},
        {"patterns not PNG",
         {"g.nes", "--frames", "9", "--patterns", ".png"},
         "--patterns takes a file name ending in .png"},
        {"palette not PNG",
         {"g.nes", "--frames", "9", "--palette", "png"},
         "--palette takes a file name ending in .png"},
        {"palette index 8",
         {"g.nes", "--frames", "9", "--patterns", "p.png", "--palette-index", "8"},
         "--palette-index takes a palette number from 0 to 7"},
        {"palette index negative",
         {"g.nes", "--frames", "9", "--patterns", "p.png", "--palette-index", "-1"},
         "--palette-index takes"},
        {"palette index without patterns",
         {"g.nes", "--frames", "9", "--palette-index", "1"},
         "--palette-index needs --patterns"},
        {"oam twice", {"g.nes", "--frames", "9", "--oam", "--oam"}, "--oam given twice"},
        {"sprites twice", {"g.nes", "--frames", "9", "--sprites", "--sprites"}, "--sprites given twice"},
        {"suite without a file", {"--suite"}, "--suite needs a value"},
        {"suite with an empty name", {"--suite", ""}, "--suite takes the name of a suite file"},
        {"suite twice", {"--suite", "a", "--suite", "b"}, "--suite given twice"},
        {"suite and a ROM", {"g.nes", "--suite", "a"}, "--suite takes no ROM"},
        {"suite and a run option", {"--suite", "a", "--frames", "9"}, "--suite takes no --frames"},
        {"jobs 0", {"--suite", "a", "--jobs", "0"}, "--jobs takes a whole number from 1 to 256"},
        {"jobs 257", {"--suite", "a", "--jobs", "257"}, "--jobs takes"},
        {"jobs not a number", {"--suite", "a", "--jobs", "all"}, "--jobs takes"},
        {"jobs without suite", {"g.nes", "--frames", "9", "--jobs", "2"}, "--jobs needs --suite"},
        {"junit not XML", {"--suite", "a", "--junit", "r.txt"}, "--junit takes a file name ending in .xml"},
        {"junit without suite", {"g.nes", "--frames", "9", "--junit", "r.xml"}, "--junit needs --suite"},
        {"output-dir without suite",
         {"g.nes", "--frames", "9", "--output-dir", "out"},
         "--output-dir needs --suite"},
        {"output-dir empty", {"--suite", "a", "--output-dir", ""}, "--output-dir takes the name of a folder"},
        {"coverage without labels",
         {"g.nes", "--frames", "9", "--coverage", "g.info"},
         "--coverage needs --labels"},
        {"coverage twice",
         {"g.nes", "--frames", "9", "--labels", "g.dbg", "--coverage", "a", "--coverage", "b"},
         "--coverage given twice"},
        {"profile with an empty name", {"g.nes", "--frames", "9", "--profile", ""}, "--profile takes"},
        {"profile summary twice",
         {"g.nes", "--frames", "9", "--profile-summary", "--profile-summary"},
         "--profile-summary given twice"},
        {"stdout at a label without labels",
         {"g.nes", "--frames", "9", "--stdout", "TEST_OUTPUT"},
         "--stdout takes ADDR (hexadecimal), or a label with --labels"},
        {"exit past FFFF",
         {"g.nes", "--frames", "9", "--labels", "g.dbg", "--exit", "10000"},
         "--exit takes ADDR (hexadecimal) or a label"},
        {"exit empty", {"g.nes", "--frames", "9", "--exit", ""}, "--exit takes ADDR (hexadecimal)"},
        {"exit twice", {"g.nes", "--frames", "9", "--exit", "1", "--exit", "2"}, "--exit given twice"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parsed = nes::parseRunArguments(row.args);
        EXPECT_FALSE(parsed.help);
        // A refused command line must not leave a suite behind, or a caller could start one from
        // arguments that were in error.
        EXPECT_FALSE(parsed.suite.has_value());
        EXPECT_NE(parsed.error.find(row.reason), std::string::npos) << parsed.error;

        // The same arguments go through the real tool. Its message is compared with the one the
        // parser has just given, so the two cannot drift apart, and the usage text must follow on
        // the next line.
        const auto result = test_support::runProcess(NES_RUN_PATH, row.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err.rfind("nes-run: " + parsed.error + "\nusage: nes-run", 0), 0u) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// ---- Command-line forms ------------------------------------------------------------------------------

// Each form of the command line, as the tool reads it: ok.nes sets `reported` to 01 in frame 5, so
// "--frames 5 --ram ADDR" prints "ADDR: 01" and frame 4 is too early for --expect-ram.
TEST(NesRunCommandLine, BothOptionFormsTheEndOfOptionsAndEachBadArgument) {
    const OkRom rom;
    const std::string reported = rom.reported + ": 01\n";
    // Builds the whole text of standard error for a wrong command line, so these rows compare the
    // usage text too and not only the reason.
    const auto bad = [](const std::string& message) {
        return test_support::usageError("nes-run", message, nes::runUsage());
    };
    // Three rows share this message: an empty value, one too large and 0, in both forms of the
    // option.
    const std::string frames_range = "--frames takes a whole number from 1 to 100000";
    // A row gives the arguments, the exit status, standard output and standard error. After "--" a
    // word is a ROM even if it looks like an option: "-ok.nes" gets as far as being opened and
    // fails with 1, while "--text" is a second ROM and fails with 2. --version is answered
    // although the --frames after it lacks its value.
    test_support::expectCommandLines(
        NES_RUN_PATH,
        {
            {"a value after a space", {rom.path, "--frames", "5", "--ram", rom.reported}, 0, reported, ""},
            {"a value after '='", {rom.path, "--frames=5", "--ram=" + rom.reported}, 0, reported, ""},
            {"options first, then '--' and the ROM",
             {"--frames=5", "--ram", rom.reported, "--", rom.path},
             0,
             reported,
             ""},
            {"after '--' a word that begins with a dash is the ROM",
             {"--frames=5", "--", "-ok.nes"},
             1,
             "",
             "Failed to open ROM: -ok.nes"},
            {"after '--' an option's name is a second ROM",
             {rom.path, "--frames=5", "--", "--text"},
             2,
             "",
             bad("one ROM only")},
            {"a repeatable option given twice, both forms",
             {rom.path, "--frames", "5", "--ram", rom.reported, "--ram=" + rom.reported},
             0,
             reported + reported,
             ""},
            {"an expectation after '=' is checked",
             {rom.path, "--frames=4", "--expect-ram=" + rom.reported + "=01"},
             3,
             "",
             "nes-run: expected " + rom.reported + ": 01, found " + rom.reported + ": 00\n"},
            {"a missing value", {rom.path, "--frames"}, 2, "", bad("--frames needs a value")},
            {"an empty value after '='", {rom.path, "--frames="}, 2, "", bad(frames_range)},
            {"an unknown option", {rom.path, "--frames=5", "--fast"}, 2, "", bad("unknown option --fast")},
            {"an unknown option with a value",
             {rom.path, "--fast=yes", "--frames=5"},
             2,
             "",
             bad("unknown option --fast=yes")},
            {"an option given twice that may be given once",
             {rom.path, "--frames", "5", "--frames=6"},
             2,
             "",
             bad("--frames given twice")},
            {"a flag given twice",
             {rom.path, "--frames=5", "--text", "--text"},
             2,
             "",
             bad("--text given twice")},
            {"a flag given a value",
             {rom.path, "--frames=5", "--text=yes"},
             2,
             "",
             bad("--text takes no value")},
            {"a value out of range", {rom.path, "--frames=100001"}, 2, "", bad(frames_range)},
            {"a value out of range, the other form", {rom.path, "--frames", "0"}, 2, "", bad(frames_range)},
            {"a palette out of range",
             {rom.path, "--frames=5", "--patterns=p.png", "--palette-index=8"},
             2,
             "",
             bad("--palette-index takes a palette number from 0 to 7")},
            {"an option without the one it goes with",
             {"--jobs=2", rom.path, "--frames=5"},
             2,
             "",
             bad("--jobs needs --suite")},
            {"the version", {"--version"}, 0, std::string("nes-run ") + NES_PROJECT_VERSION + "\n", ""},
            {"the version wins over what follows",
             {"--version", "--frames"},
             0,
             std::string("nes-run ") + NES_PROJECT_VERSION + "\n",
             ""},
            {"the help, short", {"-h"}, 0, nes::runHelp(), ""},
        });
}

// ---- PPU views ---------------------------------------------------------------------------------------

// views.nes writes the 32 palette bytes in order from 0x3F00, byte i = (1 + 3 * i) AND 0x3F, and sends
// the OAM page byte i = i XOR OAM_PATTERN by DMA; tile 1 has one dot of value 1 in its top-left corner
// (tests/roms/views.s).
std::array<uint8_t, 32> paletteWrites() {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>((0x01 + 3 * i) & 0x3F);
    return bytes;
}

// sprite_overflow.nes records the overflow flag of its eight cases (tests/roms/sprite_overflow.s): with
// --sprites as the hardware's evaluation sets it (cases 1, 3, 4 and 5), without it never.
TEST(NesRunSprites, TheOptionTurnsTheSpritesOn) {
    const std::string rom = "sprite_overflow.nes";
    // The ROM counts its finished cases, and the results are complete when the count reaches 8.
    // Stopping on a fixed frame instead could read them half written.
    const std::string done = "ram:" + hex(romSymbol(rom, "cases_done"), 4) + "==08";
    const std::string results = hex(romSymbol(rom, "case_results"), 4);
    // 0x20 is the overflow bit of the PPU's status register. The list is counted from case 0, so
    // the bytes at places 1, 3, 4 and 5 are the ones set.
    const struct {
        const char* what;
        bool sprites;
        std::string expected;
    } rows[] = {
        {"with --sprites", true, results + "=00,20,00,20,20,20,00,00"},
        {"without", false, results + "=00,00,00,00,00,00,00,00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {builtRom(rom).string(), "--frames",  "60", "--until", done,
                                         "--expect-ram",         row.expected};
        if (row.sprites)
            args.emplace_back("--sprites");
        const auto result = test_support::runProcess(NES_RUN_PATH, args);
        // Status 0 stands for two things: all eight cases were finished within 60 frames, which
        // would otherwise give 4, and the results matched, which would otherwise give 3.
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }
    const auto parsed = nes::parseRunArguments({"g.nes", "--frames", "1", "--sprites"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.sprites);
}

TEST(NesRunViews, PaletteSwatchesPatternsAndOamShowTheMemoryTheProgramWrote) {
    const test_support::TempFile views("palette.png");
    const std::string palette_png = views.str();
    // The second picture goes into the temporary folder of the first, so one TempFile serves both.
    const std::string patterns_png = (views.folder() / "patterns.png").string();
    const auto result = test_support::runProcess(
        NES_RUN_PATH, {builtRom("views.nes").string(), "--frames", "2", "--oam", "--palette", palette_png,
                       "--patterns", patterns_png, "--palette-index", "5"});
    ASSERT_EQ(result.exit_code, 0) << result.err;

    // Palette memory after the writes: 3F10, 3F14, 3F18 and 3F1C are the bytes of 3F00, 3F04, 3F08 and
    // 3F0C, so the later writes are what both show.
    const auto writes = paletteWrites();
    std::array<uint8_t, 32> memory{};
    for (std::size_t addr = 0; addr < 32; addr++)
        memory[(addr & 0x13) == 0x10 ? addr & 0x0F : addr] = writes[addr];
    // The four mirrored entries are filled in afterwards, so that `memory` can be indexed with the
    // address of any swatch.
    for (std::size_t addr = 0x10; addr < 32; addr += 4)
        memory[addr] = memory[addr & 0x0F];

    // This PPU runs nothing. It supplies the table that turns a palette value into a colour, so
    // the test compares with the colours the console itself uses.
    PPU2C02 colours;
    colours.initGraphics(nullptr);
    sf::Image swatches;
    ASSERT_TRUE(swatches.loadFromFile(palette_png));
    ASSERT_EQ(swatches.getSize(), sf::Vector2u(256, 32));
    for (unsigned entry = 0; entry < 32; entry++) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        // The picture has two rows of 16 squares, each 16 pixels wide and high: entry 17 starts at
        // x = 16, y = 16.
        const unsigned x = (entry % 16) * 16;
        const unsigned y = (entry / 16) * 16;
        // Opposite corners and a point inside show that a square is filled to its edges and does
        // not run into the next one.
        const std::pair<unsigned, unsigned> corners_and_middle[] = {{0, 0}, {15, 15}, {7, 9}};
        for (const auto& [dx, dy] : corners_and_middle)
            EXPECT_EQ(swatches.getPixel(x + dx, y + dy), colours.color_table[memory[entry]]);
    }

    // Palette 5 is 3F14-3F17: tile 1's dot has value 1 (3F15), the rest value 0 (3F14, which is 3F04).
    sf::Image patterns;
    ASSERT_TRUE(patterns.loadFromFile(patterns_png));
    ASSERT_EQ(patterns.getSize(), sf::Vector2u(256, 128));
    // Tile 1 begins 8 pixels in, and its dot is the first pixel. Palette 5 starts at 4 * 5 = 0x14,
    // so value 1 is entry 0x15; the pixel beside it has value 0 and takes entry 04, which 0x14
    // mirrors.
    EXPECT_EQ(patterns.getPixel(8, 0), colours.color_table[memory[0x15]]);
    EXPECT_EQ(patterns.getPixel(9, 0), colours.color_table[memory[0x04]]);
    // The second pattern table is drawn to the right of the first, from x = 128. The same place in
    // it has no dot and must show the background colour.
    EXPECT_EQ(patterns.getPixel(128 + 8, 0), colours.color_table[memory[0x04]]) << "table 1 is empty";

    // This symbol is a constant of the ROM and not an address, so its value is used as a byte.
    const uint8_t oam_pattern = static_cast<uint8_t>(romSymbol("views.nes", "OAM_PATTERN"));
    const auto oam = lines(result.out);
    ASSERT_EQ(oam.size(), 64u);
    for (unsigned entry = 0; entry < 64; entry++) {
        // A sprite has four bytes, in the order Y, tile, attributes and X. Sprite 1's X is
        // therefore byte 1 * 4 + 3 = 7 of the page, and the expected value is 7 XOR the pattern.
        // The last index is 63 * 4 + 3 = 255, so the result fits two digits.
        auto byte = [&](unsigned i) { return nes::hex((entry * 4 + i) ^ oam_pattern, 2); };
        EXPECT_EQ(oam[entry], nes::hex(entry, 2) + ": Y=" + byte(0) + " tile=" + byte(1) +
                                  " attr=" + byte(2) + " X=" + byte(3));
    }
}

TEST(NesRunViews, AnUnwritableViewIsAnErrorNamingTheFile) {
    const test_support::TempFile views("view.png");
    const std::string missing = (views.folder() / "no-such-dir").string();
    const struct {
        const char* option;
        const char* what;
    } rows[] = {
        {"--nametables", "name-table view"},
        {"--patterns", "pattern-table view"},
        {"--palette", "palette view"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        const std::string png = missing + "/view.png";
        const auto result = test_support::runProcess(
            NES_RUN_PATH, {builtRom("views.nes").string(), "--frames", "1", row.option, png, "--oam"});
        // --oam asks for text on standard output, and none may come: the views are written before
        // the report is printed, and a failure ends the run with 1.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find(std::string("nes-run: cannot write ") + row.what + " " + png +
                                  ": No such file or directory\n"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Patterns that a backtracking matcher takes for ever or gets wrong run in linear time: each run is a
// child process, ended if it hangs. RE2's syntax is taken: (?i) for letter case, \d for digits; a
// repeat too large to be one is the literal text.
TEST(NesRunTool, PatternsRunInLinearTime) {
    const OkRom rom;
    // The expected statuses tell how each run ended: 4 for a condition that never held within the
    // frame limit, 3 for text that was looked for and not found, 0 for a match. The huge repeat is
    // a valid pattern, so it ends with 3 and not with the 2 of a wrong argument.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
    } rows[] = {
        {"nested repeats that never match", {"--frames", "30", "--until", "text:(.+)+X"}, 4},
        {"nested repeats at the end", {"--frames", "9", "--expect-text", "(\\.|O|K)+$"}, 0},
        {"a repeat count past any number", {"--frames", "9", "--expect-text", "a{99999999999999999999}"}, 3},
        {"letter case", {"--frames", "9", "--expect-text", "(?i)^ok"}, 0},
        {"no digits on the screen", {"--frames", "9", "--expect-text", "\\d"}, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {rom.path};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto result = test_support::runProcessWithin(NES_RUN_PATH, args, std::chrono::seconds(60));
        // The result is empty if the process had to be ended, so it must be checked before it is
        // dereferenced.
        ASSERT_TRUE(result) << "still running after 60 seconds";
        EXPECT_EQ(result->exit_code, row.exit_code) << result->err;
        // "runtime error" is how the undefined behaviour sanitizer begins its reports, so a build
        // that has it on fails here even when the exit status is right.
        EXPECT_EQ(result->err.find("runtime error"), std::string::npos) << result->err;
    }
}

// An output whose name is a FIFO or a device is refused without being opened (an open for writing would
// wait for a reader); the run is a child process, ended if it hangs.
TEST(NesRunTool, OutputsThatAreNotFilesAreRefused) {
    const test_support::TempFile fifo("shot.png");
    // The name comes from the TempFile and the FIFO is made there. Nothing ever opens it for
    // reading, so a tool that tried to write to it would block until the time limit.
    ASSERT_EQ(mkfifo(fifo.str().c_str(), 0600), 0);
    const std::string rom = builtRom("poll.nes").string();
    // The screenshot and the palette view are separate outputs with their own names in the
    // message; both have to make the check before they open the file.
    const struct {
        const char* option;
        const char* what;
    } rows[] = {{"--screenshot", "screenshot"}, {"--palette", "palette view"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        const auto result = test_support::runProcessWithin(
            NES_RUN_PATH, {rom, "--frames", "1", row.option, fifo.str()}, std::chrono::seconds(20));
        ASSERT_TRUE(result) << "still running after 20 seconds";
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_NE(result->err.find(std::string("nes-run: cannot write ") + row.what + " " + fifo.str() +
                                   ": not a regular file\n"),
                  std::string::npos)
            << result->err;
    }
}

// ---- The progress line -------------------------------------------------------------------------------

TEST(NesRunProgress, ShowsAfterASecondRefreshesAndIsErased) {
    using Clock = nes::ProgressLine::Clock;
    using std::chrono::milliseconds;
    std::ostringstream out;
    // The times are handed to the progress line by the caller, so the test sets the clock itself
    // and waits for nothing.
    const Clock::time_point start{};
    nes::ProgressLine progress(out, 5000, start);
    // One millisecond short of a second: a run that ends sooner than that leaves the terminal
    // untouched.
    progress.update(100, start + milliseconds(999));
    EXPECT_EQ(out.str(), "") << "nothing in the first second";
    // The speed is the frame number over the time since the start: 1000 frames in 1 second. The
    // line begins with a carriage return and has no newline, so that the next one is written over
    // it.
    progress.update(1000, start + milliseconds(1000));
    EXPECT_EQ(out.str(), "\rnes-run: frame 1000 of 5000, 1000 frames/s");
    // 100 milliseconds after the last line is too soon for another. The length of the output has
    // not changed, which shows that nothing was added.
    progress.update(1100, start + milliseconds(1100));
    EXPECT_EQ(out.str().size(), std::string("\rnes-run: frame 1000 of 5000, 1000 frames/s").size())
        << "at most four times a second";
    // Exactly 250 milliseconds after the last line the next one is due; 1250 frames in 1.25
    // seconds are again 1000 a second.
    progress.update(1250, start + milliseconds(1250));
    const std::string second = "\rnes-run: frame 1250 of 5000, 1000 frames/s";
    EXPECT_EQ(out.str().substr(out.str().size() - second.size()), second);
    // 1300 frames in 2.6 seconds are 500 a second, one digit fewer than before. The space at the
    // end covers the last character of the longer line, which would otherwise stay on the
    // terminal.
    progress.update(1300, start + milliseconds(2600)); // a shorter line covers the longer one
    const std::string third = "\rnes-run: frame 1300 of 5000, 500 frames/s ";
    EXPECT_EQ(out.str().substr(out.str().size() - third.size()), third);

    const std::size_t before = out.str().size();
    progress.finish();
    // The line is wiped with as many spaces as it had characters, the carriage return not counted,
    // and the cursor goes back to the start of the row for whatever is printed next.
    EXPECT_EQ(out.str().substr(before), "\r" + std::string(second.size() - 1, ' ') + "\r");
    progress.finish();
    // The first call added a carriage return, size - 1 spaces and another carriage return, which
    // is size + 1 characters. The second call must add nothing, or it could wipe text printed
    // since.
    EXPECT_EQ(out.str().size(), before + second.size() + 1) << "erased once";
}

// Standard error is a file here: no progress line, however long the run (the line is for terminals).
TEST(NesRunProgress, NoneWhenStandardErrorIsNotATerminal) {
    SKIP_UNLESS_EXISTS(builtRom("status_silent.nes"));
    const auto result =
        test_support::runProcess(NES_RUN_PATH, {builtRom("status_silent.nes").string(), "--frames", "200"});
    // This ROM never reports a status, but no condition was given, so running out all 200 frames
    // counts as a pass.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
}

} // namespace
