/*
 * Describes the window program's command line and turns its values into settings, file paths and
 * stops. windowCommandLine declares the operand and the options, each with a handler that writes
 * into a WindowOptions; parsing, usage and help are all built from it, so they share one set of
 * declarations. A handler returns an empty string when it takes a value and a message when it
 * refuses one. Breakpoints and watches stay as text at first, because they may name labels;
 * resolveStops turns them into addresses and needs the labels loaded by then.
 */
#include "window_arguments.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "console/console.h"
#include "io/text.h"

namespace nes {

namespace {

constexpr const char* WINDOW_SUMMARY =
    "Opens a window with the console on the iNES image ROM (default nestest.nes in the working\n"
    "directory), paused just after reset, beside its registers, code and pattern tables.\n";

// Nothing ties this text to the handling of the keys, so a key that changes has to be changed here
// by hand.
constexpr const char* WINDOW_FOOTER =
    "Keys: X Z A S and the arrows are controller 1 (A, B, Select, Start, the D-pad) while a window\n"
    "of the emulator has the focus. C one instruction, F one frame, R reset, Space run or pause,\n"
    "P next palette, B breakpoint at PC on or off, N step over, O step out, G run to the next\n"
    "breakpoint or watchpoint, M memory view (Page Up, Page Down and the wheel scroll it, with\n"
    "Shift Page Up and Page Down jump 4 KB, Home and End go to either end, 0 to 7 to 0000, 2000,\n"
    "... E000), V PPU view, F5 save the state, F9 load it, Backspace one instruction back (with\n"
    "--history), L source lines or disassembly in the code view (with a debug file). Running stops at a\n"
    "breakpoint or watchpoint; the line below the picture says why, and at which source line.\n";

// Takes a value that may not be empty into `into`.
TakeValue nonEmpty(const char* option, std::string& into) {
    // The lambda keeps the `option` pointer and a reference to `into`, so both must outlive it;
    // the calls below pass string literals and fields of the WindowOptions.
    return [option, &into](const std::string& value) -> std::string {
        if (value.empty())
            return std::string(option) + " needs a value";
        into = value;
        return "";
    };
}

TakeValue nonEmpty(const char* option, std::vector<std::string>& into) {
    return [option, &into](const std::string& value) -> std::string {
        if (value.empty())
            return std::string(option) + " needs a value";
        into.push_back(value);
        return "";
    };
}

} // namespace

// The CommandLine returned holds references to `into`, which must stay alive and in place for as
// long as arguments are parsed with it.
CommandLine windowCommandLine(WindowOptions& into) {
    CommandLine line("nes-emulator", WINDOW_SUMMARY, WINDOW_FOOTER);
    // --demo counts only while no ROM is given, before it or after it.
    const auto rom_given = std::make_shared<bool>(false);
    // The handlers of ROM and --demo share rom_given through a shared_ptr, since they run after
    // this function has returned. With "--demo game.nes", demo is set and then cleared here; with
    // "game.nes --demo", rom_given is already true and demo becomes false. The flag is set only
    // after the checks, so a refused empty name does not count as the ROM.
    line.operand({.name = "ROM", .take = [&into, rom_given](const std::string& rom) -> std::string {
                      if (*rom_given)
                          return "one ROM only";
                      if (rom.empty())
                          return "the ROM name is empty";
                      into.rom = rom;
                      into.demo = false;
                      *rom_given = true;
                      return "";
                  }});
    line.option({.names = "--labels",
                 .value = "FILE",
                 .help =
                     "names for addresses from ld65's label file (-Ln) or debug file (--dbgfile), shown in "
                     "the code view and usable as LOC; may be repeated",
                 .take = nonEmpty("--labels", into.labels),
                 .repeatable = true});
    line.option({.names = "--break",
                 .value = "LOC",
                 .help = "a breakpoint at LOC ($C123, 0xC123, decimal or a label); may be repeated",
                 .take = nonEmpty("--break", into.breaks),
                 .repeatable = true});
    line.option({.names = "--watch",
                 .value = "LOC[:LEN]",
                 .help = "pause when the program writes to LEN bytes (default 1) from LOC; may be repeated",
                 .take = nonEmpty("--watch", into.watches),
                 .repeatable = true});
    line.option({.names = "-d,--directory",
                 .value = "DIR",
                 .help = "look for the debug file's source files in DIR too; may be repeated",
                 .take = nonEmpty("--directory", into.directories),
                 .repeatable = true});
    line.option({.names = "--font",
                 .value = "FILE",
                 .help = "font of the debug text (default arial.ttf in the working directory)",
                 .take = nonEmpty("--font", into.font)});
    line.option({.names = "--sprites",
                 .help = "draw the sprites too, with the sprite 0 hit and overflow flags, as the console's "
                         "picture unit does (without it the picture is the background alone)",
                 .take = setFlag(into.sprites)});
    line.option({.names = "--demo",
                 .help = "without ROM, open the demo ROM installed with the program\n"
                         "(PREFIX/share/nes-emulator/demo.nes beside PREFIX/bin/nes-emulator)",
                 .take = [&into, rom_given](const std::string&) {
                     into.demo = !*rom_given;
                     return "";
                 }});
    line.option(
        {.names = "--history",
         .value = "SECONDS",
         .help = "keep the last SECONDS of console time (1 to " + std::to_string(MAX_HISTORY_SECONDS) +
                 ", as nes-debug keeps " + std::to_string(DEFAULT_HISTORY_SECONDS) +
                 ") for Backspace, which steps back one instruction",
         .take = [&into](const std::string& value) -> std::string {
             // parseInteger is given only the upper limit, so 0 needs a test of its own.
             if (!parseInteger(value, MAX_HISTORY_SECONDS, into.history_seconds) || into.history_seconds == 0)
                 return "--history takes seconds from 1 to " + std::to_string(MAX_HISTORY_SECONDS);
             return "";
         }});
    line.option({.names = "--state",
                 .value = "FILE",
                 .help =
                     "the state file of F5 (save) and F9 (load); default: the ROM's name with the extension "
                     ".state",
                 .take = nonEmpty("--state", into.state)});
    line.option({.names = "--dap-port",
                 .value = "PORT",
                 .help = "serve the Debug Adapter Protocol to one editor at a time on 127.0.0.1:PORT (0: any "
                         "free port; the port is named on standard error), for an attach configuration",
                 .take = [&into](const std::string& value) -> std::string {
                     uint64_t port = 0;
                     // The limit of 0xFFFF means that the cast below loses nothing: 65535 passes
                     // and 65536 is refused.
                     if (!parseNumber(value, 10, 0xFFFF, port))
                         return "--dap-port takes a port number from 0 to 65535";
                     into.dap_port = static_cast<uint16_t>(port);
                     return "";
                 }});
    return line;
}

WindowArguments parseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments result;
    // The handlers write into result.options while parse runs, so an error can leave some options
    // filled in already; callers should look at `error` before using them.
    CommandLine line = windowCommandLine(result.options);
    const CommandLineResult parsed = line.parse(args);
    result.help = parsed.help;
    result.version = parsed.version;
    result.error = parsed.error;
    return result;
}

