#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nes {

// Formats the low `digits` hexadecimal digits of n, upper case, zero-padded.
std::string hex(uint32_t n, int digits);

// A number with its thousands grouped: "24,592".
std::string thousands(uint64_t n);

// Text as a message may quote it: a control character (below 0x20, or 0x7F) becomes "\xNN", so that
// a NUL, an escape sequence or a line end in what was given stays visible and harmless.
std::string printable(std::string_view text);

// Parses a hexadecimal or decimal number with an upper bound; false on anything else.
bool parseNumber(const std::string& text, int base, uint64_t max, uint64_t& value);

// Parses a number as the debugger's commands write them: "$C123" or "0xC123" hexadecimal, otherwise
// decimal; at most `max`. False on anything else.
bool parseInteger(const std::string& text, uint64_t max, uint64_t& value);

} // namespace nes
