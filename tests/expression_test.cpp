// Breakpoint conditions: what they compare, how && and || bind, and the errors for text that is not one.
#include <string>

#include <gtest/gtest.h>

#include "console/inspect.h"
#include "debugger/expression.h"
#include "support/ines.h"

namespace {

using nes::Labels;
using nes::parseCondition;

// A console with known registers and memory: A=$10 X=$03 Y=$FF SP=$FD PC=$C123 P=$24, [$0300]=$07,
// [$0010]=$00, and the label counter at $0300.
struct Fixture {
    Fixture() : bus(test_support::ramConsole({0xEA})) {
        bus->cpu.a = 0x10;
        bus->cpu.x = 0x03;
        bus->cpu.y = 0xFF;
        bus->cpu.sp = 0xFD;
        bus->cpu.pc = 0xC123;
        bus->cpu.status = 0x24;
        bus->ram[0x0300] = 0x07;
        bus->ram[0x0010] = 0x00;
        labels.add("counter", 0x0300);
    }
    bool holds(const std::string& text) {
        const auto parsed = parseCondition(text, labels);
        EXPECT_TRUE(parsed.condition) << text << ": " << parsed.error;
        return parsed.condition && parsed.condition->evaluate(*bus);
    }
    std::unique_ptr<Bus> bus;
    Labels labels;
};

TEST(Condition, ComparesRegistersMemoryAndNumbers) {
    Fixture f;
    struct Case {
        const char* text;
        bool holds;
    } cases[] = {
        {"A == $10", true},
        {"a == 16", true},
        {"A != 0x10", false},
        {"X < 4", true},
        {"X <= 3", true},
        {"X > 3", false},
        {"Y >= $FF", true},
        {"SP == $FD", true},
        {"sp == $fd", true},
        {"PC == $C123", true},
        {"P == $24", true},
        {"[$0300] == 7", true},
        {"[$0B00] == 7", true}, // a mirror of $0300
        {"[$0301] == 0", true},
        {"[counter] == 7", true},
        {"counter == $0300", true}, // a label by itself is its address
        {"A == X", false},
        {"$10 == A", true},
        {"A==$10&&[$0300]!=0", true},
        {"A == $10 && [$0300] == 0", false},
        {"A == 0 || X == 3", true},
        {"A == 0 || X == 3 && Y == 0", false}, // && binds tighter: A == 0 || (X == 3 && Y == 0)
        {"A == $10 || X == 0 && Y == 0", true},
        {"(A == 0 || X == 3) && Y == $FF", true},
        {"((A == $10))", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.holds(c.text), c.holds);
    }
    const auto parsed = parseCondition("  A == $10  ", f.labels);
    ASSERT_TRUE(parsed.condition);
    EXPECT_EQ(parsed.condition->text(), "  A == $10  ");
}

TEST(Condition, ErrorsNameWhatWasFound) {
    Fixture f;
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "empty condition"},
        {"   ", "empty condition"},
        {"A", "expected a comparison (== != < <= > >=) after \"A\", found the end"},
        {"A = 1", "\"=\" is not a comparison (use ==)"},
        {"A == ", "expected a value, found the end"},
        {"== 1", "expected a value, found \"==\""},
        {"A == $1G", "bad address \"$1G\""},
        {"A == 70000", "bad address \"70000\""},
        {"A == nowhere", "unknown label \"nowhere\""},
        {"(A == 1", "expected \")\", found the end"},
        {"[$10 == 1", "expected \"]\", found \"==\""},
        {"[] == 1", "expected a value, found \"]\""},
        {"A == 1 X == 2", "unexpected \"X\" (join comparisons with && or ||)"},
        {"A == 1 &&", "expected a value, found the end"},
        {"A == 1 & X == 2", "unexpected \"&\""},
        {"A == 1 )", "unexpected \")\" (join comparisons with && or ||)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseCondition(c.text, f.labels);
        EXPECT_FALSE(parsed.condition);
        EXPECT_EQ(parsed.error, c.error);
    }
}

// A condition on a controller port reads it as the trace shows it, 0x00, and leaves it unshifted.
TEST(Condition, MemoryReadsHaveNoSideEffects) {
    Fixture f;
    f.bus->controller[0] = 0xFF;
    f.bus->cpuWrite(Bus::CONTROLLER_1, 1);
    f.bus->ppu.status = 0x80; // vertical blank: a real read of $2002 would clear it
    const auto ports = f.bus->controller_shift;
    EXPECT_TRUE(f.holds("[$4016] == 0 && [$2002] == $80 && [$2002] == $80"));
    EXPECT_EQ(f.bus->controller_shift, ports);
    EXPECT_EQ(f.bus->ppu.status, 0x80);
}

} // namespace
