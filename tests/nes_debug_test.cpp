// nes-debug: scripts run through the real program on our assembled ROMs with ld65's label files, the
// messages and exit codes for bad input, and Ctrl-C and line repetition at a (pseudo-)terminal.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include "commands/debug_session.h"
#include "io/text.h"
#include "support/command_lines.h"
#include "support/lines.h"
#include "support/load.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/labels.h"

namespace {

using test_support::builtRom;
using test_support::lines;
using test_support::ProcessResult;
using test_support::runProcess;
using test_support::TempFile;
using namespace std::chrono_literals;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The index of the first line that begins with `prefix`, or -1.
int lineStarting(const std::vector<std::string>& all, const std::string& prefix) {
    for (std::size_t i = 0; i < all.size(); i++) {
        if (startsWith(all[i], prefix))
            return static_cast<int>(i);
    }
    return -1;
}

// The number of the first line of a source file that holds `text`, or 0.
int sourceLine(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (line.find(text) != std::string::npos)
            return number;
    }
    ADD_FAILURE() << path << " has no line with " << text;
    return 0;
}

// debug.nes (tests/roms/debug.s), or another of our ROMs, and the addresses its ld65 label file (or
// debug file, `symbols` ".dbg") gives.
struct DebugRom {
    explicit DebugRom(const std::string& name = "debug", const std::string& symbols = ".labels")
        : rom(builtRom(name + ".nes").string()), label_file(builtRom(name + symbols).string()) {
        EXPECT_TRUE(labels.load(label_file).empty());
    }
    uint16_t at(const std::string& name) const {
        const auto addr = labels.find(name);
        EXPECT_TRUE(addr) << name;
        return addr.value_or(0);
    }
    // "$C0FE", and the regs line of an instruction there begins with "C0FE  ".
    std::string text(uint16_t addr) const { return "$" + nes::hex(addr, 4); }
    std::string regsAt(uint16_t addr) const { return nes::hex(addr, 4) + "  "; }

    // Runs nes-debug on the ROM with the label file and a script of these commands.
    ProcessResult run(const std::string& commands, std::vector<std::string> extra = {}) const {
        const TempFile script("script.txt");
        std::ofstream(script.path()) << commands;
        std::vector<std::string> args = {rom, "--labels", label_file, "-x", script.str()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProcess(NES_DEBUG_PATH, args);
    }

    std::string rom;
    std::string label_file;
    nes::Labels labels;
};

#define SKIP_UNLESS_DEBUG_ROM() SKIP_UNLESS_EXISTS(builtRom("debug.nes"))

TEST(NesDebug, BreakAtALabelStopsWithPcThere) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = rom.run("break update\ncontinue\nregs\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 4u) << result.out;
    EXPECT_EQ(out[0], "Breakpoint 1 at " + rom.text(rom.at("update")) + " <update>");
    EXPECT_EQ(out[1], "Breakpoint 1, " + rom.text(rom.at("update")) + " <update>");
    EXPECT_TRUE(startsWith(out[2], rom.regsAt(rom.at("update")))) << out[2];
    EXPECT_EQ(out[3], out[2]); // regs shows the same line
    EXPECT_NE(out[2].find("INC $0300 = 00"), std::string::npos) << out[2];
}

// The same labels from ld65's debug file, and from several files at once.
TEST(NesDebug, DebugFileAndSeveralLabelFiles) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile extra("extra.labels");
    std::ofstream(extra.path()) << "al 00" << nes::hex(rom.at("store_copy"), 4) << " .after_update\n";
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "break update::added\nbreak after_update\ncontinue\ncontinue\n";
    const ProcessResult result =
        runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", builtRom("debug.dbg").string(), "--labels",
                                    extra.str(), "-x", script.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 6u) << result.out;
    // The debug file's lines: each stop names its function (the .proc, or the label the code follows) and
    // the line of debug.s, and shows the line.
    const std::string source = std::string(NES_ROM_SOURCES_DIR) + "/debug.s";
    const int added = sourceLine(source, "added:") + 1;
    const int store_copy = sourceLine(source, "store_copy:") + 1;
    EXPECT_EQ(out[2], "Breakpoint 1, update () at " + source + ":" + std::to_string(added));
    EXPECT_EQ(out[3], std::to_string(added) + "\t    rts");
    EXPECT_EQ(out[4], "Breakpoint 2, store_copy () at " + source + ":" + std::to_string(store_copy));
    EXPECT_EQ(out[5], std::to_string(store_copy) + "\t    lda counter");
}

