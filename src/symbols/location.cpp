/*
 * Turns the text of a location into the addresses where it begins, trying the possible forms in a
 * fixed order. A leading '*' goes straight to parseAddress. With debug information the rest is
 * tried as FILE:LINE, as a line number and as a function, and whatever is left goes to
 * parseAddress. The line forms go through lineOf, which can give several addresses; the others
 * give one, and addLine looks up its source line.
 */
#include "location.h"

#include <algorithm>
#include <map>

namespace nes {

namespace {

// The limit of nine digits keeps std::stoul from throwing and its result within uint32_t, as
// 999999999 is below 2^32.
bool digits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The source line at an address, if it has one.
void addLine(const DebugInfo* info, Location& location) {
    if (!info || location.addrs.empty())
        return;
    if (const DebugInfo::Line* line = info->lineAt(location.addrs.front())) {
        location.file = line->file;
        location.line = line->line;
    }
}

// Line `number` of a file, or the next one with code.
std::optional<Location> lineOf(const DebugInfo& info, uint32_t file, uint32_t number, std::string& error) {
    const std::optional<uint32_t> with_code = info.lineWithCode(file, number);
    if (!with_code) {
        error = "Line " + std::to_string(number) + " is out of range for \"" + info.file(file)->name + "\".";
        return std::nullopt;
    }
    Location location;
    location.file = file;
    location.line = *with_code;
    if (*with_code != number)
        location.asked_line = number;
    // The lowest address of the line in each function it has code in.
    std::map<const DebugInfo::Function*, uint16_t> lowest;
    for (const DebugInfo::Line* line : info.linesOf(file, *with_code)) {
        for (const DebugInfo::Range& range : info.ranges(*line)) {
            const DebugInfo::Function* function = info.functionAt(range.start);
            const auto [at, added] = lowest.emplace(function, range.start);
            if (!added)
                at->second = std::min(at->second, range.start);
        }
    }
    for (const auto& [function, addr] : lowest)
        location.addrs.push_back(addr);
    // The map runs in the order of its function pointers, which says nothing about addresses, so
    // the list needs sorting to have the lowest first.
    std::sort(location.addrs.begin(), location.addrs.end());
    return location;
}

} // namespace

std::optional<Location> resolveLocation(const std::string& text, const Labels& labels, uint32_t current_file,
                                        std::string& error) {
    const DebugInfo* info = labels.debugInfo();
    if (text.empty()) {
        error = "missing location";
        return std::nullopt;
    }
    if (text[0] == '*') {
        const auto addr = parseAddress(text.substr(1), labels, error);
        if (!addr)
            return std::nullopt;
        Location location;
        location.addrs.push_back(*addr);
        addLine(info, location);
        return location;
    }
    if (info) {
        const std::size_t colon = text.rfind(':');
        // A "::" is part of a label such as first::inner, so a last colon with another before it
        // does not split off a line number. Searching from the end leaves earlier colons in the
        // file name.
        const bool scoped = colon != std::string::npos && colon > 0 && text[colon - 1] == ':';
        if (colon != std::string::npos && !scoped && digits(text.substr(colon + 1))) {
            const std::string name = text.substr(0, colon);
            const std::vector<const DebugInfo::File*> files = info->findFiles(name);
            if (files.empty()) {
                error = "No source file named " + name + ".";
                return std::nullopt;
            }
            return lineOf(*info, files.front()->id, static_cast<uint32_t>(std::stoul(text.substr(colon + 1))),
                          error);
        }
        if (digits(text)) {
            if (!info->file(current_file)) {
                error = "No default source file; give FILE:LINE.";
                return std::nullopt;
            }
            return lineOf(*info, current_file, static_cast<uint32_t>(std::stoul(text)), error);
        }
        // A function by its own name (a C function's after its prologue); by its label, the label's address.
        const std::vector<const DebugInfo::Function*> functions = info->findFunctions(text);
        // A name shared by several functions, or a match under another name than the function's
        // own, is left to parseAddress below.
        if (functions.size() == 1 && functions.front()->name == text) {
            Location location;
            location.function = functions.front();
            location.addrs.push_back(info->bodyStart(*functions.front()));
            addLine(info, location);
            return location;
        }
    }
    const auto addr = parseAddress(text, labels, error);
    if (!addr)
        return std::nullopt;
    Location location;
    location.addrs.push_back(*addr);
    addLine(info, location);
    return location;
}

} // namespace nes
