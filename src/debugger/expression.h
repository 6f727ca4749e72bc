#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "symbols/labels.h"

namespace nes {

// The longest condition text, and the most parentheses open at once: beyond them a condition is refused
// ("condition too long", "condition too deeply nested").
constexpr std::size_t MAX_CONDITION_LENGTH = 4096;
constexpr int MAX_CONDITION_DEPTH = 32;

// A breakpoint's condition: comparisons joined by && and ||, with parentheses, for example
//   A == $10 && [$0300] != 0
//   (X >= 3 || Y < 2) && [counter] == 5
// Each side of a comparison (==, !=, <, <=, >, >=) is a register (A, X, Y, SP, PC, P, in either case),
// a memory byte [ADDR] read without side effects, or a number ($C123, 0xC123, decimal) or label. &&
// binds tighter than ||. Values compare as unsigned numbers.
//
// It is kept flat, as a list of comparisons each naming the one to test next when it holds and when it
// does not (or the verdict): && and || short-circuit as they read, and evaluating is a loop that no
// condition, however long, can make recurse.
class Condition {
  public:
    bool evaluate(Bus& bus) const;
    // The text it was parsed from, as given.
    const std::string& text() const { return source; }

  private:
    friend struct ConditionParser;

    enum class Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
    enum class Operand : uint8_t { A, X, Y, SP, PC, P, Memory, Number };
    struct Value {
        Operand kind = Operand::Number;
        uint16_t number = 0; // the number, or the memory byte's address
    };
    // The verdicts, as targets of a step.
    static constexpr int HOLDS = -1;
    static constexpr int FAILS = -2;
    // One comparison and where to go after it: a step's targets are always steps made before it (lower
    // indices) or a verdict, so a run through the list ends.
    struct Step {
        Op op = Op::Eq;
        Value left;
        Value right;
        int if_true = HOLDS;
        int if_false = FAILS;
    };

    static uint16_t value(Bus& bus, const Value& v);

    std::vector<Step> steps;
    int first = FAILS;
    std::string source;
};

struct ConditionParse {
    std::optional<Condition> condition; // empty when the text is not a condition
    std::string error;                  // why not: what was expected, what was found and at which column
};

// Labels are looked up once, here.
ConditionParse parseCondition(const std::string& text, const Labels& labels);

} // namespace nes
