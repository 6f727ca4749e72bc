/*
 * Formats numbers and text for display and parses numbers; parseInteger only picks the base and
 * strips the prefix, leaving the checks to parseNumber.
 */
#include "text.h"

#include <cerrno>
#include <cstdlib>

namespace nes {

std::string hex(uint32_t n, int digits) {
    std::string s(digits, '0');
    for (int i = digits - 1; i >= 0; i--, n >>= 4)
        s[i] = "0123456789ABCDEF"[n & 0xF];
    return s;
}

std::string thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    // Working from the right keeps the positions still to come unshifted: 1234567 becomes
    // 1234,567, then 1,234,567.
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up don't compare as negative and get escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += "\\x" + hex(byte, 2);
        else
            out += c;
    }
    return out;
}

bool parseNumber(const std::string& text, int base, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 20)
        return false;
    // Checked first because strtoull itself accepts leading spaces, a sign or a 0x prefix.
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9');
        const bool hex_digit = base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!digit && !hex_digit)
            return false;
    }
    // Twenty digits can exceed 64 bits; strtoull reports that through errno, which it leaves alone
    // on success.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool parseInteger(const std::string& text, uint64_t max, uint64_t& value) {
    // A bare "$" falls through to decimal and fails there.
    if (text.size() > 1 && text[0] == '$')
        return parseNumber(text.substr(1), 16, max, value);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parseNumber(text.substr(2), 16, max, value);
    return parseNumber(text, 10, max, value);
}

} // namespace nes
