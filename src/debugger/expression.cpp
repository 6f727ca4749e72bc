/*
 * Turns the text of a breakpoint condition into a list of comparison steps, and runs that list
 * against the machine's registers and memory. parseCondition splits the text into tokens, has the
 * parser build a tree of terms from them, and then lays the tree out as steps that point to each
 * other by index. The parsing methods share one cursor into the tokens and one error string: a
 * false return means the error is already written and parsing must stop. evaluate follows the
 * indices from the first step until it meets a verdict, reading its operands anew at each step.
 */
#include "expression.h"

#include <cctype>

#include "console/inspect.h"
#include "io/text.h"

namespace nes {

namespace {

// Characters that can form a register name, number or label. No operator or bracket is among them,
// so "A==$10" splits without spaces. The cast is needed because isalnum is undefined for negative
// char values.
bool wordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@' || c == '$' ||
           c == ':';
}

// Used only to match register names in either case; parseAddress gets the token as it was typed.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

namespace {

struct Token {
    std::string text;
    std::size_t column; // of its first character, counted from 1
};

} // namespace

// Recursive descent over the tokens, at most MAX_CONDITION_DEPTH parentheses deep:
//   or := and ("||" and)*     and := term ("&&" term)*     term := "(" or ")" | value OP value
//   value := register | "[" address "]" | address
struct ConditionParser {
    // A condition as parsed, before it is laid flat: a comparison, or all (&&) or any (||) of its parts.
    struct Term {
        enum class Kind : uint8_t { Comparison, All, Any };
        Kind kind = Kind::Comparison;
        Condition::Op op{};
        Condition::Value left{};
        Condition::Value right{};
        // Empty for a comparison; otherwise at least two, since parseJoined replaces a single part
        // by the part itself.
        std::vector<Term> parts;
    };

    // References, so the parser must not outlive the text and labels it was given.
    const std::string& text;
    const Labels& labels;
    std::vector<Token> tokens{};
    std::size_t next = 0;
    int depth = 0;
    std::string error{};

    std::string column(std::size_t at) const { return "column " + std::to_string(at); }

    bool tokenize() {
        // Tried in this order, so two-character symbols must come first: with "<" ahead of "<=",
        // the text "<=" would give "<" and then fail on a lone "=".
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
                tokens.push_back({text.substr(start, i - start), start + 1});
                continue;
            }
            bool matched = false;
            for (const char* symbol : symbols) {
                const std::string s = symbol;
                // Near the end of the text compare looks at the shorter remainder, so a final "<"
                // does not match "<=" and goes on to match "<".
                if (text.compare(i, s.size(), s) == 0) {
                    tokens.push_back({s, i + 1});
                    i += s.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                const std::string c(1, text[i]);
                // Reached only when the doubled forms did not match: "A === 1" gives "==" and then
                // stops at the third "=", column 5.
                if (text[i] == '=')
                    error = "\"=\" at " + column(i + 1) + " is not a comparison (use ==)";
                else if (text[i] == '&' || text[i] == '|')
                    error = "\"" + c + "\" at " + column(i + 1) + " is not an operator (use && or ||)";
                else
                    error = "unexpected \"" + c + "\" at " + column(i + 1);
                return false;
            }
        }
        return true;
    }

    // Null at the end. The pointer stays valid while parsing, as tokens are added only by
    // tokenize.
    const Token* peek() const { return next < tokens.size() ? &tokens[next] : nullptr; }
    bool accept(const char* token) {
        if (peek() && peek()->text == token) {
            next++;
            return true;
        }
        return false;
    }
    // What stands at the current token, and where: "\"==\" at column 6", "the end at column 9".
    std::string found() const {
        if (const Token* token = peek())
            return "\"" + token->text + "\" at " + column(token->column);
        return "the end at " + column(text.size() + 1);
    }

