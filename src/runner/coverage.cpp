/*
 * Turns per-address execution counts into per-line and per-function counts and writes them as
 * tracefile text. lineCoverage walks the debug file's lines, takes a count for each span from
 * spanRuns and adds the result under the file's path; it then gets call counts from jsrCalls and
 * places each function at the line functionLine gives. Results live in sorted maps keyed by
 * normalised absolute path, so mergeCoverage can add runs key by key and lcovText prints them in a
 * stable order. `runs` is indexed directly by address, so it must hold DebugInfo::ADDRESSES
 * entries.
 */
#include "coverage.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace nes {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t JSR = 0x20;

// How many times a span's code ran, or none when it is not code (data, or RAM where nothing ran).
std::optional<uint64_t> spanRuns(const DebugInfo& info, const DebugInfo::Span& span,
                                 const std::vector<uint64_t>& runs, bool c_line) {
    if (span.type != DebugInfo::NONE)
        return std::nullopt;
    const DebugInfo::Segment* segment = info.segment(span.segment);
    const auto range = info.addresses(span);
    if (!segment || !range)
        return std::nullopt;
    uint64_t most = 0;
    for (uint32_t addr = range->start; addr < range->end; addr++)
        most = std::max(most, runs[addr]);
    // An unrun span in a read-only segment goes on as code with count 0 and so shows up as a
    // missed line; in any other segment it is dropped, since nothing proves it holds code.
    if (segment->type != "ro" && most == 0)
        return std::nullopt;
    const uint64_t first = runs[range->start];
    return c_line || first == 0 ? most : first;
}

// The times each routine was called by a JSR that ran, by the routine's address.
std::unordered_map<uint16_t, uint64_t> jsrCalls(const std::vector<uint64_t>& runs,
                                                const std::function<uint8_t(uint16_t)>& read) {
    std::unordered_map<uint16_t, uint64_t> calls;
    // The bound leaves room for both operand bytes, so no read wraps past the top of memory.
    for (uint32_t addr = 0; addr + 2 < DebugInfo::ADDRESSES; addr++) {
        // The run count is tested as well as the byte, so a $20 in data is not taken for a call.
        if (runs[addr] == 0 || read(static_cast<uint16_t>(addr)) != JSR)
            continue;
        // The operand is stored low byte first: 20 34 12 calls $1234, and if it ran 7 times that
        // routine gains 7.
        const auto target = static_cast<uint16_t>(read(static_cast<uint16_t>(addr + 1)) |
                                                  read(static_cast<uint16_t>(addr + 2)) << 8);
        calls[target] += runs[addr];
    }
    return calls;
}

// The line where a function begins: a .proc's own line, else the line shown at its entry.
const DebugInfo::Line* functionLine(const DebugInfo& info, const DebugInfo::Function& function) {
    // An absent scope, symbol or definition falls through to the entry's line, so the result is
    // null only when that is missing too.
    if (!function.c()) {
        const DebugInfo::Scope* scope = info.scope(function.scope);
        const DebugInfo::Symbol* symbol = scope ? info.symbol(scope->symbol) : nullptr;
        if (symbol && !symbol->definitions.empty()) {
            if (const DebugInfo::Line* line = info.line(symbol->definitions.front()))
                return line;
        }
    }
    return info.lineAt(function.entry);
}

} // namespace

std::optional<std::string> sourcePath(const DebugInfo& info, SourceFiles& sources, uint32_t file) {
    const SourceText* text = sources.find(info, file);
    if (!text)
        return std::nullopt;
    // The error_code overload reports failure without throwing. Normalising works on the text
    // alone, so src/../a.s and a.s become one key.
    std::error_code ignored;
    return fs::absolute(text->path, ignored).lexically_normal().string();
}

std::string lcovTestName(const std::string& text) {
    std::string name = text;
    // Works byte by byte, so a multibyte character becomes several underscores and an empty name
    // stays empty.
    for (char& c : name) {
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!kept)
            c = '_';
    }
    return name;
}

