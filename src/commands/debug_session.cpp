/*
 * Reads nes-debug's arguments and runs its command session on a Debugger. execute takes one line,
 * looks its first word up in commandTable and lets dispatch call the method for it; a failing
 * method goes through fail, which writes one line to `err`, marks the session as failed and gives
 * the false that ends a script. Commands that run the console finish in report, which shows either
 * the source place or the registers. The later part works from a debug file's lines, frames and
 * variables, and shares selected_frame and the list position with the rest: report sets them back
 * to the innermost frame.
 */
#include "debug_session.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include <re2/re2.h>

#include "console/buttons.h"
#include "console/inspect.h"
#include "debugger/memory.h"
#include "io/text.h"
#include "views/disassembly.h"
#include "views/picture_file.h"
#include "views/trace.h"

namespace nes {

namespace {

constexpr const char* DEBUG_SUMMARY =
    "Resets the console with the iNES image ROM and reads debugger commands, gdb's names where gdb\n"
    "has one: break, watch, rwatch, awatch, delete, info breakpoints, continue, stepi, next, finish,\n"
    "until, frames, regs, x, set, disas, trace, press, screenshot, reset, checkpoint, restart,\n"
    "save-state, load-state, reverse-stepi, reverse-nexti, reverse-step, reverse-next, reverse-finish,\n"
    "reverse-continue, info history, quit; with a debug file's source lines also step, nexti, list,\n"
    "backtrace, frame, up, down, print, display, ptype, directory and info line, source, functions,\n"
    "variables, scope, locals, args (\"help\" lists them).\n";

constexpr const char* DEBUG_FOOTER =
    "The -ex commands run first, in the order given, then the -x scripts. At a terminal the commands\n"
    "are read with line editing and history, an empty line repeats the last command that ran the\n"
    "console, and Ctrl-C stops a run. Otherwise (standard input not a terminal, or -x) one command a\n"
    "line with no prompt, and the first command that fails ends them. A command that fails prints one\n"
    "line on standard error. Exit status: quit's N (quit alone: 1 if a command failed, else 0); at the\n"
    "end of the commands (-x, --batch) or of standard input 1 if a command failed, else 0; 1 when the\n"
    "ROM, a label file or a script cannot be read or a file written, 2 for bad arguments.\n";

} // namespace

namespace {

constexpr int SESSION_FORM = 0;
constexpr int DAP_FORM = 1;

} // namespace

// The takes write into `into` through references, so it must outlive the returned CommandLine.
// Options that set no form belong to form 0, the session with a ROM; --dap alone is of form 1 and
// gets the second usage line.
CommandLine debugCommandLine(DebugArguments& into) {
    CommandLine line("nes-debug", DEBUG_SUMMARY, DEBUG_FOOTER);
    line.operand({.name = "ROM",
                  .take = [&into](const std::string& rom) -> std::string {
                      if (rom.empty())
                          return "the ROM name is empty";
                      // An empty into.rom stands for no ROM so far. That is why an empty name has
                      // to be refused first: it would be stored without leaving a trace, and a
                      // second ROM would pass as the first.
                      if (!into.rom.empty())
                          return "one ROM only";
                      into.rom = rom;
                      return "";
                  },
                  .required = true});
    line.option({.names = "--labels",
                 .value = "FILE",
                 .help = "names for addresses from ld65: a label file (ld65 -Ln FILE) or a debug file (ld65 "
                         "--dbgfile FILE), which also gives source lines and C symbols; may be repeated",
                 .take = addText(into.label_files, "--labels needs a file"),
                 .repeatable = true,
                 .missing = "needs a file"});
    line.option({.names = "-d,--directory",
                 .value = "DIR",
                 .help = "look for source files in DIR too (before where the debug file says they are, and "
                         "beside it); may be repeated",
                 .take = addText(into.directories, "--directory needs a folder"),
                 .repeatable = true,
                 .missing = "needs a folder"});
    line.option({.names = "-ex,--eval-command",
                 .value = "CMD",
                 .help = "run the command CMD; may be repeated, the commands run in the order given",
                 .take =
                     [&into](const std::string& command) {
                         // An empty command is accepted here, unlike an empty file name through
                         // addText, because execute treats an empty line as a success that does
                         // nothing.
                         into.commands.push_back(command);
                         return "";
                     },
                 .repeatable = true,
                 .missing = "needs a command"});
    line.option({.names = "-x,--command",
                 .value = "SCRIPT",
                 .help = "run the commands in SCRIPT, one a line, then end; may be repeated",
                 .take = addText(into.scripts, "-x needs a file"),
                 .repeatable = true,
                 .missing = "needs a file"});
    line.option({.names = "--sprites",
                 .help = "draw the sprites too, as the console's picture unit does (a reset keeps them on)",
                 .take = setFlag(into.sprites)});
    line.option({.names = "--batch,-batch",
                 .help = "end after the -ex commands and the scripts, without reading standard input",
                 .take = setFlag(into.batch)});
    line.option({.names = "--max-frames",
                 .value = "N",
                 .help = "a command that runs the console gives up after N frames, as a failure (0 for no "
                         "limit; default " +
                         std::to_string(SCRIPT_MAX_FRAMES) + " in a script, none at a terminal)",
                 .take = [&into](const std::string& value) -> std::string {
                     uint64_t frames = 0;
                     if (!parseNumber(value, 10, UINT32_MAX, frames))
                         return "--max-frames takes a whole number of frames (0 for no limit)";
                     into.max_frames = frames;
                     return "";
                 }});
    line.option({.names = "--verbose",
                 .help = "also print the loader's \"Discovered Mapper with ID: N\" on standard error (its "
                         "failures are always printed)",
                 .take = setFlag(into.verbose)});
    line.option({.names = "--history",
                 .value = "SECONDS",
                 .help = "keep the last SECONDS of console time (default " +
                         std::to_string(DEFAULT_HISTORY_SECONDS) + ", at most " +
                         std::to_string(MAX_HISTORY_SECONDS) +
                         ", 0 for none) for reverse-stepi, reverse-continue and the other reverse runs",
                 .take = [&into](const std::string& value) -> std::string {
                     if (!parseInteger(value, MAX_HISTORY_SECONDS, into.history_seconds))
                         return "--history takes seconds from 0 to " + std::to_string(MAX_HISTORY_SECONDS);
                     return "";
                 }});
    line.option({.names = "--dap",
                 .help = "speak the Debug Adapter Protocol on standard input and output, for an editor: its "
                         "launch request names the ROM and its debug or label files",
                 .take = setFlag(into.dap),
                 .required = true,
                 .form = DAP_FORM});
    return line;
}

DebugArguments parseDebugArguments(const std::vector<std::string>& args) {
    DebugArguments result;
    CommandLine line = debugCommandLine(result);
    const CommandLineResult parsed = line.parse(args);
    result.help = parsed.help;
    result.version = parsed.version;
    result.error = parsed.error;
    if (result.help || result.version || !result.error.empty())
        return result;
    if (result.dap) {
        // The takes have already filled result, but a plain field does not tell whether an option
        // was given; firstGiven does, and it passes over --dap itself because that has another
        // form. With both a ROM and an option present the message names the ROM.
        const std::string session_option = line.firstGiven(SESSION_FORM);
        if (!result.rom.empty() || !session_option.empty())
            result.error = "--dap takes no " + (result.rom.empty() ? session_option : "ROM") +
                           ": the editor's launch request names the ROM and its files";
        return result;
    }
    if (result.rom.empty())
        result.error = "no ROM given";
    return result;
}

std::string debugUsage() {
    // The takes need something to refer to, though none of them runs when only the text is wanted.
    DebugArguments unused;
    return debugCommandLine(unused).usage();
}

std::string debugHelp() {
    DebugArguments unused;
    return debugCommandLine(unused).help();
}

namespace {

// One past the last address, which a uint16_t could not hold; lengths are worked out as
// ADDRESS_SPACE minus an address.
constexpr uint64_t ADDRESS_SPACE = 0x10000;
constexpr int BYTES_PER_LINE = 16;
constexpr int DISAS_LINES = 10;

// The commands, for dispatch and for help: the name, its short forms, what it takes and what it does.
struct CommandInfo {
    const char* name;
    std::vector<const char*> aliases;
    const char* synopsis;
    const char* text;
};

// The order here is the order help prints, and findCommand takes the first match, so a new name or
// alias must not repeat an earlier one. An entry also needs its own branch in dispatch: the last
// else there runs quit for a name that no other branch or isTimeTravelCommand claims. Built once,
// at the first call.
const std::vector<CommandInfo>& commandTable() {
    static const std::vector<CommandInfo> table = {
        {"break", {"b"}, "break LOC [if COND]", "stop before the code at LOC runs (when COND holds)"},
        {"watch", {}, "watch LOC[:LEN]", "stop after an instruction writes LEN bytes from LOC (default 1)"},
        {"rwatch", {}, "rwatch LOC[:LEN]", "... after one reads them (a sprite transfer's reads too)"},
        {"awatch", {}, "awatch LOC[:LEN]", "... after one reads or writes them"},
        {"delete", {"d"}, "delete [N]...", "delete breakpoints and watchpoints N, or all of them"},
        {"info",
         {"i"},
         "info SUBJECT",
         "breakpoints (and watchpoints), registers; with a debug file also line [LOC], source, "
         "functions [REGEX], variables [REGEX], scope LOC, locals, args, display"},
        {"continue", {"c"}, "continue", "run until a breakpoint, a watchpoint or Ctrl-C"},
        {"stepi", {"si"}, "stepi [N]", "run N instructions (default 1)"},
        {"next", {"n"}, "next [N]", "to the next source line, over calls (without lines: as nexti)"},
        {"finish",
         {"fin"},
         "finish",
         "run until the selected frame's subroutine or interrupt handler returns"},
        {"until",
         {"u"},
         "until LOC",
         "run until the code at LOC is about to run; alone, as next, but not back round a loop"},
        {"frames", {}, "frames N", "run N frames, then to the end of the instruction under way"},
        {"regs", {}, "regs", "the next instruction and the registers, in nes-trace's layout"},
        {"x",
         {},
         "x LOC [LEN]",
         "show LEN bytes from LOC (default 16, or up to $FFFF) in hex and ASCII, without side effects"},
        {"set",
         {},
         "set LOC|REG = VALUE",
         "write a byte (patching program memory), or a register: A X Y SP P PC"},
        {"disas", {}, "disas [LOC] [N]", "disassemble N instructions (default 10) from LOC (default PC)"},
        {"trace", {}, "trace FILE | trace off", "write each instruction run to FILE, in nes-trace's layout"},
        {"press",
         {},
         "press BUTTONS | press none",
         "hold buttons on controller 1, e.g. Start+A, until changed"},
        {"screenshot", {}, "screenshot FILE.png", "write the picture as a PNG file"},
        {"reset", {}, "reset", "reset the console"},
        // Time travel (debug_session_time.cpp).
        {"checkpoint",
         {},
         "checkpoint",
         "keep the console as it is now (info checkpoints, delete checkpoint N)"},
        {"restart", {}, "restart N", "put the console back as checkpoint N kept it"},
        {"save-state", {}, "save-state FILE", "write the console's whole state to FILE"},
        {"load-state", {}, "load-state FILE", "put the console back as the state file FILE holds it"},
        {"reverse-stepi", {"rsi"}, "reverse-stepi [N]", "go back N instructions (default 1) (info history)"},
        {"reverse-nexti", {"rni"}, "reverse-nexti [N]", "... going back over a subroutine's call whole"},
        {"reverse-step", {"rs"}, "reverse-step [N]", "go back N source lines; instructions without lines"},
        {"reverse-next", {"rn"}, "reverse-next [N]", "... going back over a subroutine's call whole"},
        {"reverse-finish", {}, "reverse-finish", "go back to the call of the subroutine under way"},
        {"reverse-continue",
         {"rc"},
         "reverse-continue",
         "go back to the last point a breakpoint or watchpoint would have stopped at"},
        // Source level: source lines and C symbols from a debug file.
        {"step",
         {"s"},
         "step [N]",
         "to the next source line, into calls that have lines (without lines: stepi)"},
        {"nexti", {"ni"}, "nexti [N]", "as stepi, but run a JSR's subroutine (or a BRK's handler) whole"},
        {"list", {"l"}, "list [LOC]", "ten source lines around LOC, or the ten after the last"},
        {"backtrace", {"bt", "where"}, "backtrace", "the calls and interrupts under way, innermost first"},
        {"frame", {"f"}, "frame [N]", "select frame N of the backtrace, or show the selected one"},
        {"up", {}, "up [N]", "select the frame N (default 1) further out"},
        {"down", {}, "down [N]", "select the frame N (default 1) further in"},
        {"print",
         {"p"},
         "print[/FMT] EXPR",
         "a variable, as a byte; (int) NAME for a word; FMT x, d, u or c"},
        {"display", {}, "display[/FMT] [EXPR]", "print EXPR at every stop; alone, print them all"},
        {"undisplay", {}, "undisplay [N]...", "stop displaying N, or all"},
        {"ptype", {}, "ptype NAME", "what the debug file says of a variable"},
        {"directory", {"dir"}, "directory DIR", "look for source files in DIR too"},
        {"help", {"h"}, "help", "this list"},
        {"quit", {"q"}, "quit [N]", "end the session, with exit status N"},
    };
    return table;
}

// Compares whole words, with case, so a shortened name works only if it is listed as an alias:
// "fin" finds finish, "fini" finds nothing.
const CommandInfo* findCommand(const std::string& word) {
    for (const CommandInfo& info : commandTable()) {
        if (word == info.name)
            return &info;
        for (const char* alias : info.aliases) {
            if (word == alias)
                return &info;
        }
    }
    return nullptr;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string trim(const std::string& text) {
    // \r is among the blanks, so a line ending in CR LF loses both. The npos test comes first
    // because text of blanks alone has no first character to count from.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, and a plain char may be negative
    // for bytes above 0x7F; hence the cast first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* watchName(WatchKind kind) {
    switch (kind) {
    case WatchKind::Read: return "read";
    case WatchKind::Write: return "write";
    case WatchKind::Access: return "access";
    }
    return "";
}

} // namespace

// The session makes a Debugger of its own and `debug` refers to it, so own_debug must be
// constructed first, which means declared earlier in the class.
DebugSession::DebugSession(Console& driven, std::ostream& out_stream, std::ostream& err_stream)
    : console(driven), own_debug(std::in_place, driven), debug(*own_debug), out(out_stream), err(err_stream) {
}

DebugSession::DebugSession(Debugger& debugger, std::ostream& out_stream, std::ostream& err_stream)
    : console(debugger.console()), debug(debugger), out(out_stream), err(err_stream) {}

bool DebugSession::loadLabels(const std::string& path) {
    Labels& labels = debug.labels();
    // Remembered so that the problems of a debug file are added only by the load that brought it
    // in; loading a plain label file afterwards must not list them again.
    const DebugInfo* before = labels.debugInfo();
    std::vector<std::string> errors = labels.load(path);
    // A debug file read for its source lines too: what it lacks or gets wrong counts as well.
    if (labels.debugInfo() && labels.debugInfo() != before) {
        const std::vector<std::string>& problems = labels.debugInfo()->problems();
        errors.insert(errors.end(), problems.begin(), problems.end());
    }
    labels.resolveImports([this](uint16_t addr) { return readByte(console.bus(), addr); });
    // Written without fail's prefix, so any_failed is set by hand below; quit's exit status
    // depends on it.
    for (const std::string& error : errors)
        err << error << '\n';
    if (!errors.empty())
        any_failed = true;
    return errors.empty();
}

// Builds "WHERE: COMMAND: MESSAGE" and leaves out the parts that are empty: a bare break on the
// third line of a script named setup gives "setup:3: break: missing location". Returns false in
// all cases, so a command can end with return fail(...).
bool DebugSession::fail(const std::string& message) {
    err << printable(where + (where.empty() ? "" : ": ") + (command.empty() ? "" : command + ": ") + message)
        << '\n';
    any_failed = true;
    return false;
}

// Has already reported the failure when it returns true, so the caller just returns false. `most`
// is also the index of the first word too many: with most 1, "stepi 2 3" complains about "3".
bool DebugSession::tooManyWords(const Args& args, std::size_t most) {
    if (args.size() <= most)
        return false;
    fail("unexpected \"" + args[most] + "\" (usage: " + usage + ")");
    return true;
}

// Like number and location, it reports its own failure: an empty result means that fail has run,
// and calling it again would print a second line.
std::optional<uint16_t> DebugSession::address(const std::string& text) {
    std::string error;
    const auto addr = parseAddress(text, debug.labels(), error);
    if (!addr)
        fail(error);
    return addr;
}

std::optional<uint64_t> DebugSession::number(const std::string& text, uint64_t min, uint64_t max,
                                             const char* what) {
    uint64_t value = 0;
    // Both bounds are allowed values. parseInteger checks the upper one and the comparison the
    // lower, so "stepi 0" gives bad count "0" (1 to 4294967295).
    if (!parseInteger(text, max, value) || value < min) {
        fail(std::string("bad ") + what + " \"" + text + "\" (" + std::to_string(min) + " to " +
             std::to_string(max) + ")");
        return std::nullopt;
    }
    return value;
}

bool DebugSession::execute(const std::string& line, const std::string& location) {
    where = location;
    // Emptied first, so that an error raised before the command is known does not carry the
    // previous command's name.
    command.clear();
    usage.clear();
    const std::string text = trim(line);
    // Blank lines and lines starting with # succeed, so they do not end a script.
    if (text.empty() || text[0] == '#')
        return true;
    const std::size_t space = text.find_first_of(" \t");
    std::string word = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : trim(text.substr(space));
    // A command gets the words and also `rest`, which keeps its inner spaces for conditions,
    // expressions and patterns.
    const Args args = splitWords(rest);
    // print/x: a format after the command's name.
    print_format = 0;
    // Only print and display take a format: "p/x count" splits at index 1 into p, an alias of
    // print, and the letter x. With another command in front of the slash the word stays whole and
    // ends as undefined below.
    if (const std::size_t slash = word.find('/'); slash != std::string::npos && slash > 0) {
        const std::string letters = word.substr(slash + 1);
        const CommandInfo* formatted = findCommand(word.substr(0, slash));
        if (formatted &&
            (std::string(formatted->name) == "print" || std::string(formatted->name) == "display")) {
            word = word.substr(0, slash);
            command = formatted->name;
            if (letters.size() != 1 || std::string("xduc").find(letters[0]) == std::string::npos)
                return fail("bad format \"/" + letters + "\" (x, d, u or c)");
            print_format = letters[0];
        }
    }

    const CommandInfo* found = findCommand(word);
    if (!found)
        return fail("undefined command \"" + word + "\" (try \"help\")");
    command = found->name;
    usage = found->synopsis;
    // No command runs for ever: at the most max_frames frames, counted from its start.
    if (max_frames != 0)
        debug.setFrameDeadline(console.frames() + max_frames);
    bool ok = dispatch(found->name, text, rest, args);
    // The limit covers one command and is taken off whether it succeeded or not. With max_frames
    // 600 and the console at frame 1000, the run had until frame 1600.
    debug.setFrameDeadline(std::nullopt);
    out.flush();
    // A trace that can no longer be written ends here: the lines since are lost.
    if (trace_file && !trace_file->ok()) {
        // The message is copied out before the file goes, and the debugger lets go of the stream
        // before reset destroys it. command becomes "trace" so that the error is laid to the trace
        // and not to the command that happened to be running; the result turns into a failure even
        // if that command did well.
        const std::string message = trace_file->message();
        debug.setTrace(nullptr);
        trace_file.reset();
        command = "trace";
        write_failed = true;
        ok = fail(message + " (tracing stopped)");
    }
    return ok;
}

// `name` is the full name from the table, so aliases need no branches. last_run gets the text of a
// successful command that runs the console, forwards or back, and of list; other commands leave it
// alone, so an empty line at a terminal does not repeat a delete or a set.
bool DebugSession::dispatch(const std::string& name, const std::string& text, const std::string& rest,
                            const Args& args) {
    bool ok = false;
    if (isTimeTravelCommand(name)) {
        ok = timeTravelCommand(name, args);
        if (ok && name.rfind("reverse-", 0) == 0)
            last_run = text;
    } else if (name == "break")
        ok = breakCommand(args, rest);
    else if (name == "watch")
        ok = watchCommand(WatchKind::Write, args);
    else if (name == "rwatch")
        ok = watchCommand(WatchKind::Read, args);
    else if (name == "awatch")
        ok = watchCommand(WatchKind::Access, args);
    else if (name == "delete")
        ok = deleteCommand(args);
    else if (name == "info")
        ok = infoCommand(args, rest);
    else if (name == "continue" || name == "stepi" || name == "nexti" || name == "frames" ||
             (name == "until" && !args.empty())) {
        // "until" comes here only with a location; alone it goes to the next branch, which moves
        // by source line.
        ok = runCommand(name, args);
        if (ok)
            last_run = text;
    } else if (name == "step" || name == "next" || name == "until") {
        ok = runByLine(name, args);
        if (ok)
            last_run = text;
    } else if (name == "finish") {
        ok = finishCommand(args);
        if (ok)
            last_run = text;
    } else if (name == "list") {
        ok = listCommand(args);
        // "list LOC" is remembered as a plain "list", so repeating it goes on to the lines after
        // those shown instead of printing the same ones again.
        if (ok)
            last_run = args.empty() ? text : "list";
    } else if (name == "backtrace")
        ok = backtraceCommand(args);
    else if (name == "frame" || name == "up" || name == "down")
        ok = frameCommand(name, args);
    else if (name == "print")
        ok = printCommand(print_format, rest);
    else if (name == "display")
        ok = displayCommand(print_format, rest);
    else if (name == "undisplay")
        ok = undisplayCommand(args);
    else if (name == "ptype")
        ok = ptypeCommand(rest);
    else if (name == "directory")
        ok = directoryCommand(args);
    else if (name == "regs") {
        ok = !tooManyWords(args, 0);
        if (ok)
            printRegisters();
    } else if (name == "x")
        ok = examineMemory(args);
    else if (name == "set")
        ok = setCommand(rest);
    else if (name == "disas")
        ok = disassemble(args);
    else if (name == "trace")
        ok = trace(args);
    else if (name == "press")
        ok = press(args);
    else if (name == "screenshot")
        ok = screenshot(args);
    else if (name == "reset")
        ok = !tooManyWords(args, 0) && reset();
    else if (name == "help")
        ok = help(args);
    else
        ok = quit(args);
    return ok;
}

void DebugSession::executeScript(std::istream& in, const std::string& name) {
    LineReader reader(in, SCRIPT_FILE);
    // quit_status is tested before reader.next, so no line is taken from the stream once quit has
    // run. The first failed command leaves the function at once, without looking at the reader's
    // error.
    for (std::string line; !quit_status && reader.next(line);) {
        if (!execute(line, name + ":" + std::to_string(reader.lineNumber())))
            return;
    }
    if (!reader.error().empty()) {
        where.clear();
        // The failure belongs to the file as a whole, so the last line's place and command are
        // cleared out of the message.
        command.clear();
        fail("cannot read " + name + ": " + reader.error());
    }
}

void DebugSession::executeScript(const std::vector<std::string>& lines, const std::string& name) {
    for (std::size_t i = 0; i < lines.size() && !quit_status; i++) {
        if (!execute(lines[i], name + ":" + std::to_string(i + 1)))
            return;
    }
}

bool DebugSession::close() {
    where.clear();
    command.clear();
    return endTrace();
}

bool DebugSession::help(const Args& args) {
    if (tooManyWords(args, 0))
        return false;
    out << "Commands (LOC is an address, $C123, 0xC123 or decimal, or a label; with a debug file's lines,\n"
           "break, until, list and info line and scope also take FILE:LINE, LINE, FUNCTION or *LOC):\n";
    for (const CommandInfo& info : commandTable()) {
        std::string line = "  " + std::string(info.synopsis);
        // The description starts after 31 characters, or two past a synopsis too long for that: "
        // regs" is filled up from 6 to 31, while a synopsis of 30 letters gives 32 + 2 = 34.
        line.resize(std::max<std::size_t>(line.size() + 2, 31), ' ');
        line += info.text;
        for (std::size_t i = 0; i < info.aliases.size(); i++)
            line +=
                std::string(i ? ", " : " (") + info.aliases[i] + (i + 1 == info.aliases.size() ? ")" : "");
        out << line << '\n';
    }
    out << "At a terminal an empty line repeats the last command that ran the console.\n";
    return true;
}

bool DebugSession::breakCommand(const Args& args, const std::string& rest) {
    if (args.empty())
        return fail("missing location");
    std::optional<Condition> condition;
    if (args.size() > 1) {
        if (args[1] != "if")
            return fail("expected \"if CONDITION\" after the location, found \"" + args[1] + "\"");
        // The search starts behind the first word, so an "if" inside it is not mistaken for the
        // keyword: for "break notif if COND" it starts at index 5 and finds the one at 6. The 2
        // skips the keyword itself.
        const std::string condition_text = trim(rest.substr(rest.find("if", args[0].size()) + 2));
        ConditionParse parsed = parseCondition(condition_text, debug.labels());
        if (!parsed.condition)
            return fail("bad condition: " + parsed.error);
        condition = std::move(parsed.condition);
    }
    // Resolved after the condition and before any breakpoint is added, so a mistake in either part
    // leaves the breakpoints unchanged.
    const std::optional<Location> where_to = location(args[0]);
    if (!where_to)
        return false;
    const DebugInfo* info = debug.labels().debugInfo();
    // A source line can have code at several addresses. Each gets a breakpoint with its own number
    // and the same condition.
    for (const uint16_t addr : where_to->addrs) {
        const int n = debug.addBreakpoint(addr, condition);
        out << "Breakpoint " << n << " at " << addressText(addr, debug.labels());
        // file is NONE when the location has no source line. asked_line is set when the line asked
        // for had no code and `line` is another one that was used instead.
        if (info && where_to->file != DebugInfo::NONE) {
            out << ": file " << info->file(where_to->file)->name << ", line " << where_to->line;
            if (where_to->asked_line)
                out << " (line " << where_to->asked_line << " has no code)";
            out << '.';
        }
        if (condition)
            out << " if " << condition->text();
        out << '\n';
    }
    return true;
}

bool DebugSession::watchCommand(WatchKind kind, const Args& args) {
    if (args.empty())
        return fail("missing location");
    // LOC:LEN is a single word; a length written after a space is refused here.
    if (tooManyWords(args, 1))
        return false;
    std::string error;
    const auto range = parseAddressRange(args[0], debug.labels(), error);
    if (!range)
        return fail(error);
    const int n = debug.addWatchpoint(kind, range->addr, range->length);
    out << "Watchpoint " << n << ": " << watchName(kind) << " "
        << watchedAddressText(range->addr, debug.labels());
    if (range->length > 1)
        out << " (" << range->length << " bytes)";
    out << '\n';
    return true;
}

bool DebugSession::deleteCommand(const Args& args) {
    // Tested before the numbers are read, so "delete checkpoint 2" never reaches the breakpoints.
    // A bare delete removes them all without asking.
    if (!args.empty() && args[0] == "checkpoint")
        return deleteCheckpoints(Args(args.begin() + 1, args.end()));
    if (args.empty()) {
        debug.removeAll();
        return true;
    }
    return removeNumbered(args, "number", "breakpoint or watchpoint",
                          [this](int n) { return debug.remove(n); });
}

bool DebugSession::removeNumbered(const Args& args, const char* number_name, const char* what,
                                  const std::function<bool(int)>& remove) {
    // A bad entry does not stop the rest: "delete 1 x 3" removes 1 and 3, complains about x and
    // returns false. The INT32_MAX limit keeps the cast to int in range.
    bool ok = true;
    for (const std::string& arg : args) {
        const auto n = number(arg, 1, INT32_MAX, number_name);
        if (!n) {
            ok = false;
        } else if (!remove(static_cast<int>(*n))) {
            fail(std::string("no ") + what + " " + arg);
            ok = false;
        }
    }
    return ok;
}

bool DebugSession::infoCommand(const Args& args, const std::string& rest) {
    if (args.empty())
        return fail("expected \"info breakpoints\" or \"info registers\"");
    const std::string& what = args[0];
    if (what == "checkpoints")
        return infoCheckpoints();
    if (what == "history")
        return infoHistory();
    if (what == "registers" || what == "reg" || what == "r") {
        if (args.size() > 1)
            return fail("unexpected \"" + args[1] + "\"");
        printRegisters();
        return true;
    }
    const bool breakpoints = what == "breakpoints" || what == "break" || what == "b" || what == "watchpoints";
    if (!breakpoints) {
        // The methods behind infoSourceLevel dereference debugInfo() without a test of their own,
        // so this is where its absence is caught. rest starts with the subject, since execute
        // trimmed it; cutting what.size() characters off "line  main" and trimming leaves "main".
        if (debug.labels().debugInfo())
            return infoSourceLevel(what, Args(args.begin() + 1, args.end()), trim(rest.substr(what.size())));
        return fail("unknown subject \"" + what + "\" (breakpoints, registers)");
    }
    if (args.size() > 1)
        return fail("unexpected \"" + args[1] + "\"");
    if (debug.breakpoints().empty() && debug.watchpoints().empty()) {
        out << "No breakpoints or watchpoints.\n";
        return true;
    }
    struct Row {
        int number;
        std::string type;
        std::string where;
        uint64_t hits;
        std::string condition;
    };
    std::vector<Row> rows;
    for (const Breakpoint& b : debug.breakpoints())
        rows.push_back({b.number, "breakpoint", addressText(b.addr, debug.labels()), b.hits,
                        b.condition ? "if " + b.condition->text() : ""});
    for (const Watchpoint& w : debug.watchpoints()) {
        std::string where_text = addressText(w.addr, debug.labels());
        if (w.length > 1)
            where_text += " (" + std::to_string(w.length) + " bytes)";
        const char* type = w.kind == WatchKind::Read    ? "rwatch"
                           : w.kind == WatchKind::Write ? "watch"
                                                        : "awatch";
        rows.push_back({w.number, type, where_text, w.hits, ""});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
    std::size_t where_width = 7;
    for (const Row& row : rows)
        where_width = std::max(where_width, row.where.size());
    auto pad = [](std::string text, std::size_t width) {
        text.resize(std::max(width, text.size()), ' ');
        return text;
    };
    out << pad("Num", 5) << pad("Type", 12) << pad("Address", where_width + 2) << "Hits";
    out << '\n';
    for (const Row& row : rows) {
        std::string line = pad(std::to_string(row.number), 5) + pad(row.type, 12) +
                           pad(row.where, where_width + 2) + std::to_string(row.hits);
        // The last 6 leaves room for the hit count, so with the narrowest address column
        // conditions line up after 5 + 12 + 7 + 2 + 6 = 32 characters.
        if (!row.condition.empty())
            line = pad(line, 5 + 12 + where_width + 2 + 6) + row.condition;
        out << line << '\n';
    }
    return true;
}

bool DebugSession::runCommand(const std::string& name, const Args& args) {
    const bool counted = name == "stepi" || name == "nexti";
    const std::size_t most = (counted || name == "until" || name == "frames") ? 1 : 0;
    if (tooManyWords(args, most))
        return false;
    if ((name == "until" || name == "frames") && args.empty())
        return fail(name == "until" ? "missing location" : "missing frame count");

    // Taken before the console runs; report compares it with the place of the stop to see whether
    // the function or the call depth changed.
    const Position before = position();
    StopReason stop;
    if (counted) {
        uint64_t count = 1;
        if (!args.empty()) {
            // A count of at least 1 is required, so the loop runs and `stop` is set before report
            // reads it.
            const auto n = number(args[0], 1, UINT32_MAX, "count");
            if (!n)
                return false;
            count = *n;
        }
        for (uint64_t i = 0; i < count; i++) {
            stop = name == "stepi" ? debug.stepInstruction() : debug.stepOver();
            // Anything but a completed step ends the count early: "stepi 100" that meets a
            // breakpoint on the third step reports that breakpoint and drops the other 97. Just
            // the last stop is reported.
            if (stop.kind != StopReason::Kind::StepDone)
                break;
        }
    } else if (name == "until") {
        const std::optional<Location> where_to = location(args[0]);
        if (!where_to)
            return false;
        // One run can have one target, so of a line with code at several addresses only the first
        // is used, where break would take them all.
        stop = debug.runUntil(where_to->addrs.front());
    } else if (name == "frames") {
        const auto n = number(args[0], 1, MAX_FRAMES, "frame count");
        if (!n)
            return false;
        stop = debug.runFrames(*n);
    } else {
        stop = debug.continueRunning();
    }
    return report(stop, before);
}

// The common end of commands that run the console. It goes back to the innermost frame, lets the
// next list centre on the stop, prints the source place if the address has a line and the
// registers if not, then the displays.
bool DebugSession::report(const StopReason& stop, const std::optional<Position>& before, bool finished) {
    const Labels& labels = debug.labels();
    selected_frame = 0;
    list_around_stop = true;
    if (lineAt(stop.pc)) {
        reportSource(stop, before, finished);
    } else {
        switch (stop.kind) {
        case StopReason::Kind::Breakpoint:
            out << "Breakpoint " << stop.number << ", " << addressText(stop.addr, labels) << '\n';
            break;
        case StopReason::Kind::Watchpoint:
            out << "Watchpoint " << stop.number << ": " << (stop.write ? "write $" : "read $")
                << hex(stop.value, 2) << (stop.write ? " to " : " from ")
                << watchedAddressText(stop.addr, labels) << " at " << addressText(stop.instruction, labels)
                << '\n';
            break;
        case StopReason::Kind::Interrupted: out << "Interrupted.\n"; break;
        case StopReason::Kind::NoHistory: out << "No more reverse-execution history.\n"; break;
        default: break;
        }
        printRegisters();
    }
    showDisplays();
    // A run that hit the frame limit is shown like any other stop and then counted as a failure,
    // which ends a script there.
    if (stop.kind == StopReason::Kind::GaveUp)
        return fail("Gave up after " + std::to_string(max_frames) + " frames at " +
                    addressText(stop.pc, labels));
    return true;
}

void DebugSession::printRegisters() {
    out << traceLine(console.bus(), console.cpuCycles()) << '\n';
}

bool DebugSession::examineMemory(const Args& args) {
    if (args.empty())
        return fail("missing location");
    if (tooManyWords(args, 2))
        return false;
    const auto addr = address(args[0]);
    if (!addr)
        return false;
    // The dump stops at the end of the address space: a length past it is refused, and the default one
    // is cut short there.
    uint64_t length = std::min<uint64_t>(BYTES_PER_LINE, ADDRESS_SPACE - *addr);
    if (args.size() == 2) {
        // At $FFF8 eight bytes are left: the default length is 8 instead of 16 and "x $FFF8 9" is
        // refused. This also keeps the casts to uint16_t below from wrapping round to $0000.
        const auto n = number(args[1], 1, ADDRESS_SPACE - *addr, "length");
        if (!n)
            return false;
        length = *n;
    }
    Bus& bus = console.bus();
    for (uint64_t line = 0; line < length; line += BYTES_PER_LINE) {
        const auto start = static_cast<uint16_t>(*addr + line);
        std::string bytes;
        std::string chars;
        for (uint64_t i = line; i < line + BYTES_PER_LINE; i++) {
            // Past the length each missing byte is filled with three blanks, as wide as two digits
            // and a space, so the characters of a short last line stay in their column.
            if (i < length) {
                const uint8_t value = peek(bus, static_cast<uint16_t>(*addr + i));
                bytes += hex(value, 2) + " ";
                chars += (value >= 0x20 && value < 0x7F) ? static_cast<char>(value) : '.';
            } else {
                bytes += "   ";
            }
        }
        out << "$" << hex(start, 4) << ": " << bytes << ' ' << chars << '\n';
    }
    return true;
}

bool DebugSession::setCommand(const std::string& rest) {
    const std::size_t equals = rest.find('=');
    if (equals == std::string::npos)
        return fail("expected \"set LOC = VALUE\" or \"set REG = VALUE\"");
    const std::string target = trim(rest.substr(0, equals));
    const std::string value_text = trim(rest.substr(equals + 1));
    if (target.empty() || target.find_first_of(" \t") != std::string::npos)
        return fail("expected one location or register before \"=\"");
    if (value_text.empty())
        return fail("missing value");

    CPU6502& cpu = console.bus().cpu;
    // Register names are tried before labels and in either case, so a label called x or sp cannot
    // be set by its name, only by its address.
    const std::string reg = lower(target);
    if (reg == "pc") {
        // PC takes whatever address() accepts, labels included, while the other registers take 0
        // to 255. Where a value is refused nothing is written and changed() is not called; where
        // one is written changed() follows.
        const auto v = address(value_text);
        if (v) {
            cpu.pc = *v;
            debug.changed();
        }
        return v.has_value();
    }
    // The two arrays go in step: names[i] belongs to registers[i], so an entry is added to both or
    // to neither. p is the status register.
    uint8_t* const registers[] = {&cpu.a, &cpu.x, &cpu.y, &cpu.sp, &cpu.status};
    const char* const names[] = {"a", "x", "y", "sp", "p"};
    for (std::size_t i = 0; i < std::size(names); i++) {
        if (reg == names[i]) {
            const auto v = number(value_text, 0, 0xFF, "value");
            if (v) {
                *registers[i] = static_cast<uint8_t>(*v);
                debug.changed();
            }
            return v.has_value();
        }
    }
    const auto addr = address(target);
    if (!addr)
        return false;
    const auto v = number(value_text, 0, 0xFF, "value");
    if (!v)
        return false;
    if (poke(console.bus(), *addr, static_cast<uint8_t>(*v)) == Poked::ProgramPatched)
        out << "Patched program memory at " << addressText(*addr, debug.labels()) << '\n';
    debug.changed();
    return true;
}

bool DebugSession::disassemble(const Args& args) {
    if (tooManyWords(args, 2))
        return false;
    Bus& bus = console.bus();
    uint16_t addr = bus.cpu.pc;
    // A lone argument is the location and not the count: "disas 20" starts at address 20 and keeps
    // the default count of 10.
    if (!args.empty()) {
        const auto parsed = address(args[0]);
        if (!parsed)
            return false;
        addr = *parsed;
    }
    uint64_t count = DISAS_LINES;
    if (args.size() == 2) {
        const auto n = number(args[1], 1, ADDRESS_SPACE, "count");
        if (!n)
            return false;
        count = *n;
    }
    for (const ListingLine& line : disassembleLines(bus, addr, static_cast<int>(count), debug.labels())) {
        if (const std::string* name = debug.labels().nameAt(line.addr))
            out << *name << ":\n";
        out << (line.addr == bus.cpu.pc ? "=> " : "   ") << line.text << '\n';
    }
    return true;
}

bool DebugSession::trace(const Args& args) {
    if (args.size() != 1)
        return fail("expected \"trace FILE\" or \"trace off\"");
    // A running trace ends whatever comes next, so "trace FILE" with a name that cannot be opened
    // leaves none running. If the old file could not be finished the new trace still starts, but
    // the command counts as failed.
    const bool ended = endTrace();
    if (args[0] == "off")
        return ended;
    auto file = std::make_unique<OutputFile>(args[0]);
    if (!file->ok())
        return fail(file->message());
    trace_file = std::move(file);
    // The debugger keeps a pointer to a stream that trace_file owns. It must be cleared with
    // setTrace(nullptr) before trace_file is reset, as endTrace and execute do.
    debug.setTrace(&trace_file->stream());
    return ended;
}

// The trace file, written beside its name until now, takes its name.
bool DebugSession::endTrace() {
    // Nothing to end is a success, so "trace off" and close may be used without a trace.
    if (!trace_file)
        return true;
    debug.setTrace(nullptr);
    const bool written = trace_file->finish();
    const std::string message = trace_file->message();
    trace_file.reset();
    if (written)
        return true;
    write_failed = true;
    // The failure is reported as the trace's, whichever command or close led here; the caller's
    // name is put back for the messages that may follow.
    const std::string was = command;
    command = "trace";
    fail(message);
    command = was;
    return false;
}

bool DebugSession::press(const Args& args) {
    if (args.size() != 1)
        return fail("expected buttons joined with '+' (A B Select Start Up Down Left Right) or \"none\"");
    // none is tested before parseButtons and in either case. Index 0 is controller 1, and the new
    // buttons replace the ones held before.
    if (lower(args[0]) == "none") {
        debug.setButtons(0, 0x00);
        return true;
    }
    const auto buttons = parseButtons(args[0]);
    if (!buttons)
        return fail("bad buttons \"" + args[0] + "\" (A B Select Start Up Down Left Right, joined with '+')");
    debug.setButtons(0, *buttons);
    return true;
}

bool DebugSession::screenshot(const Args& args) {
    if (args.size() != 1)
        return fail("expected one file name");
    std::string why;
    if (!saveScreenshot(console.bus().ppu.screen_image, args[0], &why))
        return fail("cannot write " + args[0] + ": " + why);
    return true;
}

bool DebugSession::reset() {
    debug.reset();
    // Runs on to an instruction's end before the registers are printed, and the frame selected
    // before the reset is given up, since it belonged to the calls of that time.
    console.finishInstruction();
    selected_frame = 0;
    printRegisters();
    return true;
}

bool DebugSession::quit(const Args& args) {
    if (tooManyWords(args, 1))
        return false;
    // quit alone tells whether a command failed; a number given overrides that, so "quit 0" ends
    // with 0 even after failures. A bad number is itself a failure and does not quit, since
    // quit_status stays unset.
    int status = any_failed ? 1 : 0;
    if (!args.empty()) {
        const auto n = number(args[0], 0, 255, "exit status");
        if (!n)
            return false;
        status = static_cast<int>(*n);
    }
    quit_status = status;
    return true;
}

} // namespace nes

// Source-level debugging: lines, frames and C variables from the debug file.

namespace nes {

namespace {

std::string fileName(const DebugInfo& info, uint32_t file) {
    const DebugInfo::File* record = info.file(file);
    return record ? record->name : "??";
}

// ld65's line numbers count from 1.
constexpr uint32_t LIST_LINES = 10;
constexpr uint32_t LIST_BEFORE = 5;       // lines shown before the one a list centres on
constexpr uint32_t NEAREST_LABEL = 0x100; // how far below an address its nearest label may be

} // namespace

const DebugInfo::Line* DebugSession::lineAt(uint16_t addr) const {
    // Null both without a debug file and for an address outside its lines. A line found therefore
    // also proves that debugInfo() is not null, which placeText and reportSource build on.
    const DebugInfo* info = debug.labels().debugInfo();
    return info ? info->lineAt(addr) : nullptr;
}

DebugSession::Position DebugSession::position() {
    const DebugInfo* info = debug.labels().debugInfo();
    // Two stops with the same function and the same depth count as the same place. The depth is
    // needed for recursion, where the function alone would look unchanged.
    return {info ? info->functionAt(console.bus().cpu.pc) : nullptr, debug.callStack().depth()};
}

std::string DebugSession::nearestName(uint16_t addr) const {
    // back <= addr keeps the subtraction from going below 0. A label 3 bytes before the address
    // gives "NAME+3", one at the address its plain name, and none within 256 bytes an empty
    // string.
    for (uint32_t back = 0; back <= NEAREST_LABEL && back <= addr; back++) {
        if (const std::string* name = debug.labels().nameAt(static_cast<uint16_t>(addr - back)))
            return back == 0 ? *name : *name + "+" + std::to_string(back);
    }
    return "";
}

std::string DebugSession::functionName(const Debugger::StackPlace& place) {
    // The function from the debug file comes first; the label search is for code without one and
    // drops the offset that nearestName shows.
    if (const DebugInfo::Function* function = frameFunction(debug, place))
        return function->name;
    // Code outside a .proc: the label it follows (not a segment's bound the linker names).
    for (uint32_t back = 0; back <= NEAREST_LABEL && back <= place.pc; back++) {
        const std::string* name = debug.labels().nameAt(static_cast<uint16_t>(place.pc - back));
        if (name && name->rfind("__", 0) != 0)
            return *name;
    }
    return "??";
}

// "bump (n=3) at tally.c:20", or with the address first, "$8123 in main () at tally.c:41", where pc is not
// where a line begins (and for every frame but the innermost, which is at a call).
std::string DebugSession::placeText(const Debugger::StackPlace& place, bool frame_zero) {
    if (place.signal)
        return "<signal handler called>";
    const DebugInfo* info = debug.labels().debugInfo();
    const DebugInfo::Line* line = lineAt(place.pc);
    std::string text;
    if (!frame_zero || !line || !info->lineBegins(place.pc))
        text = "$" + hex(place.pc, 4) + " in ";
    text += functionName(place) + " (";
    bool first = true;
    // Parameters appear in the brackets, locals do not. One byte is read for each because the
    // debug file gives no C types, and a parameter whose address is not known shows as "n=?".
    for (const Variable& v : frameVariables(debug, place)) {
        if (!v.parameter)
            continue;
        text += (first ? "" : ", ") + v.name + "=";
        if (v.addr) {
            PrintValue value;
            value.value = readByte(console.bus(), *v.addr);
            text += formatValue(value, 0);
        } else {
            text += "?";
        }
        first = false;
    }
    text += ")";
    if (line)
        text += " at " + fileName(*info, line->file) + ":" + std::to_string(line->line);
    return text;
}

void DebugSession::printSourceLine(uint32_t file, uint32_t line, std::optional<uint16_t> mid_line) {
    // Needs a loaded debug file, which callers ensure by having a line from it. mid_line is the
    // address to print first when the stop is not at the line's beginning.
    const DebugInfo& info = *debug.labels().debugInfo();
    const SourceText* text = sources.find(info, file);
    if (!text) {
        // As gdb does: the line's number, and the file it is in.
        if (sources.firstMiss(info, file))
            err << "warning: source file " << fileName(info, file)
                << " not found (give its folder with --directory DIR or \"directory DIR\")\n";
        if (mid_line)
            out << "$" << hex(*mid_line, 4) << '\t';
        out << line << "\tin " << fileName(info, file) << '\n';
        return;
    }
    if (mid_line)
        out << "$" << hex(*mid_line, 4) << '\t';
    // Lines count from 1 and the vector from 0. A number past the end, as with a source file
    // edited since the build, is shown like a line of a file that was not found.
    if (line >= 1 && line <= text->lines.size())
        out << line << '\t' << text->lines[line - 1] << '\n';
    else
        out << line << "\tin " << fileName(info, file) << '\n';
}

void DebugSession::reportSource(const StopReason& stop, const std::optional<Position>& before,
                                bool finished) {
    // report calls this only after lineAt found a line for the stop's address; the innermost place
    // is taken to have the same address, so `line` is used below without a test.
    const Debugger::StackPlace here = debug.backtrace().front();
    const DebugInfo& info = *debug.labels().debugInfo();
    const DebugInfo::Line* line = lineAt(here.pc);
    bool whole = true; // the place as well as the line
    switch (stop.kind) {
    case StopReason::Kind::Breakpoint: out << "Breakpoint " << stop.number << ", "; break;
    case StopReason::Kind::Watchpoint:
        out << "Watchpoint " << stop.number << ": " << (stop.write ? "write $" : "read $")
            << hex(stop.value, 2) << (stop.write ? " to " : " from ")
            << watchedAddressText(stop.addr, debug.labels()) << " at "
            << addressText(stop.instruction, debug.labels()) << '\n';
        break;
    case StopReason::Kind::Interrupted: out << "Interrupted.\n"; break;
    default: {
        const Position now = position();
        // A step that stays in the same function at the same depth prints the source line alone.
        // Entering or leaving a call, a finish, or a run with nothing to compare prints the place
        // too. Breakpoints, watchpoints and interruptions keep whole at true.
        whole = finished || !before || before->function != now.function || before->depth != now.depth;
        break;
    }
    }
    if (whole) {
        out << placeText(here, true) << '\n';
        printSourceLine(line->file, line->line);
    } else {
        // The address is put before the line when the stop is in the middle of it, as can happen
        // after a stepi, and left out where the line's code begins.
        printSourceLine(line->file, line->line,
                        info.lineBegins(here.pc) ? std::nullopt : std::optional<uint16_t>(here.pc));
    }
}

// The file a bare line number refers to. It tries in turn the file last listed, if no report or
// frame command has come since, the selected frame's line, main, and the first line that has code.
// NONE is left for no debug file or no such line.
uint32_t DebugSession::currentFile() {
    const DebugInfo* info = debug.labels().debugInfo();
    if (!info)
        return DebugInfo::NONE;
    if (!list_around_stop && list_file != DebugInfo::NONE)
        return list_file;
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    // selected_frame may be left over from a deeper stack, so it is clamped to the outermost
    // place. backtrace() must give at least one place, as size() - 1 would wrap round for none.
    const Debugger::StackPlace& place = places[std::min(selected_frame, places.size() - 1)];
    if (const DebugInfo::Line* line = lineAt(place.pc))
        return line->file;
    for (const char* name : {"main", "_main"}) {
        for (const DebugInfo::Function* function : info->findFunctions(name)) {
            if (const DebugInfo::Line* line = lineAt(function->entry))
                return line->file;
        }
    }
    for (const DebugInfo::Line& line : info->lines()) {
        if (!info->ranges(line).empty())
            return line.file;
    }
    return DebugInfo::NONE;
}

std::optional<Location> DebugSession::location(const std::string& text) {
    std::string error;
    std::optional<Location> found = resolveLocation(text, debug.labels(), currentFile(), error);
    if (!found)
        fail(error);
    return found;
}

bool DebugSession::runByLine(const std::string& name, const Args& args) {
    const DebugInfo* info = debug.labels().debugInfo();
    const bool lines = info && !info->lines().empty();
    if (name == "until" && !lines)
        return fail("missing location");
    if (tooManyWords(args, name == "until" ? 0 : 1))
        return false;
    uint64_t count = 1;
    if (!args.empty()) {
        const auto n = number(args[0], 1, UINT32_MAX, "count");
        if (!n)
            return false;
        count = *n;
    }
    if (!lines) {
        // By instruction, as without a debug file's lines these commands always went.
        StopReason stop;
        for (uint64_t i = 0; i < count; i++) {
            stop = name == "step" ? debug.stepInstruction() : debug.stepOver();
            if (stop.kind != StopReason::Kind::StepDone)
                break;
        }
        return report(stop);
    }
    const Debugger::LineStep how = name == "step"   ? Debugger::LineStep::Into
                                   : name == "next" ? Debugger::LineStep::Over
                                                    : Debugger::LineStep::Until;
    for (uint64_t i = 0; i < count; i++) {
        // Taken anew for each step, because each one is reported by itself: "step 3" shows three
        // lines, where "stepi 3" shows the last stop alone.
        const Position before = position();
        // Said before the step, while the innermost place is still the function without lines. At
        // depth 0 there is no call to leave, so nothing is announced.
        if (!lineAt(console.bus().cpu.pc) && debug.callStack().depth() > 0)
            out << "Single stepping until exit from function " << functionName(debug.backtrace().front())
                << ",\nwhich has no line number information.\n";
        const StopReason stop = debug.stepLine(how);
        // Giving up at the frame limit is a failure and leaves at once; a breakpoint also drops
        // the remaining steps, but the command has then succeeded.
        if (!report(stop, before))
            return false;
        if (stop.kind != StopReason::Kind::StepDone)
            break;
    }
    return true;
}

bool DebugSession::finishCommand(const Args& args) {
    if (tooManyWords(args, 0))
        return false;
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    std::size_t index = std::min(selected_frame, places.size() - 1);
    if (places[index].signal)
        index++; // the marker stands for the handler's caller's frame
    const Debugger::StackPlace& place = places[index];
    // owner is an index into the call stack's frames, and a negative one means that the place has
    // no call to return from.
    if (place.owner < 0)
        return fail("\"finish\" not meaningful in the outermost frame.");
    const Frame& frame = debug.callStack().frames()[static_cast<std::size_t>(place.owner)];
    const DebugInfo* info = debug.labels().debugInfo();
    const DebugInfo::Function* function = info ? info->functionAt(frame.entry) : nullptr;
    // All read before finishFrame, which ends the call that `frame` refers to. The entry must
    // match as well, because functionAt also finds a function for an address inside it, and a
    // routine entered midway is not taken to return a C value.
    const bool c_function = function && function->c() && function->entry == frame.entry;
    if (lineAt(place.pc))
        out << "Run till exit from #" << index << "  " << placeText(place, index == 0) << '\n';
    const StopReason stop = debug.finishFrame(static_cast<std::size_t>(place.owner));
    if (!report(stop, std::nullopt, true))
        return false;
    // A breakpoint on the way leaves the function unfinished, and A and X then hold no result.
    // With X = $01 and A = $2C the value shown is $012C.
    if (stop.kind == StopReason::Kind::StepDone && c_function) {
        // cc65 returns a value in A (low byte) and X (high byte).
        const CPU6502& cpu = console.bus().cpu;
        out << "Value returned is $" << hex(static_cast<uint32_t>(cpu.x << 8 | cpu.a), 4) << '\n';
    }
    return true;
}

bool DebugSession::listCommand(const Args& args) {
    const DebugInfo* info = debug.labels().debugInfo();
    if (!info || info->lines().empty())
        return fail("No symbol table is loaded.");
    if (tooManyWords(args, 1))
        return false;
    // Three cases: a location given, a first list after a stop or a change of frame, and a further
    // list, which goes on where the last one ended.
    uint32_t file = DebugInfo::NONE;
    uint32_t first = 1;
    if (!args.empty()) {
        const std::optional<Location> where_to = location(args[0]);
        if (!where_to)
            return false;
        if (where_to->file == DebugInfo::NONE)
            return fail("no source line for " + args[0]);
        file = where_to->file;
        // The line asked for is preferred to the line whose code was found, so the listing centres
        // on what was typed even where it has no code.
        const uint32_t centre = where_to->asked_line ? where_to->asked_line : where_to->line;
        first = centre > LIST_BEFORE ? centre - LIST_BEFORE : 1;
    } else if (list_around_stop || list_file == DebugInfo::NONE) {
        file = currentFile();
        if (file == DebugInfo::NONE)
            return fail("no source file has lines");
        const std::vector<Debugger::StackPlace> places = debug.backtrace();
        const DebugInfo::Line* line = lineAt(places[std::min(selected_frame, places.size() - 1)].pc);
        uint32_t centre = 1;
        if (line && line->file == file) {
            centre = line->line;
        } else {
            for (const DebugInfo::Function* function : info->findFunctions("main")) {
                if (const DebugInfo::Line* main_line = lineAt(function->entry);
                    main_line && main_line->file == file)
                    centre = main_line->line;
            }
        }
        first = centre > LIST_BEFORE ? centre - LIST_BEFORE : 1;
    } else {
        file = list_file;
        first = list_line;
    }
    const SourceText* text = sources.find(*info, file);
    if (!text)
        return fail(fileName(*info, file) + ": No such file or directory.");
    const auto size = static_cast<uint32_t>(text->lines.size());
    // list_line is one past the last line shown, so after the end of a 40 line file the next list
    // asks for 41 and stops here with the out of range message.
    if (first > size)
        return fail("Line number " + std::to_string(first) + " out of range; \"" + fileName(*info, file) +
                    "\" has " + std::to_string(size) + " lines.");
    const uint32_t last = std::min(size, first + LIST_LINES - 1);
    for (uint32_t n = first; n <= last; n++)
        out << n << '\t' << text->lines[n - 1] << '\n';
    list_file = file;
    list_line = last + 1;
    // Lets the next bare list go on from list_line, and makes currentFile answer with this file
    // until a stop or a frame command sets the flag again.
    list_around_stop = false;
    return true;
}

bool DebugSession::backtraceCommand(const Args& args) {
    if (tooManyWords(args, 0))
        return false;
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    for (std::size_t i = 0; i < places.size(); i++)
        out << '#' << i << "  " << placeText(places[i], i == 0) << '\n';
    return true;
}

void DebugSession::printFrame(std::size_t index) {
    // index must be below the size of the backtrace, which frameCommand sees to. A signal marker
    // stands for no code, so no source line is printed for it.
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    const Debugger::StackPlace& place = places[index];
    out << '#' << index << "  " << placeText(place, index == 0) << '\n';
    if (const DebugInfo::Line* line = place.signal ? nullptr : lineAt(place.pc))
        printSourceLine(line->file, line->line);
}

bool DebugSession::frameCommand(const std::string& name, const Args& args) {
    if (tooManyWords(args, 1))
        return false;
    const std::size_t frames = debug.backtrace().size();
    // The stack may have become shorter since the frame was chosen, so the old choice is clamped
    // before up and down count from it.
    selected_frame = std::min(selected_frame, frames - 1);
    if (name == "frame") {
        if (!args.empty()) {
            const auto n = number(args[0], 0, frames - 1, "frame");
            if (!n)
                return false;
            selected_frame = static_cast<std::size_t>(*n);
        }
    } else {
        uint64_t by = 1;
        if (!args.empty()) {
            const auto n = number(args[0], 1, UINT32_MAX, "count");
            if (!n)
                return false;
            by = *n;
        }
        if (name == "up") {
            if (selected_frame + 1 >= frames)
                return fail("Initial frame selected; you cannot go up.");
            // Going too far stops at the end: with 4 frames and frame 1 selected, "up 5" selects
            // 3. Only a move from the very end fails, tested just before.
            selected_frame = static_cast<std::size_t>(std::min<uint64_t>(selected_frame + by, frames - 1));
        } else {
            if (selected_frame == 0)
                return fail("Bottom (innermost) frame selected; you cannot go down.");
            // Compared first, since the subtraction on an unsigned index would wrap round below 0.
            selected_frame = by >= selected_frame ? 0 : selected_frame - static_cast<std::size_t>(by);
        }
    }
    list_around_stop = true;
    printFrame(selected_frame);
    return true;
}

bool DebugSession::printCommand(char format, const std::string& rest) {
    if (rest.empty())
        return fail("missing expression");
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    // Evaluated in the selected frame, so the same name can give another variable after up or
    // down; display uses the innermost frame instead.
    const PrintValue value = evaluate(debug, places[std::min(selected_frame, places.size() - 1)], rest);
    if (!value.value)
        return fail(value.error);
    out << rest << " = " << formatValue(value, format) << '\n';
    return true;
}

bool DebugSession::displayCommand(char format, const std::string& rest) {
    if (rest.empty()) {
        showDisplays();
        return true;
    }
    // Tried once before it is kept, so an expression that cannot be evaluated now is refused and
    // uses up no number. undisplay does not give numbers back.
    const PrintValue value = evaluate(debug, debug.backtrace().front(), rest);
    if (!value.value)
        return fail(value.error);
    displays.push_back({next_display++, rest, format});
    const Display& added = displays.back();
    out << added.number << ": " << (format ? std::string("/") + format + " " : "") << rest << " = "
        << formatValue(value, format) << '\n';
    return true;
}

bool DebugSession::undisplayCommand(const Args& args) {
    if (args.empty()) {
        displays.clear();
        return true;
    }
    // Goes through all the arguments even after a bad one, and returns false at the end if any
    // failed.
    bool ok = true;
    for (const std::string& arg : args) {
        const auto n = number(arg, 1, INT32_MAX, "display number");
        if (!n) {
            ok = false;
            continue;
        }
        const std::size_t before = displays.size();
        std::erase_if(displays, [&n](const Display& d) { return d.number == static_cast<int>(*n); });
        if (displays.size() == before)
            ok = fail("no display " + arg);
    }
    return ok;
}

void DebugSession::showDisplays() {
    if (displays.empty())
        return;
    // Displays are stored as text and evaluated anew here, in the innermost frame, whatever frame
    // is selected.
    const Debugger::StackPlace here = debug.backtrace().front();
    for (const Display& d : displays) {
        out << d.number << ": " << (d.format ? std::string("/") + d.format + " " : "") << d.expression
            << " = " << formatValue(evaluate(debug, here, d.expression), d.format) << '\n';
    }
}

bool DebugSession::ptypeCommand(const std::string& rest) {
    if (rest.empty())
        return fail("missing name");
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    const Debugger::StackPlace& place = places[std::min(selected_frame, places.size() - 1)];
    const std::optional<Variable> v = findVariable(debug, place, rest);
    if (!v)
        return fail("No symbol \"" + rest + "\" in current context.");
    out << "type = unknown (the debug file gives no C types: print shows a byte, (int) " << rest
        << " a word)\n";
    const DebugInfo::Function* function = frameFunction(debug, place);
    const std::string of = function ? " of " + function->name : "";
    switch (v->storage) {
    case DebugInfo::Storage::Auto:
        out << rest << " is " << (v->parameter ? "a parameter" : "a local variable") << of
            << ", on the C stack at offset " << v->offset << " from the frame base";
        break;
    case DebugInfo::Storage::Register:
        out << rest << " is a register variable" << of << ", at offset " << v->offset
            << " of the register bank";
        break;
    case DebugInfo::Storage::Static:
    case DebugInfo::Storage::Extern: out << rest << " is static storage"; break;
    }
    if (v->addr)
        out << ", at " << addressText(*v->addr, debug.labels());
    out << ".\n";
    return true;
}

bool DebugSession::directoryCommand(const Args& args) {
    if (args.empty())
        return fail("missing folder");
    // The arguments are split at blanks, so the folder's name must be a single word.
    if (tooManyWords(args, 1))
        return false;
    sources.addDirectory(args[0]);
    out << "Source directories searched: ";
    for (std::size_t i = 0; i < sources.directories().size(); i++)
        out << (i ? ":" : "") << sources.directories()[i];
    out << '\n';
    return true;
}

// Runs only with a debug file loaded, as infoCommand has checked. `args` serves to refuse extra
// words for the subjects that take none; line, scope, functions and variables read `rest`, where
// spaces in a pattern survive.
bool DebugSession::infoSourceLevel(const std::string& what, const Args& args, const std::string& rest) {
    if (what == "line")
        return infoLine(rest);
    if (what == "source" || what == "functions" || what == "variables" || what == "locals" ||
        what == "args" || what == "display") {
        if ((what == "source" || what == "locals" || what == "args" || what == "display") && !args.empty())
            return fail("unexpected \"" + args[0] + "\"");
        if (what == "source")
            return infoSource();
        if (what == "functions")
            return infoFunctions(rest);
        if (what == "variables")
            return infoVariables(rest);
        if (what == "display") {
            if (displays.empty())
                out << "There are no auto-display expressions now.\n";
            for (const Display& d : displays)
                out << d.number << ":   " << (d.format ? std::string("/") + d.format + " " : "")
                    << d.expression << '\n';
            return true;
        }
        return infoFrameVariables(what == "args");
    }
    if (what == "scope")
        return infoScope(rest);
    return fail(
        "unknown subject \"" + what +
        "\" (breakpoints, registers, line, source, functions, variables, scope, locals, args, display)");
}

bool DebugSession::infoLine(const std::string& rest) {
    const DebugInfo& info = *debug.labels().debugInfo();
    uint16_t addr = console.bus().cpu.pc;
    std::optional<Location> where_to;
    if (!rest.empty()) {
        where_to = location(rest);
        if (!where_to)
            return false;
        addr = where_to->addrs.front();
    }
    // Gives the address with the nearest label before it, as "$8123 <NAME+3>", or the address
    // alone when no label is near.
    auto named = [this](uint32_t at) {
        const std::string name = nearestName(static_cast<uint16_t>(at));
        return "$" + hex(at, 4) + (name.empty() ? "" : " <" + name + ">");
    };
    // Applies to a line given by number; an address written with *, a function or a location
    // without a file is answered from the address below. rest is not empty here, as where_to is
    // set only then, so rest[0] exists.
    if (where_to && where_to->file != DebugInfo::NONE && rest[0] != '*' && !where_to->function) {
        // A line asked for by its number: where its code begins.
        if (where_to->asked_line) {
            out << "Line " << where_to->asked_line << " of \"" << fileName(info, where_to->file)
                << "\" is at address " << named(addr) << " but contains no code.\n";
            return true;
        }
    }
    const DebugInfo::Line* line = info.lineAt(addr);
    if (!line) {
        out << "No line number information available for address " << addressText(addr, debug.labels())
            << '\n';
        return true;
    }
    // A line can have several ranges of code, and the one holding the address is the one to show.
    // end is exclusive.
    for (const DebugInfo::Range& range : info.ranges(*line)) {
        if (range.start <= addr && addr < range.end) {
            out << "Line " << line->line << " of \"" << fileName(info, line->file) << "\" starts at address "
                << named(range.start) << " and ends at " << named(range.end) << ".\n";
            return true;
        }
    }
    out << "Line " << line->line << " of \"" << fileName(info, line->file) << "\" is at address "
        << named(addr) << ".\n";
    return true;
}

bool DebugSession::infoSource() {
    const DebugInfo& info = *debug.labels().debugInfo();
    const uint32_t file = currentFile();
    if (file == DebugInfo::NONE) {
        out << "No current source file.\n";
        return true;
    }
    out << "Current source file is " << fileName(info, file) << '\n';
    if (const SourceText* text = sources.find(info, file))
        out << "Located in " << text->path << '\n' << "Contains " << text->lines.size() << " lines.\n";
    out << "Source language is " << (info.cFile(file) ? "c" : "asm") << ".\n";
    return true;
}

namespace {

// gdb's "Non-debugging symbols": the labels in first..last that match and are not among `listed`.
void listOtherLabels(std::ostream& out, const Labels& labels, uint32_t first, uint32_t last,
                     const RE2& matcher, const std::set<uint16_t>& listed) {
    bool header = false;
    // The counter is wider than an address because `last` may be $FFFF, which a uint16_t could
    // never pass, and the loop would not end.
    for (uint32_t addr = first; addr <= last; addr++) {
        const std::string* name = labels.nameAt(static_cast<uint16_t>(addr));
        if (!name || listed.count(static_cast<uint16_t>(addr)) || !RE2::PartialMatch(*name, matcher))
            continue;
        if (!header)
            out << "\nNon-debugging symbols:\n";
        header = true;
        out << '$' << hex(addr, 4) << "  " << *name << '\n';
    }
}

} // namespace

bool DebugSession::infoFunctions(const std::string& pattern) {
    // Quiet keeps RE2 from logging a bad pattern itself; the error goes out through fail. An empty
    // pattern matches every name.
    const RE2 matcher(pattern, RE2::Quiet);
    if (!matcher.ok())
        return fail("bad regular expression \"" + pattern + "\": " + matcher.error());
    const DebugInfo& info = *debug.labels().debugInfo();
    out << (pattern.empty() ? "All defined functions:\n"
                            : "All functions matching regular expression \"" + pattern + "\":\n");
    // By file, then by line.
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> by_file;
    std::set<uint16_t> entries;
    for (const DebugInfo::Function& function : info.functions()) {
        // Kept even when the name does not match, so that no function's entry turns up among the
        // other labels below.
        entries.insert(function.entry);
        if (!RE2::PartialMatch(function.name, matcher))
            continue;
        const DebugInfo::Line* line = info.lineAt(function.entry);
        by_file[line ? fileName(info, line->file) : "??"].emplace_back(line ? line->line : 0, function.name);
    }
    for (auto& [file, functions] : by_file) {
        std::sort(functions.begin(), functions.end());
        out << "\nFile " << file << ":\n";
        for (const auto& [line, name] : functions)
            out << line << ":\t" << name << ";\n";
    }
    // The other labels of program memory: code without a scope of its own, the runtime's routines.
    constexpr uint32_t PROGRAM_MEMORY = 0x8000;
    listOtherLabels(out, debug.labels(), PROGRAM_MEMORY, UINT16_MAX, matcher, entries);
    return true;
}

bool DebugSession::infoVariables(const std::string& pattern) {
    const RE2 matcher(pattern, RE2::Quiet);
    if (!matcher.ok())
        return fail("bad regular expression \"" + pattern + "\": " + matcher.error());
    const DebugInfo& info = *debug.labels().debugInfo();
    out << (pattern.empty() ? "All defined variables:\n"
                            : "All variables matching regular expression \"" + pattern + "\":\n");
    // A C module's globals and statics are its labels named _NAME in memory the program writes.
    constexpr int64_t PROGRAM_MEMORY = 0x8000;
    std::map<std::string, std::vector<std::string>> by_file;
    std::set<uint16_t> shown;
    for (const DebugInfo::Symbol& symbol : info.symbols()) {
        const std::optional<int64_t> value = info.value(symbol);
        const DebugInfo::Scope* scope = info.scope(symbol.scope);
        // Picks labels below $8000 with one leading underscore: "_count" at $0310 qualifies,
        // "__count" does not. The length is tested before name[1] is read, and `value` before it
        // is dereferenced.
        if (symbol.kind != DebugInfo::SymbolKind::Label || !value || *value < 0 || *value >= PROGRAM_MEMORY ||
            !scope || symbol.name.size() < 2 || symbol.name[0] != '_' || symbol.name[1] == '_')
            continue;
        std::string c_file;
        // A label knows its scope's module, not its file, so the C file that belongs to the module
        // is looked for. No such file, as for an assembler module, leaves c_file empty and the
        // label is passed over.
        for (const DebugInfo::File& file : info.files()) {
            if (std::count(file.modules.begin(), file.modules.end(), scope->module) && info.cFile(file.id))
                c_file = file.name;
        }
        // The pattern is tried on the name as C writes it, without the underscore, so "^count"
        // finds _count.
        const std::string name = symbol.name.substr(1);
        if (c_file.empty() || !RE2::PartialMatch(name, matcher))
            continue;
        by_file[c_file].push_back(name);
        shown.insert(static_cast<uint16_t>(*value));
    }
    for (auto& [file, names] : by_file) {
        std::sort(names.begin(), names.end());
        out << "\nFile " << file << ":\n";
        for (const std::string& name : names)
            out << '\t' << name << ";\n";
    }
    listOtherLabels(out, debug.labels(), 0, static_cast<uint32_t>(PROGRAM_MEMORY - 1), matcher, shown);
    return true;
}

bool DebugSession::infoScope(const std::string& rest) {
    if (rest.empty())
        return fail("missing location");
    const std::optional<Location> where_to = location(rest);
    if (!where_to)
        return false;
    const DebugInfo& info = *debug.labels().debugInfo();
    // Works from the debug file for the address given, without a running frame, so variables come
    // with offsets and symbol names and not with values or addresses.
    const DebugInfo::Function* function = info.functionAt(where_to->addrs.front());
    out << "Scope for " << rest << ":\n";
    const std::vector<const DebugInfo::CSymbol*> variables =
        function ? info.variables(*function) : std::vector<const DebugInfo::CSymbol*>{};
    if (variables.empty())
        out << "No locals.\n";
    for (const DebugInfo::CSymbol* v : variables) {
        out << "Symbol " << v->name << " is ";
        switch (v->storage) {
        case DebugInfo::Storage::Auto:
            out << (DebugInfo::parameter(*v) ? "a parameter" : "a variable") << " on the C stack, at offset "
                << v->offset << " from the frame base.\n";
            break;
        case DebugInfo::Storage::Register:
            out << "a register variable, at offset " << v->offset << " of the register bank.\n";
            break;
        case DebugInfo::Storage::Static:
        case DebugInfo::Storage::Extern: {
            const DebugInfo::Symbol* symbol = info.symbol(v->symbol);
            out << "static storage" << (symbol ? " at " + symbol->name : "") << ".\n";
            break;
        }
        }
    }
    return true;
}

bool DebugSession::infoFrameVariables(bool arguments) {
    const std::vector<Debugger::StackPlace> places = debug.backtrace();
    const Debugger::StackPlace& place = places[std::min(selected_frame, places.size() - 1)];
    const DebugInfo::Function* function = frameFunction(debug, place);
    if (!function || !function->c()) {
        out << "No symbol table info available.\n";
        return true;
    }
    bool any = false;
    for (const Variable& v : frameVariables(debug, place)) {
        if (v.parameter != arguments)
            continue;
        any = true;
        out << v.name << " = ";
        // One byte is read, as in placeText, since no C types are known; a variable without an
        // address shows the reason instead.
        if (v.addr) {
            PrintValue value;
            value.value = readByte(console.bus(), *v.addr);
            out << formatValue(value, 0) << '\n';
        } else {
            out << "<unknown: " << v.unknown << ">\n";
        }
    }
    if (!any)
        out << (arguments ? "No arguments.\n" : "No locals.\n");
    return true;
}

} // namespace nes
