#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "architecture/Bus.h"
#include "console.h"

namespace test_support {

// RAM variables shared by our test ROMs (tests/roms/common.inc).
namespace rom_ram {
constexpr uint16_t SCROLL_X = 0x0010;
constexpr uint16_t SCROLL_Y = 0x0011;
constexpr uint16_t SCROLL_NT = 0x0012; // name-table bits as written to PPUCTRL
constexpr uint16_t FRAME_COUNT = 0x0013;
constexpr uint16_t BUTTONS = 0x0014;
} // namespace rom_ram

// Loads a cartridge with the loader's status line kept out of the test output.
std::shared_ptr<Cartridge> loadQuietly(const std::filesystem::path& rom);

// A console running an iNES file headless: the PPU paints into screen_image (initGraphics(nullptr)).
struct RomConsole {
    explicit RomConsole(const std::filesystem::path& rom);
    nes_tools::Console driver;
    std::shared_ptr<Cartridge> cart;
    Bus* const bus; // the driver's console

    // Master ticks until the PPU is on `line` (at once if it is there already).
    void runToLine(int16_t line);
    // Master ticks until the PPU ends the frame under way (line 260 done), then lowers frame_complete.
    void finishFrame();
    uint8_t ram(uint16_t addr) const { return bus->ram[addr & 0x07FF]; }
};

} // namespace test_support
