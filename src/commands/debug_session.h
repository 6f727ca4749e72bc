#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "console/console.h"
#include "debugger/debugger.h"
#include "debugger/variables.h"
#include "io/file.h"
#include "symbols/location.h"
#include "symbols/source_files.h"

namespace nes {

// What nes-debug's command line asked for: help, the version, a session, or none of them, with the reason
// in `error`.
struct DebugArguments {
    bool help = false;
    bool version = false;
    std::string rom;
    std::vector<std::string> label_files;
    std::vector<std::string> commands;  // -ex, run in order before the scripts
    std::vector<std::string> scripts;   // -x
    bool batch = false;                 // end after the commands and scripts, reading no standard input
    bool verbose = false;               // the loader's status line on standard error
    std::optional<uint64_t> max_frames; // --max-frames, when given
    bool sprites = false;               // the PPU draws sprites
    uint64_t history_seconds = DEFAULT_HISTORY_SECONDS; // --history: console time kept; 0 for none
    std::vector<std::string> directories = {};          // -d, --directory: where to look for source files
    bool dap = false; // the Debug Adapter Protocol on standard input and output instead
    std::string error;
};

// The most frames one command may run in a script when --max-frames is not given: ten minutes of
// console time. At a terminal there is no limit unless one is given.
constexpr uint64_t SCRIPT_MAX_FRAMES = 36000;

// nes-debug's options, declared once: parsing the line fills `into`.
//   ROM [--labels FILE]... [-d DIR]... [-ex CMD]... [-x SCRIPT]... [--sprites] [--batch] [--max-frames N]
//       [--verbose] [--history SECONDS]
//   --dap
// -ex and -batch are also read as gdb writes them, after one dash.
CommandLine debugCommandLine(DebugArguments& into);
DebugArguments parseDebugArguments(const std::vector<std::string>& args);
std::string debugUsage(); // "usage: nes-debug ROM ...\n"
std::string debugHelp();  // the --help text

// nes-debug's commands on a console, in the manner of gdb. Each command line is executed on its own and
// writes its results to `out` and a failure as one line to `err`; a session at a terminal goes on after a
// failure, a script ends there. The console is kept between instructions. With a debug file that gives
// source lines, stops show the function and the line as gdb shows them, and the source-level commands
// (list, step, next by line, backtrace, print, ...) work; without one, stops show the instruction and the
// registers, and step and next work by instruction.
class DebugSession {
  public:
    DebugSession(Console& console, std::ostream& out, std::ostream& err);
    // The commands on a debugger held elsewhere (the window program's, which the editor drives too).
    DebugSession(Debugger& debugger, std::ostream& out, std::ostream& err);

    Debugger& debugger() { return debug; }
    // Where source files are looked for (--directory, the directory command).
    SourceFiles& sourceFiles() { return sources; }

    // Reads a label or debug file; each line that could not be read is reported on `err`, and for the first
    // debug file the references it holds to records it lacks. False if any. The debug file's imports of
    // routines it has no symbols for are named from the console's program (Labels::resolveImports).
    bool loadLabels(const std::string& path);

    // The most frames one command may run the console (continue, next, finish, until, frames, stepi, and
    // any other run through the debugger): a run that gets that far stops between instructions, and the
    // command fails, "Gave up after N frames at $C123 <label>" (see report). 0 (the default): no limit.
    void setMaxFrames(uint64_t frames) { max_frames = frames; }

    // Executes one command line; `where` (such as "script.txt:3") begins its error message. A blank line
    // or a comment (from '#') does nothing. False when the command failed.
    bool execute(const std::string& line, const std::string& where = "");
    // Executes the lines of a script, each with "NAME:LINE" for its errors, until its end, a quit or the
    // first command that fails (as gdb runs a command file). A stream is read a line at a time within
    // SCRIPT_FILE's limits (io/file.h), so that it may be a pipe that never ends: past them, the reading
    // stops with "cannot read NAME: line N is longer than ...".
    void executeScript(std::istream& in, const std::string& name);
    void executeScript(const std::vector<std::string>& lines, const std::string& name);

    // reverse-step (`into`) and reverse-next by one source line of the debug file, which has lines: from
    // the middle of a line back to where it began, from where a line begins to where the line before it
    // began (debug_session_time.cpp). The editor's Step Back is reverse-next.
    StopReason reverseLine(bool into);

    // Ends the session's output: a trace being written is finished and renamed into place. False, with
    // the error reported, when it could not be written.
    bool close();

    // The last command that ran the console (stepi, next, finish, until, continue, frames, ...) or listed
    // source lines (list, which goes on), which an empty line at a terminal repeats; empty before the first.
    const std::string& repeatCommand() const { return last_run; }

