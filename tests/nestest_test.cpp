// The CPU against the nestest reference log: nestest.nes run from 0xC000 ("automation" mode).
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "io/text.h"
#include "support/command_lines.h"
#include "support/ines.h"
#include "support/load.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "views/trace.h"

namespace {

using test_support::publicRom;

// Doubles as an index bound: the tests read reference[0] to reference[5002], and SetUp makes sure
// the log is longer than that. The --compare tests spell the same number out as 5003, and as 5004
// for the first unofficial line, so they have to change with it.
constexpr std::size_t OFFICIAL_LINES = 5003; // line 5004 starts the unofficial opcodes

// Splits a log or captured output into lines. Blank lines are kept as empty strings, so index i is
// line i + 1. A stream that failed to open gives an empty vector, not an error, so callers check
// for the file or the size themselves.
std::vector<std::string> readLines(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The log ends its lines with CR LF while the trace ends them with LF, so a CR left here
        // would make equal lines differ. The empty test has to come first: back() on an empty
        // string is undefined.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A trace line without its PPU field (" PPU:lll,ccc").
std::string withoutPpu(const std::string& line) {
    // Static, so the pattern is compiled once and not for each of the thousands of calls. Both
    // numbers are three characters wide, padded with spaces, and the space before the field goes
    // too: "SP:FD PPU:  0, 20 CYC:7" becomes "SP:FD CYC:7". A line without the field comes back
    // unchanged.
    static const std::regex ppu(" PPU:[ 0-9]{3},[ 0-9]{3}");
    return std::regex_replace(line, ppu, "");
}

// The position a PPU field gives, as a count of dots from line 0, dot 0, with 341 dots a line (the
// reference stays in the first frame over the official part).
int ppuDot(const std::string& line) {
    // The offsets below count from the space before PPU: five characters of key, three of line
    // number, a comma, then three of dot.
    const std::size_t at = line.find(" PPU:");
    if (at == std::string::npos)
        return -1;
    // stoi skips the padding spaces, so "  2,153" gives 2 * 341 + 153 = 835.
    return std::stoi(line.substr(at + 5, 3)) * 341 + std::stoi(line.substr(at + 9, 3));
}

// Googletest builds a new fixture for each test, so each one starts from a freshly loaded and
// reset console, and no RAM or cycle count carries over from the test before.
class NestestTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
        SKIP_UNLESS_EXISTS(publicRom("nestest.log"));
        std::ifstream log(publicRom("nestest.log"));
        reference = readLines(log);
        // Strictly greater, so the log also holds lines past the official part. A fatal failure in
        // SetUp keeps the test body from running, so the bodies can index the log without asking
        // again.
        ASSERT_GT(reference.size(), OFFICIAL_LINES);

        // The image is loaded before the reset, so the reset finds the cartridge in place.
        ASSERT_TRUE(console.load(publicRom("nestest.nes").string(), nes::LoaderMessages::Quiet).ok);
        console.reset();
    }

    std::vector<std::string> reference;
    nes::Console console;
    // Members are initialised in the order they are declared, so this has to stay below console.
    // It is bound before SetUp loads the image and therefore relies on the console keeping the
    // same Bus through the load.
    Bus& bus = console.bus();

    // Our trace of the official part, from 0xC000 as the reference starts.
    std::vector<std::string> traceOfficialLines() {
        // Goes through text so that lines are compared as printed. Tracing runs the console
        // itself: the RAM checks made afterwards see the state these instructions left, and a
        // second call in the same test would not start from a fresh reset.
        std::ostringstream out;
        nes::traceConsole(console, {0xC000, OFFICIAL_LINES}, out);
        std::istringstream in(out.str());
        return readLines(in);
    }
};

