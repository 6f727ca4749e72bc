/*
 * Handles the window program's command line in two stages. parseWindowArguments only sorts the
 * arguments and keeps break and watch locations as text; resolveStops later turns that text into
 * addresses, since names can be looked up only once a Labels object exists. Both stop at the first
 * problem and report it in the result's error string.
 */
#include "window_arguments.h"

#include <algorithm>

#include "text.h"

namespace nes_tools {

namespace {

constexpr uint32_t ADDRESS_SPACE = 0x10000;

// Where LEN starts in LOC[:LEN]: after the last ':' that is not one of a "::" pair, or npos.
std::size_t lengthSeparator(const std::string& text) {
    // Scans from the end, so "a::b:4" yields the ':' before the 4, while "a::b" has only a pair
    // and yields npos.
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] != ':')
            continue;
        const bool paired = (i > 0 && text[i - 1] == ':') || (i + 1 < text.size() && text[i + 1] == ':');
        if (!paired)
            return i;
        if (i > 0)
            i--; // past the other ':' of the pair
    }
    return std::string::npos;
}

} // namespace

WindowArguments parseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments result;
    WindowOptions& options = result.options;
    // A flag is needed because options.rom starts with a default name and cannot show whether one
    // was given.
    bool rom_given = false;
    bool font_given = false;
    auto fail = [&](const std::string& message) {
        result.error = message;
        return result;
    };

    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        if (arg == "--labels" || arg == "--break" || arg == "--watch" || arg == "--font") {
            // The next argument is taken as the value even if it starts with '-', so "--font
            // --help" names a font.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return fail(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--labels") {
                options.labels.push_back(value);
            } else if (arg == "--break") {
                options.breaks.push_back(value);
            } else if (arg == "--watch") {
                options.watches.push_back(value);
            } else {
                if (font_given)
                    return fail("--font given twice");
                options.font = value;
                font_given = true;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else if (rom_given) {
            return fail("one ROM only");
        } else if (arg.empty()) {
            return fail("the ROM name is empty");
        } else {
            options.rom = arg;
            rom_given = true;
        }
    }
    return result;
}

WindowStops resolveStops(const WindowOptions& options, const Labels& labels) {
    WindowStops stops;
    std::string error;
    // Returns a fresh object, so a failure hands back none of the stops already resolved.
    const auto fail = [](const std::string& message) {
        WindowStops failed;
        failed.error = message;
        return failed;
    };
    for (const std::string& loc : options.breaks) {
        const auto addr = parseAddress(loc, labels, error);
        if (!addr)
            return fail("--break " + loc + ": " + error);
        stops.breaks.push_back(*addr);
    }
    for (const std::string& range : options.watches) {
        const std::size_t colon = lengthSeparator(range);
        // With no separator colon is npos, and substr then takes the whole text.
        const auto addr = parseAddress(range.substr(0, colon), labels, error);
        if (!addr)
            return fail("--watch " + range + ": " + error);
        uint64_t length = 1;
        // The range may not pass 0xFFFF, so 0xFFFE allows 2 bytes; from address 0 the cap is
        // 0xFFFF, because the length is stored in 16 bits.
        const uint64_t most = std::min<uint64_t>(ADDRESS_SPACE - *addr, 0xFFFF);
        if (colon != std::string::npos &&
            (!parseInteger(range.substr(colon + 1), most, length) || length == 0))
            return fail("--watch " + range + ": LEN must be a number from 1 to " + std::to_string(most));
        stops.watches.push_back({*addr, static_cast<uint16_t>(length)});
    }
    return stops;
}

} // namespace nes_tools
