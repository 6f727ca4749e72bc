/*
 * Converts bytes to Base64 text and back. Both directions go through a 24-bit group, three bytes
 * on one side and four 6-bit digits on the other, and the decoding table is built from the
 * encoder's alphabet, so the two cannot disagree.
 */
#include "base64.h"

#include <array>

namespace nes {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t NOT_BASE64 = -1;

constexpr std::array<int8_t, 256> decodingTable() {
    std::array<int8_t, 256> table{};
    // Zero is a digit's value ('A'), so unused entries need a mark of their own.
    table.fill(NOT_BASE64);
    for (int i = 0; i < 64; i++)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    return table;
}

} // namespace

std::string encodeBase64(const std::vector<uint8_t>& bytes) {
    std::string text;
    // A started group takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Missing bytes count as zero bits: the single byte 0x4D gives "TQ==".
        const uint32_t group = uint32_t(bytes[i]) << 16 | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(bytes[i + 2]) : 0);
        text += ALPHABET[(group >> 18) & 0x3F];
        text += ALPHABET[(group >> 12) & 0x3F];
        text += left > 1 ? ALPHABET[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? ALPHABET[group & 0x3F] : '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text) {
    static constexpr std::array<int8_t, 256> TABLE = decodingTable();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts in the last group alone; an '=' elsewhere is looked up in the table and
        // refused.
        const int padding = (last && text[i + 3] == '=') ? (text[i + 2] == '=' ? 2 : 1) : 0;
        uint32_t group = 0;
        for (int j = 0; j < 4; j++) {
            const int8_t digit =
                j >= 4 - padding ? int8_t{0} : TABLE[static_cast<unsigned char>(text[i + j])];
            if (digit == NOT_BASE64)
                return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(digit);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

} // namespace nes
