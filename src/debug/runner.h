#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "console.h"

namespace sf {
class Image;
}

namespace nes_tools {

// Controller 1 bits as the console shifts them out, A first.
constexpr uint8_t BUTTON_A = 0x80;
constexpr uint8_t BUTTON_B = 0x40;
constexpr uint8_t BUTTON_SELECT = 0x20;
constexpr uint8_t BUTTON_START = 0x10;
constexpr uint8_t BUTTON_UP = 0x08;
constexpr uint8_t BUTTON_DOWN = 0x04;
constexpr uint8_t BUTTON_LEFT = 0x02;
constexpr uint8_t BUTTON_RIGHT = 0x01;

// The most frames one run may ask for: a little under half an hour of console time.
constexpr uint64_t MAX_FRAMES = 100000;

// Buttons held on controller 1 from frame `first` to frame `last`, both included, counted from 1.
struct ButtonPress {
    uint8_t buttons = 0x00;
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const ButtonPress&) const = default;
};

// `length` bytes of the CPU address space from `addr`; the range never runs past 0xFFFF.
struct RamRange {
    uint16_t addr = 0x0000;
    uint32_t length = 1;
    bool operator==(const RamRange&) const = default;
};

struct RunOptions {
    std::string rom;
    uint64_t frames = 0;
    std::vector<ButtonPress> presses;
    std::string screenshot; // PNG file to write; empty for none
    bool text = false;      // print name table 0
    std::vector<RamRange> ram;
    bool operator==(const RunOptions&) const = default;
};

// What the command line asked for: help, a run, or neither, with the reason in `error`.
struct RunArguments {
    bool help = false;
    RunOptions options;
    std::string error;
};

// Reads the arguments after the program name:
//   ROM --frames N [--press BUTTONS@FIRST-LAST]... [--screenshot FILE.png] [--text] [--ram ADDR[:LEN]]...
// N and the frame numbers are decimal, 1 to MAX_FRAMES, and a press ends by frame N. BUTTONS are the
// names A, B, Select, Start, Up, Down, Left and Right in any letter case, joined with '+', each at most
// once. ADDR is 1 to 4 hexadecimal digits; LEN is decimal, or hexadecimal after "0x", at least 1 and
// at most what is left up to 0xFFFF (default 1). Every option but --press and --ram may appear once.
RunArguments parseRunArguments(const std::vector<std::string>& args);

// "Start+A" -> 0x90; nothing for an unknown, empty or repeated name.
std::optional<uint8_t> parseButtons(const std::string& text);

// The controller 1 byte for frame number `frame`: every press covering that frame, combined.
uint8_t buttonsForFrame(const std::vector<ButtonPress>& presses, uint64_t frame);

// Runs `frames` whole frames of a console that has been reset, setting controller 1 from the presses
// before each one. A frame ends when the PPU raises frame_complete.
void runFrames(Console& console, uint64_t frames, const std::vector<ButtonPress>& presses);

// Name table 0 (PPU 0x2000-0x23BF, as the cartridge's mirroring maps it) as 30 lines of 32 characters:
// a tile index from 0x20 to 0x7E is that ASCII character, any other index is '.'.
std::string nameTableText(PPU2C02& ppu);

// The bytes of a range as the CPU sees them, 16 to a line, each line its first address and the bytes
// in upper-case hexadecimal: "0300: 01 02 03". Reads are inspecting reads, so work RAM shows through
// its mirrors up to 0x1FFF, the PPU registers give their inspecting view (control, mask, status, else
// 00) and the cartridge space the mapper's bytes; the controller ports give the bit their next read
// would return, and the dump leaves them unshifted.
std::string ramDump(Bus& bus, const RamRange& range);

// Writes the picture as a PNG file; false when the file could not be written. SFML's own message is
// kept back so that the caller can report the failure in its own words.
bool saveScreenshot(const sf::Image& image, const std::string& path);

} // namespace nes_tools
