// Arbitrary bytes as an ld65 debug file. Whatever the file holds, reading it ends, and every question
// a debugger asks of the result (the line and function at each address, a line's ranges, a function's
// body and variables, qualified names, files by name) answers with records that are there.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "symbols/debug_info.h"

namespace {

using nes::DebugInfo;

bool covers(const DebugInfo& info, const DebugInfo::Line& line, uint32_t addr) {
    for (const DebugInfo::Range& range : info.ranges(line)) {
        if (range.start <= addr && addr < range.end)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> errors;
    const DebugInfo info = DebugInfo::read(in, "fuzz.dbg", errors);

    for (uint32_t addr = 0; addr < DebugInfo::ADDRESSES; addr++) {
        const auto at = static_cast<uint16_t>(addr);
        const DebugInfo::Line* line = info.lineAt(at);
        FUZZ_CHECK(!info.lineBegins(at) || line);
        if (line)
            FUZZ_CHECK(info.file(line->file) != nullptr);
        if (info.lineBegins(at))
            FUZZ_CHECK(covers(info, *line, addr));
        if (const DebugInfo::Function* function = info.functionAt(at))
            FUZZ_CHECK(info.scope(function->scope) != nullptr);
    }
    for (const DebugInfo::Line& line : info.lines()) {
        for (const uint32_t span : line.spans)
            FUZZ_CHECK(info.span(span) != nullptr);
        info.lineWithCode(line.file, line.line);
        info.linesOf(line.file, line.line);
    }
    for (const DebugInfo::Function& function : info.functions()) {
        const uint16_t body = info.bodyStart(function);
        FUZZ_CHECK(body >= function.entry);
        for (const DebugInfo::CSymbol* variable : info.variables(function))
            FUZZ_CHECK(variable->scope == function.scope);
        info.findFunctions(function.name);
    }
    for (const DebugInfo::Symbol& symbol : info.symbols()) {
        info.qualifiedName(symbol);
        info.value(symbol);
    }
    for (const DebugInfo::Scope& scope : info.scopes())
        info.qualifiedName(scope);
    for (const DebugInfo::File& file : info.files()) {
        FUZZ_CHECK(!info.findFiles(file.name).empty());
        info.cFile(file.id);
        info.lastLine(file.id);
    }
    return 0;
}
