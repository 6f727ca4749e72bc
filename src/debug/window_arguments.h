#pragma once

#include <string>
#include <vector>

namespace nes_tools {

// What the window program was asked to load.
struct WindowOptions {
    std::string rom = "nestest.nes"; // in the working directory unless a path is given
    std::string font = "arial.ttf";
    bool operator==(const WindowOptions&) const = default;
};

// What the command line asked for: help, a session, or neither, with the reason in `error`.
struct WindowArguments {
    bool help = false;
    WindowOptions options;
    std::string error;
};

// Reads the arguments after the program name:
//   [ROM] [--font FILE]
// in any order, each at most once.
WindowArguments parseWindowArguments(const std::vector<std::string>& args);

} // namespace nes_tools
