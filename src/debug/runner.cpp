/*
 * Command-line words become a plan for a run, the plan is played on a console frame by frame, and
 * the console's state is turned into text or an image file. The small parsers return empty on bad
 * input and leave the wording of the error to parseRunArguments, which also checks the options
 * against each other. Frames count from 1 throughout, in the parsed ranges and in the run loop
 * alike.
 */
#include "runner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <string_view>

#include <SFML/Graphics/Image.hpp>
#include <SFML/System/Err.hpp>

#include "text.h"

namespace nes_tools {

namespace {

// One past the last address, so it needs more than 16 bits; it bounds both a length and the end of
// a range.
constexpr uint32_t ADDRESS_SPACE = 0x10000;
constexpr uint16_t NAME_TABLE_0 = 0x2000;
constexpr int TEXT_COLUMNS = 32;
constexpr int TEXT_ROWS = 30; // the rows below them, 0x23C0-0x23FF, are attribute bytes
constexpr uint32_t DUMP_LINE_BYTES = 16;

struct ButtonName {
    std::string_view name;
    uint8_t bit;
};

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
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A bare ".png" is refused, since a name must come before it. The size test also keeps the
// subtraction from wrapping on short paths.
bool endsWithPng(const std::string& path) {
    return path.size() > 4 && lowerCase(path.substr(path.size() - 4)) == ".png";
}

std::optional<uint64_t> parseFrameNumber(const std::string& text) {
    uint64_t value = 0;
    if (!parseNumber(text, 10, MAX_FRAMES, value) || value == 0)
        return std::nullopt;
    return value;
}

// BUTTONS@FIRST-LAST
std::optional<ButtonPress> parsePress(const std::string& text) {
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return std::nullopt;
    // For "Start+A@10-12", at is 7 and dash is 10, so the pieces are "Start+A", "10" and "12". A
    // second dash would stay in the last piece and be left to the number parser.
    const std::size_t dash = text.find('-', at);
    if (dash == std::string::npos)
        return std::nullopt;
    const auto buttons = parseButtons(text.substr(0, at));
    const auto first = parseFrameNumber(text.substr(at + 1, dash - at - 1));
    const auto last = parseFrameNumber(text.substr(dash + 1));
    if (!buttons || !first || !last || *first > *last)
        return std::nullopt;
    return ButtonPress{*buttons, *first, *last};
}

// ADDR[:LEN]
std::optional<RamRange> parseRamRange(const std::string& text) {
    const std::size_t colon = text.find(':');
    uint64_t addr = 0;
    // Without a colon, substr(0, npos) takes the whole text as the address and the length stays 1.
    if (!parseNumber(text.substr(0, colon), 16, ADDRESS_SPACE - 1, addr))
        return std::nullopt;
    uint64_t length = 1;
    if (colon != std::string::npos) {
        const std::string len = text.substr(colon + 1);
        // The address is always hexadecimal, but a length is so only with a prefix: "0200:10"
        // covers ten bytes, "0200:0x10" sixteen.
        const bool hex_len = len.size() > 2 && len[0] == '0' && (len[1] == 'x' || len[1] == 'X');
        if (!parseNumber(hex_len ? len.substr(2) : len, hex_len ? 16 : 10, ADDRESS_SPACE, length))
            return std::nullopt;
    }
    // The 64-bit sum cannot wrap here. FFFF with length 1 reaches exactly 0x10000 and passes; with
    // length 2 it is refused. Later code can therefore add offsets to the address without passing
    // FFFF.
    if (length == 0 || addr + length > ADDRESS_SPACE)
        return std::nullopt;
    return RamRange{static_cast<uint16_t>(addr), static_cast<uint32_t>(length)};
}

} // namespace

// Splits at each plus sign and ORs the bits together. An empty name matches no button, so "", "A+"
// and "A++B" all fail, and a button named twice, as in "a+A", fails because its bit is already
// set.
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
        start = plus + 1;
    }
}