TEST(NesDebug, ConditionalBreakpointOnlyWhenItHolds) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result =
        rom.run("break add_counter if [counter] == 3 && A != $FF\ncontinue\nx counter 1\ninfo breakpoints\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 6u) << result.out;
    EXPECT_EQ(out[0], "Breakpoint 1 at " + rom.text(rom.at("add_counter")) +
                          " <add_counter> if [counter] == 3 && A != $FF");
    EXPECT_EQ(out[1], "Breakpoint 1, " + rom.text(rom.at("add_counter")) + " <add_counter>");
    EXPECT_EQ(out[3], "$0300: 03" + std::string(15 * 3 + 1, ' ') + " .");
    EXPECT_TRUE(startsWith(out[4], "Num  Type        Address")) << out[4];
    EXPECT_TRUE(out[4].ends_with("  Hits")) << out[4];
    EXPECT_TRUE(startsWith(out[5], "1    breakpoint  " + rom.text(rom.at("add_counter")) + " <add_counter>"));
    EXPECT_TRUE(out[5].ends_with("  1     if [counter] == 3 && A != $FF")) << out[5];
}

TEST(NesDebug, WatchStopsAtTheWriteThroughAMirror) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = rom.run("until main_loop\nwatch copy\ncontinue\nx copy 1\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 5u) << result.out;
    EXPECT_EQ(out[1], "Watchpoint 1: write " + rom.text(rom.at("copy")) + " <copy>");
    // store_copy: LDA counter (3 bytes), then the STA through the mirror, then JMP main_loop.
    EXPECT_EQ(out[2], "Watchpoint 1: write $01 to $0B01 <copy> at " + rom.text(rom.at("store_copy") + 3));
    EXPECT_TRUE(startsWith(out[3], rom.regsAt(rom.at("store_copy") + 6))) << out[3];
    EXPECT_TRUE(startsWith(out[4], "$0301: 01 ")) << out[4];
}

