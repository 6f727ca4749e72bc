#include "support/rom_console.h"

namespace test_support {

RomConsole::RomConsole(const std::filesystem::path& rom) : bus(&driver.bus()) {
    cart = driver.load(rom.string(), nes::LoaderMessages::Quiet).cart;
    driver.initGraphics();
    driver.reset();
}

void RomConsole::runToLine(int16_t line) {
    while (bus->ppu.scanline != line)
        driver.tick();
}

void RomConsole::finishFrame() {
    if (bus->ppu.frame_complete)
        bus->ppu.frame_complete = false; // it ended on the way to a line
    else
        driver.runFrame();
}

} // namespace test_support