    // `all` and `any` with one part are that part.
    bool parseJoined(Term& out, Term::Kind kind) {
        const char* joiner = kind == Term::Kind::Any ? "||" : "&&";
        Term joined;
        joined.kind = kind;
        // Each || part is read as a whole && chain, which makes && bind tighter: "A == 1 || X == 2
        // && Y == 3" becomes Any of A == 1 and All of the other two.
        do {
            Term part;
            if (!(kind == Term::Kind::Any ? parseJoined(part, Term::Kind::All) : parseTerm(part)))
                return false;
            joined.parts.push_back(std::move(part));
        } while (accept(joiner));
        if (joined.parts.size() == 1)
            out = std::move(joined.parts.front());
        else
            out = std::move(joined);
        return true;
    }

    bool parseTerm(Term& out) {
        if (const Token* open = peek(); open && open->text == "(") {
            const std::size_t open_column = open->column;
            next++;
            // Counts parentheses open at once, so "(...) && (...)" reaches only 1. The 32nd open
            // one is accepted and the 33rd refused. Error paths leave the count raised, which is
            // harmless because the whole parse ends there.
            if (++depth > MAX_CONDITION_DEPTH) {
                error = "condition too deeply nested: more than " + std::to_string(MAX_CONDITION_DEPTH) +
                        " parentheses open at " + column(open_column);
                return false;
            }
            if (!parseJoined(out, Term::Kind::Any))
                return false;
            if (!accept(")")) {
                error = "expected \")\" to close the \"(\" at " + column(open_column) + ", found " + found();
                return false;
            }
            depth--;
            return true;
        }
        out.kind = Term::Kind::Comparison;
        // Taken before parseValue moves the cursor, for the error below. It is not null there,
        // since parseValue fails when no token is left.
        const Token* left_token = peek();
        if (!parseValue(out.left))
            return false;
        static const struct {
            const char* token;
            Condition::Op op;
        } comparisons[] = {
            {"==", Condition::Op::Eq}, {"!=", Condition::Op::Ne}, {"<", Condition::Op::Lt},
            {"<=", Condition::Op::Le}, {">", Condition::Op::Gt},  {">=", Condition::Op::Ge},
        };
        for (const auto& c : comparisons) {
            if (accept(c.token)) {
                out.op = c.op;
                return parseValue(out.right);
            }
        }
        error =
            "expected a comparison (== != < <= > >=) after \"" + left_token->text + "\", found " + found();
        return false;
    }

    bool parseValue(Condition::Value& value) {
        const Token* token = peek();
        if (!token) {
            error = "expected a value, found " + found();
            return false;
        }
        // Register names are not tried inside brackets, so [X] is looked up as an address or
        // label.
        if (token->text == "[") {
            next++;
            const Token* inner = peek();
            if (!inner || !wordChar(inner->text[0])) {
                error = "expected an address or a label after \"[\", found " + found();
                return false;
            }
            if (!parseAddressToken(*inner, value.number))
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
            // Registers come before labels: outside brackets, a label called "x" is read as
            // register X.
            if (upper(token->text) == r.name) {
                value.kind = r.kind;
                next++;
                return true;
            }
        }
        // Stops symbols such as ")" or "==" here, so that parseAddress sees only word tokens.
        if (!wordChar(token->text[0])) {
            error = "expected a value, found " + found();
            return false;
        }
        if (!parseAddressToken(*token, value.number))
            return false;
        value.kind = Condition::Operand::Number;
        next++;
        return true;
    }

    // Adds the token's column to the reason parseAddress gives; on failure `number` is left as it
    // was.
    bool parseAddressToken(const Token& token, uint16_t& number) {
        std::string why;
        const auto addr = parseAddress(token.text, labels, why);
        if (!addr) {
            error = why + " at " + column(token.column);
            return false;
        }
        number = *addr;
        return true;
    }

