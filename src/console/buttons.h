#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nes {

// Controller 1 bits as the console shifts them out, A first.
constexpr uint8_t BUTTON_A = 0x80;
constexpr uint8_t BUTTON_B = 0x40;
constexpr uint8_t BUTTON_SELECT = 0x20;
constexpr uint8_t BUTTON_START = 0x10;
constexpr uint8_t BUTTON_UP = 0x08;
constexpr uint8_t BUTTON_DOWN = 0x04;
constexpr uint8_t BUTTON_LEFT = 0x02;
constexpr uint8_t BUTTON_RIGHT = 0x01;

// "Start+A" -> 0x90; nothing for an unknown, empty or repeated name.
std::optional<uint8_t> parseButtons(const std::string& text);

} // namespace nes