// scopes.s writes passes (1 after the first pass) to shadow+3 through the mirror at $1303; the debug
// file gives shadow's size, 4 bytes. The store follows main_loop's JSR first (3 bytes), the BUMP (two
// INCs of 2) and INC passes, LDA passes (2 each). Before that, the start-up clears the RAM.
TEST(NesDebug, WatchThroughAMirrorNamesTheVariable) {
    const auto rom = builtRom("scopes.nes");
    SKIP_UNLESS_EXISTS(rom);
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "watch $0303\ncontinue\ncontinue\n";
    const ProcessResult result = runProcess(
        NES_DEBUG_PATH, {rom.string(), "--labels", builtRom("scopes.dbg").string(), "-x", script.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 7u) << result.out; // each stop: the watch, the place, the source line
    EXPECT_EQ(out[0], "Watchpoint 1: write $0303 <shadow+3>");
    EXPECT_TRUE(startsWith(out[1], "Watchpoint 1: write $00 to $0303 <shadow+3> at ")) << out[1];
    const uint16_t store = test_support::romSymbol("scopes.nes", "main_loop") + 11;
    EXPECT_EQ(out[4], "Watchpoint 1: write $01 to $1303 <shadow+3> at $" + nes::hex(store, 4));
}

TEST(NesDebug, ReadWatchSeesTheSpriteTransfer) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const uint16_t entry4 = rom.at("oam") + 16;
    const ProcessResult result = rom.run("rwatch " + rom.text(entry4) + ":4\ncontinue\nx sprite 4\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 4u) << result.out;
    EXPECT_EQ(out[0], "Watchpoint 1: read " + rom.text(entry4) + " (4 bytes)");
    // The first byte read is sprite's first, copied there at start-up.
    const std::string first = out[3].substr(7, 2);
    EXPECT_EQ(out[1], "Watchpoint 1: read $" + first + " from " + rom.text(entry4) + " at " +
                          rom.text(rom.at("start_dma")) + " <start_dma>");
}

TEST(NesDebug, NextStopsAtABreakpointInsideTheCallFinishReturns) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = rom.run("until main_loop\nnext\nuntil main_loop\nbreak add_counter\nnext\n"
                                         "finish\nfinish\nstepi\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 9u) << result.out;
    EXPECT_TRUE(startsWith(out[0], rom.regsAt(rom.at("main_loop")))) << out[0];
    EXPECT_TRUE(startsWith(out[1], rom.regsAt(rom.at("store_copy")))) << out[1]; // next over the call
    EXPECT_EQ(out[4], "Breakpoint 1, " + rom.text(rom.at("add_counter")) + " <add_counter>");
    EXPECT_TRUE(startsWith(out[6], rom.regsAt(rom.at("added")))) << out[6];      // back in update
    EXPECT_TRUE(startsWith(out[7], rom.regsAt(rom.at("store_copy")))) << out[7]; // back in the main loop
    EXPECT_TRUE(startsWith(out[8], rom.regsAt(rom.at("store_copy") + 3))) << out[8];
}

// tally.nes, a C program whose globals live in the cartridge RAM at 0x6000 (tests/roms/tally.c): x,
// watchpoints and a reset reach that RAM as they reach any other memory. bump(0) returns 0*0 + 1 + 2 =
// 2 in A/X and leaves total at 1000 + 2 = 0x03EA; bump(1) writes 2 to rounds.
TEST(NesDebug, ACProgramsCartridgeRam) {
    SKIP_UNLESS_EXISTS(builtRom("tally.nes"));
    // The label file gives rounds' address the name of the BSS segment too; the debug file keeps _rounds.
    const DebugRom rom("tally", ".dbg");
    const ProcessResult result =
        rom.run("break _bump\ncontinue\nfinish\nx _total 2\ndelete 1\nwatch _rounds\n"
                "continue\nx _rounds 1\nreset\nx _rounds 1\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    // With the debug file's C lines the stops are shown as gdb shows them: the place, then the line.
    ASSERT_EQ(out.size(), 15u) << result.out;
    const std::string source = std::string(NES_ROM_SOURCES_DIR) + "/tally.c";
    const std::string bump_line = std::to_string(sourceLine(source, "unsigned int bump("));
    EXPECT_EQ(out[0], "Breakpoint 1 at " + rom.text(rom.at("_bump")) + " <_bump>: file " + source +
                          ", line " + bump_line + ".");
    EXPECT_TRUE(startsWith(out[1], "Breakpoint 1, bump (n=")) << out[1];
    EXPECT_TRUE(out[1].ends_with(") at " + source + ":" + bump_line)) << out[1];
    EXPECT_EQ(out[6], "Value returned is $0002"); // back in main with bump's value, A = 2 and X = 0
    EXPECT_TRUE(startsWith(out[7], rom.text(rom.at("_total")) + ": EA 03 ")) << out[7];
    const std::string rounds = rom.text(rom.at("_rounds"));
    EXPECT_EQ(out[8], "Watchpoint 2: write " + rounds + " <_rounds>");
    EXPECT_TRUE(startsWith(out[9], "Watchpoint 2: write $02 to " + rounds + " <_rounds> at $")) << out[9];
    EXPECT_TRUE(startsWith(out[12], rounds + ": 02 ")) << out[12];
    // The reset vector, at 0xFFFC of the two program banks that follow the 16-byte header.
    const std::string image = test_support::readFile(rom.rom);
    ASSERT_EQ(image.size(), 16u + 2 * 16384 + 8192);
    const auto vector = [&](std::size_t at) { return static_cast<uint8_t>(image[16 + at]); };
    EXPECT_TRUE(startsWith(out[13], rom.regsAt(static_cast<uint16_t>(vector(0x7FFC) | vector(0x7FFD) << 8))))
        << out[13];
    EXPECT_EQ(out[14], out[12]) << "a reset keeps the cartridge's RAM";
}

// sprite_hit.nes records whether sprite 0 hits in each of its cases (tests/roms/sprite_hit.s): with
// --sprites cases 0, 2, 3, 6 and 7 hit, as the hardware's rules say, and a reset keeps the sprites on.
TEST(NesDebug, SpritesOnAndKeptAcrossAReset) {
    SKIP_UNLESS_EXISTS(builtRom("sprite_hit.nes"));
    const DebugRom rom("sprite_hit", ".dbg");
    const ProcessResult result = rom.run(
        "break done\ncontinue\nx case_results 12\nreset\ncontinue\nx case_results 12\n", {"--sprites"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string recorded = rom.text(rom.at("case_results")) + ": 40 00 40 40 00 00 40 40 00 00 00 00";
    int seen = 0;
    for (const std::string& line : lines(result.out))
        seen += startsWith(line, recorded) ? 1 : 0;
    EXPECT_EQ(seen, 2) << result.out;
}

// One failing command is one line on standard error, naming the script line; it ends the script (as a
// gdb command file ends at its first error), and the exit status says that something failed.
TEST(NesDebug, BadInputIsOneLineAndEndsTheScript) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {"frobnicate", "undefined command \"frobnicate\" (try \"help\")"},
        {"break", "break: missing location"},
        {"until", "until: missing location"},
        {"x $12G", "x: bad address \"$12G\""},
        {"x 0 0", "x: bad length \"0\" (1 to 65536)"},
        {"stepi many", "stepi: bad count \"many\" (1 to 4294967295)"},
        {"frames 0", "frames: bad frame count \"0\" (1 to 100000)"},
        {"break update if A = 1", "break: bad condition: \"=\" at column 3 is not a comparison (use ==)"},
        {"break update if [nowhere] == 1", "break: bad condition: unknown label \"nowhere\" at column 2"},
        {"break update when A == 1", "break: expected \"if CONDITION\" after the location, found \"when\""},
        {"until nowhere", "until: unknown label \"nowhere\""},
        {"watch copy:0", "watch: bad length \"0\" (1 to 64767)"},
        {"delete 99", "delete: no breakpoint or watchpoint 99"},
        {"set A = 256", "set: bad value \"256\" (0 to 255)"},
        {"set A 5", "set: expected \"set LOC = VALUE\" or \"set REG = VALUE\""},
        {"press Start+Jump", "press: bad buttons \"Start+Jump\" (A B Select Start Up Down Left Right, joined "
                             "with '+')"},
        {"info frames", "info: unknown subject \"frames\" (breakpoints, registers)"},
        {"quit 300", "quit: bad exit status \"300\" (0 to 255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessResult result = rom.run(std::string(c.command) + "\nregs\n");
        EXPECT_EQ(result.exit_code, 1);
        const auto err = lines(result.err);
        ASSERT_EQ(err.size(), 1u) << result.err; // the error alone
        const std::size_t at = err[0].find("script.txt:1: ");
        ASSERT_NE(at, std::string::npos) << err[0];
        EXPECT_EQ(err[0].substr(at + 14), c.error);
        EXPECT_EQ(result.out, "") << "the script went on to regs";
    }
}

// A script ends at its first failing command, with the one line that names it, and exits 1: whether it
// comes from -x, through a pipe or as -ex commands with --batch.
TEST(NesDebug, AScriptEndsAtItsFirstFailure) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const std::string commands = "break update\ncontinue\nuntil mian\nregs\nquit\n";
    const TempFile script("script.txt");
    std::ofstream(script.path()) << commands;
    const struct {
        const char* how;
        ProcessResult result;
        std::string where;
    } ways[] = {
        {"-x", runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file, "-x", script.str()}),
         script.str() + ":3"},
        {"a pipe", runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file}, commands), "stdin:3"},
        {"-ex with --batch",
         runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file, "--batch", "-ex", "break update",
                                     "-ex", "continue", "-ex", "until mian", "-ex", "regs", "-ex", "quit"}),
         "-ex 3"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        EXPECT_EQ(way.result.exit_code, 1);
        EXPECT_EQ(way.result.err, way.where + ": until: unknown label \"mian\"\n");
        const auto out = lines(way.result.out);
        ASSERT_EQ(out.size(), 3u) << way.result.out; // break, then the stop and its registers; no regs
        EXPECT_EQ(out[1], "Breakpoint 1, " + rom.text(rom.at("update")) + " <update>");
    }
}

