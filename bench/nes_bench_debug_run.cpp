// nes-bench-debug-run: nes-bench-run's headless frames, run as the window program runs them with the
// debugger: through Debugger::runFrame, with nothing set or with one watchpoint. A program of its own,
// because linking the debugger's run loop changes how the compiler lays out the console's per-tick code
// for every run in the program (see docs/performance.md), so nes-bench-run stays comparable with its
// earlier figures.
#include <iostream>
#include <optional>
#include <string>

#include "bench_roms.h"
#include "debugger/debugger.h"
#include "io/text.h"

namespace {

constexpr const char* USAGE = "usage: nes-bench-debug-run (ROM | --picture) [FRAMES] [--watch HEX] [--break "
                              "HEX] [--history] [--plain]\n";

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::cout
            << USAGE << "\n"
            << "Resets the console with the iNES image ROM (or, with --picture, the scrolling picture\n"
            << "the benchmarks use) and emulates FRAMES frames (default 10000) through the debugger's\n"
            << "running pass, with nothing set, or with a write watchpoint on the address HEX (the\n"
            << "run goes on after its stops); --history keeps the debugger's default history of the last\n"
            << nes::DEFAULT_HISTORY_SECONDS
            << " s; --plain runs Console::runFrame instead, in this program.\n";
        return 0;
    }
    uint64_t frames = 10000;
    std::optional<uint16_t> watch;
    std::optional<uint16_t> breakpoint;
    bool plain = false;
    bool history = false;
    bool counted = false;
    bool ok = argc >= 2;
    for (int i = 2; ok && i < argc; i++) {
        const std::string arg = argv[i];
        uint64_t value = 0;
        if ((arg == "--watch" || arg == "--break") && i + 1 < argc &&
            nes::parseNumber(argv[i + 1], 16, 0xFFFF, value)) {
            (arg == "--watch" ? watch : breakpoint) = static_cast<uint16_t>(value);
            i++;
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--history") {
            history = true;
        } else if (!counted && nes::parseNumber(arg, 10, 100000000, value)) {
            frames = value;
            counted = true;
        } else {
            ok = false;
        }
    }
    if (!ok || (plain && (watch || breakpoint || history))) {
        std::cerr << USAGE;
        return 2;
    }

    const std::string source = nes_bench::romPath(argv[1]);
    const auto console = nes_bench::loadConsole(source);
    if (!console) {
        std::cerr << "nes-bench-debug-run: cannot load " << source << "\n";
        return 1;
    }
    nes::Debugger debugger(*console);
    if (watch)
        debugger.addWatchpoint(nes::WatchKind::Write, *watch);
    if (breakpoint)
        debugger.addBreakpoint(*breakpoint);
    if (history)
        debugger.keepHistory(nes::DEFAULT_HISTORY_SECONDS);
    while (console->frames() < frames) {
        if (plain)
            console->runFrame();
        else
            debugger.runFrame();
    }
    std::cout << source << ": " << frames << " frames, picture digest "
              << nes::hex(nes_bench::pictureDigest(*console), 8) << "\n";
    return 0;
}
