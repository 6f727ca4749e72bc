#include "window_arguments.h"

namespace nes_tools {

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
        if (arg == "--font") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return fail(arg + " needs a value");
            if (font_given)
                return fail("--font given twice");
            options.font = args[++i];
            font_given = true;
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

} // namespace nes_tools
