/*
 * Parses the text debug file that ld65 writes into lists of records indexed by id, and answers
 * which source line, function or symbol belongs to a CPU address. A Reader splits one line at a
 * time into a map of fields, and the handler for the record's kind turns that map into a typed
 * record. After the last line the announced counts are compared, dangling references dropped and
 * the per-address tables built, in that order. Lines that cannot be read go to the caller's error
 * list, while signs of an incomplete file go to the object's own problem list. lineAt and
 * functionAt are plain table lookups, whereas the searches by name or line number scan the lists.
 */
#include "debug_info.h"

#include <algorithm>
#include <istream>
#include <map>
#include <numeric>
#include <tuple>

namespace nes {

namespace {

// How deep a chain of parents may go before it is taken for a loop.
constexpr int MOST_PARENTS = 64;
// A segment written to the output file below this address is the iNES header or character data: ld65
// places them at 0, and the CPU's work RAM there is filled only when the program runs.
constexpr uint32_t FIRST_IMAGE_ADDRESS = 0x2000;

std::string located(const std::string& path, int line, const std::string& message) {
    return path + ":" + std::to_string(line) + ": " + message;
}

// The fields of a record, "id=3,name=\"a,b\",val=0xC123": key to value, quotes removed. False when a
// field has no '=' or a quote is not closed.
bool splitFields(const std::string& text, std::map<std::string, std::string>& fields) {
    // Each turn takes one key=value and the comma after it, so `i` stands at the start of a key
    // whenever the loop begins again. An empty text succeeds with no fields, and so does a comma
    // at the very end.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t equals = text.find('=', i);
        if (equals == std::string::npos)
            return false;
        const std::string key = text.substr(i, equals - i);
        // A comma before the '=' means that the field in front has no '=' of its own: "id,name=x"
        // would give the key "id,name".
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
            // After the closing quote comes a comma or the end; name="a"b is refused rather than
            // read as two parts.
            if (i < text.size() && text[i] != ',')
                return false;
        } else {
            const std::size_t comma = text.find(',', i);
            value = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            i = comma == std::string::npos ? text.size() : comma;
        }
        // A key given twice keeps its last value.
        fields[key] = value;
        if (i < text.size())
            i++; // the comma
    }
    return true;
}

