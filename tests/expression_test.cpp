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

TEST(Condition, ErrorsSayWhatWasExpectedAndWhere) {
    Fixture f;
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "empty condition"},
        {"   ", "empty condition"},
        {"A", "expected a comparison (== != < <= > >=) after \"A\", found the end at column 2"},
        {"A = 1", "\"=\" at column 3 is not a comparison (use ==)"},
        {"A == ", "expected a value, found the end at column 6"},
        {"== 1", "expected a value, found \"==\" at column 1"},
        {"A == $1G", "bad address \"$1G\" at column 6"},
        {"A == 70000", "bad address \"70000\" at column 6"},
        {"A == nowhere", "unknown label \"nowhere\" at column 6"},
        {"(A == 1", "expected \")\" to close the \"(\" at column 1, found the end at column 8"},
        {"[$10 == 1", "expected \"]\", found \"==\" at column 6"},
        {"[] == 1", "expected an address or a label after \"[\", found \"]\" at column 2"},
        {"[", "expected an address or a label after \"[\", found the end at column 2"},
        {"A == [(", "expected an address or a label after \"[\", found \"(\" at column 7"},
        {"A == 1 X == 2", "unexpected \"X\" at column 8 (join comparisons with && or ||)"},
        {"A == 1 &&", "expected a value, found the end at column 10"},
        {"A == 1 & X == 2", "\"&\" at column 8 is not an operator (use && or ||)"},
        {"A == 1 | X == 2", "\"|\" at column 8 is not an operator (use && or ||)"},
        {"A == 1 ~", "unexpected \"~\" at column 8"},
        {"A == 1 )", "unexpected \")\" at column 8 (join comparisons with && or ||)"},
        {"()", "expected a value, found \")\" at column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseCondition(c.text, f.labels);
        EXPECT_FALSE(parsed.condition);
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Conditions repeated: `count` copies of `term` joined by `joiner`.
std::string joined(const std::string& term, const std::string& joiner, std::size_t count) {
    std::string text = term;
    for (std::size_t i = 1; i < count; i++)
        text += joiner + term;
    return text;
}

// The limits: a condition longer than MAX_CONDITION_LENGTH or nested deeper than MAX_CONDITION_DEPTH is
// refused, however it would parse; what is accepted parses and evaluates in bounded stack.
TEST(Condition, LimitsOfLengthAndDepth) {
    Fixture f;
    const std::size_t depth = nes::MAX_CONDITION_DEPTH;
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } rows[] = {
        {"40,000 parentheses open", std::string(40000, '(') + "A==1" + std::string(40000, ')'),
         "condition too long: 80,004 characters, at most 4,096"},
        {"300,000 comparisons", joined("A==1", "&&", 300000),
         "condition too long: 1,799,998 characters, at most 4,096"},
        {"one parenthesis too many", std::string(depth + 1, '(') + "A==1" + std::string(depth + 1, ')'),
         "condition too deeply nested: more than 32 parentheses open at column 33"},
        {"too deep inside a longer condition", "A==1 || " + std::string(depth + 1, '(') + "A==1",
         "condition too deeply nested: more than 32 parentheses open at column 41"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parsed = parseCondition(row.text, f.labels);
        EXPECT_FALSE(parsed.condition);
        EXPECT_EQ(parsed.error, row.error);
    }

    // At both limits at once, the chains of && and || short-circuit as they read: A is $10, X is 3.
    const auto fill = [&](const std::string& term, const std::string& joiner, const std::string& last) {
        // (((... term joiner term ... joiner last ...))): the parentheses and `last`, then the pairs.
        const std::size_t frame = 2 * depth + last.size();
        const std::size_t count = (nes::MAX_CONDITION_LENGTH - frame) / (term.size() + joiner.size());
        const std::string text =
            std::string(depth, '(') + joined(term, joiner, count) + joiner + last + std::string(depth, ')');
        EXPECT_LE(text.size(), nes::MAX_CONDITION_LENGTH);
        EXPECT_GT(text.size(), nes::MAX_CONDITION_LENGTH - term.size() - joiner.size());
        return text;
    };
    EXPECT_TRUE(f.holds(fill("A==16", "&&", "X==3")));
    EXPECT_FALSE(f.holds(fill("A==16", "&&", "X==4")));
    EXPECT_TRUE(f.holds(fill("A==15", "||", "X==3")));
    EXPECT_FALSE(f.holds(fill("A==15", "||", "X==4")));
    EXPECT_TRUE(f.holds(std::string(depth, '(') + "A==16" + std::string(depth, ')') + "&&" +
                        std::string(depth, '(') + "X==3" + std::string(depth, ')')));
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
