// nes-run's output and exit ports: which writes they keep, the first exit byte, the accesses passed on to
// the observer before them, and a console whose program writes to them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/ports.h"
#include "support/ines.h"

namespace {

using nes::OutputPorts;

// The last test's machine code spells out these two addresses again, low byte first, so a change
// here must be made there too.
constexpr uint16_t OUT = 0x4018;
constexpr uint16_t EXIT = 0x4019;

// Logs accesses in order as address and data pairs, the same form as a case's writes, so the two
// can be compared whole.
struct Seen final : BusObserver {
    void onCpuRead(uint16_t addr, uint8_t data) override { reads.emplace_back(addr, data); }
    void onCpuWrite(uint16_t addr, uint8_t data) override { writes.emplace_back(addr, data); }
    std::vector<std::pair<uint16_t, uint8_t>> reads;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// The writes are replayed in order. An empty exit means the exit port was never written, which is
// distinct from 0, a result in its own right.
struct PortCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    std::string output;
    std::optional<uint8_t> exit;
};

// The explicit length 4 keeps the zero byte in the first expected string; the literal alone would
// end at "hi". The last case writes 'o' after the exit byte and still expects "no": an exit does
// not close the output port.
const PortCase PORT_CASES[] = {
    {"each byte to the output port, in order, whatever it is",
     {{OUT, 'h'}, {OUT, 'i'}, {OUT, 0x00}, {OUT, '\n'}},
     std::string("hi\0\n", 4),
     std::nullopt},
    {"writes elsewhere, mirrors of the ports among them, are not the ports'",
     {{0x0300, 'x'}, {OUT + 0x20, 'y'}, {OUT - 1, 'z'}, {OUT, 'k'}},
     "k",
     std::nullopt},
    {"the first byte to the exit port is the result", {{EXIT, 0x00}, {EXIT, 0x05}}, "", 0x00},
    {"a failure code", {{OUT, 'n'}, {EXIT, 0x03}, {OUT, 'o'}}, "no", 0x03},
};

TEST(OutputPorts, KeepTheirWrites) {
    for (const PortCase& c : PORT_CASES) {
        SCOPED_TRACE(c.name);
        Seen before;
        OutputPorts ports(OUT, EXIT, &before);
        for (const auto& [addr, data] : c.writes)
            ports.onCpuWrite(addr, data);
        // A read away from both ports has to reach the observer and leave the output and exit code
        // as the writes made them.
        ports.onCpuRead(0x8000, 0xEA);
        EXPECT_EQ(ports.output(), c.output);
        EXPECT_EQ(ports.exitCode(), c.exit);
        EXPECT_EQ(ports.exited(), c.exit.has_value());
        EXPECT_EQ(before.writes, c.writes); // every access passed on
        EXPECT_EQ(before.reads, (std::vector<std::pair<uint16_t, uint8_t>>{{0x8000, 0xEA}}));
    }
}

// An empty optional turns that port off, so a write to its address changes nothing. The null
// observer means there is nobody to pass accesses to.
TEST(OutputPorts, OnlyThePortsGiven) {
    OutputPorts exit_only(std::nullopt, EXIT, nullptr);
    exit_only.onCpuWrite(OUT, 'a');
    exit_only.onCpuWrite(EXIT, 0);
    EXPECT_EQ(exit_only.output(), "");
    EXPECT_TRUE(exit_only.exited());
    OutputPorts output_only(OUT, std::nullopt, nullptr);
    output_only.onCpuWrite(OUT, 'a');
    output_only.onCpuWrite(EXIT, 0);
    EXPECT_EQ(output_only.output(), "a");
    EXPECT_FALSE(output_only.exited());
}

// Going two bytes past the limit shows that the size stops at MAX_OUTPUT and that cut() reports
// the loss.
TEST(OutputPorts, OutputKeptUpToItsLimit) {
    OutputPorts ports(OUT, std::nullopt, nullptr);
    for (std::size_t i = 0; i < OutputPorts::MAX_OUTPUT + 2; i++)
        ports.onCpuWrite(OUT, 'x');
    EXPECT_EQ(ports.output().size(), OutputPorts::MAX_OUTPUT);
    EXPECT_TRUE(ports.cut());
}

// A program that stores "OK" to the output port and 0 to the exit port, through the bus.
TEST(OutputPorts, SeeTheProgramsStores) {
    test_support::InesImage image;
    image.poke(0x8000, {0xA9, 'O', 0x8D, 0x18, 0x40,  // LDA #'O'  STA $4018
                        0xA9, 'K', 0x8D, 0x18, 0x40,  // LDA #'K'  STA $4018
                        0xA9, 0x00, 0x8D, 0x19, 0x40, // LDA #0    STA $4019
                        0x4C, 0x0F, 0x80});           // JMP *
    test_support::Console console(image);
    OutputPorts ports(OUT, EXIT, nullptr);
    console.bus->observer = &ports;
    console.driver.runUntil([&] { return ports.exited(); }, 1);
    // The bus holds a plain pointer, and ports is destroyed before console, having been declared
    // after it; detaching here keeps the bus from pointing at a dead object.
    console.bus->observer = nullptr;
    EXPECT_EQ(ports.output(), "OK");
    EXPECT_EQ(ports.exitCode(), 0);
    // Three pairs of a two-byte load and a three-byte store put the jump at 0x8000 + 3 * 5 =
    // 0x800F, which is also the jump's own target.
    EXPECT_EQ(console.bus->cpu.pc, 0x800F); // stopped after the store
}

} // namespace