// A number as ld65 writes them: decimal, or hexadecimal after "0x"; a decimal one may be negative.
bool parseValue(const std::string& text, int64_t& value) {
    bool negative = false;
    std::size_t i = 0;
    int base = 10;
    // The size test sends a bare "0x" to the decimal branch, where the 'x' is refused as a digit.
    // A minus sign is looked for in that branch alone, so "-0x10" fails too.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    // Refuses an empty text and a lone "-", which have no digits. The limit of 16 digits keeps the
    // sum below from overflowing: sixteen hexadecimal digits just fill 64 bits, and sixteen
    // decimal ones stay below 10^16.
    if (i == text.size() || text.size() - i > 16)
        return false;
    uint64_t magnitude = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // Reached by hexadecimal values alone, such as 0x8000000000000000, which has 16 digits but
    // does not fit the signed result.
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
        return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// "outer::inner::name" gives "name"; a name without "::" comes back whole.
std::string lastPart(const std::string& name) {
    const std::size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Splits at either kind of slash, so "src/main.c" and "src\main.c" both give "main.c".
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The next address at or after `addr` that no range has painted yet (a disjoint-set forest over the
// address space, so that painting touches each address once however much the ranges overlap).
struct Unpainted {
    // An unpainted address points to itself, a painted one to a higher address. The one entry
    // beyond the address space is not painted as long as fill's `end` is at most ADDRESSES, so a
    // search ends there even when every address is taken.
    std::vector<uint32_t> next = std::vector<uint32_t>(DebugInfo::ADDRESSES + 1);
    Unpainted() { std::iota(next.begin(), next.end(), 0); }
    uint32_t find(uint32_t addr) {
        uint32_t root = addr;
        while (next[root] != root)
            root = next[root];
        // Points every entry passed on the way straight at the root, so that the next search
        // through the same painted run takes one step instead of many.
        while (next[addr] != root) {
            const uint32_t up = next[addr];
            next[addr] = root;
            addr = up;
        }
        return root;
    }
    // Calls paint(addr) for each address of [start, end) not painted before, and marks them painted.
    template <typename Paint> void fill(uint32_t start, uint32_t end, Paint&& paint) {
        // With 3 already painted, fill(2, 5) paints 2, finds 4 by way of 3, paints 4, and stops at
        // 5. An empty range paints nothing.
        for (uint32_t addr = find(start); addr < end; addr = find(addr)) {
            paint(addr);
            next[addr] = addr + 1;
        }
    }
};

} // namespace

// The reading of one line at a time: the record's fields, and the messages that name the line.
struct DebugInfo::Reader {
    Reader(DebugInfo& into, const std::string& file, std::vector<std::string>& messages)
        : info(into), path(file), errors(messages) {}

    // The object, the path and the message list are held by reference and have to outlive the
    // reader.
    DebugInfo& info;
    const std::string& path;
    std::vector<std::string>& errors;
    // The line being read, counted from 1 once reading has begun; it goes into the messages and
    // into each record added.
    int number = 0;
    std::map<std::string, std::string> fields;
    std::map<std::string, uint64_t> announced; // the "info" line's counts
    int announced_at = 0;

    // Returns false so that a handler can report and give up in one statement; the record it was
    // filling is then not added.
    bool fail(const std::string& message) {
        errors.push_back(located(path, number, message));
        return false;
    }
    bool has(const char* key) const { return fields.count(key) != 0; }
    // An absent key reads as an empty string, but operator[] also puts it into the map, so has()
    // answers true for that key from then on. Where absence matters, has() must be asked before
    // text().
    const std::string& text(const char* key) { return fields[key]; }

    // A number field that must be there: `what` names the record in the message.
    bool required(const char* what, const char* key, uint64_t max, uint64_t& value) {
        if (!has(key))
            return fail(std::string(what) + " without " + article(key) + "\"" + key + "\"");
        return optional(key, max, value);
    }
    // An absent key is a success that leaves `value` alone, so whatever the caller put there is
    // the default.
    bool optional(const char* key, uint64_t max, uint64_t& value) {
        if (!has(key))
            return true;
        int64_t parsed = 0;
        // The sign is tested before the cast; a negative number would otherwise become a huge
        // unsigned one and be compared with `max` as such.
        if (!parseValue(fields[key], parsed) || parsed < 0 || static_cast<uint64_t>(parsed) > max)
            return fail(std::string("bad \"") + key + "\" value \"" + fields[key] + "\"");
        value = static_cast<uint64_t>(parsed);
        return true;
    }
    // An absent key gives NONE, the mark for "refers to nothing". Since NONE is taken for that,
    // the largest id a file may write is NONE - 1.
    bool reference(const char* key, uint32_t& id) {
        uint64_t value = NONE;
        if (!optional(key, NONE - 1, value))
            return false;
        id = static_cast<uint32_t>(value);
        return true;
    }
    bool requiredReference(const char* what, const char* key, uint32_t& id) {
        uint64_t value = 0;
        if (!required(what, key, NONE - 1, value))
            return false;
        id = static_cast<uint32_t>(value);
        return true;
    }
    // "1+2+3"
    bool list(const char* key, std::vector<uint32_t>& ids) {
        // An absent key leaves the list empty, but an empty item is an error, so "1++2" and "1+"
        // are refused as well as an empty value.
        if (!has(key))
            return true;
        const std::string& all = fields[key];
        std::size_t start = 0;
        while (true) {
            const std::size_t plus = all.find('+', start);
            const std::string item =
                all.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            int64_t parsed = 0;
            if (!parseValue(item, parsed) || parsed < 0 || parsed >= NONE)
                return fail(std::string("bad \"") + key + "\" value \"" + all + "\"");
            ids.push_back(static_cast<uint32_t>(parsed));
            if (plus == std::string::npos)
                return true;
            start = plus + 1;
        }
    }
    static const char* article(const char* key) { return (key[0] == 'i' || key[0] == 'o') ? "an " : "a "; }

    // Adds a record under its id, unless the id is taken.
    template <typename Record>
    bool add(std::vector<Record>& list, std::unordered_map<uint32_t, uint32_t>& index, Record record,
             const char* what) {
        // Remembers the line of the file, so that checkReferences can still name it after all
        // lines have been read.
        record.record = number;
        // The index maps an id to a position in the list, here the one that push_back is about to
        // fill. When the id is taken, emplace changes nothing, so the first record stays and the
        // second is reported and dropped.
        if (!index.emplace(record.id, static_cast<uint32_t>(list.size())).second)
            return fail(std::string(what) + " " + std::to_string(record.id) + " given twice");
        list.push_back(std::move(record));
        return true;
    }
    bool id(const char* what, uint32_t& value) {
        if (!has("id"))
            return fail(std::string(what) + " without an id");
        return requiredReference(what, "id", value);
    }

    // Another major version is reported, but record() does not look at the result, so the lines
    // after it are still read. The minor version serves the message alone.
    bool version() {
        uint64_t major = 0;
        uint64_t minor = 0;
        if (!required("version", "major", UINT32_MAX, major) || !optional("minor", UINT32_MAX, minor))
            return false;
        if (major != 2)
            return fail("debug file version " + std::to_string(major) + "." + std::to_string(minor) +
                        " (this reader knows version 2)");
        return true;
    }
    // Takes every field as a count, whatever its key; read() later picks the kinds it knows. The
    // line number is kept because the comparison happens after the last line, when `number` has
    // moved on.
    bool infoLine() {
        for (const auto& [key, value] : fields) {
            int64_t count = 0;
            if (!parseValue(value, count) || count < 0)
                return fail(
                    std::string("bad \"").append(key).append("\" value \"").append(value).append("\""));
            announced[key] = static_cast<uint64_t>(count);
        }
        announced_at = number;
        return true;
    }
    bool file() {
        File record;
        if (!id("file", record.id))
            return false;
        if (!has("name"))
            return fail("file without a \"name\"");
        record.name = text("name");
        // UINT64_MAX >> 1 equals INT64_MAX, the largest value parseValue can return, so these two
        // fields have no narrower limit of their own.
        return optional("size", UINT64_MAX >> 1, record.size) &&
               optional("mtime", UINT64_MAX >> 1, record.mtime) && list("mod", record.modules) &&
               add(info.file_list, info.file_index, std::move(record), "file");
    }
    bool line() {
        Line record;
        uint64_t number_in_file = 0;
        uint64_t kind = 0;
        uint64_t count = 0;
        if (!id("line", record.id) || !requiredReference("line", "file", record.file) ||
            !required("line", "line", UINT32_MAX, number_in_file) || !optional("type", UINT32_MAX, kind) ||
            !optional("count", UINT32_MAX, count) || !list("span", record.spans))
            return false;
        // Tested before the cast, so that a number beyond Macro does not become a LineKind. An
        // absent type counts as 0.
        if (kind > static_cast<uint64_t>(LineKind::Macro))
            return fail("line of unknown type " + std::to_string(kind));
        record.line = static_cast<uint32_t>(number_in_file);
        record.kind = static_cast<LineKind>(kind);
        record.count = static_cast<uint32_t>(count);
        return add(info.line_list, info.line_index, std::move(record), "line");
    }
    bool span() {
        Span record;
        uint64_t start = 0;
        uint64_t size = 0;
        if (!id("span", record.id) || !requiredReference("span", "seg", record.segment) ||
            !required("span", "start", UINT32_MAX, start) || !required("span", "size", UINT32_MAX, size) ||
            !reference("type", record.type))
            return false;
        // The start is an offset within the segment, not an address; addresses() adds the
        // segment's own start to it.
        record.start = static_cast<uint32_t>(start);
        record.size = static_cast<uint32_t>(size);
        return add(info.span_list, info.span_index, record, "span");
    }
    bool segment() {
        Segment record;
        uint64_t start = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
        if (!id("segment", record.id))
            return false;
        if (!has("name"))
            return fail("segment without a \"name\"");
        if (!required("segment", "start", UINT32_MAX, start) ||
            !required("segment", "size", UINT32_MAX, size) || !optional("ooffs", UINT32_MAX, offset))
            return false;
        record.name = text("name");
        record.start = static_cast<uint32_t>(start);
        record.size = static_cast<uint32_t>(size);
        record.address_size = text("addrsize");
        record.type = text("type");
        record.output_name = text("oname");
        // The 0 that stands in `offset` for an absent field is not copied, so a record without the
        // field keeps its default and can be told from one at offset 0.
        if (has("ooffs"))
            record.output_offset = static_cast<uint32_t>(offset);
        return add(info.segment_list, info.segment_index, std::move(record), "segment");
    }
    bool scope() {
        Scope record;
        uint64_t size = 0;
        // Ids are stored without being looked up, since the record they name may come later in the
        // file. The same holds for the other kinds; checkReferences settles them all at the end.
        if (!id("scope", record.id) || !reference("mod", record.module) ||
            !optional("size", UINT32_MAX, size) || !reference("parent", record.parent) ||
            !reference("sym", record.symbol) || !list("span", record.spans))
            return false;
        record.name = text("name");
        record.type = text("type");
        record.size = static_cast<uint32_t>(size);
        return add(info.scope_list, info.scope_index, std::move(record), "scope");
    }
    bool symbol() {
        Symbol record;
        if (!id("symbol", record.id))
            return false;
        record.name = text("name");
        if (record.name.empty())
            return fail("symbol without a name");
        // A symbol without a type is taken as a label, but a type that is written and unknown is
        // an error.
        const std::string& type = text("type");
        if (type == "imp")
            record.kind = SymbolKind::Import;
        else if (type == "equ")
            record.kind = SymbolKind::Equate;
        else if (type == "lab" || type.empty())
            record.kind = SymbolKind::Label;
        else
            return fail("symbol \"" + record.name + "\" of unknown type \"" + type + "\"");
        // An import has no value of its own and needs no "val"; value() fetches it from the
        // exported symbol. For the other kinds the number may be negative, which is why it is
        // parsed directly instead of through optional().
        if (record.kind != SymbolKind::Import) {
            int64_t value = 0;
            if (!has("val") || !parseValue(fields["val"], value))
                return fail("symbol \"" + record.name + "\" without a value");
            record.value = value;
        }
        uint64_t size = 0;
        if (!optional("size", UINT32_MAX, size) || !reference("scope", record.scope) ||
            !reference("parent", record.parent) || !list("def", record.definitions) ||
            !list("ref", record.references) || !reference("seg", record.segment) ||
            !reference("exp", record.exported))
            return false;
        if (has("size"))
            record.size = static_cast<uint32_t>(size);
        record.address_size = text("addrsize");
        return add(info.symbol_list, info.symbol_index, std::move(record), "symbol");
    }
    bool csymbol() {
        CSymbol record;
        if (!id("C symbol", record.id))
            return false;
        record.name = text("name");
        if (record.name.empty())
            return fail("C symbol without a name");
        // Unlike a symbol's type, the storage class has no default: when it is absent the text is
        // empty and ends in the error below.
        const std::string& storage = text("sc");
        if (storage == "auto")
            record.storage = Storage::Auto;
        else if (storage == "reg")
            record.storage = Storage::Register;
        else if (storage == "static")
            record.storage = Storage::Static;
        else if (storage == "ext")
            record.storage = Storage::Extern;
        else
            return fail("C symbol \"" + record.name + "\" of unknown storage class \"" + storage + "\"");
        if (!requiredReference("C symbol", "scope", record.scope) || !reference("type", record.type) ||
            !reference("sym", record.symbol))
            return false;
        // Offsets may be negative, which optional() refuses, so the range of int32_t is checked
        // here.
        if (has("offs")) {
            int64_t offset = 0;
            if (!parseValue(fields["offs"], offset) || offset < INT32_MIN || offset > INT32_MAX)
                return fail("bad \"offs\" value \"" + fields["offs"] + "\"");
            record.offset = static_cast<int32_t>(offset);
        }
        return add(info.csymbol_list, info.csymbol_index, std::move(record), "C symbol");
    }
    bool module() {
        Module record;
        if (!id("module", record.id) || !requiredReference("module", "file", record.file) ||
            !reference("lib", record.library))
            return false;
        record.name = text("name");
        return add(info.module_list, info.module_index, std::move(record), "module");
    }
    bool library() {
        Library record;
        if (!id("library", record.id))
            return false;
        record.name = text("name");
        return add(info.library_list, info.library_index, std::move(record), "library");
    }
    bool type() {
        Type record;
        if (!id("type", record.id))
            return false;
        if (!has("val"))
            return fail("type without a \"val\"");
        // Kept as the text it is, not decoded.
        record.value = text("val");
        return add(info.type_list, info.type_index, std::move(record), "type");
    }

    // The handlers' results are dropped on purpose: a failure has already been reported with its
    // line, and the reading goes on with the next one.
    void record(const std::string& kind) {
        if (kind == "version")
            version();
        else if (kind == "info")
            infoLine();
        else if (kind == "file")
            file();
        else if (kind == "line")
            line();
        else if (kind == "span")
            span();
        else if (kind == "seg")
            segment();
        else if (kind == "scope")
            scope();
        else if (kind == "sym")
            symbol();
        else if (kind == "csym")
            csymbol();
        else if (kind == "mod")
            module();
        else if (kind == "lib")
            library();
        else if (kind == "type")
            type();
        // Kinds of a later format are left for a reader that knows them.
    }
};

DebugInfo DebugInfo::read(std::istream& in, const std::string& path, std::vector<std::string>& errors) {
    std::vector<std::string> lines;
    bool cut = false; // the last line has no end
    for (std::string text; std::getline(in, text);) {
        // getline sets eof when it meets the end of the stream before a newline. A file that ends
        // in a newline leaves this false, because the attempt after its last line reads nothing
        // and ends the loop.
        cut = in.eof();
        lines.push_back(std::move(text));
    }
    return read(lines, cut, path, errors);
}

DebugInfo DebugInfo::read(const std::vector<std::string>& lines, bool cut, const std::string& path,
                          std::vector<std::string>& errors) {
    DebugInfo info;
    info.source_path = path;
    Reader reader(info, path, errors);
    bool first = true;
    // Copied, because a carriage return at the end is cut off below while the caller's lines stay
    // as they are.
    for (std::string text : lines) {
        // Blank lines are counted too, so the numbers in messages agree with those of a text
        // editor.
        reader.number++;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty())
            continue;
        const std::size_t tab = text.find('\t');
        reader.fields.clear();
        // The kind ends at the first tab; a line that starts with a tab has no kind and is refused
        // like one without any.
        if (tab == std::string::npos || tab == 0 || !splitFields(text.substr(tab + 1), reader.fields)) {
            reader.fail("expected \"KIND<tab>key=value,...\"");
            // A first line that cannot be split has its message already, so the next line is not
            // also blamed for not being "version".
            first = false;
            continue;
        }
        const std::string kind = text.substr(0, tab);
        // Concerns the first line that is not blank. It adds a message but does not stop the
        // reading, so the records that follow are still collected.
        if (first && kind != "version")
            reader.fail("not an ld65 debug file (its first line is not \"version\")");
        first = false;
        reader.record(kind);
    }

    if (cut)
        info.problem_list.push_back(located(path, reader.number, "the file ends in the middle of this line"));
    // (The "file" count is left out: ld65 counts there every file of every module, those it writes no
    // record for too.)
    const std::pair<const char*, std::size_t> counts[] = {
        {"csym", info.csymbol_list.size()}, {"lib", info.library_list.size()},
        {"line", info.line_list.size()},    {"mod", info.module_list.size()},
        {"scope", info.scope_list.size()},  {"seg", info.segment_list.size()},
        {"span", info.span_list.size()},    {"sym", info.symbol_list.size()},
        {"type", info.type_list.size()},
    };
    // Reports a shortfall alone: with 120 "line" records announced and 100 read there is a
    // message, while a kind that was not announced, or of which more were read, passes without
    // one.
    for (const auto& [key, found] : counts) {
        const auto promised = reader.announced.find(key);
        if (promised != reader.announced.end() && promised->second > found)
            info.problem_list.push_back(located(path, reader.announced_at,
                                                "the file ends early: " + std::to_string(promised->second) +
                                                    " \"" + key + "\" records announced, " +
                                                    std::to_string(found) + " read"));
    }
    // Has to come before buildTables, which dereferences span(id) without a null test and relies
    // on every id left in a list being in the index.
    info.checkReferences();
    info.buildTables();
    return info;
}

// Drops every reference to a record the file does not hold, saying which.
void DebugInfo::checkReferences() {
    std::vector<std::pair<int, std::string>> found; // by line of the file
    // Clears a single reference to NONE, so that later code sees "refers to nothing" instead of an
    // id that cannot be found. The message goes under the line of the record that holds the
    // reference.
    auto check = [&found](int record, uint32_t& id, const auto& index, const char* what) {
        if (id != NONE && !index.count(id)) {
            found.emplace_back(record, std::string(what) + " " + std::to_string(id) + " is not in the file");
            id = NONE;
        }
    };
    // In a list the missing id is removed altogether, and the order of the others is kept.
    auto checkList = [&found](int record, std::vector<uint32_t>& ids, const auto& index, const char* what) {
        std::erase_if(ids, [&](uint32_t id) {
            if (index.count(id))
                return false;
            found.emplace_back(record, std::string(what) + " " + std::to_string(id) + " is not in the file");
            return true;
        });
    };
    for (File& f : file_list)
        checkList(f.record, f.modules, module_index, "module");
    for (Line& l : line_list) {
        check(l.record, l.file, file_index, "file");
        checkList(l.record, l.spans, span_index, "span");
    }
    for (Span& s : span_list) {
        check(s.record, s.segment, segment_index, "segment");
        check(s.record, s.type, type_index, "type");
    }
    for (Scope& s : scope_list) {
        check(s.record, s.module, module_index, "module");
        check(s.record, s.parent, scope_index, "scope");
        check(s.record, s.symbol, symbol_index, "symbol");
        checkList(s.record, s.spans, span_index, "span");
    }
    for (Symbol& s : symbol_list) {
        check(s.record, s.scope, scope_index, "scope");
        check(s.record, s.parent, symbol_index, "symbol");
        check(s.record, s.segment, segment_index, "segment");
        check(s.record, s.exported, symbol_index, "symbol");
        checkList(s.record, s.definitions, line_index, "line");
        checkList(s.record, s.references, line_index, "line");
    }
    for (CSymbol& c : csymbol_list) {
        check(c.record, c.scope, scope_index, "scope");
        check(c.record, c.type, type_index, "type");
        check(c.record, c.symbol, symbol_index, "symbol");
    }
    for (Module& m : module_list) {
        check(m.record, m.file, file_index, "file");
        check(m.record, m.library, library_index, "library");
    }
    // The checks above go kind by kind, so their messages are put into the order of the file here.
    // The sort is stable, which keeps several messages about one record in the order they were
    // found.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [record, message] : found)
        problem_list.push_back(located(source_path, record, message));
}

// Turns a span into CPU addresses: in a segment that starts at 0x8000, a span at offset 0x10 of
// size 3 gives the range from 0x8010 up to, but not including, 0x8013. An empty span has no range,
// nor has one whose segment is unknown.
std::optional<DebugInfo::Range> DebugInfo::addresses(const Span& s) const {
    const Segment* seg = segment(s.segment);
    if (!seg || s.size == 0)
        return std::nullopt;
    // Both conditions are needed: a segment at a low address with no output file, such as
    // variables in work RAM, keeps its addresses.
    if (!seg->output_name.empty() && seg->start < FIRST_IMAGE_ADDRESS)
        return std::nullopt;
    // Added in 64 bits, since two 32-bit numbers from the file could wrap round and look like a
    // valid address.
    const uint64_t start = uint64_t{seg->start} + s.start;
    if (start >= ADDRESSES)
        return std::nullopt;
    // The end is cut at the top of the address space. It is exclusive and may equal ADDRESSES,
    // which is why it is kept wider than the start; Unpainted::fill depends on this limit.
    const uint64_t end = std::min<uint64_t>(start + s.size, ADDRESSES);
    return Range{static_cast<uint16_t>(start), static_cast<uint32_t>(end)};
}

// An import is followed for one step. If the symbol it leads to is itself an import there is no
// value, so a ring of imports cannot cause an endless loop.
std::optional<int64_t> DebugInfo::value(const Symbol& s) const {
    if (s.kind != SymbolKind::Import)
        return s.value;
    const Symbol* exported = symbol(s.exported);
    if (!exported || exported->kind == SymbolKind::Import)
        return std::nullopt;
    return exported->value;
}

// Walks from the scope outwards and puts each name in front: "inner" within "outer" gives
// "outer::inner". Scopes without a name are passed over, so the result may be empty. The depth
// limit ends the walk when the file makes a scope its own ancestor.
std::string DebugInfo::qualifiedName(const Scope& start) const {
    std::string names;
    const Scope* s = &start;
    for (int depth = 0; s && depth < MOST_PARENTS; depth++) {
        if (!s->name.empty())
            names = names.empty() ? s->name : std::string(s->name).append("::").append(names);
        s = scope(s->parent);
    }
    return names;
}

// Owning symbols come first, then the scope of the outermost owner: "@loop" owned by "main" in
// scope "game" gives "game::main::@loop".
std::string DebugInfo::qualifiedName(const Symbol& start) const {
    std::string name = start.name;
    const Symbol* s = &start;
    for (int depth = 0; depth < MOST_PARENTS; depth++) {
        // An import ends the name here, without the scope it is imported into.
        if (s->kind == SymbolKind::Import)
            return name;
        // A symbol that names itself as parent counts as having no owner, so its scope is still
        // added; longer rings end at the depth limit.
        if (const Symbol* owner = symbol(s->parent); owner && owner != s) {
            name = std::string(owner->name).append("::").append(name);
            s = owner;
            continue;
        }
        const Scope* outer = scope(s->scope);
        const std::string qualifier = outer ? qualifiedName(*outer) : "";
        return qualifier.empty() ? name : std::string(qualifier).append("::").append(name);
    }
    return name;
}

void DebugInfo::buildTables() {
    // The lines, best first: C, then assembler, then inside macros (the outer ones first); then the
    // smaller span.
    struct Candidate {
        uint32_t rank;
        uint32_t size;
        // A position in line_list, not a line number of the source.
        uint32_t line;
        Range range;
    };
    std::vector<Candidate> candidates;
    for (uint32_t i = 0; i < line_list.size(); i++) {
        const Line& l = line_list[i];
        if (l.file == NONE)
            continue;
        const uint32_t rank = l.kind == LineKind::C           ? 0
                              : l.kind == LineKind::Assembler ? 1
                                                              : 2 + std::min<uint32_t>(l.count, 1000);
        for (const uint32_t id : l.spans) {
            if (const auto range = addresses(*span(id)))
                candidates.push_back({rank, range->end - range->start, i, *range});
        }
    }
    // Candidates equal in rank and size stay in the order of the file, so the earlier record wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.rank, a.size) < std::tie(b.rank, b.size);
    });
    // The best candidates paint first and what is painted stays, so a later one fills just the
    // gaps. A C line over 0x8000-0x800F therefore hides an assembler line at 0x8004, however small
    // that one's span is.
    Unpainted lines;
    for (const Candidate& c : candidates)
        lines.fill(c.range.start, c.range.end,
                   [&](uint32_t addr) { line_shown[addr] = static_cast<int32_t>(c.line); });
    // Marks the start of a span where its own line is the one shown, which needs the finished
    // table and so a second pass. A line that merely shows again after a smaller span in its
    // middle gets no mark there.
    for (const Candidate& c : candidates) {
        if (line_shown[c.range.start] == static_cast<int32_t>(c.line))
            line_begins[c.range.start] = 1;
    }

    // The functions: the scopes with a label of their own.
    for (const Scope& s : scope_list) {
        const Symbol* label = symbol(s.symbol);
        const std::optional<int64_t> entry = label ? value(*label) : std::nullopt;
        // A label's value comes from the file as a signed 64-bit number and may lie outside the
        // address space; such a scope, or one whose label has no value, makes no function.
        if (!entry || *entry < 0 || *entry >= ADDRESSES)
            continue;
        Function f;
        f.scope = s.id;
        f.entry = static_cast<uint16_t>(*entry);
        f.size = s.size;
        f.name = qualifiedName(s);
        // Looks for the C symbol that stands for the function itself: it sits in the function's
        // scope and shares its label. Automatic and register symbols are passed over. When one is
        // found, its name replaces the qualified scope name; without one the function keeps that
        // name and `csym` stays unset.
        for (const CSymbol& c : csymbol_list) {
            if (c.scope == s.id && c.symbol == s.symbol &&
                (c.storage == Storage::Extern || c.storage == Storage::Static)) {
                f.csym = c.id;
                f.name = c.name;
                break;
            }
        }
        function_list.push_back(std::move(f));
    }
    // Innermost first: the smaller scope.
    std::vector<uint32_t> order(function_list.size());
    // Positions are sorted, not the functions themselves, so function_list keeps the order of the
    // scopes and function_shown can store positions in it.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return function_list[a].size < function_list[b].size;
    });
    Unpainted functions;
    for (const uint32_t i : order) {
        // The scope is there without a test, because each function was made from an entry of
        // scope_list. With smaller scopes painting first, an address in a nested function goes to
        // the inner one and the outer one takes the rest.
        for (const uint32_t id : scope(function_list[i].scope)->spans) {
            if (const auto range = addresses(*span(id)))
                functions.fill(range->start, range->end,
                               [&](uint32_t addr) { function_shown[addr] = static_cast<int32_t>(i); });
        }
    }
}

