#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recorder.h"
#include "symbols/labels.h"
#include "symbols/source_files.h"

namespace nes {

// A run's CPU cycles by function and by source line, with the calls between the functions.
//
// The functions are the debug file's (C functions and .procs, the innermost that holds an address),
// and, for code in none of them, routines that begin where the run entered code (a JSR's target, the
// reset, interrupt and BRK handlers) and go on up to the next such place or a function of the debug
// file; each is named by its label, else by its address ("$C123"). Code that follows none of these (a
// jump's target after the end of a .proc) is a function of its own from its first address.
struct Profile {
    struct Position {
        std::string file; // absolute where the debug file's name is found; "???" where no line is known
        uint32_t line = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct Function {
        std::string name;
        Position entry; // the line of its first instruction
        uint64_t self = 0;
        // Its own cycles and those of its calls, as callgrind_annotate counts them: for a function that
        // is called, the cycles of the calls to it; for one that is not, its own and its calls'.
        uint64_t inclusive = 0;
        uint64_t calls = 0;                 // times called, or entered as a handler
        std::map<Position, uint64_t> costs; // its cycles by source line
    };
    struct Call {
        std::size_t caller = 0; // indices in `functions`
        std::size_t callee = 0;
        Position site; // the line of the JSR
        uint64_t count = 0;
        uint64_t inclusive = 0;
    };
    std::vector<Function> functions;
    std::vector<Call> calls;
    uint64_t total = 0; // every cycle recorded
};

// The profile of what `record` (kept with its calls) saw, named through `labels` and the debug file
// they hold, if any; its source files where `sources` finds them, else as the debug file names them
// from its folder.
Profile buildProfile(const InstructionRecorder& record, const Labels& labels, SourceFiles& sources);

// The profile in callgrind's format, which callgrind_annotate and KCachegrind read: one event, Cycles,
// at source lines; each function's cycles by line, and for each call site the calls and their inclusive
// cycles. `command` is the run it describes.
std::string callgrindText(const Profile& profile, const std::string& command);

// The functions with the most cycles of their own, at most `rows` of them: self and inclusive cycles,
// calls, and inclusive cycles a frame over `frames` frames ("-" for a run shorter than a frame).
std::string profileSummary(const Profile& profile, uint64_t frames, std::size_t rows = 20);

} // namespace nes
