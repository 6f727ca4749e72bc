#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "debug_info.h"
#include "labels.h"

namespace nes {

// A place in the program as a command names it (gdb's LINESPEC), resolved to the addresses where it
// begins.
struct Location {
    std::vector<uint16_t> addrs;     // lowest first; one for each function a line has code in
    uint32_t file = DebugInfo::NONE; // the source line, when it is one (or an address has one)
    uint32_t line = 0;
    uint32_t asked_line = 0; // a line with no code asked for; `line` is the next with code
    const DebugInfo::Function* function = nullptr; // a FUNCTION asked for
};

// Resolves a location:
//   FILE:LINE   a line of a source file (FILE as recorded, by its end or its last part)
//   LINE        a line of `current_file`
//   FUNCTION    a C function (after its prologue) or a .proc
//   *ADDRESS    an address as parseAddress takes it ($C123, 0xC123, decimal, a label)
//   a label     as parseAddress takes it
// Without line information (no debug file, or `info` null) a number is an address, as parseAddress has
// it. A line with no code moves to the next line of the file that has code. On failure `error` says why:
// "No source file named foo.c.", "Line 99 is out of range for \"hello.c\".", or parseAddress's message.
std::optional<Location> resolveLocation(const std::string& text, const Labels& labels, uint32_t current_file,
                                        std::string& error);

} // namespace nes
