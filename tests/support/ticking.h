#pragma once

#include <cstdint>

#include "architecture/Bus.h"
#include "console/console.h"

namespace test_support {

// The driver's runUntil one master tick at a time (Bus::clock), the way its fast way of running is
// checked: `stop` is asked at the same points between instructions, and frames end at the same ticks.
// Lowers frame_complete as each frame ends; returns whether `stop` ended the run.
template <typename Stop> bool tickUntil(Bus& bus, Stop&& stop, uint64_t frames = 0) {
    bool asked = false; // `stop` has seen the point between instructions the console is at
    while (true) {
        if (!bus.cpu.complete()) {
            asked = false;
        } else if (!asked) {
            if (stop())
                return true;
            asked = true;
        }
        bus.clock();
        if (bus.ppu.frame_complete) {
            bus.ppu.frame_complete = false;
            if (frames != 0 && --frames == 0)
                return false;
        }
    }
}

} // namespace test_support
