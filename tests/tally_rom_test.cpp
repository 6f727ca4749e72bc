// tally.nes (tests/roms/tally.c), a C program built with cc65's own NES target: its data lives in the
// cartridge RAM at 0x6000 that its image asks for, and nes-run shows what its source computes, on the
// screen and in that RAM.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/text.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using test_support::builtRom;
using test_support::lines;
using test_support::romSymbol;
using test_support::runProcess;

// What tally.c computes, by its own rules: ROUNDS calls of bump(i), each adding square(i) + calls + 1
// to total (calls counted in weigh, this call included), which starts at START.
struct Tally {
    unsigned total;
    unsigned last;
    unsigned rounds;
};

Tally tallied() {
    constexpr unsigned ROUNDS = 8;
    constexpr unsigned START = 1000;
    Tally t{START, 0, 0};
    unsigned calls = 0;
    for (unsigned i = 0; i < ROUNDS; i++) {
        calls++;
        const unsigned weight = i * i + calls;
        t.last = weight + 1;
        t.total += t.last;
        t.rounds++;
    }
    return t;
}

// A line of --text: the words, then spaces up to 32 characters.
std::string screenLine(const std::string& words) {
    return words + std::string(32 - words.size(), ' ');
}

// "6000: 01 02": a --ram line of these bytes from addr.
std::string ramLine(uint16_t addr, const std::vector<uint8_t>& bytes) {
    std::string line = nes::hex(addr, 4) + ":";
    for (const uint8_t byte : bytes)
        line += " " + nes::hex(byte, 2);
    return line;
}

TEST(TallyRom, PrintsWhatItsSourceComputesAndKeepsItsGlobalsInCartridgeRam) {
    SKIP_UNLESS_EXISTS(builtRom("tally.nes"));
    const Tally expected = tallied();
    const uint16_t total = romSymbol("tally.nes", "_total");
    const uint16_t rounds = romSymbol("tally.nes", "_rounds");
    ASSERT_GE(total, 0x6000);
    ASSERT_GE(rounds, 0x6000);
    const auto result = runProcess(
        NES_RUN_PATH, {builtRom("tally.nes").string(), "--frames", "120", "--until", "text:^DONE", "--text",
                       "--ram", "6000:16", "--ram", nes::hex(total, 4) + ":2", "--ram", nes::hex(rounds, 4)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 30u + 3u) << result.out;

    // conio's rows 0, 2, 3 and 4, wherever the runtime puts its row 0 in the name table.
    std::size_t title = 0;
    while (title < 26 && out[title] != screenLine("TALLY"))
        title++;
    ASSERT_LT(title, 26u) << result.out;
    EXPECT_EQ(out[title + 2], screenLine("TOTAL " + std::to_string(expected.total)));
    EXPECT_EQ(out[title + 3], screenLine("LAST " + std::to_string(expected.last)));
    EXPECT_EQ(out[title + 4], screenLine("DONE"));

    // The globals in cartridge RAM, total little-endian, as the CPU reads them.
    const auto low = static_cast<uint8_t>(expected.total & 0xFF);
    const auto high = static_cast<uint8_t>(expected.total >> 8);
    EXPECT_EQ(out[31], ramLine(total, {low, high}));
    EXPECT_EQ(out[32], ramLine(rounds, {static_cast<uint8_t>(expected.rounds)}));
    // total is the first variable of the program's DATA, which the first 16 bytes hold.
    ASSERT_LE(total, 0x600E);
    ASSERT_EQ(out[30].substr(0, 5), "6000:");
    const std::size_t at = 5 + 3 * std::size_t{total - 0x6000u};
    EXPECT_EQ(out[30].substr(at, 6), " " + nes::hex(low, 2) + " " + nes::hex(high, 2)) << out[30];
}

// The same image with the header's RAM bit cleared: the console has nothing at 0x6000-0x7FFF, as for
// every image that does not ask, so the program's data is gone and it never prints.
TEST(TallyRom, WithoutTheRamItAsksForItNeverPrints) {
    SKIP_UNLESS_EXISTS(builtRom("tally.nes"));
    const std::string bytes = test_support::readFile(builtRom("tally.nes"));
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    ASSERT_GT(image.size(), 16u);
    ASSERT_EQ(image[6] & 0x02, 0x02) << "tally.nes asks for cartridge RAM";
    image[6] &= static_cast<uint8_t>(~0x02);
    const test_support::TempFile file("tally_without_ram.nes", image);
    const auto result = runProcess(NES_RUN_PATH, {file.str(), "--frames", "30", "--until", "text:^DONE",
                                                  "--text", "--ram", "6000:2", "--ram", "7FFF"});
    EXPECT_EQ(result.exit_code, 4) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 30u + 2u) << result.out;
    for (std::size_t row = 0; row < 30; row++)
        EXPECT_EQ(out[row].find("TALLY"), std::string::npos) << out[row];
    EXPECT_EQ(out[30], "6000: 00 00");
    EXPECT_EQ(out[31], "7FFF: 00");
}

} // namespace
