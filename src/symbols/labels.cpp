#include "labels.h"

#include <algorithm>

#include <map>
#include <sstream>

#include "io/file.h"
#include "io/text.h"

namespace nes {

namespace {

constexpr uint64_t ADDRESS_MAX = 0xFFFF;

// Ranks of Labels::nameAt: a label before a constant, a global before a local name.
constexpr int RANK_LOCAL = 1;
constexpr int RANK_CONSTANT = 2;

std::string located(const std::string& path, int line, const std::string& message) {
    return path + ":" + std::to_string(line) + ": " + message;
}

// The fields of a debug file record, "id=3,name=\"a,b\",val=0xC123": key to value, quotes removed.
// False when a field has no '=' or a quote is not closed.
bool splitFields(const std::string& text, std::map<std::string, std::string>& fields) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t equals = text.find('=', i);
        if (equals == std::string::npos)
            return false;
        const std::string key = text.substr(i, equals - i);
        if (key.empty() || key.find(',') != std::string::npos)
            return false;
        std::string value;
        i = equals + 1;
        if (i < text.size() && text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos)
                return false;
            value = text.substr(i + 1, close - i - 1);
            i = close + 1;
            if (i < text.size() && text[i] != ',')
                return false;
        } else {
            const std::size_t comma = text.find(',', i);
            value = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            i = comma == std::string::npos ? text.size() : comma;
        }
        fields[key] = value;
        if (i < text.size())
            i++; // the comma
    }
    return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<std::string> Labels::load(const std::string& path) {
    std::vector<std::string> lines;
    std::string error;
    if (!readTextFile(path, SYMBOL_FILE, lines, error))
        return {error};
    return loadLines(lines, path);
}

std::vector<std::string> Labels::loadText(std::string_view text, const std::string& path) {
    std::vector<std::string> lines;
    std::string error;
    if (!readText(text, path, SYMBOL_FILE, lines, error))
        return {error};
    return loadLines(lines, path);
}

std::vector<std::string> Labels::loadLines(const std::vector<std::string>& lines, const std::string& path) {
    return !lines.empty() && startsWith(lines.front(), "version\t") ? loadDebugFile(lines, path)
                                                                    : loadLabelFile(lines, path);
}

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
        words >> value >> name;
        if (al != "al" || name.empty() || (words >> extra)) {
            errors.push_back(located(path, number, "expected \"al ADDRESS .NAME\""));
            continue;
        }
        if (startsWith(value, "C:"))
            value = value.substr(2);
        uint64_t addr = 0;
        if (!parseNumber(value, 16, UINT32_MAX, addr)) {
            errors.push_back(located(path, number, "bad address \"" + value + "\""));
            continue;
        }
        if (name[0] == '.')
            name = name.substr(1);
        if (name.empty()) {
            errors.push_back(located(path, number, "label without a name"));
            continue;
        }
        if (addr <= ADDRESS_MAX) // labels of a wider space are not in the CPU's
            add(name, static_cast<uint16_t>(addr), 0);
    }
    return errors;
}

