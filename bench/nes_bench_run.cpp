// nes-bench-run: runs an iNES image headless for a number of frames and prints a digest of the picture,
// for measuring peak memory (/usr/bin/time -v) and instructions per frame (valgrind --tool=callgrind).
#include <iostream>
#include <string>
#include <vector>

#include "bench_roms.h"
#include "io/text.h"

namespace {

constexpr const char* USAGE =
    "usage: nes-bench-run (ROM | --picture | --many-sprites) [FRAMES] [--tick] [--sprites]\n";

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--help") {
        std::cout << USAGE << "\n"
                  << "Resets the console with the iNES image ROM (or, with --picture, the scrolling picture\n"
                  << "the benchmarks use, with --many-sprites their 64 moving sprites) and emulates FRAMES\n"
                  << "frames (default 10000) without a window, the fast way (runFrame) or with --tick one\n"
                  << "master tick at a time (tickFrame); --sprites draws the sprites too.\n";
        return 0;
    }
    bool by_tick = false;
    bool sprites = false;
    std::vector<std::string> positional;
    // Options may stand anywhere, because the rest is gathered in order: "game.nes --tick 600"
    // leaves game.nes and 600. An unknown option counts as positional too, so it is taken for the
    // ROM or has to parse as FRAMES.
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--tick")
            by_tick = true;
        else if (arg == "--sprites")
            sprites = true;
        else
            positional.push_back(arg);
    }
    uint64_t frames = 10000;
    // parseNumber is reached only with two positionals, so a lone ROM keeps the default of 10000.
    if (positional.empty() || positional.size() > 2 ||
        (positional.size() == 2 && !nes::parseNumber(positional[1], 10, 100000000, frames))) {
        std::cerr << USAGE;
        return 2;
    }

    const std::string source = nes_bench::romPath(positional[0]);
    const auto console = nes_bench::loadConsole(source);
    if (!console) {
        std::cerr << "nes-bench-run: cannot load " << source << "\n";
        return 1;
    }
    // Set either way, so the run does not depend on the PPU's own default; --many-sprites picks
    // the ROM but still needs --sprites to draw them.
    console->bus().ppu.setSpritesEnabled(sprites);
    // Counts calls, not console->frames().
    for (uint64_t i = 0; i < frames; i++) {
        if (by_tick)
            console->tickFrame();
        else
            console->runFrame();
    }

    // Prints the resolved path rather than the option given, and the 32-bit digest as eight hex
    // digits.
    std::cout << source << ": " << frames << " frames, picture digest "
              << nes::hex(nes_bench::pictureDigest(*console), 8) << "\n";
    return 0;
}
