/*
 * Redraws one terminal line in place and erases it; `next` holds updates back until they are due,
 * and `shown`, the widest line drawn so far, tells finish() how much to blank.
 */
#include "progress.h"

#include <algorithm>
#include <ostream>

namespace nes {

ProgressLine::ProgressLine(std::ostream& stream, uint64_t frame_total, Clock::time_point started)
    : out(stream), total(frame_total), start(started), next(started + DELAY) {}

void ProgressLine::update(uint64_t frames, Clock::time_point now) {
    if (now < next)
        return;
    next = now + INTERVAL;
    // A call gets here at least DELAY after `start`, so the rate below is not divided by zero.
    const double seconds = std::chrono::duration<double>(now - start).count();
    const std::string line =
        "nes-run: frame " + std::to_string(frames) + " of " + std::to_string(total) + ", " +
        std::to_string(static_cast<uint64_t>(static_cast<double>(frames) / seconds)) + " frames/s";
    // Carriage return to the line's start; spaces cover the rest of a longer line before it.
    out << '\r' << line << std::string(shown > line.size() ? shown - line.size() : 0, ' ') << std::flush;
    shown = std::max(shown, line.size());
}

void ProgressLine::finish() {
    if (shown == 0)
        return;
    out << '\r' << std::string(shown, ' ') << '\r' << std::flush;
    shown = 0;
}

} // namespace nes