RunArguments parseRunArguments(const std::vector<std::string>& args) {
    RunArguments result;
    RunOptions& options = result.options;
    bool frames_given = false;
    bool screenshot_given = false;
    bool text_given = false;
    auto fail = [&](const std::string& message) {
        // Whatever was parsed before the failure stays in the returned options, so error has to be
        // looked at before they are used.
        result.error = message;
        return result;
    };

    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Help ends parsing at once, before the checks for a ROM and a frame count, so it works
        // alone. A mistake in an earlier argument is still reported instead.
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        if (arg == "--frames" || arg == "--press" || arg == "--screenshot" || arg == "--ram") {
            if (i + 1 >= args.size())
                return fail(arg + " needs a value");
            // The next argument is taken as the value even when it starts with a dash, and the
            // step of i keeps the loop from reading it again as an option.
            const std::string& value = args[++i];
            if (arg == "--frames") {
                const auto frames = parseFrameNumber(value);
                if (frames_given)
                    return fail("--frames given twice");
                if (!frames)
                    return fail("--frames takes a whole number from 1 to " + std::to_string(MAX_FRAMES));
                options.frames = *frames;
                frames_given = true;
            } else if (arg == "--press") {
                const auto press = parsePress(value);
                if (!press)
                    return fail("--press takes BUTTONS@FIRST-LAST, e.g. Start+A@10-12, with FIRST <= LAST "
                                "(buttons: A B Select Start Up Down Left Right)");
                options.presses.push_back(*press);
            } else if (arg == "--screenshot") {
                if (screenshot_given)
                    return fail("--screenshot given twice");
                if (!endsWithPng(value))
                    return fail("--screenshot takes a file name ending in .png");
                options.screenshot = value;
                screenshot_given = true;
            } else {
                const auto range = parseRamRange(value);
                if (!range)
                    return fail("--ram takes ADDR[:LEN], ADDR hexadecimal, LEN decimal or 0x-hexadecimal, "
                                "at least 1 and ending by FFFF");
                options.ram.push_back(*range);
            }
        } else if (arg == "--text") {
            if (text_given)
                return fail("--text given twice");
            options.text = true;
            text_given = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" lands here too, so no ROM name can begin with a dash.
            return fail("unknown option " + arg);
        } else if (options.rom.empty()) {
            // An empty rom means that none was given yet, so an empty name must be refused here or
            // a second ROM would slip in after it.
            if (arg.empty())
                return fail("the ROM name is empty");
            options.rom = arg;
        } else {
            return fail("one ROM only");
        }
    }

    if (options.rom.empty())
        return fail("no ROM given");
    if (!frames_given)
        return fail("--frames is required");
    // This waits until the loop is over because --press may come before --frames. Testing last is
    // enough, since parsePress has already made sure that first is not above it.
    for (const ButtonPress& press : options.presses) {
        if (press.last > options.frames)
            return fail("--press range " + std::to_string(press.first) + "-" + std::to_string(press.last) +
                        " ends after the last frame, " + std::to_string(options.frames));
    }
    return result;
}

// Both ends of a range count, and overlapping ranges add up: with A@1-5 and B@5-9, frame 5 holds A
// and B. A frame outside all ranges gives 0x00.
uint8_t buttonsForFrame(const std::vector<ButtonPress>& presses, uint64_t frame) {
    uint8_t buttons = 0x00;
    for (const ButtonPress& press : presses) {
        if (frame >= press.first && frame <= press.last)
            buttons |= press.buttons;
    }
    return buttons;
}

// The buttons are set anew before each frame, also when none is held, because that is what
// releases a button once its range has ended.
void runFrames(Console& console, uint64_t frames, const std::vector<ButtonPress>& presses) {
    for (uint64_t frame = 1; frame <= frames; frame++) {
        console.setButtons(0, buttonsForFrame(presses, frame));
        console.runFrame();
    }
}

// Tile numbers are read as ASCII codes, so the text is legible only when the program numbers its
// letter tiles that way: tile 0x41 shows as "A", and anything outside 0x20-0x7E as a dot. Row 1
// starts at 0x2020, 32 bytes after row 0.
std::string nameTableText(PPU2C02& ppu) {
    std::string text;
    text.reserve(TEXT_ROWS * (TEXT_COLUMNS + 1));
    for (int row = 0; row < TEXT_ROWS; row++) {
        for (int column = 0; column < TEXT_COLUMNS; column++) {
            const uint8_t tile =
                ppu.ppuRead(static_cast<uint16_t>(NAME_TABLE_0 + row * TEXT_COLUMNS + column));
            text += (tile >= 0x20 && tile <= 0x7E) ? static_cast<char>(tile) : '.';
        }
        text += '\n';
    }
    return text;
}

std::string ramDump(Bus& bus, const RamRange& range) {
    // An inspecting read of a controller port still shifts it; the dump puts the ports back.
    const auto ports = bus.controller_shift;
    std::string out;
    for (uint32_t offset = 0; offset < range.length; offset++) {
        const auto addr = static_cast<uint16_t>(range.addr + offset);
        // The break goes before each line except the first, and the last newline is added on
        // return. Twenty bytes from 0x0200 give a line of sixteen and, from 0x0210, a line of
        // four.
        if (offset % DUMP_LINE_BYTES == 0)
            out += (offset == 0 ? "" : "\n") + hex(addr, 4) + ":";
        out += " " + hex(bus.cpuRead(addr, true), 2);
        bus.controller_shift = ports;
    }
    return out + "\n";
}

bool saveScreenshot(const sf::Image& image, const std::string& path) {
    std::ostringstream sfml_message;
    // SFML's error output goes to a local buffer during the save and is dropped, so the caller
    // learns only success or failure. The old buffer has to be put back before returning, or
    // sf::err() would keep pointing at a destroyed stream.
    std::streambuf* const err = sf::err().rdbuf(sfml_message.rdbuf());
    const bool saved = image.saveToFile(path);
    sf::err().rdbuf(err);
    return saved;
}

} // namespace nes_tools
