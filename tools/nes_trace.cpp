// nes-trace: prints one line per instruction in the layout of the nestest reference log.
#include <iostream>
#include <string>

#include "console.h"
#include "text.h"
#include "trace.h"

namespace {

constexpr const char* USAGE = "usage: nes-trace ROM [--pc HEX] [--count N]\n";

void printHelp() {
    std::cout
        << USAGE << "\n"
        << "Resets the console with the iNES image ROM and prints, before each instruction runs, its\n"
        << "address, bytes, disassembly, the registers, the PPU's line and cycle and the CPU cycle count.\n\n"
        << "  --pc HEX    start at this address instead of the reset vector, with status 0x24 and\n"
        << "              cycle count 7 (nestest's automated mode starts at C000)\n"
        << "  --count N   trace N instructions (default 10000)\n"
        << "  --help      show this text\n";
}

int usageError(const std::string& message) {
    std::cerr << "nes-trace: " << message << "\n" << USAGE;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string rom;
    nes_tools::TraceOptions options;
    options.count = 10000;

    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        uint64_t value = 0;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--pc" || arg == "--count") {
            if (i + 1 >= argc)
                return usageError(arg + " needs a value");
            const std::string text = argv[++i];
            if (arg == "--pc") {
                if (!nes_tools::parseNumber(text, 16, 0xFFFF, value))
                    return usageError("--pc takes a hexadecimal address from 0 to FFFF");
                options.start_pc = static_cast<uint16_t>(value);
            } else {
                if (!nes_tools::parseNumber(text, 10, UINT64_MAX, value))
                    return usageError("--count takes a whole number");
                options.count = value;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (rom.empty()) {
            rom = arg;
        } else {
            return usageError("one ROM only");
        }
    }
    if (rom.empty())
        return usageError("no ROM given");

    nes_tools::Console console;
    if (!console.load(rom, nes_tools::LoaderMessages::ToStderr).ok)
        return 1;
    console.reset();
    std::ios::sync_with_stdio(false);
    nes_tools::traceConsole(console, options, std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
}
