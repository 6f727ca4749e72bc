#include "support/rom_console.h"

#include <iostream>
#include <sstream>

namespace test_support {

std::shared_ptr<Cartridge> loadQuietly(const std::filesystem::path& rom) {
    std::ostringstream quiet;
    std::streambuf* const out = std::cout.rdbuf(quiet.rdbuf());
    auto cart = std::make_shared<Cartridge>(rom.string());
    std::cout.rdbuf(out);
    return cart;
}

RomConsole::RomConsole(const std::filesystem::path& rom)
    : cart(loadQuietly(rom)), bus(std::make_unique<Bus>()) {
    bus->ppu.initGraphics(nullptr);
    bus->insertCartridge(cart);
    bus->reset();
}

void RomConsole::runToLine(int16_t line) {
    while (bus->ppu.scanline != line)
        bus->clock();
}

void RomConsole::finishFrame() {
    while (!bus->ppu.frame_complete)
        bus->clock();
    bus->ppu.frame_complete = false;
}

} // namespace test_support
