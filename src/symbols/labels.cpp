/*
 * Keeps a table of names and CPU addresses, filled from ld65 label files or debug files, and turns
 * names into addresses and back. The loaders pass each symbol to addEntry, which files it under
 * its full name, under its tails after "::" and under its address. The name displayed for an
 * address depends on the whole table, so it is worked out by refreshShown once a batch of entries
 * is in, and nameAt reads only that result. resolveImports can then add names found in the
 * program's own instructions, and the parse functions at the end use lookup to read addresses
 * typed as text.
 */
#include "labels.h"

#include <algorithm>

#include <map>
#include <sstream>

#include "io/file.h"
#include "io/text.h"

namespace nes {

namespace {

constexpr uint64_t ADDRESS_MAX = 0xFFFF;

// Ranks of Labels::nameAt: a label before a constant, a global before a local name, any other before one
// the linker makes up.
constexpr int RANK_LOCAL = 1;
// The ranks are separate bits that can be added, and the lowest sum wins. A constant inside a
// scope gets 2 + 1 = 3, which still comes before a global linker name at 4.
constexpr int RANK_CONSTANT = 2;
constexpr int RANK_LINKER = 4;

// Gives messages the "PATH:LINE: message" form that DebugInfo::read uses, so errors from both
// kinds of file look alike.
std::string located(const std::string& path, int line, const std::string& message) {
    return path + ":" + std::to_string(line) + ": " + message;
}

// compare limits the count to the text's length, so a text shorter than the prefix is simply
// unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ld65 names the start, size and end of each segment and memory area (__CODE_LOAD__, __ZP_START__, ...);
// every name that begins with two underscores is taken for one of its.
bool linkerName(const std::string& name) {
    return startsWith(name, "__");
}

} // namespace

// A file that cannot be opened or read gives a single message and leaves the table and the file
// count as they were.
std::vector<std::string> Labels::load(const std::string& path) {
    InputFile file(path, SYMBOL_FILE.max_bytes);
    std::string bytes;
    if (!file.ok() || !file.readAll(bytes))
        return {file.message()};
    return loadText(bytes, path);
}

std::vector<std::string> Labels::loadText(std::string_view text, const std::string& path) {
    std::vector<std::string> lines;
    std::string error;
    if (!readText(text, path, SYMBOL_FILE, lines, error))
        return {error};
    // Counted before the loaders run, because addEntry stamps each entry with this number and
    // lookup uses it to tell the files apart.
    files_loaded++;
    // A file that does not end with a line end was cut short (ld65 ends every line).
    const bool cut = !text.empty() && text.back() != '\n';
    // The first line alone decides the format. A file without lines goes to the label reader,
    // which adds nothing and reports nothing.
    std::vector<std::string> errors = !lines.empty() && startsWith(lines.front(), "version\t")
                                          ? loadDebugFile(lines, cut, path)
                                          : loadLabelFile(lines, path);
    refreshShown();
    return errors;
}

// Each line stands by itself: a bad one is reported with its number and skipped, and the good ones
// around it are still added.
std::vector<std::string> Labels::loadLabelFile(const std::vector<std::string>& lines,
                                               const std::string& path) {
    std::vector<std::string> errors;
    int number = 0;
    for (const std::string& line : lines) {
        number++;
        std::istringstream words(line);
        std::string al;
        std::string value;
        std::string name;
        std::string extra;
        if (!(words >> al))
            continue; // a blank line
        // When words are missing the reads fail and leave name empty, so the test below catches
        // short lines as well as those with a word too many.
        words >> value >> name;
        if (al != "al" || name.empty() || (words >> extra)) {
            errors.push_back(located(path, number, "expected \"al ADDRESS .NAME\""));
            continue;
        }
        if (startsWith(value, "C:"))
            value = value.substr(2);
        uint64_t addr = 0;
        // The limit is wider than the CPU's space on purpose: "018000" parses and is then left out
        // silently below, while text that is not hexadecimal is reported.
        if (!parseNumber(value, 16, UINT32_MAX, addr)) {
            errors.push_back(located(path, number, "bad address \"" + value + "\""));
            continue;
        }
        if (name[0] == '.')
            name = name.substr(1);
        // A lone "." passes the earlier test for a missing word and becomes empty only once its
        // dot is gone.
        if (name.empty()) {
            errors.push_back(located(path, number, "label without a name"));
            continue;
        }
        if (addr <= ADDRESS_MAX) // labels of a wider space are not in the CPU's
            addEntry(name, static_cast<uint16_t>(addr), linkerName(name) ? RANK_LINKER : 0);
    }
    return errors;
}

// Adds the symbols under their qualified names and keeps the records themselves for
// resolveImports. Lines that could not be read are in the returned messages; the symbols that were
// read are added all the same.
std::vector<std::string> Labels::loadDebugFile(const std::vector<std::string>& lines, bool cut,
                                               const std::string& path) {
    std::vector<std::string> errors;
    auto info = std::make_shared<DebugInfo>(DebugInfo::read(lines, cut, path, errors));
    for (const DebugInfo::Symbol& symbol : info->symbols()) {
        const std::optional<int64_t> value = info->value(symbol);
        if (symbol.kind == DebugInfo::SymbolKind::Import || !value || *value < 0 ||
            static_cast<uint64_t>(*value) > ADDRESS_MAX)
            continue; // an import (its module's export names the value), or beyond the CPU's address space
        const std::string name = info->qualifiedName(symbol);
        const bool local = name.find("::") != std::string::npos;
        // The linker test takes the bare name, since a qualified one begins with its scope and
        // would hide the underscores.
        const int rank = (symbol.kind == DebugInfo::SymbolKind::Equate ? RANK_CONSTANT : 0) +
                         (local ? RANK_LOCAL : 0) + (linkerName(symbol.name) ? RANK_LINKER : 0);
        addEntry(name, static_cast<uint16_t>(*value), rank, symbol.size);
    }
    // The first debug file's records stay in use; a later one contributes only its names. The move
    // has to follow the loop, which still reads info.
    if (!debug_info)
        debug_info = std::move(info);
    return errors;
}

// Counts as a file of its own, so a name already loaded in full at another address keeps that
// address in lookup. Each call rebuilds all the displayed names.
void Labels::add(const std::string& name, uint16_t addr) {
    files_loaded++;
    addEntry(name, addr, linkerName(name) ? RANK_LINKER : 0);
    refreshShown();
}

// Does not update the displayed names; the caller must run refreshShown after its last entry. For
// a repeated name and address the first entry stays, with its rank and size.
void Labels::addEntry(const std::string& name, uint16_t addr, int rank, std::optional<uint32_t> size) {
    const std::size_t index = entries.size();
    // This list also holds longer names that end in this one, hence the comparison of the full
    // name. If it is created empty here, the entry is pushed onto it below, so lookup does not
    // meet an empty list.
    for (const std::size_t other : by_part[name]) {
        const Entry& e = entries[other];
        if (e.name == name && e.addr == addr)
            return; // the same name again
    }
    entries.push_back({name, addr, rank, files_loaded, size});
    // The name in full and each of its tails after a "::".
    for (std::size_t from = 0;;) {
        // "first::inner::@loop" is filed under itself, "inner::@loop" and "@loop".
        by_part[name.substr(from)].push_back(index);
        const std::size_t colons = name.find("::", from);
        if (colons == std::string::npos)
            break;
        from = colons + 2;
    }
    by_addr[addr].push_back(index);
}

// Leaves the file count alone and the displayed names stale; resolveImports refreshes them once
// after its last import.
void Labels::addImport(const std::string& name, uint16_t addr) {
    addEntry(name, addr, linkerName(name) ? RANK_LINKER : 0);
}

// Sets addr when the name means one address, fills candidates when it means several, and leaves
// both unset for an unknown name.
Labels::Lookup Labels::lookup(const std::string& name) const {
    Lookup result;
    const auto found = by_part.find(name);
    if (found == by_part.end())
        return result;
    // Names in full first: the first file that has the name decides.
    std::vector<std::size_t> chosen;
    int file = 0;
    // Indices are in loading order, so the first full match fixes the file. With "main" at $8000
    // in one file and $C000 in the next, only $8000 is chosen; two in the same file are both kept.
    for (const std::size_t i : found->second) {
        const Entry& e = entries[i];
        if (e.name != name || (!chosen.empty() && e.file != file))
            continue;
        file = e.file;
        chosen.push_back(i);
    }
    // Only when no full name matches do tails count, and then those of all files together.
    if (chosen.empty())
        chosen = found->second;
    std::vector<uint16_t> addresses;
    addresses.reserve(chosen.size());
    for (const std::size_t i : chosen)
        addresses.push_back(entries[i].addr);
    // Several names for one address are not ambiguous.
    if (std::all_of(addresses.begin(), addresses.end(), [&](uint16_t a) { return a == addresses.front(); })) {
        result.addr = addresses.front();
        return result;
    }
    std::vector<std::pair<std::string, uint16_t>> named;
    named.reserve(chosen.size());
    for (const std::size_t i : chosen)
        named.emplace_back(entries[i].name, entries[i].addr);
    // Sorting puts equal names side by side, so the loop below need only look at the neighbours.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (std::size_t i = 0; i < named.size(); i++) {
        const bool twice = (i > 0 && named[i - 1].first == named[i].first) ||
                           (i + 1 < named.size() && named[i + 1].first == named[i].first);
        // Two symbols called "loop" become "loop ($8000)" and "loop ($9000)", while "a::loop" and
        // "b::loop" already differ and stay plain.
        result.candidates.push_back(twice ? named[i].first + " ($" + hex(named[i].second, 4) + ")"
                                          : named[i].first);
    }
    return result;
}

