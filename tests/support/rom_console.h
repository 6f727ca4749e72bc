#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "architecture/Bus.h"
#include "console/console.h"

namespace test_support {

// RAM variables shared by our test ROMs (tests/roms/common.inc).
namespace rom_ram {
constexpr uint16_t SCROLL_X = 0x0010;
constexpr uint16_t SCROLL_Y = 0x0011;
constexpr uint16_t SCROLL_NT = 0x0012; // name-table bits as written to PPUCTRL
constexpr uint16_t FRAME_COUNT = 0x0013;
constexpr uint16_t BUTTONS = 0x0014;
} // namespace rom_ram

// Results of brk.nes (tests/roms/brk.s): one record of RECORD_SIZE bytes per BRK it runs.
namespace brk_rom {
constexpr uint16_t CASES_DONE = 0x0300; // CASE_COUNT's value once every case has run, 0 before
constexpr uint16_t CASE_COUNT = 0x0301;
constexpr uint16_t HANDLER_CALLS = 0x0302;
constexpr uint16_t RECORDS = 0x0310;
constexpr uint16_t RECORD_SIZE = 16;
// Offsets inside a record.
constexpr uint16_t PATTERN = 0;    // the status loaded with PLP just before the BRK
constexpr uint16_t BRK_AT = 1;     // address of the BRK opcode, low byte first
constexpr uint16_t RETURN_TO = 3;  // the return address on the stack in the handler, low byte first
constexpr uint16_t PUSHED = 5;     // the status byte on the stack in the handler
constexpr uint16_t IN_HANDLER = 6; // PHP's byte on entry to the handler
constexpr uint16_t AFTER_RTI = 7;  // PHP's byte just after the return
constexpr uint16_t PADDING = 8;    // the byte before the return address: PADDING_BASE + case number
constexpr uint16_t SP_BEFORE = 9;
constexpr uint16_t SP_AFTER = 10;
constexpr uint8_t PADDING_BASE = 0xB0;
} // namespace brk_rom

// A console running an iNES file headless: the PPU paints into screen_image (initGraphics(nullptr)).
struct RomConsole {
    explicit RomConsole(const std::filesystem::path& rom);
    nes::Console driver;
    std::shared_ptr<Cartridge> cart;
    Bus* const bus; // the driver's console

    // Master ticks until the PPU is on `line` (at once if it is there already).
    void runToLine(int16_t line);
    // Master ticks until the PPU ends the frame under way (line 260 done), then lowers frame_complete.
    void finishFrame();
    uint8_t ram(uint16_t addr) const { return bus->ram[addr & 0x07FF]; }
};

} // namespace test_support