// No command runs for ever in a script: one that has run --max-frames frames gives up between
// instructions, as a failure, and says where. debug.nes never ends its main loop.
TEST(NesDebug, ARunGivesUpAfterTheMostFrames) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    // Ten frames of PPU dots, three to a CPU cycle: the first from line 0 (261 lines of 341 dots), the
    // others from the pre-render line (262), each without line 0's first dot.
    constexpr uint64_t TEN_FRAMES = 261 * 341 - 1 + 9 * (262 * 341 - 1);
    const struct {
        const char* commands;
        std::vector<std::string> options;
        const char* failure; // the command that gives up, or none
    } cases[] = {
        {"continue\nregs\n", {"--max-frames", "10"}, "continue"},
        {"frames 20\n", {"--max-frames", "10"}, "frames"},
        {"next 1000000\n", {"--max-frames", "10"}, "next"},
        {"until $0400\n", {"--max-frames", "10"}, "until"},
        {"frames 10\nframes 10\n", {"--max-frames", "10"}, nullptr}, // counted for each command
        {"frames 100\n", {}, nullptr},                               // the default is longer
        {"frames 100\n", {"--max-frames", "0"}, nullptr},            // none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        const ProcessResult result = rom.run(c.commands, c.options);
        const auto out = lines(result.out);
        ASSERT_FALSE(out.empty()) << result.err;
        if (!c.failure) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        ASSERT_EQ(out.size(), 1u) << "the run's registers, and nothing after it: " << result.out;
        const uint16_t pc = static_cast<uint16_t>(std::stoul(out[0].substr(0, 4), nullptr, 16));
        EXPECT_NE(result.err.find("script.txt:1: " + std::string(c.failure) +
                                  ": Gave up after 10 frames at " + nes::addressText(pc, rom.labels) + "\n"),
                  std::string::npos)
            << result.err;
        // Where it stopped: just past the tenth frame, in CPU cycles.
        const uint64_t cycles = std::stoull(out[0].substr(out[0].find("CYC:") + 4));
        EXPECT_GE(cycles, TEN_FRAMES / 3);
        EXPECT_LT(cycles, TEN_FRAMES / 3 + 600); // the instruction under way, or a sprite transfer
    }
}

TEST(NesDebug, QuitEndsTheScriptWithItsStatus) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = rom.run("stepi\nquit 7\nregs\n");
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
    EXPECT_EQ(rom.run("quit\nfrobnicate\n").exit_code, 0); // quit without a status: 0 when nothing failed
    EXPECT_EQ(rom.run("regs\n").exit_code, 0);
    // A failure ends the script before its quit: what failed is not reported as success.
    const ProcessResult failed = rom.run("frobnicate\nquit\n");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(lines(failed.err).size(), 1u) << failed.err;
}

