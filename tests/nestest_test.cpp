// The CPU against the nestest reference log: nestest.nes run from 0xC000 ("automation" mode).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console.h"
#include "support/process.h"
#include "support/roms.h"
#include "trace.h"

namespace {

using test_support::publicRom;

constexpr std::size_t OFFICIAL_LINES = 5003; // line 5004 starts the unofficial opcodes

std::vector<std::string> readLines(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The compared fields of a trace line: address, A, X, Y, P without bits 4 and 5 (the real processor
// stores neither), SP and the cycle count. Layout and PPU position are not compared.
struct Fields {
    std::string addr, a, x, y, sp, cyc;
    int p = -1;
    bool operator==(const Fields&) const = default;
};

Fields fieldsOf(const std::string& line) {
    Fields f;
    auto after = [&](const std::string& key, std::size_t len) {
        const std::size_t at = line.find(key);
        return at == std::string::npos ? std::string() : line.substr(at + key.size(), len);
    };
    f.addr = line.substr(0, 4);
    f.a = after(" A:", 2);
    f.x = after(" X:", 2);
    f.y = after(" Y:", 2);
    f.sp = after(" SP:", 2);
    const std::string p = after(" P:", 2);
    f.p = p.size() == 2 ? (std::stoi(p, nullptr, 16) & 0xCF) : -1;
    const std::size_t cyc = line.find("CYC:");
    f.cyc = cyc == std::string::npos ? std::string() : line.substr(cyc + 4);
    return f;
}

class NestestTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
        SKIP_UNLESS_EXISTS(publicRom("nestest.log"));
        std::ifstream log(publicRom("nestest.log"));
        reference = readLines(log);
        ASSERT_GT(reference.size(), OFFICIAL_LINES);

        ASSERT_TRUE(console.load(publicRom("nestest.nes").string(), nes_tools::LoaderMessages::Quiet).ok);
        console.reset();
    }

    std::vector<std::string> reference;
    nes_tools::Console console;
    Bus& bus = console.bus();
};

TEST_F(NestestTrace, OfficialInstructionsMatchTheReferenceLineByLine) {
    std::ostringstream out;
    nes_tools::traceConsole(console, {0xC000, OFFICIAL_LINES}, out);
    std::istringstream in(out.str());
    const std::vector<std::string> ours = readLines(in);
    ASSERT_EQ(ours.size(), OFFICIAL_LINES);

    for (std::size_t i = 0; i < OFFICIAL_LINES; i++) {
        if (!(fieldsOf(ours[i]) == fieldsOf(reference[i]))) {
            FAIL() << "first difference at line " << i + 1 << "\n  ours:      " << ours[i]
                   << "\n  reference: " << reference[i];
        }
    }

    // nestest keeps its error codes in RAM: 0x02 for official opcodes, 0x03 for unofficial ones.
    EXPECT_EQ(bus.ram[0x0002], 0x00);
    EXPECT_EQ(bus.ram[0x0003], 0x00);
}

TEST_F(NestestTrace, RunsOnToTheEndOfTheLogWithoutACrash) {
    std::ostringstream out;
    const uint64_t lines = nes_tools::traceConsole(console, {0xC000, reference.size()}, out);
    EXPECT_EQ(lines, reference.size());
    EXPECT_EQ(bus.ram[0x0002], 0x00) << "an official-opcode test failed";
}

TEST(NesTraceTool, PrintsTheReferenceFirstLinesAndExitsZero) {
    SKIP_UNLESS_EXISTS(publicRom("nestest.nes"));
    const auto result = test_support::runProcess(
        NES_TRACE_PATH, {publicRom("nestest.nes").string(), "--pc", "C000", "--count", "3"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::istringstream in(result.out);
    const auto lines = readLines(in);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 48), "C000  4C F5 C5  JMP $C5F5                       ");
    EXPECT_EQ(lines[2].substr(0, 48), "C5F7  86 00     STX $00 = 00                    ");
    EXPECT_NE(result.err.find("Discovered Mapper with ID: 0"), std::string::npos);
}

TEST(NesTraceTool, BadInputGivesTheLoaderMessageOrAUsageLine) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing image", {"/nonexistent/rom.nes"}, 1, "Failed to open ROM: /nonexistent/rom.nes"},
        {"no arguments", {}, 2, "usage: nes-trace"},
        {"unknown option", {"rom.nes", "--bogus"}, 2, "usage: nes-trace"},
        {"pc out of range", {"rom.nes", "--pc", "10000"}, 2, "usage: nes-trace"},
        {"pc not hexadecimal", {"rom.nes", "--pc", "C0G0"}, 2, "usage: nes-trace"},
        {"count missing its value", {"rom.nes", "--count"}, 2, "usage: nes-trace"},
        {"negative count", {"rom.nes", "--count", "-5"}, 2, "usage: nes-trace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = test_support::runProcess(NES_TRACE_PATH, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

} // namespace
