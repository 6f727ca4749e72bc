#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "architecture/Bus.h"

namespace nes {

// The test-status protocol that many test ROMs speak through cartridge memory at 0x6000:
//   0x6001-0x6003  DE B0 61 once the ROM has started reporting
//   0x6000         0x80 while the test runs, 0x81 to ask for a reset, below 0x80 the final result
//                  (0 passed, anything else a failure code)
//   0x6004-        a zero-terminated text
// The console has memory there only on a cartridge whose header asks for RAM at 0x6000-0x7FFF, so the
// ROM's writes are watched on the bus and kept here; with that RAM they land in it too, and both agree.
constexpr uint16_t STATUS_BASE = 0x6000;
constexpr uint16_t STATUS_TEXT = 0x6004;
constexpr uint16_t STATUS_END = 0x7FFF; // the text may run to the end of cartridge memory
constexpr uint8_t STATUS_RUNNING = 0x80;
constexpr uint8_t STATUS_RESET_REQUEST = 0x81;
// A reset the ROM asks for comes no sooner than this many frames later (about a tenth of a second).
constexpr uint64_t RESET_DELAY_FRAMES = 6;

class TestStatus : public BusObserver {
  public:
    void onCpuRead(uint16_t, uint8_t) override {}
    void onCpuWrite(uint16_t addr, uint8_t data) override;

    // The signature is in place.
    bool reporting() const;
    uint8_t status() const { return memory[0]; }
    // A final result: the signature is in place and the status byte, written after it was complete, is
    // below 0x80.
    bool hasResult() const { return reporting() && status_written && status() < STATUS_RUNNING; }
    // The last status written asks for a reset that has not been made yet.
    bool resetRequested() const { return reporting() && reset_request; }
    void resetDone() { reset_request = false; }
    // The text from 0x6004 up to its zero byte, in printable ASCII: any other byte but newline and tab as
    // \xNN.
    std::string text() const;

  private:
    std::array<uint8_t, STATUS_END - STATUS_BASE + 1> memory{};
    bool status_written = false; // the status byte was written after the signature was complete
    bool reset_request = false;
};

} // namespace nes
