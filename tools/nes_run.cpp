// nes-run: runs an iNES image headless for a number of frames, with a button schedule for controller 1,
// and reports the picture, the text of name table 0 and bytes of memory.
#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "runner.h"

namespace {

constexpr const char* USAGE = "usage: nes-run ROM --frames N [--press BUTTONS@FIRST-LAST]... "
                              "[--screenshot FILE.png] [--text] [--ram ADDR[:LEN]]...\n";

void printHelp() {
    std::cout
        << USAGE << "\n"
        << "Resets the console with the iNES image ROM, runs N frames without a window, then reports.\n\n"
        << "  --frames N                  frames to run, 1 to " << nes_tools::MAX_FRAMES << "\n"
        << "  --press BUTTONS@FIRST-LAST  hold controller 1 buttons from frame FIRST to LAST (frames count\n"
        << "                              from 1, both included, LAST at most N); BUTTONS are A, B, Select,\n"
        << "                              Start, Up, Down, Left, Right in any case, joined with '+', e.g.\n"
        << "                              Start+A@10-12; presses may be repeated and combine\n"
        << "  --screenshot FILE.png       write the 256 x 240 picture as PNG\n"
        << "  --text                      print name table 0 as 30 lines of 32 characters: tiles 20-7E as\n"
        << "                              that ASCII character, any other tile as '.'\n"
        << "  --ram ADDR[:LEN]            print LEN bytes (default 1) from hexadecimal ADDR as the CPU sees\n"
        << "                              them, 16 a line: \"0300: 01 02 03\"; LEN is decimal or 0x-hex and\n"
        << "                              the range ends by FFFF; may be repeated\n"
        << "  --help                      show this text\n\n"
        << "The text comes first, then the memory lines in the order asked for. Memory is read without side\n"
        << "effects: 0000-1FFF is work RAM with its mirrors, 2000-3FFF the PPU registers as a debugger sees\n"
        << "them (control, mask, status, else 00), 4016/4017 the next controller bit, unshifted, and the\n"
        << "cartridge space what the mapper answers. Exit status: 0 done, 1 the image could not be loaded\n"
        << "or a file not written, 2 bad arguments.\n";
}

int usageError(const std::string& message) {
    std::cerr << "nes-run: " << message << "\n" << USAGE;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const nes_tools::RunArguments args =
        nes_tools::parseRunArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help) {
        printHelp();
        return 0;
    }
    if (!args.error.empty())
        return usageError(args.error);
    const nes_tools::RunOptions& options = args.options;

    nes_tools::Console console;
    if (!console.load(options.rom, nes_tools::LoaderMessages::ToStderr).ok)
        return 1;
    console.initGraphics(); // headless: images only, no textures
    console.reset();
    nes_tools::runFrames(console, options.frames, options.presses);
    Bus& bus = console.bus();

    if (!options.screenshot.empty() && !nes_tools::saveScreenshot(bus.ppu.screen_image, options.screenshot)) {
        std::cerr << "nes-run: cannot write screenshot " << options.screenshot << "\n";
        return 1;
    }
    if (options.text)
        std::cout << nes_tools::nameTableText(bus.ppu);
    for (const nes_tools::RamRange& range : options.ram)
        std::cout << nes_tools::ramDump(bus, range);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "nes-run: cannot write to standard output\n";
        return 1;
    }
    return 0;
}