    // `quit` was given, with its status (when none was given: 1 if a command had failed, else 0).
    std::optional<int> quitStatus() const { return quit_status; }
    // Some command has failed (or a label file had errors).
    bool failed() const { return any_failed; }
    // At the end of a script: 1 if a file could not be written, else quit's status, else 1 if anything
    // failed, else 0.
    int exitStatus() const {
        if (write_failed)
            return 1;
        return quit_status ? *quit_status : (any_failed ? 1 : 0);
    }

  private:
    using Args = std::vector<std::string>;
    // Where the program is, to tell whether a step has left its function or frame.
    struct Position {
        const DebugInfo::Function* function = nullptr;
        std::size_t depth = 0;
    };

    bool fail(const std::string& message);
    // More than `most` words: fails, naming the first word too many, with the command's usage; true then.
    bool tooManyWords(const Args& args, std::size_t most);
    std::optional<uint16_t> address(const std::string& text);
    std::optional<uint64_t> number(const std::string& text, uint64_t min, uint64_t max, const char* what);
    // Prints where a run stopped and why; false (a failure) when it gave up at the frame deadline. With
    // the position before a step, the place is shown only when the step left its function or frame.
    bool report(const StopReason& stop, const std::optional<Position>& before = std::nullopt,
                bool finished = false);
    bool dispatch(const std::string& name, const std::string& text, const std::string& rest,
                  const Args& args);
    void printRegisters();

    bool help(const Args& args);
    bool breakCommand(const Args& args, const std::string& rest);
    bool watchCommand(WatchKind kind, const Args& args);
    bool deleteCommand(const Args& args);
    bool infoCommand(const Args& args, const std::string& rest);
    bool runCommand(const std::string& name, const Args& args);
    bool examineMemory(const Args& args);
    bool setCommand(const std::string& rest);
    bool disassemble(const Args& args);
    bool trace(const Args& args);
    bool press(const Args& args);
    bool screenshot(const Args& args);
    bool reset();
    bool quit(const Args& args);
    bool endTrace();

    // Time travel (debug_session_time.cpp): checkpoints, state files, the history and the reverse runs.
    static bool isTimeTravelCommand(const std::string& name);
    bool timeTravelCommand(const std::string& name, const Args& args);
    bool reverseCommand(const std::string& name, const Args& args);
    bool deleteCheckpoints(const Args& args);
    // Each of `args` a number from 1 (`number_name` in the message for one that is not) that `remove`
    // takes away; "no WHAT N" for one it does not know.
    bool removeNumbered(const Args& args, const char* number_name, const char* what,
                        const std::function<bool(int)>& remove);
    bool infoCheckpoints();
    bool infoHistory();

    // Source-level debugging.
    Position position();
    const DebugInfo::Line* lineAt(uint16_t addr) const;
    bool runByLine(const std::string& name, const Args& args);
    bool finishCommand(const Args& args);
    void reportSource(const StopReason& stop, const std::optional<Position>& before, bool finished);
    std::string placeText(const Debugger::StackPlace& place, bool frame_zero);
    std::string functionName(const Debugger::StackPlace& place);
    void printSourceLine(uint32_t file, uint32_t line, std::optional<uint16_t> mid_line = {});
    uint32_t currentFile();
    std::optional<Location> location(const std::string& text);
    bool listCommand(const Args& args);
    bool backtraceCommand(const Args& args);
    bool frameCommand(const std::string& name, const Args& args);
    void printFrame(std::size_t index);
    bool printCommand(char format, const std::string& rest);
    bool displayCommand(char format, const std::string& rest);
    bool undisplayCommand(const Args& args);
    void showDisplays();
    bool ptypeCommand(const std::string& rest);
    bool directoryCommand(const Args& args);
    bool infoSourceLevel(const std::string& what, const Args& args, const std::string& rest);
    bool infoLine(const std::string& rest);
    bool infoSource();
    bool infoFunctions(const std::string& pattern);
    bool infoVariables(const std::string& pattern);
    bool infoScope(const std::string& rest);
    bool infoFrameVariables(bool arguments);
    std::string nearestName(uint16_t addr) const;

    Console& console;
    std::optional<Debugger> own_debug; // empty when the debugger is held elsewhere
    Debugger& debug;
    std::ostream& out;
    std::ostream& err;
    std::string where;   // of the command being executed
    std::string command; // its name, which its errors begin with
    std::string usage;   // and its synopsis, for an error of too many words
    std::string last_run;
    std::unique_ptr<OutputFile> trace_file;
    std::optional<int> quit_status;
    bool any_failed = false;
    uint64_t max_frames = 0;
    bool write_failed = false;
    char print_format = 0; // print/x: the format after the command's name

    SourceFiles sources;
    std::size_t selected_frame = 0;
    uint32_t list_file = DebugInfo::NONE; // list goes on from list_line in list_file
    uint32_t list_line = 0;
    bool list_around_stop = true; // the next list without a location centres on the selected frame's line
    struct Display {
        int number = 0;
        std::string expression;
        char format = 0;
    };
    std::vector<Display> displays;
    int next_display = 1;
};

} // namespace nes
