// The CPU's header is enough to use it: it brings in what its inline reads need. (This file includes
// nothing else of the console on purpose.)
#include <gtest/gtest.h>

#include "architecture/CPU6502.h"

namespace {

// Without a bus, reads give 0x00 and writes go nowhere.
TEST(CpuHeader, ReadsWithoutABusGiveZero) {
    CPU6502 cpu;
    EXPECT_EQ(cpu.read(0x8000), 0x00);
    cpu.write(0x0000, 0x42);
    EXPECT_EQ(cpu.read(0x0000), 0x00);
}

} // namespace