void Labels::refreshShown() {
    shown.clear();
    for (const auto& [addr, indices] : by_addr) {
        const Entry* best = nullptr;
        for (const std::size_t i : indices) {
            // Strictly lower, so among equal ranks the entry loaded first is displayed.
            if (!best || entries[i].rank < best->rank)
                best = &entries[i];
        }
        // The shortest tail of the name that still means this address alone.
        std::string text = best->name;
        // Goes from the full name to the shortest tail, and the last one that resolves here wins.
        // "first::inner" is displayed as "inner" unless another "inner" lies elsewhere. If no form
        // resolves to this address, the full name stays.
        for (std::size_t from = 0;;) {
            const std::string tail = best->name.substr(from);
            if (lookup(tail).addr == addr) {
                text = tail;
            }
            const std::size_t colons = best->name.find("::", from);
            if (colons == std::string::npos)
                break;
            from = colons + 2;
        }
        shown[addr] = text;
    }
}

// The pointer is into the map that refreshShown clears, so it must not be kept across a load, add
// or resolveImports.
const std::string* Labels::nameAt(uint16_t addr) const {
    const auto found = shown.find(addr);
    return found == shown.end() ? nullptr : &found->second;
}

// Symbols without a size, or too short to reach, are passed over in the walk down to address 0.
// The result is empty when nothing covers the address.
std::string Labels::dataName(uint16_t addr) const {
    if (const std::string* name = nameAt(addr))
        return *name;
    // The nearest symbol below with a size that reaches this far.
    for (uint32_t below = 1; below <= addr && below <= UINT16_MAX; below++) {
        const auto start = static_cast<uint16_t>(addr - below);
        const auto found = by_addr.find(start);
        if (found == by_addr.end())
            continue;
        for (const std::size_t i : found->second) {
            // A size of 4 at $0300 covers up to $0303, which gives "+3"; $0304 is outside because
            // 4 is not greater than 4. The name is the one displayed for the start, which may
            // belong to another symbol there.
            if (entries[i].size && *entries[i].size > below)
                return *nameAt(start) + "+" + std::to_string(below);
        }
    }
    return "";
}

