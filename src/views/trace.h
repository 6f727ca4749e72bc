#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "cli/command_line.h"
#include "console/console.h"

namespace nes {

// One line in the layout of the widely used nestest reference log:
//   C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 20 CYC:7
// describing the instruction at the CPU's pc before it runs. P is the status as PHP would push it less
// B: bit 5 set and bit 4 clear, whatever the live bits hold. PPU is the line and the cycle the PPU draws
// next. Memory shown in the operand text is read with inspecting reads; the I/O range is left out so
// that tracing never disturbs the console.
std::string traceLine(Bus& bus, uint64_t cpu_cycles);

struct TraceOptions {
    // Start here, with status 0x24, once the 7 cycles of the reset sequence that the reference log counts
    // have passed: the first line shows CYC:7, and the PPU has run the 21 dots that go with them.
    std::optional<uint16_t> start_pc;
    uint64_t count = 0; // instructions to trace
};

// Traces a console that has been reset: prints one line per instruction, then runs it. Returns the
// number of lines written.
uint64_t traceConsole(Console& console, const TraceOptions& options, std::ostream& out);

// The fields of a trace line, in their order on the line.
enum class TraceField { PC, BYTES, DISASM, A, X, Y, P, SP, PPU, CYC };
constexpr std::size_t TRACE_FIELD_COUNT = 10;
const char* traceFieldName(TraceField field);

// The fields' texts, without the spaces around them. PC is the first word, BYTES the words of two
// hexadecimal digits after it (three at most), DISASM the rest up to " A:", and each register field
// runs from its "KEY:" to the next key. A field the line lacks is empty.
std::array<std::string, TRACE_FIELD_COUNT> traceFields(const std::string& line);

struct TraceDifference {
    uint64_t line = 0;              // counted from 1
    std::vector<TraceField> fields; // those that differ
    std::string reference;
    std::string ours;
};

struct TraceComparison {
    uint64_t compared = 0; // lines compared, the differing one included
    std::optional<TraceDifference> difference;
};

// Traces a console that has been reset (as traceConsole does) against the lines of a reference log,
// at most options.count of them, and stops at the first line on which a field not in `ignored` differs.
TraceComparison compareTrace(Console& console, const TraceOptions& options,
                             const std::vector<std::string>& reference,
                             const std::vector<TraceField>& ignored);

// What nes-trace's command line asked for; `error` holds the reason when it is malformed.
struct TraceArguments {
    bool help = false;
    bool version = false;
    std::string rom;
    TraceOptions options{std::nullopt, 10000};
    bool count_given = false;
    std::string compare;             // the log to compare with; empty: print the trace
    std::vector<TraceField> ignored; // --ignore, with --compare only
    bool verbose = false;            // the loader's status line on standard error
    std::string error;
};

// nes-trace's options, declared once: parsing the line fills `into`.
//   ROM [--pc HEX] [--count N] [--compare LOG [--ignore FIELD,...]] [--verbose]; field names in any
//   letter case.
CommandLine traceCommandLine(TraceArguments& into);
TraceArguments parseTraceArguments(const std::vector<std::string>& args);
std::string traceUsage(); // "usage: nes-trace ROM ...\n"
std::string traceHelp();  // the --help text

} // namespace nes
