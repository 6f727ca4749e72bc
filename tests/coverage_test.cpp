// Line coverage from a debug file and the instructions' run counts: counts.nes's lines counted from its
// source, data and directives left out, its functions' calls, the tracefile's text, merging as lcov -a
// does, test names and where source files are found.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/inspect.h"
#include "runner/coverage.h"
#include "runner/recorder.h"
#include "support/lines.h"
#include "support/rom_console.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/labels.h"
#include "symbols/source_files.h"

namespace {

using nes::LineCoverage;
using test_support::builtRom;
using test_support::romSymbol;
using test_support::TempFile;

// A line's text without the spaces around it, and of an assembler source without its comment.
std::string bare(std::string line, bool assembler) {
    if (assembler)
        line = line.substr(0, line.find(';'));
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The number of the `nth` line (from 1) of a source file whose text is `text`; 0 when there is none.
uint32_t lineNumber(const std::string& path, const std::string& text, int nth = 1) {
    const std::vector<std::string> source = test_support::lines(test_support::readFile(path));
    const bool assembler = std::filesystem::path(path).extension() != ".c";
    for (std::size_t i = 0; i < source.size(); i++) {
        if (bare(source[i], assembler) == text && --nth == 0)
            return static_cast<uint32_t>(i + 1);
    }
    ADD_FAILURE() << path << " has no line " << text;
    return 0;
}

// counts.nes run to `forever` (tests/roms/counts.s), and its coverage.
struct CountsCoverage {
    CountsCoverage() {
        test_support::RomConsole console(builtRom("counts.nes"));
        nes::InstructionRecorder recorder(false);
        Bus& bus = console.driver.bus();
        const uint16_t forever = romSymbol("counts.nes", "forever");
        console.driver.runUntil(
            [&] {
                recorder.step(bus, console.driver.cpuCycles());
                return bus.cpu.pc == forever;
            },
            20);
        recorder.finish(bus, console.driver.cpuCycles());
        EXPECT_EQ(bus.cpu.pc, forever);
        EXPECT_TRUE(labels.load(builtRom("counts.dbg").string()).empty());
        coverage = nes::lineCoverage(
            *labels.debugInfo(), sources, recorder.runs(),
            [&bus](uint16_t addr) { return nes::peek(bus, addr); }, "counts", missing);
    }
    const LineCoverage::File& file(const std::string& name) const {
        for (const auto& [path, record] : coverage.files) {
            if (std::filesystem::path(path).filename() == name)
                return record;
        }
        ADD_FAILURE() << "no record of " << name;
        static const LineCoverage::File none;
        return none;
    }
    std::string path(const std::string& name) const {
        for (const auto& [path, record] : coverage.files) {
            if (std::filesystem::path(path).filename() == name)
                return path;
        }
        return "";
    }
    nes::Labels labels;
    nes::SourceFiles sources;
    LineCoverage coverage;
    std::vector<std::string> missing;
};

struct LineCount {
    const char* text;
    int nth; // which of the lines with this text
    uint64_t count;
};

// Every line of code of counts.s but the three of the wait loop, whose count depends on how long the
// interrupts take to come: CALLS = 5 calls of tick, STEPS = 3 calls of bump in each, NMIS = 4
// interrupts; never is not called, and the run ends before `jmp forever`.
const LineCount COUNTS_LINES[] = {
    {"ldx #STEPS", 1, 5},
    {"jsr bump", 1, 15},
    {"dex", 1, 15},
    {"bne loop", 1, 15},
    {"rts", 1, 5},
    {"inc ticks", 1, 15},
    {"rts", 2, 15},
    {"lda #$FF", 1, 0},
    {"sta TEST_EXIT", 1, 0},
    {"rts", 3, 0},
    {"inc nmi_count", 1, 4},
    {"rti", 1, 4},
    {"RESET_CONSOLE", 1, 1},
    {"ldy #CALLS", 1, 1},
    {"jsr tick", 1, 5},
    {"dey", 1, 5},
    {"bne call_loop", 1, 5},
    {"lda ticks", 1, 1},
    {"cmp #CALLS * STEPS", 1, 1},
    {"beq counted", 1, 1},
    {"jsr never", 1, 0},
    {"lda #CTRL_NMI", 1, 1},
    {"sta PPUCTRL", 1, 1},
    {"lda #0", 1, 1},
    {"sta TEST_EXIT", 2, 1},
    {"jmp forever", 1, 0},
    {"rti", 2, 0},
};

TEST(LineCoverage, CountsFromTheSource) {
    const CountsCoverage run;
    const std::string source = run.path("counts.s");
    ASSERT_FALSE(source.empty());
    const LineCoverage::File& counts = run.file("counts.s");
    std::map<uint32_t, uint64_t> expected;
    for (const LineCount& row : COUNTS_LINES) {
        SCOPED_TRACE(std::string(row.text) + " #" + std::to_string(row.nth));
        const uint32_t line = lineNumber(source, row.text, row.nth);
        expected[line] = row.count;
        ASSERT_TRUE(counts.lines.count(line));
        EXPECT_EQ(counts.lines.at(line), row.count);
    }
    // The wait loop: entered at its first line and left after its last, so its lines ran alike.
    const uint64_t waits = counts.lines.at(lineNumber(source, "lda nmi_count"));
    EXPECT_GT(waits, 0u);
    EXPECT_EQ(counts.lines.at(lineNumber(source, "cmp #NMIS")), waits);
    EXPECT_EQ(counts.lines.at(lineNumber(source, "bne wait")), waits);
    for (const char* text : {"lda nmi_count", "cmp #NMIS", "bne wait"})
        expected[lineNumber(source, text)] = waits;
    // Nothing else is code: not the directives, labels, the vectors' .word nor the character data.
    EXPECT_EQ(counts.lines, expected);
}

TEST(LineCoverage, FunctionsAndTheirCalls) {
    const CountsCoverage run;
    const std::string source = run.path("counts.s");
    const std::map<std::string, LineCoverage::Function> expected = {
        {"tick", {lineNumber(source, ".proc tick"), 5}},
        {"bump", {lineNumber(source, ".proc bump"), 15}},
        {"never", {lineNumber(source, ".proc never"), 0}},
        {"nmi", {lineNumber(source, ".proc nmi"), 4}}, // no JSR calls it: the times it began
    };
    EXPECT_EQ(run.file("counts.s").functions, expected);
    const std::string common = run.path("common.inc");
    ASSERT_FALSE(common.empty());
    const auto& functions = run.file("common.inc").functions;
    ASSERT_TRUE(functions.count("wait_vblank"));
    EXPECT_EQ(functions.at("wait_vblank").count, 2u); // RESET_CONSOLE's two calls, not its loop's turns
    EXPECT_EQ(functions.at("wait_vblank").line, lineNumber(common, ".proc wait_vblank"));
    EXPECT_EQ(functions.at("read_pad").count, 0u);
    EXPECT_TRUE(run.missing.empty());
}

// tally.nes (tests/roms/tally.c) run until its endless loop: main calls bump ROUNDS = 8 times, bump calls
// weigh and weigh square once a call. A C line counts the most times any of its instructions ran: the
// first for's condition is tested 9 times. A function's header line holds its prologue.
TEST(LineCoverage, CLinesOfACProgram) {
    test_support::RomConsole console(builtRom("tally.nes"));
    nes::Labels labels;
    ASSERT_TRUE(labels.load(builtRom("tally.dbg").string()).empty());
    const nes::DebugInfo& info = *labels.debugInfo();
    nes::SourceFiles sources;
    const auto files = info.findFiles("tally.c");
    ASSERT_EQ(files.size(), 1u);
    const auto source = nes::sourcePath(info, sources, files[0]->id);
    ASSERT_TRUE(source);
    const auto endless = info.linesOf(files[0]->id, lineNumber(*source, "for (;;) {"));
    ASSERT_FALSE(endless.empty());
    const uint16_t stop = info.ranges(*endless[0]).at(0).start;

    nes::InstructionRecorder recorder(false);
    Bus& bus = console.driver.bus();
    console.driver.runUntil(
        [&] {
            recorder.step(bus, console.driver.cpuCycles());
            return bus.cpu.pc == stop;
        },
        60);
    recorder.finish(bus, console.driver.cpuCycles());
    ASSERT_EQ(bus.cpu.pc, stop);
    std::vector<std::string> missing;
    const LineCoverage coverage = nes::lineCoverage(
        info, sources, recorder.runs(), [&bus](uint16_t addr) { return nes::peek(bus, addr); }, "tally",
        missing);
    ASSERT_TRUE(coverage.files.count(*source));
    const LineCoverage::File& tally = coverage.files.at(*source);

    const LineCount rows[] = {
        {"unsigned int square(unsigned char n) {", 1, 8},
        {"return n * n;", 1, 8},
        {"}", 1, 8},
        {"unsigned int weigh(unsigned char n) {", 1, 8},
        {"++calls;", 1, 8},
        {"weight = square(n) + calls;", 1, 8},
        {"return weight;", 1, 8},
        {"}", 2, 8},
        {"unsigned int bump(unsigned char n) {", 1, 8},
        {"step = weigh(n) + 1;", 1, 8},
        {"total += step;", 1, 8},
        {"++rounds;", 1, 8},
        {"return step;", 1, 8},
        {"}", 3, 8},
        {"last = 0;", 1, 1},
        {"clrscr();", 1, 1},
        {"cputs(\"TALLY\");", 1, 1},
        {"for (i = 0; i < ROUNDS; ++i) {", 1, 9},
        {"last = bump(i);", 1, 8},
        {"gotoxy(0, 2);", 1, 1},
        {"cprintf(\"TOTAL %u\", total);", 1, 1},
        {"gotoxy(0, 3);", 1, 1},
        {"cprintf(\"LAST %u\", last);", 1, 1},
        {"gotoxy(0, 4);", 1, 1},
        {"cputs(\"DONE\");", 1, 1},
        {"for (;;) {", 1, 0},
        {"}", 5, 0}, // the endless loop's
        {"return 0;", 1, 0},
        {"}", 6, 0}, // main's
    };
    std::map<uint32_t, uint64_t> expected;
    for (const LineCount& row : rows)
        expected[lineNumber(*source, row.text, row.nth)] = row.count;
    EXPECT_EQ(tally.lines, expected);
    const std::map<std::string, LineCoverage::Function> functions = {
        {"square", {lineNumber(*source, "unsigned int square(unsigned char n) {"), 8}},
        {"weigh", {lineNumber(*source, "unsigned int weigh(unsigned char n) {"), 8}},
        {"bump", {lineNumber(*source, "unsigned int bump(unsigned char n) {"), 8}},
        {"main", {lineNumber(*source, "last = 0;"), 1}}, // its first instruction's line; entered by a jump
    };
    EXPECT_EQ(tally.functions, functions);
}

TEST(LineCoverage, TracefileText) {
    LineCoverage coverage;
    coverage.test = "suite_1";
    coverage.files["/src/b.s"].lines = {{3, 1}, {4, 0}};
    coverage.files["/src/a.s"].lines = {{10, 7}, {2, 2}};
    coverage.files["/src/a.s"].functions = {{"late", {9, 0}}, {"early", {1, 2}}};
    EXPECT_EQ(nes::lcovText(coverage), "TN:suite_1\nSF:/src/a.s\n"
                                       "FN:1,early\nFN:9,late\nFNDA:2,early\nFNDA:0,late\nFNF:2\nFNH:1\n"
                                       "DA:2,2\nDA:10,7\nLF:2\nLH:2\nend_of_record\n"
                                       "TN:suite_1\nSF:/src/b.s\nFNF:0\nFNH:0\n"
                                       "DA:3,1\nDA:4,0\nLF:2\nLH:1\nend_of_record\n");
}

TEST(LineCoverage, MergedAsLcovAddsThem) {
    LineCoverage into;
    into.test = "first";
    into.files["/a.s"].lines = {{1, 1}, {2, 0}};
    into.files["/a.s"].functions = {{"f", {1, 1}}};
    LineCoverage more;
    more.test = "second";
    more.files["/a.s"].lines = {{2, 3}, {5, 0}};
    more.files["/a.s"].functions = {{"f", {1, 2}}, {"g", {5, 0}}};
    more.files["/b.s"].lines = {{7, 1}};
    nes::mergeCoverage(into, more);
    LineCoverage expected;
    expected.test = "first";
    expected.files["/a.s"].lines = {{1, 1}, {2, 3}, {5, 0}};
    expected.files["/a.s"].functions = {{"f", {1, 3}}, {"g", {5, 0}}};
    expected.files["/b.s"].lines = {{7, 1}};
    EXPECT_EQ(into, expected);
}

TEST(LineCoverage, TestNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"counts", "counts"},
        {"unit-pass", "unit_pass"},
        {"a b.c", "a_b_c"},
        {"Case_9", "Case_9"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(nes::lcovTestName(given), expected) << given;
}

// A debug file that names its sources relatively, from its own folder: the record of the one found
// there is under its absolute path, the one found nowhere is left out and named.
TEST(LineCoverage, SourceFilesByTheirAbsolutePaths) {
    const TempFile debug_file("game.dbg");
    std::filesystem::create_directories(debug_file.folder() / "src");
    std::ofstream(debug_file.folder() / "src" / "main.s") << "; main\n\n    rts\n";
    std::istringstream text("version\tmajor=2,minor=0\n"
                            "file\tid=0,name=\"src/main.s\",size=16,mtime=0x0,mod=0\n"
                            "file\tid=1,name=\"lib/gone.s\",size=9,mtime=0x0,mod=0\n"
                            "line\tid=0,file=0,line=3,span=0\n"
                            "line\tid=1,file=1,line=1,span=1\n"
                            "mod\tid=0,name=\"main.o\",file=0\n"
                            "seg\tid=0,name=\"CODE\",start=0x00C000,size=0x0002,addrsize=absolute,type=ro,"
                            "oname=\"game.nes\",ooffs=16\n"
                            "span\tid=0,seg=0,start=0,size=1\n"
                            "span\tid=1,seg=0,start=1,size=1\n"
                            "scope\tid=0,name=\"\",mod=0,size=2,span=0+1\n");
    std::vector<std::string> errors;
    const nes::DebugInfo info = nes::DebugInfo::read(text, debug_file.str(), errors);
    ASSERT_TRUE(errors.empty());
    std::vector<uint64_t> runs(nes::DebugInfo::ADDRESSES, 0);
    runs[0xC000] = 2;
    nes::SourceFiles sources;
    std::vector<std::string> missing;
    const LineCoverage coverage = nes::lineCoverage(
        info, sources, runs, [](uint16_t) { return uint8_t{0x60}; }, "game", missing);
    const std::string main_s = std::filesystem::absolute(debug_file.folder() / "src" / "main.s").string();
    ASSERT_EQ(coverage.files.size(), 1u);
    ASSERT_TRUE(coverage.files.count(main_s));
    EXPECT_EQ(coverage.files.at(main_s).lines, (std::map<uint32_t, uint64_t>{{3, 2}}));
    EXPECT_EQ(missing, std::vector<std::string>{"lib/gone.s"});
}

} // namespace
