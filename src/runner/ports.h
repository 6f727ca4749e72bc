#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "architecture/Bus.h"

namespace nes {

// nes-run's output and exit ports: addresses the program under test writes to say what it found. Each
// byte written to the output port is kept, in order, for standard output; the first byte written to the
// exit port is the run's result (0 passed, else a failure code), and the run ends at the next point
// between instructions. Only writes to the address itself count, not to its mirrors. The accesses are
// passed on to the observer that was there before, if any.
class OutputPorts final : public BusObserver {
  public:
    // The most bytes kept of the output; past it the rest is dropped and `cut` says so.
    static constexpr std::size_t MAX_OUTPUT = std::size_t{16} << 20;

    OutputPorts(std::optional<uint16_t> output, std::optional<uint16_t> exit, BusObserver* next);

    void onCpuRead(uint16_t addr, uint8_t data) override {
        if (next_observer)
            next_observer->onCpuRead(addr, data);
    }
    void onCpuWrite(uint16_t addr, uint8_t data) override;

    const std::string& output() const { return text; }
    bool cut() const { return output_cut; }
    // The byte first written to the exit port; none before that.
    std::optional<uint8_t> exitCode() const { return exit_code; }
    bool exited() const { return exit_code.has_value(); }

  private:
    std::optional<uint16_t> output_port;
    std::optional<uint16_t> exit_port;
    BusObserver* next_observer;
    std::string text;
    bool output_cut = false;
    std::optional<uint8_t> exit_code;
};

} // namespace nes
