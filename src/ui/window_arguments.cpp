#include "window_arguments.h"

#include <algorithm>

#include "io/text.h"

namespace nes {

WindowArguments parseWindowArguments(const std::vector<std::string>& args) {
    WindowArguments result;
    WindowOptions& options = result.options;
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
    // "--break LOC: what is wrong with it"
    const auto fail = [&error](const char* option, const std::string& value) {
        WindowStops failed;
        failed.error.append(option).append(" ").append(value).append(": ").append(error);
        return failed;
    };
    for (const std::string& loc : options.breaks) {
        const auto addr = parseAddress(loc, labels, error);
        if (!addr)
            return fail("--break", loc);
        stops.breaks.push_back(*addr);
    }
    for (const std::string& text : options.watches) {
        const auto range = parseAddressRange(text, labels, error);
        if (!range)
            return fail("--watch", text);
        stops.watches.push_back({range->addr, range->length});
    }
    return stops;
}

} // namespace nes