// Commands on standard input when it is not a terminal: one a line, no prompt.
TEST(NesDebug, CommandsFromStandardInput) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file},
                                            "# comment\n\nuntil update\nfrob\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
    EXPECT_TRUE(startsWith(result.out, rom.regsAt(rom.at("update")))) << result.out;
    EXPECT_NE(result.err.find("stdin:4: undefined command \"frob\""), std::string::npos) << result.err;
}

// A label file that cannot be read, wholly or in part, ends nes-debug with status 1 before any command
// runs: a script would go on without the names it needs. Every file is read, and each error named.
TEST(NesDebug, LabelFileThatCannotBeReadEndsItBeforeAnyCommand) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile bad("bad.labels");
    std::ofstream(bad.path()) << "al 00C0FE .first\nal 00C0XX .broken\nal 00" << nes::hex(rom.at("added"), 4)
                              << " .last\n";
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "regs\nbreak last\ncontinue\n";
    const struct {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> errors;
    } cases[] = {
        {"missing", {"/nonexistent.labels"}, {"cannot read /nonexistent.labels: No such file or directory"}},
        {"a line that is none", {bad.str()}, {bad.str() + ":2: bad address \"00C0XX\""}},
        {"an image, not a label file", {rom.rom}, {rom.rom + ":1: "}},
        {"both, after a good one",
         {rom.label_file, bad.str(), "/nonexistent.labels"},
         {bad.str() + ":2: bad address \"00C0XX\"",
          "cannot read /nonexistent.labels: No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {rom.rom};
        for (const std::string& file : c.files) {
            args.push_back("--labels");
            args.push_back(file);
        }
        args.push_back("-x");
        args.push_back(script.str());
        const ProcessResult result = runProcess(NES_DEBUG_PATH, args);
        EXPECT_EQ(result.exit_code, 1);
        for (const std::string& error : c.errors)
            EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "a command ran";
    }
}

TEST(NesDebug, LoaderStatusLineOnlyWithVerbose) {
    test_support::expectLoaderStatusOnlyWhenVerbose(NES_DEBUG_PATH, {"--batch"});
}

TEST(NesDebug, ArgumentsAndLoadFailures) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult help = runProcess(NES_DEBUG_PATH, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(startsWith(help.out, nes::debugUsage()));

    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no ROM given"},
        {{rom.rom, "--labels"}, "--labels needs a file"},
        {{rom.rom, "-x"}, "-x needs a file"},
        {{rom.rom, "--frames", "3"}, "unknown option --frames"},
        {{rom.rom, rom.rom}, "one ROM only"},
        {{rom.rom, "--max-frames", "many"}, "--max-frames takes a whole number of frames (0 for no limit)"},
        {{rom.rom, "--max-frames"}, "--max-frames needs a value"},
        {{"", rom.rom}, "the ROM name is empty"},
        {{rom.rom, "--labels", ""}, "--labels needs a file"},
        {{rom.rom, "-x", ""}, "-x needs a file"},
        {{"--dap", rom.rom}, "--dap takes no ROM: the editor's launch request names the ROM and its files"},
        {{"--dap", "--labels", "x.labels"},
         "--dap takes no --labels: the editor's launch request names the ROM and its files"},
        {{"-ex", "regs", "--dap"},
         "--dap takes no -ex: the editor's launch request names the ROM and its files"},
        {{"--dap=yes"}, "--dap takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ProcessResult result = runProcess(NES_DEBUG_PATH, c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, std::string("nes-debug: ") + c.error + "\n" + nes::debugUsage());
        EXPECT_EQ(result.out, "");
    }

    const ProcessResult missing = runProcess(NES_DEBUG_PATH, {"/nonexistent.nes", "-x", "/dev/null"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Failed to open ROM: /nonexistent.nes\n");
    const ProcessResult no_script = runProcess(NES_DEBUG_PATH, {rom.rom, "-x", "/nonexistent.txt"});
    EXPECT_EQ(no_script.exit_code, 1);
    EXPECT_NE(no_script.err.find("nes-debug: cannot read /nonexistent.txt: No such file or directory\n"),
              std::string::npos);
}

// Scripts and label files must be regular files: a folder, a device that never ends and a FIFO that
// nobody writes to are each refused at once. Each run is a child process, ended if it hangs.
TEST(NesDebug, InputsThatAreNotFilesAreRefused) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile fifo("commands.fifo");
    ASSERT_EQ(mkfifo(fifo.str().c_str(), 0600), 0);
    const std::string folder = fifo.folder().string();
    for (const std::string option : {"-x", "--labels"}) {
        for (const std::string& input : {folder, std::string("/dev/zero"), fifo.str()}) {
            SCOPED_TRACE(option + " " + input);
            const auto result = test_support::runProcessWithin(NES_DEBUG_PATH, {rom.rom, option, input}, 20s);
            ASSERT_TRUE(result) << "still running after 20 seconds";
            EXPECT_EQ(result->exit_code, 1);
            EXPECT_NE(result->err.find("cannot read " + input + ": not a regular file\n"), std::string::npos)
                << result->err;
        }
    }
}

// Standard input may be a pipe or a device: it is read a line at a time, each line and the whole within
// bounds, so a stream without line ends is refused rather than held in memory.
TEST(NesDebug, StandardInputIsReadWithinBounds) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const auto piped = test_support::runProcessWithin(
        "/bin/sh", {"-c", "printf 'regs\\r\\nquit 3\\n' | exec \"$0\" \"$1\"", NES_DEBUG_PATH, rom.rom}, 20s);
    ASSERT_TRUE(piped) << "still running after 20 seconds";
    EXPECT_EQ(piped->exit_code, 3) << piped->err;
    EXPECT_TRUE(startsWith(piped->out, rom.regsAt(rom.at("reset")))) << piped->out;

    const auto endless = test_support::runProcessWithin(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" < /dev/zero", NES_DEBUG_PATH, rom.rom}, 20s);
    ASSERT_TRUE(endless) << "still running after 20 seconds";
    EXPECT_EQ(endless->exit_code, 1);
    EXPECT_NE(endless->err.find("cannot read stdin: line 1 is longer than 256 KiB\n"), std::string::npos)
        << endless->err;
}

