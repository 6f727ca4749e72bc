// The test-status protocol at 0x6000: what counts as a result, a reset request and the text, and our
// protocol ROMs run to their verdicts (tests/roms/status_*.s).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/runner.h"
#include "runner/test_status.h"
#include "support/ines.h"
#include "support/roms.h"

namespace {

using nes::TestStatus;
using nes::Verdict;
using test_support::builtRom;

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

const Writes SIGNATURE = {{0x6001, 0xDE}, {0x6002, 0xB0}, {0x6003, 0x61}};

Writes operator+(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TestStatus afterWrites(const Writes& writes) {
    TestStatus status;
    for (const auto& [addr, data] : writes)
        status.onCpuWrite(addr, data);
    return status;
}

TEST(TestStatus, AResultIsAStatusBelow80WrittenUnderTheSignature) {
    const struct {
        const char* what;
        Writes writes;
        bool reporting;
        bool result;
    } rows[] = {
        {"nothing written", {}, false, false},
        {"a status without the signature", {{0x6000, 0x00}}, false, false},
        {"the signature alone: the status byte was never written", SIGNATURE, true, false},
        {"running", Writes{{0x6000, 0x80}} + SIGNATURE + Writes{{0x6000, 0x80}}, true, false},
        {"passed", SIGNATURE + Writes{{0x6000, 0x00}}, true, true},
        {"failure code 7F", SIGNATURE + Writes{{0x6000, 0x7F}}, true, true},
        {"a status written before the signature was complete", Writes{{0x6000, 0x00}} + SIGNATURE, true,
         false},
        {"a signature byte wrong",
         {{0x6001, 0xDE}, {0x6002, 0xB1}, {0x6003, 0x61}, {0x6000, 0x00}},
         false,
         false},
        {"the signature broken after the result", SIGNATURE + Writes{{0x6000, 0x00}, {0x6003, 0x00}}, false,
         false},
        {"the signature rewritten after the result", SIGNATURE + Writes{{0x6000, 0x01}} + SIGNATURE, true,
         true},
        {"writes elsewhere in 6000-7FFF do not count", SIGNATURE + Writes{{0x6004, 0x00}, {0x7FFF, 0x00}},
         true, false},
        {"writes outside 6000-7FFF are not kept",
         {{0x5FFF, 0x00}, {0x2001, 0xDE}, {0x8001, 0xDE}, {0xE001, 0xB0}},
         false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TestStatus status = afterWrites(row.writes);
        EXPECT_EQ(status.reporting(), row.reporting);
        EXPECT_EQ(status.hasResult(), row.result);
    }
}

TEST(TestStatus, AResetRequestHoldsUntilTheResetOrTheNextStatus) {
    TestStatus status = afterWrites(SIGNATURE + Writes{{0x6000, 0x81}});
    EXPECT_TRUE(status.resetRequested());
    EXPECT_FALSE(status.hasResult());
    status.resetDone();
    EXPECT_FALSE(status.resetRequested()) << "the status byte still holds 81, but the reset was made";
    EXPECT_EQ(status.status(), 0x81);

    status.onCpuWrite(0x6000, 0x81);
    status.onCpuWrite(0x6000, 0x80);
    EXPECT_FALSE(status.resetRequested()) << "withdrawn by the next status";
    EXPECT_FALSE(afterWrites({{0x6000, 0x81}}).resetRequested()) << "no signature";
}

TEST(TestStatus, TheTextRunsToItsZeroInPrintableCharacters) {
    Writes text;
    const std::string message = "ok\tdone\n";
    for (std::size_t i = 0; i < message.size(); i++)
        text.push_back({static_cast<uint16_t>(0x6004 + i), static_cast<uint8_t>(message[i])});
    EXPECT_EQ(afterWrites(text).text(), "ok\tdone\n");
    EXPECT_EQ(afterWrites(text + Writes{{0x6006, 0x00}}).text(), "ok");
    EXPECT_EQ(afterWrites({{0x6004, 0x01}, {0x6005, 0x7F}, {0x6006, 0xFF}, {0x6007, 0x1B}}).text(),
              "\\x01\\x7F\\xFF\\x1B");

    // Without a zero the text ends with cartridge memory at 0x7FFF.
    Writes full;
    for (uint32_t addr = 0x6004; addr <= 0x7FFF; addr++)
        full.push_back({static_cast<uint16_t>(addr), 'x'});
    EXPECT_EQ(afterWrites(full).text(), std::string(0x8000 - 0x6004, 'x'));
}

// Without cartridge RAM (the header does not ask for it) the console has nothing at 0x6000: the runner's
// memory is its own.
TEST(TestStatus, TheConsoleStillHasNoMemoryAt6000) {
    test_support::Console console(test_support::InesImage{});
    TestStatus status;
    console.bus->observer = &status;
    console.bus->cpuWrite(0x6001, 0xDE);
    EXPECT_EQ(console.bus->cpuRead(0x6001), 0x00);
    EXPECT_EQ(status.reporting(), false);
    console.bus->cpuWrite(0x6002, 0xB0);
    console.bus->cpuWrite(0x6003, 0x61);
    EXPECT_TRUE(status.reporting());
    console.bus->observer = nullptr;
}

// ---- Our protocol ROMs run to their verdicts ------------------------------------------------------

nes::RunReport runUntilStatus(const std::string& rom, uint64_t frames) {
    nes::RunOptions options;
    options.rom = builtRom(rom).string();
    options.frames = frames;
    options.until.kind = nes::UntilKind::Status;
    options.until.given = "status";
    return nes::runRom(options);
}

TEST(TestStatusRoms, EachEndsWithItsVerdictTextAndFrames) {
    const struct {
        const char* rom;
        Verdict verdict;
        std::optional<uint8_t> result;
        std::string out;
        uint64_t frames; // frames ended when the run stopped
    } rows[] = {
        // Start-up waits for two vertical blanks and the test for three more: the result comes in the
        // frame of the fifth.
        {"status_pass.nes", Verdict::Passed, 0, "All 4 checks passed\nresult: 0\n", 4},
        // The result right after start-up, in the frame of the second vertical blank.
        {"status_fail.nes", Verdict::Failed, 3,
         "Check 3 failed:\t1 < 2 & 'a' > \"b\" \\xFF\ncode 3\nresult: 3\n", 1},
        // Asks in frame 1; reset as frame 1 + 6 ends; passes at once in the next frame.
        {"status_reset.nes", Verdict::Passed, 0, "reset after waiting\nresult: 0\n",
         1 + nes::RESET_DELAY_FRAMES},
        {"status_silent.nes", Verdict::FrameLimit, std::nullopt, "", 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rom);
        SKIP_UNLESS_EXISTS(builtRom(row.rom));
        const nes::RunReport report = runUntilStatus(row.rom, 30);
        EXPECT_EQ(report.verdict, row.verdict) << report.messages;
        EXPECT_EQ(report.result, row.result);
        EXPECT_EQ(report.out, row.out);
        EXPECT_EQ(report.frames, row.frames);
    }
}

TEST(TestStatusRoms, AResetRequestWaitsForItsFramesAndTheLimitCountsThemAll) {
    SKIP_UNLESS_EXISTS(builtRom("status_reset.nes"));
    // The frame limit falls on the frame at whose end the reset is due: no reset, no result.
    EXPECT_EQ(runUntilStatus("status_reset.nes", nes::RESET_DELAY_FRAMES + 1).verdict, Verdict::FrameLimit);
    EXPECT_EQ(runUntilStatus("status_reset.nes", nes::RESET_DELAY_FRAMES + 2).verdict, Verdict::Passed);
}

// status_ram.nes asks for cartridge RAM and checks it (zeroed, 8 KB, kept through the reset it asks for):
// its protocol bytes land in that RAM as well as in the runner's own copy, and both say the same.
TEST(TestStatusRoms, OnACartridgeWithRamTheProtocolLivesInIt) {
    SKIP_UNLESS_EXISTS(builtRom("status_ram.nes"));
    const std::string text = "cartridge RAM kept through a reset\n";
    nes::RunOptions options;
    options.rom = builtRom("status_ram.nes").string();
    options.frames = 120;
    options.until.kind = nes::UntilKind::Status;
    options.until.given = "status";
    options.ram = {{0x6000, 4}};
    // The text, its zero included, in the console's RAM.
    nes::RamExpectation text_in_ram{.addr = 0x6004, .values = {text.begin(), text.end()}};
    text_in_ram.values.push_back(0x00);
    options.expect_ram = {text_in_ram};
    const nes::RunReport report = nes::runRom(options);
    EXPECT_EQ(report.verdict, Verdict::Passed) << report.messages << report.out;
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.out, "6000: 00 DE B0 61\n" + text + "result: 0\n");
}

TEST(TestStatusRoms, WithoutUntilStatusTheProtocolIsNotWatched) {
    SKIP_UNLESS_EXISTS(builtRom("status_fail.nes"));
    nes::RunOptions options;
    options.rom = builtRom("status_fail.nes").string();
    options.frames = 5;
    const nes::RunReport report = nes::runRom(options);
    EXPECT_EQ(report.verdict, Verdict::Passed);
    EXPECT_EQ(report.result, std::nullopt);
    EXPECT_EQ(report.out, "");
    EXPECT_EQ(report.frames, 5u);
}

} // namespace
