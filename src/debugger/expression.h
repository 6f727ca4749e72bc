#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "symbols/labels.h"

namespace nes {

// A breakpoint's condition: comparisons joined by && and ||, with parentheses, for example
//   A == $10 && [$0300] != 0
//   (X >= 3 || Y < 2) && [counter] == 5
// Each side of a comparison (==, !=, <, <=, >, >=) is a register (A, X, Y, SP, PC, P, in either case),
// a memory byte [ADDR] read without side effects, or a number ($C123, 0xC123, decimal) or label. &&
// binds tighter than ||. Values compare as unsigned numbers.
class Condition {
  public:
    bool evaluate(Bus& bus) const;
    // The text it was parsed from, as given.
    const std::string& text() const { return source; }

  private:
    friend struct ConditionParser;

    enum class Op : uint8_t { Or, And, Eq, Ne, Lt, Le, Gt, Ge };
    enum class Operand : uint8_t { A, X, Y, SP, PC, P, Memory, Number };
    struct Value {
        Operand kind = Operand::Number;
        uint16_t number = 0; // the number, or the memory byte's address
    };
    // A node is either a comparison of two values or an && / || of two nodes.
    struct Node {
        Op op = Op::Eq;
        Value left;
        Value right;
        int lhs = -1; // nodes, for && and ||
        int rhs = -1;
    };

    bool evaluate(Bus& bus, int node) const;
    static uint16_t value(Bus& bus, const Value& v);

    std::vector<Node> nodes;
    int root = -1;
    std::string source;
};

struct ConditionParse {
    std::optional<Condition> condition; // empty when the text is not a condition
    std::string error;                  // why not, naming what was found
};

// Labels are looked up once, here.
ConditionParse parseCondition(const std::string& text, const Labels& labels);

} // namespace nes
