#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace nes {

// The progress of a long run on a terminal, one line rewritten in place:
//   "nes-run: frame 1200 of 5000, 812 frames/s"
// It appears once the run has lasted `delay`, is rewritten at most every `interval`, and finish()
// erases it, so that nothing of it stays on the terminal.
class ProgressLine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration DELAY = std::chrono::seconds(1);
    static constexpr Clock::duration INTERVAL = std::chrono::milliseconds(250);

    ProgressLine(std::ostream& stream, uint64_t frame_total, Clock::time_point started);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(uint64_t frames, Clock::time_point now);
    void finish();

  private:
    std::ostream& out;
    const uint64_t total;
    const Clock::time_point start;
    Clock::time_point next;
    std::size_t shown = 0; // the length of the line on screen; 0 for none
};

} // namespace nes
