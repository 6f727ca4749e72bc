#include "expression.h"

#include <cctype>

#include "console/inspect.h"

namespace nes {

namespace {

bool wordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' || c == '$' ||
           c == ':';
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Recursive descent over the tokens:
//   or := and ("||" and)*     and := term ("&&" term)*     term := "(" or ")" | value OP value
//   value := register | "[" address "]" | address
struct ConditionParser {
    const std::string& text;
    const Labels& labels;
    Condition condition;
    std::vector<std::string> tokens;
    std::size_t next = 0;
    std::string error;

    bool tokenize() {
        static const char* const symbols[] = {"==", "!=", "<=", ">=", "&&", "||",
                                              "<",  ">",  "(",  ")",  "[",  "]"};
        std::size_t i = 0;
        while (i < text.size()) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) {
                i++;
                continue;
            }
            if (wordChar(text[i])) {
                const std::size_t start = i;
                while (i < text.size() && wordChar(text[i]))
                    i++;
                tokens.push_back(text.substr(start, i - start));
                continue;
            }
            bool matched = false;
            for (const char* symbol : symbols) {
                const std::string s = symbol;
                if (text.compare(i, s.size(), s) == 0) {
                    tokens.push_back(s);
                    i += s.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                error = text[i] == '=' ? "\"=\" is not a comparison (use ==)"
                                       : "unexpected \"" + std::string(1, text[i]) + "\"";
                return false;
            }
        }
        return true;
    }

    const std::string* peek() const { return next < tokens.size() ? &tokens[next] : nullptr; }
    bool accept(const char* token) {
        if (peek() && *peek() == token) {
            next++;
            return true;
        }
        return false;
    }
    std::string found() const { return peek() ? "\"" + *peek() + "\"" : "the end"; }

    Condition finish(int root) {
        condition.root = root;
        condition.source = text;
        return std::move(condition);
    }

    int add(const Condition::Node& node) {
        condition.nodes.push_back(node);
        return static_cast<int>(condition.nodes.size()) - 1;
    }

    int parseOr() {
        int lhs = parseAnd();
        while (lhs >= 0 && accept("||")) {
            const int rhs = parseAnd();
            if (rhs < 0)
                return -1;
            Condition::Node node;
            node.op = Condition::Op::Or;
            node.lhs = lhs;
            node.rhs = rhs;
            lhs = add(node);
        }
        return lhs;
    }

    int parseAnd() {
        int lhs = parseTerm();
        while (lhs >= 0 && accept("&&")) {
            const int rhs = parseTerm();
            if (rhs < 0)
                return -1;
            Condition::Node node;
            node.op = Condition::Op::And;
            node.lhs = lhs;
            node.rhs = rhs;
            lhs = add(node);
        }
        return lhs;
    }

    int parseTerm() {
        if (accept("(")) {
            const int inner = parseOr();
            if (inner < 0)
                return -1;
            if (!accept(")")) {
                error = "expected \")\", found " + found();
                return -1;
            }
            return inner;
        }
        Condition::Node node;
        const std::string* left_token = peek();
        if (!parseValue(node.left))
            return -1;
        static const struct {
            const char* token;
            Condition::Op op;
        } comparisons[] = {
            {"==", Condition::Op::Eq}, {"!=", Condition::Op::Ne}, {"<", Condition::Op::Lt},
            {"<=", Condition::Op::Le}, {">", Condition::Op::Gt},  {">=", Condition::Op::Ge},
        };
        bool compared = false;
        for (const auto& c : comparisons) {
            if (accept(c.token)) {
                node.op = c.op;
                compared = true;
                break;
            }
        }
        if (!compared) {
            error = "expected a comparison (== != < <= > >=) after \"" + *left_token + "\", found " + found();
            return -1;
        }
        if (!parseValue(node.right))
            return -1;
        return add(node);
    }

    bool parseValue(Condition::Value& value) {
        const std::string* token = peek();
        if (!token) {
            error = "expected a value, found the end";
            return false;
        }
        if (*token == "[") {
            next++;
            const std::string* inner = peek();
            if (!inner || !parseAddressToken(*inner, value.number))
                return false;
            next++;
            if (!accept("]")) {
                error = "expected \"]\", found " + found();
                return false;
            }
            value.kind = Condition::Operand::Memory;
            return true;
        }
        static const struct {
            const char* name;
            Condition::Operand kind;
        } registers[] = {
            {"A", Condition::Operand::A},   {"X", Condition::Operand::X},   {"Y", Condition::Operand::Y},
            {"SP", Condition::Operand::SP}, {"PC", Condition::Operand::PC}, {"P", Condition::Operand::P},
        };
        for (const auto& r : registers) {
            if (upper(*token) == r.name) {
                value.kind = r.kind;
                next++;
                return true;
            }
        }
        if (!parseAddressToken(*token, value.number))
            return false;
        value.kind = Condition::Operand::Number;
        next++;
        return true;
    }

    bool parseAddressToken(const std::string& token, uint16_t& number) {
        if (!wordChar(token[0])) {
            error = "expected a value, found \"" + token + "\"";
            return false;
        }
        std::string why;
        const auto addr = parseAddress(token, labels, why);
        if (!addr) {
            error = why;
            return false;
        }
        number = *addr;
        return true;
    }
};

ConditionParse parseCondition(const std::string& text, const Labels& labels) {
    ConditionParser parser{text, labels, {}, {}, 0, {}};
    ConditionParse result;
    if (!parser.tokenize()) {
        result.error = parser.error;
        return result;
    }
    if (parser.tokens.empty()) {
        result.error = "empty condition";
        return result;
    }
    const int root = parser.parseOr();
    if (root < 0) {
        result.error = parser.error;
        return result;
    }
    if (parser.peek()) {
        result.error = "unexpected " + parser.found() + " (join comparisons with && or ||)";
        return result;
    }
    result.condition = parser.finish(root);
    return result;
}

bool Condition::evaluate(Bus& bus) const {
    return root >= 0 && evaluate(bus, root);
}

bool Condition::evaluate(Bus& bus, int index) const {
    const Node& node = nodes[index];
    switch (node.op) {
    case Op::Or: return evaluate(bus, node.lhs) || evaluate(bus, node.rhs);
    case Op::And: return evaluate(bus, node.lhs) && evaluate(bus, node.rhs);
    default: break;
    }
    const uint16_t l = value(bus, node.left);
    const uint16_t r = value(bus, node.right);
    switch (node.op) {
    case Op::Eq: return l == r;
    case Op::Ne: return l != r;
    case Op::Lt: return l < r;
    case Op::Le: return l <= r;
    case Op::Gt: return l > r;
    default: return l >= r;
    }
}

uint16_t Condition::value(Bus& bus, const Value& v) {
    const CPU6502& cpu = bus.cpu;
    switch (v.kind) {
    case Operand::A: return cpu.a;
    case Operand::X: return cpu.x;
    case Operand::Y: return cpu.y;
    case Operand::SP: return cpu.sp;
    case Operand::PC: return cpu.pc;
    case Operand::P: return cpu.status;
    case Operand::Memory: return peek(bus, v.number);
    case Operand::Number: break;
    }
    return v.number;
}

} // namespace nes