// Finds addresses for imports whose export has no record, by reading the operands of the
// instructions that refer to them. The program must already be readable through `read`. A name the
// table already knows, even as a tail, is skipped.
void Labels::resolveImports(const std::function<uint8_t(uint16_t)>& read) {
    if (!debug_info)
        return;
    constexpr uint8_t OP_JSR = 0x20;
    constexpr uint8_t OP_JMP = 0x4C;
    const DebugInfo& info = *debug_info;
    for (const DebugInfo::Symbol& symbol : info.symbols()) {
        if (symbol.kind != DebugInfo::SymbolKind::Import || info.value(symbol) || by_part.count(symbol.name))
            continue;
        std::optional<uint16_t> found;
        bool agree = true;
        for (const uint32_t reference : symbol.references) {
            const DebugInfo::Line* line = info.line(reference);
            const std::vector<DebugInfo::Range> ranges =
                line ? info.ranges(*line) : std::vector<DebugInfo::Range>{};
            if (ranges.empty())
                continue;
            // The instruction of the line that refers to the import: the assembler's own line covers it
            // alone.
            const uint16_t at = ranges.front().start;
            const uint8_t opcode = read(at);
            uint16_t value = 0;
            // The operand has its low byte first: 20 34 C0 gives $C034. The casts wrap the
            // operand's address past 0xFFFF to 0.
            if (opcode == OP_JSR || opcode == OP_JMP)
                value = static_cast<uint16_t>(read(static_cast<uint16_t>(at + 1)) |
                                              read(static_cast<uint16_t>(at + 2)) << 8);
            else if ((opcode & 0x0F) == 0x01) // $x1: (zp,X) for an even x, (zp),Y for an odd one
                value = read(static_cast<uint16_t>(at + 1));
            else
                continue; // an absolute or zero-page operand may be the import plus an offset
            // One reference that disagrees is enough to leave the import without a name, rather
            // than pick one of the values.
            if (found && *found != value)
                agree = false;
            found = value;
        }
        if (found && agree)
            addImport(symbol.name, *found);
    }
    refreshShown();
}