// A trace that cannot be written is an error, and the exit status says so: a device is refused, a FIFO
// is never opened (both failed commands), and a write that fails (a full disk, here a limit on the
// file's size) stops the trace, whose file never appears, and makes the exit status 1 whatever quit
// says.
TEST(NesDebug, ATraceThatCannotBeWrittenIsAnError) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile trace("trace.txt");
    const std::string fifo = (trace.folder() / "trace.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {std::string("/dev/full"), fifo}) {
        SCOPED_TRACE(name);
        const TempFile script("script.txt");
        std::ofstream(script.path()) << "trace " << name << "\nstepi 10\n";
        const auto result =
            test_support::runProcessWithin(NES_DEBUG_PATH, {rom.rom, "-x", script.str()}, 20s);
        ASSERT_TRUE(result) << "still running after 20 seconds";
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_NE(
            result->err.find(script.str() + ":1: trace: cannot write " + name + ": not a regular file\n"),
            std::string::npos)
            << result->err;
    }

    // 20,000 lines of about 90 bytes go past a limit of 100 KB (200 blocks of 512 bytes). The size
    // limit signal is ignored, so the write fails with EFBIG instead of ending the program.
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "trace " << trace.str() << "\nstepi 20000\nquit 0\n";
    const ProcessResult limited =
        runProcess("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" \"$@\"", NES_DEBUG_PATH,
                               rom.rom, "-x", script.str()});
    EXPECT_EQ(limited.exit_code, 1);
    EXPECT_NE(limited.err.find(script.str() + ":2: trace: cannot write " + trace.str() +
                               ": File too large (tracing stopped)\n"),
              std::string::npos)
        << limited.err;
    EXPECT_FALSE(std::filesystem::exists(trace.path()));
}

// A trace file is written beside its name and takes it when the trace ends, replacing a link there
// rather than writing through it; it is finished at the end of the session too.
TEST(NesDebug, TraceFileReplacesALinkAndIsFinishedAtTheEnd) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile trace("trace.txt");
    const std::filesystem::path victim = trace.folder() / "victim.txt";
    std::ofstream(victim) << "keep\n";
    std::filesystem::create_symlink(victim, trace.path());
    const ProcessResult result = rom.run("trace " + trace.str() + "\nstepi 5\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(std::filesystem::is_symlink(trace.path()));
    EXPECT_EQ(lines(test_support::readFile(trace.path())).size(), 5u);
    EXPECT_EQ(test_support::readFile(victim), "keep\n");
}

// gdb's way in CI: the -ex commands, then the end, without a script or standard input.
TEST(NesDebug, BatchRunsTheCommandsGivenOnTheLineAndEnds) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const std::string main_loop = rom.text(rom.at("main_loop"));
    // main_loop: JSR update (tests/roms/debug.s).
    const ProcessResult result =
        runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file, "--batch", "-ex", "break main_loop",
                                    "-ex", "continue", "-ex", "regs"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 4u) << result.out;
    EXPECT_EQ(out[0], "Breakpoint 1 at " + main_loop + " <main_loop>");
    EXPECT_EQ(out[1], "Breakpoint 1, " + main_loop + " <main_loop>");
    EXPECT_TRUE(startsWith(out[2], rom.regsAt(rom.at("main_loop")) + "20 ")) << out[2];
    EXPECT_NE(out[2].find("JSR " + rom.text(rom.at("update"))), std::string::npos) << out[2];
    EXPECT_EQ(out[3], out[2]); // regs shows the stop's line again

    // Standard input is not read with --batch; without it, it is.
    EXPECT_EQ(runProcess(NES_DEBUG_PATH, {rom.rom, "--batch"}, "quit 7\n").exit_code, 0);
    EXPECT_EQ(runProcess(NES_DEBUG_PATH, {rom.rom}, "quit 7\n").exit_code, 7);
    EXPECT_EQ(
        runProcess(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file, "-ex", "break update"}, "quit 7\n")
            .exit_code,
        7);
}