std::string windowUsage() {
    // The handlers need an object to refer to, but none of them runs here, as nothing is parsed.
    WindowOptions unused;
    return windowCommandLine(unused).usage();
}

std::string windowHelp() {
    WindowOptions unused;
    return windowCommandLine(unused).help();
}

// Works on the text of the path alone, without asking whether the file exists or following
// symbolic links. With the default, "/usr/bin/nes-emulator" gives
// "/usr/share/nes-emulator/demo.nes"; a bare "nes-emulator" has no folder, so the result is
// relative to the working directory.
std::string installedDemoRom(const std::string& program) {
    // NES_DEMO_FROM_PROGRAM: the installed demo ROM's path relative to the folder of the programs
    // (CMake's install folders), "../share/nes-emulator/demo.nes" by default.
    return (std::filesystem::path(program).parent_path() / NES_DEMO_FROM_PROGRAM).lexically_normal().string();
}

std::string stateFilePath(const WindowOptions& options, const std::string& rom) {
    if (!options.state.empty())
        return options.state;
    // Only the last extension is replaced and the folder is kept: "games/a.b.nes" gives
    // "games/a.b.state".
    return std::filesystem::path(rom).replace_extension(".state").string();
}

WindowStops resolveStops(const WindowOptions& options, const Labels& labels) {
    WindowStops stops;
    std::string error;
    // "--break LOC: what is wrong with it"
    const auto fail = [&error](const char* option, const std::string& value) {
        // A fresh WindowStops carries the message alone, so the stops gathered before the failure
        // are dropped rather than returned in part. `error` is captured by reference and holds
        // what the parse call just before wrote there.
        WindowStops failed;
        failed.error.append(option).append(" ").append(value).append(": ").append(error);
        return failed;
    };
    for (const std::string& loc : options.breaks) {
        const auto addr = parseAddress(loc, labels, error);
        if (!addr)
            return fail("--break", loc);
        stops.breaks.push_back(*addr);
    }
    // Watches are read after all the breakpoints, so when both hold a mistake the one in --break
    // is reported, whatever their order on the command line. "$0300:4" becomes address 0x0300 with
    // length 4.
    for (const std::string& text : options.watches) {
        const auto range = parseAddressRange(text, labels, error);
        if (!range)
            return fail("--watch", text);
        stops.watches.push_back({range->addr, range->length});
    }
    return stops;
}

} // namespace nes
