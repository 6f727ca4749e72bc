// nes-bench-run: runs an iNES image headless for a number of frames and prints a digest of the picture,
// for measuring peak memory (/usr/bin/time -v) and instructions per frame (valgrind --tool=callgrind).
#include <iostream>
#include <string>

#include "bench_roms.h"
#include "io/text.h"

namespace {

constexpr const char* USAGE = "usage: nes-bench-run (ROM | --picture) [FRAMES] [--tick]\n";

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::cout << USAGE << "\n"
                  << "Resets the console with the iNES image ROM (or, with --picture, the scrolling picture\n"
                  << "the benchmarks use) and emulates FRAMES frames (default 10000) without a window, the\n"
                  << "fast way (runFrame) or with --tick one master tick at a time (tickFrame).\n";
        return 0;
    }
    const bool by_tick = argc >= 3 && std::string(argv[argc - 1]) == "--tick";
    const int counted = by_tick ? argc - 1 : argc;
    uint64_t frames = 10000;
    if (counted < 2 || counted > 3 || (counted == 3 && !nes::parseNumber(argv[2], 10, 100000000, frames))) {
        std::cerr << USAGE;
        return 2;
    }

    const std::string source = nes_bench::romPath(argv[1]);
    const auto console = nes_bench::loadConsole(source);
    if (!console) {
        std::cerr << "nes-bench-run: cannot load " << source << "\n";
        return 1;
    }
    for (uint64_t i = 0; i < frames; i++) {
        if (by_tick)
            console->tickFrame();
        else
            console->runFrame();
    }

    std::cout << source << ": " << frames << " frames, picture digest "
              << nes::hex(nes_bench::pictureDigest(*console), 8) << "\n";
    return 0;
}
