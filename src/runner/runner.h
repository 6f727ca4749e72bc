#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "cli/command_line.h"
#include "console/buttons.h"
#include "console/console.h"
#include "coverage.h"
#include "symbols/labels.h"

namespace sf {
class Image;
}

namespace nes {

// Buttons held on controller 1 from frame `first` to frame `last`, both included, counted from 1.
struct ButtonPress {
    uint8_t buttons = 0x00;
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const ButtonPress&) const = default;
};

// `length` bytes of the CPU address space from `addr`; the range never runs past 0xFFFF. With --labels,
// `label` is the name given for the address, which resolveLabels turns into `addr`.
struct RamRange {
    uint16_t addr = 0x0000;
    uint32_t length = 1;
    std::string label{};
    bool operator==(const RamRange&) const = default;
};

// --until: what ends a run before its frames are done.
enum class UntilKind {
    None,
    Status, // the test-status protocol reports a result
    Text,   // name table 0, as nameTableText shows it, matches `pattern` (checked as each frame ends)
    Ram,    // the byte at `addr` is (`equal`) or is not `value`
    Pc,     // the next instruction is at `addr`
};

struct UntilCondition {
    UntilKind kind = UntilKind::None;
    std::string given; // the condition as written, for messages
    std::string pattern;
    uint16_t addr = 0x0000;
    uint8_t value = 0x00;
    bool equal = true;
    std::string label{}; // the name given for `addr` (ram:, pc:), as in RamRange
    bool operator==(const UntilCondition&) const = default;
};

// --stdout, --exit: the address a program writes to, and the name given for it, as in RamRange.
struct PortLocation {
    uint16_t addr = 0x0000;
    std::string label{};
    bool operator==(const PortLocation&) const = default;
};

// --expect-ram: the bytes from `addr` on.
struct RamExpectation {
    uint16_t addr = 0x0000;
    std::vector<uint8_t> values;
    std::string label{}; // the name given for `addr`, as in RamRange
    bool operator==(const RamExpectation&) const = default;
};

struct RunOptions {
    std::string rom;
    uint64_t frames = 0;
    std::vector<ButtonPress> presses;
    std::string screenshot; // PNG file to write; empty for none
    bool text = false;      // print name table 0
    std::vector<RamRange> ram;
    UntilCondition until{};
    std::vector<std::string> expect_text{}; // regular expressions name table 0 must match at the end
    std::vector<RamExpectation> expect_ram{};
    std::string nametables{}; // PNG files of the PPU views; empty for none
    std::string patterns{};
    uint8_t palette_index = 0; // the palette of the pattern-table view
    std::string palette{};
    bool oam = false;                          // print the 64 OAM entries
    bool verbose = false;                      // report the loader's status line
    std::vector<std::string> labels{};         // --labels: ld65 label or debug files naming the locations
    bool sprites = false;                      // the PPU draws sprites
    std::string load_state{};                  // a state file to start from, after the reset; empty for none
    std::string save_state{};                  // a state file to write at the end; empty for none
    std::string coverage{};                    // LCOV tracefile to write; empty for none
    std::string profile{};                     // callgrind profile to write; empty for none
    bool profile_summary = false;              // print the functions with the most cycles
    std::optional<PortLocation> output_port{}; // --stdout
    std::optional<PortLocation> exit_port{};   // --exit
    // Not an option: keep the run's coverage in its report (a suite's merged tracefile), for a run with a
    // debug file among its labels.
    bool keep_coverage = false;
    bool operator==(const RunOptions&) const = default;
};

// nes-run --suite FILE [--jobs N] [--junit FILE.xml] [--output-dir DIR] [--coverage FILE.info]
struct SuiteOptions {
    std::string file;
    unsigned jobs = 0;        // 0: one for each core
    std::string junit;        // JUnit XML file to write; empty for none
    std::string output_dir{}; // the folder the lines' files go into; empty for the suite's own
    std::string coverage{};   // the LCOV tracefile of every line's run together; empty for none
    bool operator==(const SuiteOptions&) const = default;
};

// The most runs of a suite at once.
constexpr unsigned MAX_JOBS = 256;

// What the command line asked for: help, a run, a suite, or none of them, with the reason in `error` (and
// the run's options as far as they were read).
struct RunArguments {
    bool help = false;
    bool version = false;
    RunOptions options;
    std::optional<SuiteOptions> suite;
    std::string error;
};

