#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "architecture/Bus.h"
#include "console.h"

namespace nes_tools {

// One line in the layout of the widely used nestest reference log:
//   C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7
// describing the instruction at the CPU's pc before it runs. Memory shown in the operand text is read
// with inspecting reads; the I/O range is left out so that tracing never disturbs the console.
std::string traceLine(Bus& bus, uint64_t cpu_cycles);

struct TraceOptions {
    std::optional<uint16_t> start_pc; // start here with status 0x24 and cycle count 7
    uint64_t count = 0;               // instructions to trace
};

// Traces a console that has been reset: prints one line per instruction, then runs it. Returns the
// number of lines written.
uint64_t traceConsole(Console& console, const TraceOptions& options, std::ostream& out);

} // namespace nes_tools