// Sets error only when it returns nothing.
std::optional<uint16_t> parseAddress(const std::string& text, const Labels& labels, std::string& error) {
    if (text.empty()) {
        error = "missing address";
        return std::nullopt;
    }
    const char c = text[0];
    // The first character decides: text that begins with "$" or a digit is read as a number and is
    // not tried as a label when that fails.
    if (c == '$' || (c >= '0' && c <= '9')) {
        uint64_t value = 0;
        if (!parseInteger(text, ADDRESS_MAX, value)) {
            error = "bad address \"" + text + "\"";
            return std::nullopt;
        }
        return static_cast<uint16_t>(value);
    }
    const Labels::Lookup found = labels.lookup(text);
    if (found.addr)
        return found.addr;
    if (!found.candidates.empty()) {
        error = "ambiguous:";
        for (std::size_t i = 0; i < found.candidates.size(); i++)
            error += (i ? ", " : " ") + found.candidates[i];
        return std::nullopt;
    }
    error = "unknown label \"" + text + "\"";
    return std::nullopt;
}

namespace {

// Where LEN starts in LOC[:LEN]: after the last ':' that is not one of a "::" pair, or npos.
std::size_t lengthSeparator(const std::string& text) {
    // In "first::inner:16" the answer is index 12; in "first::inner" the colons are a pair and
    // there is no length.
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

std::optional<AddressRange> parseAddressRange(const std::string& text, const Labels& labels,
                                              std::string& error) {
    const std::size_t colon = lengthSeparator(text);
    // Without a separator colon is npos, and substr then takes the whole text.
    const auto addr = parseAddress(text.substr(0, colon), labels, error);
    if (!addr)
        return std::nullopt;
    uint64_t length = 1;
    // Keeps the range inside the address space and the length within 16 bits: from $FFF0 at most
    // 16 bytes, from $0000 at most 65535 rather than 65536.
    const uint64_t most = std::min<uint64_t>(ADDRESS_MAX + 1 - *addr, 0xFFFF);
    if (colon != std::string::npos && (!parseInteger(text.substr(colon + 1), most, length) || length == 0)) {
        error = "bad length \"" + text.substr(colon + 1) + "\" (1 to " + std::to_string(most) + ")";
        return std::nullopt;
    }
    return AddressRange{*addr, static_cast<uint16_t>(length)};
}

// Gives "$8000 <main>", or "$8000" alone where no name is known.
std::string addressText(uint16_t addr, const Labels& labels) {
    const std::string* name = labels.nameAt(addr);
    return "$" + hex(addr, 4) + (name ? " <" + *name + ">" : "");
}

} // namespace nes
