#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "symbols/labels.h"

namespace nes {

// What the window program was asked to load and where the console should stop.
struct WindowOptions {
    std::string rom = "nestest.nes"; // in the working directory unless a path is given
    std::string font = "arial.ttf";
    std::vector<std::string> labels;  // label files, in the order given
    std::vector<std::string> breaks;  // LOC of each --break, as typed
    std::vector<std::string> watches; // LOC[:LEN] of each --watch, as typed
    bool demo = false;                // --demo and no ROM: the demo ROM installed with the program
    bool sprites = false;             // --sprites: the PPU draws sprites
    uint64_t history_seconds = 0;     // --history SECONDS: the console time kept for Backspace; 0: none
    std::string state{};              // --state FILE: where F5 saves and F9 loads; empty: beside the ROM
    std::vector<std::string> directories = {}; // where to look for the debug file's source files (-d)
    // --dap-port: the Debug Adapter Protocol on 127.0.0.1 (0: any port)
    std::optional<uint16_t> dap_port = std::nullopt;
    bool operator==(const WindowOptions&) const = default;
};

// What the command line asked for: help, the version, a session, or none of them, with the reason in
// `error`.
struct WindowArguments {
    bool help = false;
    bool version = false;
    WindowOptions options;
    std::string error;
};

// The window program's options, declared once: parsing the line fills `into`.
//   [ROM] [--labels FILE]... [--break LOC]... [--watch LOC[:LEN]]... [-d DIR]... [--font FILE] [--sprites]
//   [--demo] [--history SECONDS] [--state FILE] [--dap-port PORT]
// in any order. ROM, --font, --history and --state may be given once; the locations are checked once the
// labels are loaded.
CommandLine windowCommandLine(WindowOptions& into);
WindowArguments parseWindowArguments(const std::vector<std::string>& args);
std::string windowUsage(); // "usage: nes-emulator [ROM] ...\n"
std::string windowHelp();  // the --help text

// The demo ROM installed with the window program at `program` (its own path, as /proc/self/exe names
// it): PREFIX/share/nes-emulator/demo.nes for PREFIX/bin/nes-emulator, wherever PREFIX is.
std::string installedDemoRom(const std::string& program);

// The state file F5 and F9 use: --state's, or the path of the ROM opened with the extension ".state".
std::string stateFilePath(const WindowOptions& options, const std::string& rom);

// The --break and --watch locations as addresses. A watch is on writes to `length` bytes from `addr`.
struct WatchRange {
    uint16_t addr = 0;
    uint16_t length = 1;
    bool operator==(const WatchRange&) const = default;
};
struct WindowStops {
    std::vector<uint16_t> breaks;
    std::vector<WatchRange> watches;
    std::string error; // the first location that is not one, and why; nothing else is set then
};

// LOC is an address ($C123, 0xC123 or decimal) or a label of `labels`; LEN is a number, 1 up to what is
// left of the address space. A ':' of a qualified label ("update::added") does not start a LEN.
WindowStops resolveStops(const WindowOptions& options, const Labels& labels);

} // namespace nes
