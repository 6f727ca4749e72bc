/*
 * Turns text such as "Up+b" into one controller byte: each name between plus signs is lowercased,
 * looked up in a fixed table and its bit merged in, and one bad name rejects the whole text.
 */
#include "buttons.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace nes {

namespace {

struct ButtonName {
    std::string_view name;
    uint8_t bit;
};

// Names here must be lowercase, as the input is lowercased before the exact comparison.
constexpr std::array<ButtonName, 8> BUTTON_NAMES = {{
    {"a", BUTTON_A},
    {"b", BUTTON_B},
    {"select", BUTTON_SELECT},
    {"start", BUTTON_START},
    {"up", BUTTON_UP},
    {"down", BUTTON_DOWN},
    {"left", BUTTON_LEFT},
    {"right", BUTTON_RIGHT},
}};

std::string lowerCase(std::string text) {
    // The unsigned char parameter keeps bytes above 0x7F from reaching tolower as negative values,
    // which is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<uint8_t> parseButtons(const std::string& text) {
    uint8_t buttons = 0x00;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string name =
            lowerCase(text.substr(start, plus == std::string::npos ? plus : plus - start));
        const auto known = std::find_if(BUTTON_NAMES.begin(), BUTTON_NAMES.end(),
                                        [&](const ButtonName& b) { return b.name == name; });
        if (known == BUTTON_NAMES.end() || (buttons & known->bit))
            return std::nullopt;
        buttons |= known->bit;
        if (plus == std::string::npos)
            return buttons;
        // After a trailing plus, as in "a+", start equals the text's size; substr then gives an
        // empty name, which the lookup rejects.
        start = plus + 1;
    }
}

} // namespace nes