// Each form of the command line, with what it prints and its exit status.
TEST(NesDebug, BothOptionFormsTheEndOfOptionsAndEachBadArgument) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const std::string at_update = "Breakpoint 1 at " + rom.text(rom.at("update")) + " <update>\n";
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "break add_counter\n";
    const auto bad = [](const std::string& message) {
        return test_support::usageError("nes-debug", message, nes::debugUsage());
    };
    const std::string version = std::string("nes-debug ") + NES_PROJECT_VERSION + "\n";
    test_support::expectCommandLines(
        NES_DEBUG_PATH,
        {
            {"values after spaces",
             {rom.rom, "--labels", rom.label_file, "--batch", "-ex", "break update"},
             0,
             at_update,
             ""},
            {"values after '=', gdb's -batch and --eval-command",
             {rom.rom, "--labels=" + rom.label_file, "-batch", "--eval-command=break update"},
             0,
             at_update,
             ""},
            {"options first, then '--' and the ROM",
             {"--labels", rom.label_file, "-ex", "break update", "--batch", "--", rom.rom},
             0,
             at_update,
             ""},
            {"the -ex commands run before the scripts, whatever the order given",
             {rom.rom, "--labels", rom.label_file, "-x", script.str(), "-ex", "break update"},
             0,
             at_update + "Breakpoint 2 at " + rom.text(rom.at("add_counter")) + " <add_counter>\n",
             ""},
            {"a quit among the -ex commands ends before the scripts",
             {rom.rom, "-ex", "quit 5", "-x", "/nonexistent.txt"},
             5,
             "",
             ""},
            {"a failing -ex command, named by its place",
             {rom.rom, "--batch", "-ex", "break $C000", "-ex", "until mian"},
             1,
             "Breakpoint 1 at $C000\n",
             "-ex 2: until: unknown label \"mian\"\n"},
            {"after '--' a word that begins with a dash is the ROM",
             {"--", "-debug.nes"},
             1,
             "",
             "Failed to open ROM: -debug.nes"},
            {"a missing value", {rom.rom, "-ex"}, 2, "", bad("-ex needs a command")},
            {"a missing value, the long form",
             {rom.rom, "--eval-command"},
             2,
             "",
             bad("-ex needs a command")},
            {"an unknown option", {rom.rom, "--max=3"}, 2, "", bad("unknown option --max=3")},
            {"a flag given twice", {rom.rom, "--batch", "-batch"}, 2, "", bad("--batch given twice")},
            {"a flag given a value", {rom.rom, "--batch=yes"}, 2, "", bad("--batch takes no value")},
            {"the version", {"--version"}, 0, version, ""},
            {"the help", {"--help"}, 0, nes::debugHelp(), ""},
        });
}

// trace writes what nes-trace prints for the same instructions.
TEST(NesDebug, TraceFileInNesTracesLayout) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile trace("trace.txt");
    const ProcessResult result = rom.run("trace " + trace.str() + "\nstepi 40\ntrace off\nstepi 3\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::ifstream in(trace.path());
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ProcessResult reference = runProcess(NES_TRACE_PATH, {rom.rom, "--count", "40"});
    EXPECT_EQ(written, reference.out);
    EXPECT_EQ(lines(written).size(), 40u);
    // The regs line after the 40th step is nes-trace's 41st line.
    const ProcessResult longer = runProcess(NES_TRACE_PATH, {rom.rom, "--count", "41"});
    EXPECT_EQ(lines(result.out).at(0), lines(longer.out).at(40));
}

