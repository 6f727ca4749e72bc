/*
 * Works out where the C variables of a stack frame lie in memory, and turns a print expression
 * into a value and then into text. An expression's name is looked up among the frame's variables,
 * whose stack addresses rest on a frame base derived from the followed call stack and the
 * function's first instruction. Nothing is kept between calls: each works from the debugger's
 * labels, call stack and console memory as they are then. A failure travels as text, from the
 * reason an address is unknown to the error that is printed in place of a value.
 */
#include "variables.h"

#include <cctype>

#include "io/text.h"
#include "memory.h"

namespace nes {

namespace {

constexpr uint8_t OP_JSR = 0x20;

// Strips spaces and tabs only. Blank text returns early, so the last search is sure to find a
// character.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of an assembler symbol: its own, or the address a label gives its name.
std::optional<uint16_t> symbolAddress(const Labels& labels, const DebugInfo& info, uint32_t id) {
    const DebugInfo::Symbol* symbol = info.symbol(id);
    if (!symbol)
        return std::nullopt;
    // A value outside 0 to 65535 is not cut down to 16 bits; the label of that name is tried
    // instead.
    if (const auto value = info.value(*symbol); value && *value >= 0 && *value <= UINT16_MAX)
        return static_cast<uint16_t>(*value);
    return labels.find(symbol->name);
}

// The bytes the prologue of a C function with parameters pushes: its first instruction calls the
// runtime's push of A (pusha), of A and X (pushax) or of A, X and sreg (pusheax).
std::optional<uint16_t> prologuePush(Debugger& debugger, const DebugInfo::Function& function) {
    Bus& bus = debugger.console().bus();
    if (readByte(bus, function.entry) != OP_JSR)
        return std::nullopt;
    // The operand of JSR follows its opcode, so the call's target is read at entry + 1. The
    // routine is recognized by its label alone: without one the push size stays unknown.
    const std::string* name =
        debugger.labels().nameAt(readWord(bus, static_cast<uint16_t>(function.entry + 1)));
    if (!name)
        return std::nullopt;
    if (*name == "pusha")
        return 1;
    if (*name == "pushax")
        return 2;
    if (*name == "pusheax")
        return 4;
    return std::nullopt;
}

struct CType {
    const char* name;
    int size;
    bool is_signed;
};
// A type is matched whole, so each accepted spelling needs its own row. Plain char is unsigned
// here, while plain short, int and long are signed.
constexpr CType C_TYPES[] = {
    {"unsigned char", 1, false}, {"signed char", 1, true},
    {"char", 1, false},          {"unsigned short", 2, false},
    {"short", 2, true},          {"unsigned int", 2, false},
    {"unsigned", 2, false},      {"int", 2, true},
    {"unsigned long", 4, false}, {"long", 4, true},
};

} // namespace

// A place marked as a signal gets no function, even if its pc lies within one. Callers must handle
// nullptr.
const DebugInfo::Function* frameFunction(const Debugger& debugger, const Debugger::StackPlace& place) {
    const DebugInfo* info = debugger.labels().debugInfo();
    return info && !place.signal ? info->functionAt(place.pc) : nullptr;
}

// Writes `unknown` only when it returns nothing. The checks go from the function to its frame to
// the stack pointer recorded there, and the first to fail gives the reason.
std::optional<uint16_t> frameBase(Debugger& debugger, const Debugger::StackPlace& place,
                                  std::string& unknown) {
    const DebugInfo::Function* function = frameFunction(debugger, place);
    if (!function || !function->c()) {
        unknown = "not in a C function";
        return std::nullopt;
    }
    const CallStack& stack = debugger.callStack();
    // A negative owner stands for the outermost frame, which is held apart from the indexed ones
    // and may be absent.
    const Frame* owner = place.owner < 0 ? (stack.outermost() ? &*stack.outermost() : nullptr)
                                         : &stack.frames()[static_cast<std::size_t>(place.owner)];
    // The recorded stack pointer belongs to whichever entry the frame was called at. If that is
    // not this function's entry, a base computed from it would be wrong.
    if (!owner || owner->entry != function->entry) {
        unknown = "the entry of " + function->name + " was not followed";
        return std::nullopt;
    }
    const Frame& frame = *owner;
    if (!frame.c_stack) {
        unknown = "the C stack pointer (sp) has no address";
        return std::nullopt;
    }
    // Not null here, since frameFunction found the function through it.
    const DebugInfo& info = *debugger.labels().debugInfo();
    bool parameters = false;
    for (const DebugInfo::CSymbol* variable : info.variables(*function))
        parameters = parameters || DebugInfo::parameter(*variable);
    uint16_t pushed = 0;
    // Only a function with parameters has its prologue examined; for the others the base is the
    // recorded pointer itself.
    if (parameters) {
        const auto push = prologuePush(debugger, *function);
        if (!push) {
            unknown = "the prologue of " + function->name + " is not a push of its last parameter";
            return std::nullopt;
        }
        pushed = *push;
    }
    // The pointer was recorded before the prologue ran, and the C stack grows down. With $0800 at
    // entry and a prologue calling pushax, the base is $07FE, and an auto at offset 0 starts
    // there.
    return static_cast<uint16_t>(*frame.c_stack - pushed);
}

std::vector<Variable> frameVariables(Debugger& debugger, const Debugger::StackPlace& place) {
    std::vector<Variable> result;
    const DebugInfo::Function* function = frameFunction(debugger, place);
    if (!function || !function->c())
        return result;
    const DebugInfo& info = *debugger.labels().debugInfo();
    std::string base_unknown;
    // Found once for all variables. A failure here affects only the autos, each of which takes the
    // reason; the other storage classes still get their addresses.
    const std::optional<uint16_t> base = frameBase(debugger, place, base_unknown);
    for (const DebugInfo::CSymbol* csym : info.variables(*function)) {
        Variable v;
        v.name = csym->name;
        v.storage = csym->storage;
        v.parameter = DebugInfo::parameter(*csym);
        v.offset = csym->offset;
        switch (csym->storage) {
        case DebugInfo::Storage::Auto:
            if (base)
                v.addr = static_cast<uint16_t>(*base + csym->offset);
            else
                v.unknown = base_unknown;
            break;
        case DebugInfo::Storage::Register:
            if (const auto bank = symbolAddress(debugger.labels(), info, csym->symbol))
                v.addr = static_cast<uint16_t>(*bank + csym->offset);
            else
                v.unknown = "the register bank has no address (load ld65's label file too, -Ln)";
            break;
        case DebugInfo::Storage::Static:
        case DebugInfo::Storage::Extern:
            v.addr = symbolAddress(debugger.labels(), info, csym->symbol);
            if (!v.addr)
                v.unknown = "its symbol has no address";
            break;
        }
        result.push_back(std::move(v));
    }
    return result;
}

// The first frame variable of that name wins even if its address is unknown, so it hides a global
// of the same name and its own reason is reported.
std::optional<Variable> findVariable(Debugger& debugger, const Debugger::StackPlace& place,
                                     const std::string& name) {
    for (Variable& v : frameVariables(debugger, place)) {
        if (v.name == name)
            return std::move(v);
    }
    // cc65 names a C global or static `_NAME`; an assembler label is known as it is.
    for (const std::string& label : {"_" + name, name}) {
        if (const auto addr = debugger.labels().find(label)) {
            Variable v;
            v.name = name;
            v.storage = DebugInfo::Storage::Extern;
            v.addr = addr;
            return v;
        }
    }
    return std::nullopt;
}

// Reads the text from left to right: cast, then &, then a number or a name. Every error return
// leaves `value` empty, which is how formatValue knows to show the error.
PrintValue evaluate(Debugger& debugger, const Debugger::StackPlace& place, const std::string& expression) {
    PrintValue result;
    std::string text = trim(expression);
    if (text.empty()) {
        result.error = "missing expression";
        return result;
    }
    bool cast = false;
    if (text[0] == '(') {
        const std::size_t close = text.find(')');
        if (close == std::string::npos) {
            result.error = "missing \")\" in \"" + text + "\"";
            return result;
        }
        std::string type = trim(text.substr(1, close - 1));
        // One space between the words of the type, however written.
        std::string words;
        for (std::size_t i = 0; i < type.size(); i++) {
            if (std::isspace(static_cast<unsigned char>(type[i]))) {
                if (!words.empty() && words.back() != ' ')
                    words += ' ';
            } else {
                words += type[i];
            }
        }
        const CType* found = nullptr;
        for (const CType& c : C_TYPES) {
            if (words == c.name)
                found = &c;
        }
        if (!found) {
            result.error = "unknown type \"" + type + "\" (char, int, long, with signed or unsigned)";
            return result;
        }
        result.size = found->size;
        result.is_signed = found->is_signed;
        cast = true;
        text = trim(text.substr(close + 1));
    }
    const bool address_of = !text.empty() && text[0] == '&';
    if (address_of)
        text = trim(text.substr(1));
    if (text.empty()) {
        result.error = "missing name";
        return result;
    }
    if ((text[0] >= '0' && text[0] <= '9') || text[0] == '$') {
        uint64_t number = 0;
        // A number has no address, so & before one is refused here.
        if (address_of || !parseInteger(text, UINT32_MAX, number)) {
            result.error = "bad number \"" + text + "\"";
            return result;
        }
        result.value = static_cast<int64_t>(number);
        // Without a cast a number takes the smallest size that holds it: 300 gets 2 bytes. With
        // one it keeps the cast's size, and formatValue drops the excess bits, so (char)300 shows
        // as 44.
        if (!cast)
            result.size = number > 0xFFFF ? 4 : number > 0xFF ? 2 : 1;
        return result;
    }
    const std::optional<Variable> variable = findVariable(debugger, place, text);
    if (!variable) {
        result.error = "No symbol \"" + text + "\" in current context.";
        return result;
    }
    if (!variable->addr) {
        result.error = "the address of " + text + " is not known: " + variable->unknown;
        return result;
    }
    // Overrides the size and sign of a cast, since the result is a 16-bit address. The variable's
    // memory is not read.
    if (address_of) {
        result.value = *variable->addr;
        result.size = 2;
        result.is_signed = false;
        result.address = true;
        return result;
    }
    Bus& bus = debugger.console().bus();
    uint64_t value = 0;
    // Goes from the highest byte down, so that the first byte in memory ends up lowest: $34 then
    // $12 read as an int give $1234. The value is left unsigned; formatValue applies the sign.
    for (int i = result.size; i-- > 0;)
        value = value << 8 | readByte(bus, static_cast<uint16_t>(*variable->addr + i));
    result.value = static_cast<int64_t>(value);
    return result;
}

std::string formatValue(const PrintValue& value, char format) {
    if (!value.value)
        return value.error;
    const int bits = value.size * 8;
    // Shifting a 64-bit one by 64 is undefined, hence the separate case.
    const uint64_t mask = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const uint64_t raw = static_cast<uint64_t>(*value.value) & mask;
    // Two's complement at the value's own width: when the top bit is set, 2^bits is subtracted.
    // One byte $FF gives 255 - 255 - 1 = -1, and $80 gives -128.
    const int64_t signed_value = (raw >> (bits - 1)) & 1
                                     ? static_cast<int64_t>(raw) - static_cast<int64_t>(mask) - 1
                                     : static_cast<int64_t>(raw);
    switch (format) {
    case 'x': return "$" + hex(static_cast<uint32_t>(raw), value.size * 2);
    case 'd': return std::to_string(signed_value);
    case 'u': return std::to_string(raw);
    case 'c': {
        // Only the low byte is shown, whatever the size.
        const auto c = static_cast<uint8_t>(raw);
        std::string shown;
        if (c == '\'' || c == '\\')
            shown = std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7F)
            shown = std::string(1, static_cast<char>(c));
        else
            shown = "\\" + std::to_string(c >> 6) + std::to_string((c >> 3) & 7) + std::to_string(c & 7);
        return std::to_string(c) + " '" + shown + "'";
    }
    default:
        // An address is hexadecimal only in the default format; an explicit 'd' or 'u' still shows
        // it in decimal.
        if (value.address)
            return "$" + hex(static_cast<uint32_t>(raw), value.size * 2);
        return value.is_signed ? std::to_string(signed_value) : std::to_string(raw);
    }
}

} // namespace nes