std::vector<std::string> Labels::loadDebugFile(const std::vector<std::string>& lines,
                                               const std::string& path) {
    struct Scope {
        std::string name;
        std::string parent;
    };
    struct Symbol {
        int line = 0;
        std::string name;
        uint16_t value = 0;
        std::string scope;
        bool constant = false;
        bool cheap_local = false;
    };
    std::vector<std::string> errors;
    std::map<std::string, Scope> scopes; // by id
    std::vector<Symbol> symbols;

    int number = 0;
    for (const std::string& line : lines) {
        number++;
        if (line.empty())
            continue;
        const std::size_t tab = line.find('\t');
        std::map<std::string, std::string> fields;
        if (tab == std::string::npos || tab == 0 || !splitFields(line.substr(tab + 1), fields)) {
            errors.push_back(located(path, number, "expected \"KIND<tab>key=value,...\""));
            continue;
        }
        const std::string kind = line.substr(0, tab);
        if (kind == "scope") {
            if (!fields.count("id")) {
                errors.push_back(located(path, number, "scope without an id"));
                continue;
            }
            scopes[fields["id"]] = {fields["name"], fields.count("parent") ? fields["parent"] : ""};
        } else if (kind == "sym") {
            if (fields["type"] == "imp")
                continue; // an import: its module's export names the value
            Symbol symbol;
            symbol.line = number;
            symbol.name = fields["name"];
            if (symbol.name.empty()) {
                errors.push_back(located(path, number, "symbol without a name"));
                continue;
            }
            uint64_t value = 0;
            if (!fields.count("val") || !parseInteger(fields["val"], UINT32_MAX, value)) {
                errors.push_back(located(path, number, "symbol \"" + symbol.name + "\" without a value"));
                continue;
            }
            if (value > ADDRESS_MAX)
                continue; // a constant or a label beyond the CPU's address space
            symbol.value = static_cast<uint16_t>(value);
            symbol.scope = fields["scope"];
            symbol.constant = fields["type"] == "equ";
            symbol.cheap_local = fields.count("parent") != 0;
            symbols.push_back(symbol);
        }
    }

    // A scope's path of names, "outer::inner", empty for a module's top level.
    auto qualifier = [&scopes](std::string id) {
        std::string names;
        for (int depth = 0; depth < 64 && scopes.count(id); depth++) {
            const Scope& scope = scopes[id];
            if (!scope.name.empty())
                names = names.empty() ? scope.name : std::string(scope.name).append("::").append(names);
            id = scope.parent;
        }
        return names;
    };
    for (const Symbol& symbol : symbols) {
        const std::string outer = qualifier(symbol.scope);
        const bool local = !outer.empty() || symbol.cheap_local;
        const int rank = (symbol.constant ? RANK_CONSTANT : 0) + (local ? RANK_LOCAL : 0);
        add(symbol.name, symbol.value, rank);
        if (!outer.empty())
            add(outer + "::" + symbol.name, symbol.value, rank);
    }
    return errors;
}

void Labels::add(const std::string& name, uint16_t addr) {
    add(name, addr, 0);
}

void Labels::add(const std::string& name, uint16_t addr, int rank) {
    if (!by_name.emplace(name, addr).second)
        return;
    const auto shown = by_addr.find(addr);
    if (shown == by_addr.end() || rank < shown->second.rank)
        by_addr[addr] = {name, rank};
}

std::optional<uint16_t> Labels::find(const std::string& name) const {
    const auto found = by_name.find(name);
    if (found == by_name.end())
        return std::nullopt;
    return found->second;
}

const std::string* Labels::nameAt(uint16_t addr) const {
    const auto found = by_addr.find(addr);
    return found == by_addr.end() ? nullptr : &found->second.name;
}

std::optional<uint16_t> parseAddress(const std::string& text, const Labels& labels, std::string& error) {
    if (text.empty()) {
        error = "missing address";
        return std::nullopt;
    }
    const char c = text[0];
    if (c == '$' || (c >= '0' && c <= '9')) {
        uint64_t value = 0;
        if (!parseInteger(text, ADDRESS_MAX, value)) {
            error = "bad address \"" + text + "\"";
            return std::nullopt;
        }
        return static_cast<uint16_t>(value);
    }
    if (const auto addr = labels.find(text))
        return addr;
    error = "unknown label \"" + text + "\"";
    return std::nullopt;
}

namespace {

// Where LEN starts in LOC[:LEN]: after the last ':' that is not one of a "::" pair, or npos.
std::size_t lengthSeparator(const std::string& text) {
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
    const auto addr = parseAddress(text.substr(0, colon), labels, error);
    if (!addr)
        return std::nullopt;
    uint64_t length = 1;
    const uint64_t most = std::min<uint64_t>(ADDRESS_MAX + 1 - *addr, 0xFFFF);
    if (colon != std::string::npos && (!parseInteger(text.substr(colon + 1), most, length) || length == 0)) {
        error = "bad length \"" + text.substr(colon + 1) + "\" (1 to " + std::to_string(most) + ")";
        return std::nullopt;
    }
    return AddressRange{*addr, static_cast<uint16_t>(length)};
}

std::string addressText(uint16_t addr, const Labels& labels) {
    const std::string* name = labels.nameAt(addr);
    return "$" + hex(addr, 4) + (name ? " <" + *name + ">" : "");
}

} // namespace nes
