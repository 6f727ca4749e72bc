#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "debugger.h"
#include "symbols/debug_info.h"
#include "symbols/labels.h"

namespace nes {

// A C variable of a frame, or a global, and where its bytes are.
struct Variable {
    std::string name;
    DebugInfo::Storage storage = DebugInfo::Storage::Auto;
    bool parameter = false;
    int32_t offset = 0;           // an auto's from the frame base, a register variable's in the bank
    std::optional<uint16_t> addr; // its first byte; none when it cannot be known, `unknown` saying why
    std::string unknown;
};

// The function whose code a frame of a backtrace is in, from the debug file; nullptr where none is.
const DebugInfo::Function* frameFunction(const Debugger& debugger, const Debugger::StackPlace& place);

// The C stack frame base of a C function's frame: the C stack pointer once the function's prologue has
// pushed its last parameter (cc65 passes that one in A and X), which is where the debug file's offsets of
// its parameters and locals count from. Known when the frame was entered by a call to the function's own
// entry, with the C stack pointer read then; the prologue's push is JSR pusha (1 byte), pushax (2) or
// pusheax (4).
std::optional<uint16_t> frameBase(Debugger& debugger, const Debugger::StackPlace& place,
                                  std::string& unknown);

// The parameters and variables of the C function of a frame, in the debug file's order: autos on the C
// stack at the frame base plus their offset, register variables in the register bank (`regbank`, which
// only ld65's label file names), statics and externs at their symbols.
std::vector<Variable> frameVariables(Debugger& debugger, const Debugger::StackPlace& place);

// A name as `print` takes it: a variable of the frame, else a C global or static (the symbol `_NAME`), else
// an assembler label. None when nothing has that name.
std::optional<Variable> findVariable(Debugger& debugger, const Debugger::StackPlace& place,
                                     const std::string& name);

// What `print` shows: an expression of the form
//   [(TYPE)] [&]NAME     or a number
// TYPE is unsigned char, char, signed char (1 byte), int, unsigned int, unsigned, short, unsigned short
// (2 bytes, low byte first), long, unsigned long (4 bytes); without one a variable is an unsigned byte,
// since cc65's debug files give no C types. &NAME is the variable's address.
struct PrintValue {
    std::optional<int64_t> value;
    int size = 1; // bytes
    bool is_signed = false;
    bool address = false; // &NAME: shown in hexadecimal
    std::string error;    // when there is no value
};
PrintValue evaluate(Debugger& debugger, const Debugger::StackPlace& place, const std::string& expression);

// A value in a print format: 0 (none: decimal, signed if the value is; an address in hexadecimal), 'x'
// ($-hexadecimal), 'd' (signed
// decimal), 'u' (unsigned decimal), 'c' (the number and the character, 65 'A').
std::string formatValue(const PrintValue& value, char format);

} // namespace nes