    // Lays a term out as steps that go to `if_true` when it holds and to `if_false` when not; returns the
    // step to start it at. The parts of a term are laid out last to first, so that each step's targets
    // already exist. The depth of the terms, and so of this recursion, is bounded by the parser's.
    static int layOut(const Term& term, int if_true, int if_false, std::vector<Condition::Step>& steps) {
        // For "A == 1 && X == 2" the X comparison is laid out first, as step 0 with the verdicts
        // as targets. The A comparison becomes step 1, going to step 0 when it holds and to FAILS
        // when not, and 1 is returned as the start.
        switch (term.kind) {
        case Term::Kind::Comparison:
            steps.push_back({term.op, term.left, term.right, if_true, if_false});
            break;
        case Term::Kind::All: {
            int entry = if_true;
            for (auto part = term.parts.rbegin(); part != term.parts.rend(); ++part)
                entry = layOut(*part, entry, if_false, steps);
            return entry;
        }
        case Term::Kind::Any: {
            // The mirror of All: a part that fails goes on to the part after it, and one that
            // holds leaves at once for `if_true`. The last part fails to `if_false`.
            int entry = if_false;
            for (auto part = term.parts.rbegin(); part != term.parts.rend(); ++part)
                entry = layOut(*part, if_true, entry, steps);
            return entry;
        }
        }
        // Only a comparison gets here, so this is the index of the step just added.
        return static_cast<int>(steps.size()) - 1;
    }

    static Condition flat(const Term& term, const std::string& source) {
        Condition condition;
        // The outermost targets are the verdicts, so every path through the steps ends in one of
        // them.
        condition.first = layOut(term, Condition::HOLDS, Condition::FAILS, condition.steps);
        condition.source = source;
        return condition;
    }
};

ConditionParse parseCondition(const std::string& text, const Labels& labels) {
    ConditionParse result;
    if (text.size() > MAX_CONDITION_LENGTH) {
        result.error = "condition too long: " + thousands(text.size()) + " characters, at most " +
                       thousands(MAX_CONDITION_LENGTH);
        return result;
    }
    ConditionParser parser{text, labels};
    if (!parser.tokenize()) {
        result.error = parser.error;
        return result;
    }
    // Blank text yields no tokens without being an error in tokenize; this gives it a plainer
    // message than a missing value would.
    if (parser.tokens.empty()) {
        result.error = "empty condition";
        return result;
    }
    ConditionParser::Term term;
    if (!parser.parseJoined(term, ConditionParser::Term::Kind::Any)) {
        result.error = parser.error;
        return result;
    }
    // parseJoined stops at the first token that does not continue the condition, and that is not
    // an error to it. "A == 1 X == 2" stops at the X in column 8, and without this check the rest
    // would be ignored.
    if (const Token* extra = parser.peek()) {
        result.error = "unexpected \"" + extra->text + "\" at " + parser.column(extra->column) +
                       " (join comparisons with && or ||)";
        return result;
    }
    result.condition = ConditionParser::flat(term, text);
    return result;
}

bool Condition::evaluate(Bus& bus) const {
    // A default-made Condition starts at FAILS, so it is false without touching its empty list.
    int at = first;
    while (at >= 0) {
        const Step& step = steps[static_cast<std::size_t>(at)];
        // Both sides are widened to 16 bits before comparing, so "A == $110" can never hold for an
        // 8-bit register.
        const uint16_t l = value(bus, step.left);
        const uint16_t r = value(bus, step.right);
        bool holds = false;
        switch (step.op) {
        case Op::Eq: holds = l == r; break;
        case Op::Ne: holds = l != r; break;
        case Op::Lt: holds = l < r; break;
        case Op::Le: holds = l <= r; break;
        case Op::Gt: holds = l > r; break;
        case Op::Ge: holds = l >= r; break;
        }
        // Steps jumped over are not evaluated, so their memory operands are not read.
        at = holds ? step.if_true : step.if_false;
    }
    return at == HOLDS;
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
    // An ordinary read of some NES registers changes them ($2002 clears its vblank flag), and
    // testing a condition must not alter the run.
    case Operand::Memory: return peek(bus, v.number);
    case Operand::Number: break;
    }
    return v.number;
}

} // namespace nes