LineCoverage lineCoverage(const DebugInfo& info, SourceFiles& sources, const std::vector<uint64_t>& runs,
                          const std::function<uint8_t(uint16_t)>& read, const std::string& test,
                          std::vector<std::string>& missing) {
    LineCoverage coverage;
    coverage.test = lcovTestName(test);

    // Each file's path, found once: empty when it is not found.
    std::unordered_map<uint32_t, std::string> paths;
    auto pathOf = [&](uint32_t file_id) -> const std::string& {
        auto found = paths.find(file_id);
        if (found != paths.end())
            return found->second;
        std::string path;
        if (const DebugInfo::File* file = info.file(file_id)) {
            // The name is searched for before it is added, so two file records sharing a name, or
            // a vector reused over several runs, do not repeat it.
            if (const auto source = sourcePath(info, sources, file_id))
                path = *source;
            else if (std::find(missing.begin(), missing.end(), file->name) == missing.end())
                missing.push_back(file->name);
        }
        return paths.emplace(file_id, path).first->second;
    };

    const std::vector<DebugInfo::Line>& lines = info.lines();
    std::vector<uint8_t> shown(lines.size(), 0);
    for (uint32_t addr = 0; addr < DebugInfo::ADDRESSES; addr++) {
        // lineAt must return a pointer into info.lines(): its distance from the start is the
        // line's index.
        if (const DebugInfo::Line* line = info.lineAt(static_cast<uint16_t>(addr)))
            shown[static_cast<std::size_t>(line - lines.data())] = 1;
    }
    for (std::size_t i = 0; i < lines.size(); i++) {
        const DebugInfo::Line& line = lines[i];
        if (!shown[i])
            continue;
        const bool c_line = line.kind == DebugInfo::LineKind::C;
        bool code = false;
        uint64_t count = 0;
        for (const uint32_t id : line.spans) {
            const DebugInfo::Span* span = info.span(id);
            const auto ran = span ? spanRuns(info, *span, runs, c_line) : std::nullopt;
            if (!ran)
                continue;
            code = true;
            // Spans of 3 and 4 runs give 7 for an assembler line but 4 for a C line.
            count = c_line ? std::max(count, *ran) : count + *ran;
        }
        if (!code)
            continue;
        // Asked for only once the line is known to be code, so a line of data does not put its
        // file in `missing`.
        const std::string& path = pathOf(line.file);
        if (!path.empty())
            coverage.files[path].lines[line.line] += count;
    }

    const auto calls = jsrCalls(runs, read);
    for (const DebugInfo::Function& function : info.functions()) {
        const DebugInfo::Line* line = functionLine(info, function);
        if (!line)
            continue;
        const std::string& path = pathOf(line->file);
        if (path.empty())
            continue;
        const auto called = calls.find(function.entry);
        const uint64_t count = called != calls.end() ? called->second : runs[function.entry];
        // Functions of one name in the same file share an entry: their counts add up and the last
        // one's line stays.
        LineCoverage::Function& entry = coverage.files[path].functions[function.name];
        entry.line = line->line;
        entry.count += count;
    }
    return coverage;
}

void mergeCoverage(LineCoverage& into, const LineCoverage& more) {
    for (const auto& [path, file] : more.files) {
        LineCoverage::File& merged = into.files[path];
        for (const auto& [line, count] : file.lines)
            merged.lines[line] += count;
        for (const auto& [name, function] : file.functions) {
            // emplace copies a function new to `into` with its line and count; for a known name it
            // changes nothing, so the count is added separately and the line in `into` stays.
            const auto [at, added] = merged.functions.emplace(name, function);
            if (!added)
                at->second.count += function.count;
        }
    }
}

std::string lcovText(const LineCoverage& coverage) {
    std::string text;
    for (const auto& [path, file] : coverage.files) {
        text += "TN:" + coverage.test + "\nSF:" + path + "\n";
        // The map is ordered by name; these pairs sort by line first, then by name for functions
        // on the same line.
        std::vector<std::pair<uint32_t, std::string>> by_line;
        by_line.reserve(file.functions.size());
        for (const auto& [name, function] : file.functions)
            by_line.emplace_back(function.line, name);
        std::sort(by_line.begin(), by_line.end());
        std::size_t called = 0;
        for (const auto& [line, name] : by_line)
            text += "FN:" + std::to_string(line) + "," + name + "\n";
        for (const auto& [line, name] : by_line) {
            const uint64_t count = file.functions.at(name).count;
            called += count != 0;
            text += "FNDA:" + std::to_string(count) + "," + name + "\n";
        }
        text += "FNF:" + std::to_string(by_line.size()) + "\nFNH:" + std::to_string(called) + "\n";
        std::size_t run = 0;
        for (const auto& [line, count] : file.lines) {
            run += count != 0;
            text += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
        }
        text +=
            "LF:" + std::to_string(file.lines.size()) + "\nLH:" + std::to_string(run) + "\nend_of_record\n";
    }
    return text;
}

} // namespace nes