// A negative entry means that no line covers the address. The pointer returned leads into
// line_list, so it must not outlive this object.
const DebugInfo::Line* DebugInfo::lineAt(uint16_t addr) const {
    const int32_t shown = line_shown[addr];
    return shown < 0 ? nullptr : &line_list[static_cast<std::size_t>(shown)];
}

// Sorted by start but not merged: ranges that touch or overlap stay separate. The result is empty
// for a line whose spans hold no addresses.
std::vector<DebugInfo::Range> DebugInfo::ranges(const Line& l) const {
    std::vector<Range> result;
    for (const uint32_t id : l.spans) {
        if (const Span* s = span(id)) {
            if (const auto range = addresses(*s))
                result.push_back(*range);
        }
    }
    std::sort(result.begin(), result.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    return result;
}

// One source line may have several records, so all of them are returned, in the order of the file.
std::vector<const DebugInfo::Line*> DebugInfo::linesOf(uint32_t file_id, uint32_t number) const {
    std::vector<const Line*> result;
    for (const Line& l : line_list) {
        if (l.file == file_id && l.line == number)
            result.push_back(&l);
    }
    return result;
}

std::optional<uint32_t> DebugInfo::lineWithCode(uint32_t file_id, uint32_t number) const {
    std::optional<uint32_t> best;
    for (const Line& l : line_list) {
        if (l.file != file_id || l.line < number || (best && l.line >= *best) || ranges(l).empty())
            continue;
        best = l.line;
    }
    return best;
}

// Gives 0 when no record belongs to the file.
uint32_t DebugInfo::lastLine(uint32_t file_id) const {
    uint32_t last = 0;
    for (const Line& l : line_list) {
        if (l.file == file_id)
            last = std::max(last, l.line);
    }
    return last;
}

const DebugInfo::Function* DebugInfo::functionAt(uint16_t addr) const {
    const int32_t shown = function_shown[addr];
    return shown < 0 ? nullptr : &function_list[static_cast<std::size_t>(shown)];
}

// Accepts three spellings: the function's own name, its full scope name and the last part of that.
// A scope "game::_update" with the C name "update" is found by "update", "game::_update" and
// "_update". Different scopes may share a name, so there can be several results.
std::vector<const DebugInfo::Function*> DebugInfo::findFunctions(const std::string& name) const {
    std::vector<const Function*> result;
    for (const Function& f : function_list) {
        const std::string scope_name = qualifiedName(*scope(f.scope));
        if (f.name == name || scope_name == name || lastPart(scope_name) == name)
            result.push_back(&f);
    }
    return result;
}

// Parameters are included, the function's own symbol is not. Symbols of scopes nested inside the
// function are left out, since the scope has to be the same.
std::vector<const DebugInfo::CSymbol*> DebugInfo::variables(const Function& f) const {
    std::vector<const CSymbol*> result;
    for (const CSymbol& c : csymbol_list) {
        if (c.scope == f.scope && c.id != f.csym)
            result.push_back(&c);
    }
    return result;
}

uint16_t DebugInfo::bodyStart(const Function& f) const {
    const std::vector<const CSymbol*> vars = variables(f);
    if (!f.c() || std::none_of(vars.begin(), vars.end(), [](const CSymbol* c) { return parameter(*c); }))
        return f.entry;
    const Line* first = lineAt(f.entry);
    if (!first)
        return f.entry;
    // The addresses are counted in 32 bits, so a function that reaches the top of the address
    // space ends the loop instead of wrapping to 0.
    const uint32_t end = std::min<uint32_t>(uint32_t{f.entry} + f.size, ADDRESSES);
    for (uint32_t addr = uint32_t{f.entry} + 1; addr < end; addr++) {
        const Line* l = lineAt(static_cast<uint16_t>(addr));
        // Compares file and line number rather than pointers, because two records may stand for
        // the same source line.
        if (lineBegins(static_cast<uint16_t>(addr)) && l &&
            (l->file != first->file || l->line != first->line))
            return static_cast<uint16_t>(addr);
    }
    return f.entry;
}

std::vector<const DebugInfo::File*> DebugInfo::findFiles(const std::string& name) const {
    std::vector<const File*> exact;
    std::vector<const File*> suffix;
    std::vector<const File*> base;
    for (const File& f : file_list) {
        // Sorts the matches into three grades. The character before a matching end must be a
        // slash, so "main.c" finds "src/main.c" in the second grade but not "domain.c". The size
        // test comes first, which keeps the index of that character from going below 0.
        if (f.name == name)
            exact.push_back(&f);
        else if (f.name.size() > name.size() && f.name.ends_with(name) &&
                 (f.name[f.name.size() - name.size() - 1] == '/' ||
                  f.name[f.name.size() - name.size() - 1] == '\\'))
            suffix.push_back(&f);
        else if (baseName(f.name) == baseName(name))
            base.push_back(&f);
    }
    // Returns the best grade that has a match and drops the others: "lib/main.c" finds
    // "src/main.c", by its base name, if nothing matches more closely.
    return !exact.empty() ? exact : !suffix.empty() ? suffix : base;
}

// Decided by the line records, not by the extension of the name; a file with no C line gives
// false.
bool DebugInfo::cFile(uint32_t file_id) const {
    return std::any_of(line_list.begin(), line_list.end(),
                       [file_id](const Line& l) { return l.file == file_id && l.kind == LineKind::C; });
}

} // namespace nes