// Character for character but for the PPU field: what `diff` of the two with that field cut out shows
// is nothing.
TEST_F(NestestTrace, OfficialInstructionsMatchTheReferenceLineByLine) {
    const std::vector<std::string> ours = traceOfficialLines();
    // Fatal, because the loop below indexes ours up to this count.
    ASSERT_EQ(ours.size(), OFFICIAL_LINES);

    for (std::size_t i = 0; i < OFFICIAL_LINES; i++) {
        // FAIL leaves the test at once. After a first wrong instruction the later lines tend to
        // differ as well, and the first one is what points to the cause.
        if (withoutPpu(ours[i]) != withoutPpu(reference[i])) {
            FAIL() << "first difference at line " << i + 1 << "\n  ours:      " << ours[i]
                   << "\n  reference: " << reference[i];
        }
    }

    // nestest keeps its error codes in RAM: 0x02 for official opcodes, 0x03 for unofficial ones.
    EXPECT_EQ(bus.ram[0x0002], 0x00);
    // The trace stopped before the unofficial opcodes, so this shows just that the official part
    // leaves the byte at zero.
    EXPECT_EQ(bus.ram[0x0003], 0x00);
}

// The reference's PPU field is 3 dots a CPU cycle from line 0, dot 0, taken as the instruction's first
// cycle begins. Ours is the dot the PPU draws next once the instruction before has ended: two ticks
// before the next cycle begins, on a first frame that starts at dot 1. So ours is one dot behind on
// every line, and CYC and PPU agree from the first line on.
TEST_F(NestestTrace, ThePpuFieldIsOneDotBehindTheReferenceOnEveryLine) {
    const std::vector<std::string> ours = traceOfficialLines();
    ASSERT_EQ(ours.size(), OFFICIAL_LINES);
    for (std::size_t i = 0; i < OFFICIAL_LINES; i++) {
        if (ppuDot(ours[i]) != ppuDot(reference[i]) - 1) {
            FAIL() << "line " << i + 1 << "\n  ours:      " << ours[i] << "\n  reference: " << reference[i];
        }
    }
}

TEST_F(NestestTrace, RunsOnToTheEndOfTheLogWithoutACrash) {
    std::ostringstream out;
    // The count is the whole log, so the run goes on into the unofficial opcodes. Their result
    // byte at 0x03 is not checked, as this console does not have them.
    const uint64_t lines = nes::traceConsole(console, {0xC000, reference.size()}, out);
    EXPECT_EQ(lines, reference.size());
    EXPECT_EQ(bus.ram[0x0002], 0x00) << "an official-opcode test failed";
}

TEST(NesTraceTool, LoaderStatusLineOnlyWithVerbose) {
    test_support::expectLoaderStatusOnlyWhenVerbose(NES_TRACE_PATH, {"--count", "1"});
}