// nes-run's options, declared once for its command line, its usage, its --help and the lines of a suite;
// parsing fills `run` and `suite`:
//   ROM --frames N [--press BUTTONS@FIRST-LAST]... [--screenshot FILE.png] [--text] [--ram ADDR[:LEN]]...
//       [--until CONDITION] [--expect-text REGEX]... [--expect-ram ADDR=VALUE[,VALUE...]]...
//       [--nametables FILE.png] [--patterns FILE.png [--palette-index N]] [--palette FILE.png] [--oam]
//       [--labels FILE]... [--verbose] [--sprites] [--load-state FILE] [--save-state FILE]
//       [--profile FILE] [--profile-summary] [--stdout LOC] [--exit LOC] [--coverage FILE.info]
//   --suite FILE [--jobs N] [--junit FILE.xml] [--output-dir DIR] [--coverage FILE.info]
// N and the frame numbers are decimal, 1 to MAX_FRAMES, and a press ends by frame N. BUTTONS are the
// names A, B, Select, Start, Up, Down, Left and Right in any letter case, joined with '+', each at most
// once. ADDR is 1 to 4 hexadecimal digits; LEN is decimal, or hexadecimal after "0x", at least 1 and
// at most what is left up to 0xFFFF (default 1). VALUE is 1 or 2 hexadecimal digits. CONDITION is
// status, text:REGEX, ram:ADDR==VALUE, ram:ADDR!=VALUE or pc:ADDR; a REGEX is a TextPattern (RE2's
// syntax) and must compile. LOC is an ADDR. With --labels, an ADDR that begins with a letter, '_' or '@'
// is a label instead, looked up when the run reads the files (resolveLabels). --press, --ram,
// --expect-text, --expect-ram and --labels may be repeated, every other option appears once;
// --palette-index goes with --patterns, a run's --coverage with --labels, and --jobs, --junit and
// --output-dir with --suite, which takes no ROM (and whose --coverage is the tracefile of all its lines).
// `names`: the line has --labels, so that its locations may be labels.
CommandLine runCommandLine(RunOptions& run, SuiteOptions& suite, bool names = false);

// Reads the arguments after the program name, as runCommandLine declares them.
RunArguments parseRunArguments(const std::vector<std::string>& args);
std::string runUsage(); // "usage: nes-run ROM --frames N ...\n"
std::string runHelp();  // the --help text

// How a run ended; the value is nes-run's exit status.
enum class Verdict : int {
    Passed = 0,       // every check held, or none was asked for
    Error = 1,        // the image could not be loaded or a file not written
    BadArguments = 2, // (a suite line that cannot be read)
    Failed = 3,       // a result code other than 0, or an expectation not met
    FrameLimit = 4,   // the frames ran out before the --until condition held or the --exit write came
};

struct RunReport {
    Verdict verdict = Verdict::Passed;
    std::string reason;            // one line for a table: "result 0", why it failed, or empty
    std::optional<uint8_t> result; // the test-status result
    uint64_t frames = 0;           // frames that ended, across resets
    double seconds = 0.0;
    std::string loader;   // the loader's status line, with --verbose
    std::string out;      // the run's results, for standard output
    std::string messages; // its messages, for standard error: the loader's failures and "nes-run: ..." lines
    std::optional<LineCoverage> coverage; // with keep_coverage and a debug file
};

// Called after each frame that ends, with the frames ended so far.
using FrameHook = std::function<void(uint64_t frames)>;

// Loads, resets and runs one ROM as the options say, then writes its files and gathers its results. The
// run touches nothing shared but the loader's and the PNG writer's message streams, which it takes in
// turns, so runs may go on in several threads at once.
RunReport runRom(const RunOptions& options, const FrameHook& on_frame = {});

// Gives each location that a label names (the `label` of the ranges, the condition, the expectations and
// the ports) the label's address. "" when every one has it, else why not: "unknown label \"mian\"", or a
// range from a label that would run past 0xFFFF.
std::string resolveLabels(RunOptions& options, const Labels& labels);

// The controller 1 byte for frame number `frame`: every press covering that frame, combined.
uint8_t buttonsForFrame(const std::vector<ButtonPress>& presses, uint64_t frame);

// Runs `frames` whole frames of a console that has been reset, setting controller 1 from the presses
// before each one. A frame ends when the PPU raises frame_complete.
void runFrames(Console& console, uint64_t frames, const std::vector<ButtonPress>& presses);

// Name table 0 (PPU 0x2000-0x23BF, as the cartridge's mirroring maps it) as 30 lines of 32 characters:
// a tile index from 0x20 to 0x7E is that ASCII character, any other index is '.'.
std::string nameTableText(PPU2C02& ppu);

// The bytes of a range as the CPU sees them, 16 to a line, each line its first address and the bytes
// in upper-case hexadecimal: "0300: 01 02 03". Reads are inspecting reads, so work RAM shows through
// its mirrors up to 0x1FFF, the PPU registers give their inspecting view (control, mask, status, else
// 00) and the cartridge space the mapper's bytes; the controller ports give the bit their next read
// would return, and the dump leaves them unshifted.
std::string ramDump(Bus& bus, const RamRange& range);

} // namespace nes
