#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "symbols/debug_info.h"
#include "symbols/source_files.h"

namespace nes {

// The source lines a run executed, as an LCOV tracefile holds them (lcov's and genhtml's format):
//   TN:<test name>
//   SF:<source file, absolute>
//   FN:<line>,<function>   FNDA:<calls>,<function>   FNF:<functions>   FNH:<functions called>
//   DA:<line>,<count>      LF:<lines of code>        LH:<lines run>
//   end_of_record
struct LineCoverage {
    struct Function {
        uint32_t line = 0; // where it begins
        uint64_t count = 0;
        bool operator==(const Function&) const = default;
    };
    struct File {
        std::map<uint32_t, uint64_t> lines; // every line of code, run or not
        std::map<std::string, Function> functions;
        bool operator==(const File&) const = default;
    };
    std::string test;                  // letters, digits and '_'
    std::map<std::string, File> files; // by absolute path
    bool operator==(const LineCoverage&) const = default;
};

// The coverage of a run from the debug file's line and span records and the times the instruction at
// each address ran (InstructionRecorder::runs). `read` reads the program's memory.
//
// A line is code where it is the line shown for some of its bytes (DebugInfo::lineAt: a C line rather
// than the compiler's assembler lines, a macro's invocation rather than the lines inside the macro) and
// those bytes are code: a span with no data type (.byte, .word and the like have one), in a read-only
// segment, or in RAM where an instruction of it ran. A line in no span is not code. Its count:
//   an assembler line  the times its first instruction ran, added up over the places it was assembled
//                      (or, where that never ran but a later one did, the most any of them ran);
//   a C line           the most times any instruction of its code ran.
// A function (a C function or a .proc) begins at its first line: the .proc's own line, or the C line
// of its first instruction. Its count is the times a JSR called it, or, for one that no JSR called, the
// times its first instruction ran (a handler the vectors name, code reached by a jump).
//
// Source files are where `sources` finds them (SourceFiles: the folders it was given, the name as
// recorded, beside the debug file), named by their absolute paths. A file found nowhere is left out,
// and its name as recorded goes to `missing`.
LineCoverage lineCoverage(const DebugInfo& info, SourceFiles& sources, const std::vector<uint64_t>& runs,
                          const std::function<uint8_t(uint16_t)>& read, const std::string& test,
                          std::vector<std::string>& missing);

// Adds `more` into `into`, as lcov -a does: the counts of each line and function summed; `into` keeps
// its test name.
void mergeCoverage(LineCoverage& into, const LineCoverage& more);

// The tracefile: the files in the order of their names, functions and lines in the order of their lines.
std::string lcovText(const LineCoverage& coverage);

// A test name lcov takes: every character but letters, digits and '_' as '_'.
std::string lcovTestName(const std::string& text);

// The absolute path of a source file as `sources` found it; none when it is found nowhere.
std::optional<std::string> sourcePath(const DebugInfo& info, SourceFiles& sources, uint32_t file);

} // namespace nes