TEST(NesTraceTool, PrintsTheReferenceFirstLinesAndExitsZero) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    // The ROM's own reset vector is overridden with --pc, so that the run starts where the log
    // does.
    const auto result = test_support::runProcess(
        NES_TRACE_PATH, {publicRom("nestest.nes").string(), "--pc", "C000", "--count", "3"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::istringstream in(result.out);
    const auto lines = readLines(in);
    ASSERT_EQ(lines.size(), 3u);
    // Columns 0 to 47 hold the address, the bytes and the disassembly padded with spaces: 4 + 2 +
    // 8 + 2 + 32 = 48. The registers start at column 48, so a change of padding fails here.
    EXPECT_EQ(lines[0].substr(0, 48), "C000  4C F5 C5  JMP $C5F5                       ");
    EXPECT_EQ(lines[2].substr(0, 48), "C5F7  86 00     STX $00 = 00                    ");
    EXPECT_EQ(result.err, "") << "the loader's status line comes only with --verbose";

    // The 7 cycles of CYC:7 have passed on the first line: 21 dots, the next one drawn dot 20 of a frame
    // that began at dot 1.
    EXPECT_EQ(lines[0].substr(48), "A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 20 CYC:7");
    // The log is needed just from here on. The checks above compare with fixed text and need the
    // ROM alone.
    SKIP_UNLESS_EXISTS(publicRom("nestest.log"));
    std::ifstream log(publicRom("nestest.log"));
    const auto reference = readLines(log);
    for (std::size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(withoutPpu(lines[i]), withoutPpu(reference[i]));
}

// P as PHP pushes it less B: bit 5 set and bit 4 clear, whatever the live status holds there.
TEST(NesTraceLine, PIsTheStatusAsPushedWithoutB) {
    // The first four rows go through the combinations of bits 4 and 5, and all show 20. In the
    // others the remaining bits must come through: 0xCF with bit 5 set is EF, 0xFF with bit 4
    // cleared is EF, and 0x81 with bit 5 set is A1.
    const struct {
        uint8_t live;
        const char* shown;
    } rows[] = {
        {0x00, "P:20"}, {0x10, "P:20"}, {0x20, "P:20"}, {0x30, "P:20"},
        {0xCF, "P:EF"}, {0xFF, "P:EF"}, {0x24, "P:24"}, {0x81, "P:A1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.live));
        // 0xEA is NOP, which gives the trace line a plain instruction to show. The status is set
        // directly, since code run on the CPU could not leave the unused bits in a chosen state.
        const auto bus = test_support::ramConsole({0xEA});
        bus->cpu.status = row.live;
        const std::string line = nes::traceLine(*bus, 0);
        // The space in front keeps SP: from matching, and the one behind makes the two digits the
        // whole value.
        EXPECT_NE(line.find(std::string(" ") + row.shown + " "), std::string::npos) << line;
        EXPECT_EQ(bus->cpu.status, row.live) << "tracing leaves the status alone";
    }
}

// Logs from other tools space their columns differently, so the parser may not count on fixed
// columns. These rows fix what it returns for other spacing and for fields that are absent.
TEST(NesTraceLine, FieldsAreFoundByPositionAndKey) {
    using Fields = std::array<std::string, nes::TRACE_FIELD_COUNT>;
    const struct {
        const char* what;
        std::string line;
        // In the order PC, BYTES, DISASM, A, X, Y, P, SP, PPU, CYC. An absent field is an empty
        // string. Padding before a PPU value is dropped but the padding after its comma stays, as
        // in "128, 89", and the star of an unofficial mnemonic belongs to the disassembly.
        Fields fields;
    } rows[] = {
        {"the reference layout",
         "C72A  D0 E0     BNE $C70C                       A:00 X:00 Y:00 P:26 SP:FB PPU:  2,153 CYC:261",
         {"C72A", "D0 E0", "BNE $C70C", "00", "00", "00", "26", "FB", "2,153", "261"}},
        {"other spacing, an unofficial mnemonic",
         "C6BD 04 A9 *NOP $A9 = 00 A:AA X:97 Y:4E P:EF SP:F9 PPU:128, 89 CYC:14579",
         {"C6BD", "04 A9", "*NOP $A9 = 00", "AA", "97", "4E", "EF", "F9", "128, 89", "14579"}},
        {"one byte, an operand that looks like bytes",
         "C000  EA        NOP                             A:01 X:02 Y:03 P:24 SP:FD",
         {"C000", "EA", "NOP", "01", "02", "03", "24", "FD", "", ""}},
        {"no registers",
         "C000  4C F5 C5  JMP $C5F5",
         {"C000", "4C F5 C5", "JMP $C5F5", "", "", "", "", "", "", ""}},
        {"an empty line", "", {"", "", "", "", "", "", "", "", "", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(nes::traceFields(row.line), row.fields);
    }
}

// ---- --compare -------------------------------------------------------------------------------------

// A copy of the reference log, possibly changed, in a temporary folder.
struct LogCopy {
    explicit LogCopy(std::vector<std::string> lines) : file("copy.log") {
        // The stream is local to the constructor, so the file is flushed and closed before a test
        // hands its name to a child process.
        std::ofstream out(file.path());
        for (const std::string& line : lines)
            out << line << "\r\n"; // the reference's own line ends
    }
    test_support::TempFile file;
};

// Gives an empty vector if the log is absent, so the caller checks for the file first.
std::vector<std::string> referenceLog() {
    std::ifstream log(publicRom("nestest.log"));
    return readLines(log);
}

// The extra options go last, after the ROM and the log. The start address matches the log's first
// line; without it the two would run out of step from the start.
std::vector<std::string> compareArgs(const std::string& log, std::vector<std::string> more) {
    std::vector<std::string> args = {publicRom("nestest.nes").string(), "--pc", "C000", "--compare", log};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(NesTraceCompare, EveryComparedLineAgreesWithTheReferenceButForThePpuField) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    SKIP_UNLESS_EXISTS(publicRom("nestest.log"));
    const std::string log = publicRom("nestest.log").string();
    const struct {
        const char* what;
        std::vector<std::string> more;
        int exit_code;
        std::string out;
    } rows[] = {
        {"the official part", {"--count", "5003", "--ignore", "PPU"}, 0, "5003 lines agree\n"},
        {"names in any case, several",
         {"--count", "5003", "--ignore", "ppu,Cyc,disasm"},
         0,
         "5003 lines agree\n"},
        {"the PPU field compared: the first line", {"--count", "5003"}, 3, "line 1 differs in PPU:\n"},
        {"the unofficial opcodes, which this console does not have",
         {"--ignore", "PPU"},
         3,
         "line 5004 differs in BYTES DISASM:\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = test_support::runProcess(NES_TRACE_PATH, compareArgs(log, row.more));
        EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
        // rfind from position 0 can match at the start alone, so this is a "begins with" test. A
        // report of a difference goes on with the two lines themselves, which are not checked
        // here.
        EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out;
    }
}

TEST(NesTraceCompare, FindsADifferencePlantedInACopyOfTheLog) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    SKIP_UNLESS_EXISTS(publicRom("nestest.log"));
    const std::vector<std::string> reference = referenceLog();
    // Each row replaces the text `from` and the one character after it with `to`. The search for "
    // P:" passes over both SP: and PPU:, because it needs the space before and the colon right
    // after.
    const struct {
        const char* what;
        std::size_t line; // from 1
        std::string from;
        std::string to;
        const char* fields;
    } rows[] = {
        {"A", 1234, " A:", " A:F", "A"},
        {"P and CYC", 4000, " P:", " P:0", "P CYC"},
        {"the last official line's disassembly", 5003, "  ", "  *", "BYTES DISASM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Cut to the official part, so the planted change is the one difference to find outside
        // the ignored PPU field.
        std::vector<std::string> planted(reference.begin(), reference.begin() + 5003);
        std::string& line = planted[row.line - 1];
        // " A:" and the first digit become " A:F", so the line keeps its length. In the last row
        // the first double space is the gap after the address, so the first digit of the bytes
        // becomes a star and both BYTES and DISASM are reported.
        line.replace(line.find(row.from), row.from.size() + 1, row.to);
        // The second change of this row: CYC is the last field, so a digit added to the line's end
        // alters it, as CYC:7 would become CYC:70. The report has to name both fields, in column
        // order.
        if (std::string(row.fields) == "P CYC")
            line += "0";
        const LogCopy copy(planted);
        const auto result =
            test_support::runProcess(NES_TRACE_PATH, compareArgs(copy.file.str(), {"--ignore", "PPU"}));
        EXPECT_EQ(result.exit_code, 3) << result.err;
        const auto out = [&] {
            std::istringstream in(result.out);
            return readLines(in);
        }();
        // A heading, the log's line after "< " and the console's line after "> ". The comparison
        // stops there, so no later line is printed.
        ASSERT_EQ(out.size(), 3u) << result.out;
        EXPECT_EQ(out[0], "line " + std::to_string(row.line) + " differs in " + row.fields + ":");
        EXPECT_EQ(out[1], "< " + line);
        // An ignored field is still printed, and ours is one dot behind the reference, so it is
        // cut from both sides here.
        EXPECT_EQ(withoutPpu(out[2]), "> " + withoutPpu(reference[row.line - 1]));
    }

    // A shorter log is compared as far as it goes.
    const LogCopy start({reference.begin(), reference.begin() + 10});
    const auto result =
        test_support::runProcess(NES_TRACE_PATH, compareArgs(start.file.str(), {"--ignore", "PPU"}));
    // Running out of log is agreement, not a difference, so the exit code is 0.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "10 lines agree\n");
}

// Exit code 1 stands for a file that cannot be used and 2 for a command line that cannot. The
// usage rows name a rom.nes that no test creates, so the arguments have to be judged before the
// image is opened.
TEST(NesTraceTool, BadInputGivesTheLoaderMessageOrAUsageLine) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    // Several rows sit right at an edge: 10000 is one above FFFF, C0G0 begins with valid digits
    // and must not be read as C0, and "A," has an empty name at its end that a simple split on
    // commas would lose.
    const std::vector<Case> cases = {
        {"missing image", {"/nonexistent/rom.nes"}, 1, "Failed to open ROM: /nonexistent/rom.nes"},
        {"no arguments", {}, 2, "usage: nes-trace"},
        {"unknown option", {"rom.nes", "--bogus"}, 2, "usage: nes-trace"},
        {"pc out of range", {"rom.nes", "--pc", "10000"}, 2, "usage: nes-trace"},
        {"pc not hexadecimal", {"rom.nes", "--pc", "C0G0"}, 2, "usage: nes-trace"},
        {"count missing its value", {"rom.nes", "--count"}, 2, "usage: nes-trace"},
        {"negative count", {"rom.nes", "--count", "-5"}, 2, "usage: nes-trace"},
        {"pc twice", {"rom.nes", "--pc", "C000", "--pc", "C000"}, 2, "nes-trace: --pc given twice\nusage"},
        {"count twice",
         {"rom.nes", "--count", "1", "--count", "2"},
         2,
         "nes-trace: --count given twice\nusage"},
        {"compare without a log", {"rom.nes", "--compare"}, 2, "nes-trace: --compare needs a value\nusage"},
        {"compare with an empty name",
         {"rom.nes", "--compare", ""},
         2,
         "nes-trace: --compare takes the name"},
        {"compare twice",
         {"rom.nes", "--compare", "a", "--compare", "b"},
         2,
         "nes-trace: --compare given twice"},
        {"an unknown field",
         {"rom.nes", "--compare", "a", "--ignore", "PPU,FLAGS"},
         2,
         "nes-trace: --ignore takes field names"},
        {"an empty field", {"rom.nes", "--compare", "a", "--ignore", "A,,X"}, 2, "nes-trace: --ignore takes"},
        {"a trailing comma", {"rom.nes", "--compare", "a", "--ignore", "A,"}, 2, "nes-trace: --ignore takes"},
        {"no fields", {"rom.nes", "--compare", "a", "--ignore", ""}, 2, "nes-trace: --ignore takes"},
        {"ignore without compare", {"rom.nes", "--ignore", "PPU"}, 2, "nes-trace: --ignore needs --compare"},
        {"ignore twice",
         {"rom.nes", "--compare", "a", "--ignore", "A", "--ignore", "X"},
         2,
         "nes-trace: --ignore given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::runProcess(NES_TRACE_PATH, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // Searched for anywhere in the error output, as the usage text may follow the message.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Each form of the command line. The log holds the first three addresses ok.nes runs from its reset
// (tests/roms/ok.s: LDX #imm at `reset`, BIT abs at `wait`, then BPL), compared on PC alone.
TEST(NesTraceTool, BothOptionFormsTheEndOfOptionsAndEachBadArgument) {
    // This ROM is built with the tests, so the option forms are checked even where the public ROMs
    // are absent.
    const std::string rom = test_support::builtRom("ok.nes").string();
    const uint16_t wait = test_support::romSymbol("ok.nes", "wait");
    const test_support::TempFile log("ok.log");
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the program reads it. BIT with an absolute address is three bytes long, so the BPL lies at
    // wait + 3.
    std::ofstream(log.path()) << nes::hex(test_support::romSymbol("ok.nes", "reset"), 4) << "\n"
                              << nes::hex(wait, 4) << "\n"
                              << nes::hex(wait + 3u, 4) << "\n";
    // All the field names but PC. The log lines hold nothing beyond an address, so each of the
    // others would count as a difference if it were not ignored.
    const std::string fields = "BYTES,DISASM,A,X,Y,P,SP,PPU,CYC";
    // Builds the whole expected error text, message and usage together, so these rows are stricter
    // than the substring checks of the test above.
    const auto bad = [](const std::string& message) {
        return test_support::usageError("nes-trace", message, nes::traceUsage());
    };
    const std::string version = std::string("nes-trace ") + NES_PROJECT_VERSION + "\n";
    // Each row gives a name, the arguments, the exit code, the standard output and the error
    // output. The lower of --count and the log's length sets how many lines are compared: 2 of the
    // 3 in the fourth row. In the last row -h wins although an unknown option follows it.
    test_support::expectCommandLines(
        NES_TRACE_PATH,
        {
            {"values after spaces",
             {rom, "--compare", log.str(), "--ignore", fields},
             0,
             "3 lines agree\n",
             ""},
            {"values after '='",
             {rom, "--compare=" + log.str(), "--ignore=" + fields},
             0,
             "3 lines agree\n",
             ""},
            {"options first, then '--' and the ROM",
             {"--compare=" + log.str(), "--ignore", fields, "--", rom},
             0,
             "3 lines agree\n",
             ""},
            {"a count after '=' shortens the comparison",
             {"--count=2", rom, "--compare", log.str(), "--ignore=" + fields},
             0,
             "2 lines agree\n",
             ""},
            {"after '--' a word that begins with a dash is the ROM",
             {"--", "-ok.nes"},
             1,
             "",
             "Failed to open ROM: -ok.nes"},
            {"a missing value", {rom, "--count"}, 2, "", bad("--count needs a value")},
            {"an empty value after '='", {rom, "--count="}, 2, "", bad("--count takes a whole number")},
            {"an unknown option", {rom, "--bogus=1"}, 2, "", bad("unknown option --bogus=1")},
            {"an option given twice", {rom, "--pc=C000", "--pc", "C000"}, 2, "", bad("--pc given twice")},
            {"a value out of range",
             {rom, "--pc=10000"},
             2,
             "",
             bad("--pc takes a hexadecimal address from 0 to FFFF")},
            {"an option without the one it goes with",
             {rom, "--ignore=PPU"},
             2,
             "",
             bad("--ignore needs --compare")},
            {"the version", {"--version"}, 0, version, ""},
            {"the help, short", {"-h", "--bogus"}, 0, nes::traceHelp(), ""},
        });
}

TEST(NesTraceTool, ALogThatCannotBeReadIsAnError) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    // Nothing is written under this name, so its path serves as the missing file, while its folder
    // holds the other two.
    const test_support::TempFile folder("none.log");
    const std::string empty = (folder.folder() / "empty.log").string();
    // Creates the file with no content. The braces matter: with parentheses this would declare a
    // new stream called empty.
    std::ofstream{empty};
    const std::string fifo = (folder.folder() / "log.fifo").string();
    // Opening a FIFO for reading blocks until something opens it for writing, and nothing here
    // does. The program therefore has to look at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string log;
        std::string message;
    } rows[] = {
        {folder.str(), "cannot read " + folder.str() + ": No such file or directory"},
        {folder.folder().string(), "cannot read " + folder.folder().string() + ": not a regular file"},
        {"/dev/null", "cannot read /dev/null: not a regular file"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {fifo, "cannot read " + fifo + ": not a regular file"},
        {empty, empty + " is empty: no lines to compare"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.log);
        // A child process, ended if it hangs on the FIFO or fills its memory from /dev/zero.
        const auto result = test_support::runProcessWithin(NES_TRACE_PATH, compareArgs(row.log, {}),
                                                           std::chrono::seconds(20));
        // Fatal, since a run that was ended has no result and the lines below dereference it.
        ASSERT_TRUE(result) << "still running after 20 seconds";
        EXPECT_EQ(result->exit_code, 1);
        // The prefix and the line end are part of the search, so the message must be complete. An
        // empty log has to be an error as well, and not a report that 0 lines agree.
        EXPECT_NE(result->err.find("nes-trace: " + row.message + "\n"), std::string::npos) << result->err;
        EXPECT_EQ(result->out, "");
    }
}

} // namespace