// press holds buttons on controller 1 until changed: input.nes scrolls one pixel right in each frame's
// vertical blank while Right is held.
TEST(NesDebug, PressHoldsButtonsUntilChanged) {
    const auto rom = builtRom("input.nes");
    SKIP_UNLESS_EXISTS(rom);
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "frames 10\nx $0010 1\npress Right\nframes 12\npress none\nframes 5\n"
                                    "x $0010 1\n";
    const ProcessResult result = runProcess(NES_DEBUG_PATH, {rom.string(), "-x", script.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    const int first = lineStarting(out, "$0010: ");
    ASSERT_GE(first, 0) << result.out;
    EXPECT_TRUE(startsWith(out[first], "$0010: 00 ")) << out[first];
    EXPECT_TRUE(startsWith(out.back(), "$0010: 0C ")) << out.back();
}

TEST(NesDebug, ScreenshotDisasSetAndReset) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile shot("shot.png");
    const ProcessResult result =
        rom.run("frames 3\nscreenshot " + shot.str() + "\n" +
                "until main_loop\ndisas main_loop 2\nset A = $42\nset X = 0x7\nset counter = 200\n" +
                "set pc = update\nregs\nreset\nscreenshot /nonexistent/dir/x.png\n");
    EXPECT_EQ(result.exit_code, 1); // the second screenshot
    EXPECT_NE(result.err.find("screenshot: cannot write /nonexistent/dir/x.png"), std::string::npos);
    sf::Image image;
    ASSERT_TRUE(image.loadFromFile(shot.str()));
    EXPECT_EQ(image.getSize(), sf::Vector2u(256, 240));

    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 8u) << result.out;
    EXPECT_EQ(out[2], "main_loop:");
    EXPECT_EQ(out[3], "=> " + rom.text(rom.at("main_loop")) + ": JSR " + rom.text(rom.at("update")) +
                          " <update> {ABS}");
    EXPECT_EQ(out[4], "store_copy:");
    EXPECT_TRUE(startsWith(out[6], rom.regsAt(rom.at("update")) + "EE 00 03  INC $0300 = C8")) << out[6];
    EXPECT_NE(out[6].find("A:42 X:07 "), std::string::npos) << out[6];
    EXPECT_TRUE(startsWith(out[7], rom.regsAt(rom.at("reset")))) << out[7]; // reset: at the reset vector
}

// At a terminal: a prompt, an empty line repeats the last command that ran the console, Ctrl-C stops a
// run and returns to the prompt, and the session goes on until quit.
TEST(NesDebugTerminal, CtrlCStopsARunAndEmptyLineRepeats) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    test_support::PtyProcess terminal(NES_DEBUG_PATH, {rom.rom, "--labels", rom.label_file});
    const std::string prompt = "(nes-debug) ";
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output();

    terminal.send("until main_loop\r");
    ASSERT_TRUE(terminal.waitFor(rom.regsAt(rom.at("main_loop")))) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt));
    terminal.send("stepi\r");
    ASSERT_TRUE(terminal.waitFor(rom.regsAt(rom.at("update")))) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt));
    terminal.send("\r"); // stepi again
    ASSERT_TRUE(terminal.waitFor(rom.regsAt(rom.at("update") + 3))) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt));

    // The run has no end of its own. A Ctrl-C that comes while the line is still being edited (a busy
    // machine) only throws the line away and renews the prompt; then the line is typed again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; attempt++) {
        terminal.send("continue\r");
        if (terminal.waitFor(prompt, 2))
            continue; // the line ran no run: type it again
        terminal.send("\x03");
        interrupted = terminal.waitFor("Interrupted.", 10);
        if (!interrupted) {
            ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output(); // the renewed prompt
        }
    }
    ASSERT_TRUE(interrupted) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output();

    // Still the same session: the counter has moved on, and commands work.
    terminal.send("x counter 1\r");
    ASSERT_TRUE(terminal.waitFor("$0300: ")) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt));
    terminal.send("quit 5\r");
    EXPECT_EQ(terminal.wait(), 5) << terminal.output();
}

// At a terminal the -ex commands run before the prompt, and Ctrl-C stops a run they started.
TEST(NesDebugTerminal, CtrlCStopsARunStartedByAnExCommand) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    test_support::PtyProcess terminal(NES_DEBUG_PATH,
                                      {rom.rom, "--labels", rom.label_file, "-ex", "break main_loop", "-ex",
                                       "continue", "-ex", "delete", "-ex", "continue"});
    ASSERT_TRUE(terminal.waitFor("Breakpoint 1, " + rom.text(rom.at("main_loop")))) << terminal.output();
    // The second continue has no end of its own.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; attempt++) {
        terminal.send("\x03");
        interrupted = terminal.waitFor("Interrupted.", 3);
    }
    ASSERT_TRUE(interrupted) << terminal.output();
    ASSERT_TRUE(terminal.waitFor("(nes-debug) ")) << terminal.output();
    terminal.send("quit 3\r");
    EXPECT_EQ(terminal.wait(), 3) << terminal.output();
}

// At a terminal a run gives up only after --max-frames given, and the session goes on; quit alone then
// says that something failed.
TEST(NesDebugTerminal, AGivenMostFramesEndsARunNotTheSession) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    test_support::PtyProcess terminal(NES_DEBUG_PATH,
                                      {rom.rom, "--labels", rom.label_file, "--max-frames", "5"});
    const std::string prompt = "(nes-debug) ";
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output();
    terminal.send("frames 4\r");
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output();
    terminal.send("frames 6\r");
    ASSERT_TRUE(terminal.waitFor("frames: Gave up after 5 frames at $")) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.output();
    terminal.send("x counter 1\r");
    ASSERT_TRUE(terminal.waitFor("$0300: ")) << terminal.output();
    ASSERT_TRUE(terminal.waitFor(prompt));
    terminal.send("quit\r");
    EXPECT_EQ(terminal.wait(), 1) << terminal.output();
}

} // namespace
