#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nes {

// ld65's debug file (ld65 --dbgfile FILE; cl65 -g ... -Wl --dbgfile,FILE), read whole: one line a record,
// "KIND<tab>key=value,...", values decimal, 0x-hexadecimal, "quoted" or lists joined with '+'.
//
//   file   a source file (name as given to the assembler or compiler, size, mtime, the modules using it)
//   line   a line of a file: type 0 assembler, 1 C (from the compiler's .dbg line), 2 inside a macro, with
//          the macro nesting count, and the spans of the bytes it made
//   span   bytes of a segment: start (from the segment's start) and size
//   seg    a segment where it ended up: start address, size, address size, output file and offset
//   scope  a module's top level, a .proc or a C function's, with its parent, symbol and spans
//   sym    an assembler symbol: label, equate or import (of an export elsewhere, `exp` when that module
//          has debug information too); a cheap local (@name) has the label it belongs to as `parent`
//   csym   a C symbol: auto (offset on the C stack), reg (offset in the register bank), static, extern
//   mod    an object file, from a library or not;  lib  a library;  type  a type string
//
// Every record is kept. A line that cannot be read is reported with its number and left out; a
// reference to a record the file does not hold is dropped (reported among `problems`), so the queries
// below only meet records that are there. Nothing in a file, however broken, makes reading fail.
class DebugInfo {
  public:
    static constexpr uint32_t NONE = UINT32_MAX;   // a reference that is not there
    static constexpr uint32_t ADDRESSES = 0x10000; // the CPU's address space

    enum class LineKind : uint8_t { Assembler = 0, C = 1, Macro = 2 };
    enum class SymbolKind : uint8_t { Label, Equate, Import };
    enum class Storage : uint8_t { Auto, Register, Static, Extern };

    struct File {
        uint32_t id = 0;
        std::string name;
        uint64_t size = 0;
        uint64_t mtime = 0;
        std::vector<uint32_t> modules;
        int record = 0; // its line in the debug file
    };
    struct Line {
        uint32_t id = 0;
        uint32_t file = NONE;
        uint32_t line = 0; // the line number in the file, from 1
        LineKind kind = LineKind::Assembler;
        uint32_t count = 0; // macro nesting
        std::vector<uint32_t> spans;
        int record = 0;
    };
    struct Span {
        uint32_t id = 0;
        uint32_t segment = NONE;
        uint32_t start = 0; // from the segment's start
        uint32_t size = 0;
        uint32_t type = NONE;
        int record = 0;
    };
    struct Segment {
        uint32_t id = 0;
        std::string name;
        uint32_t start = 0; // the address where it runs
        uint32_t size = 0;
        std::string address_size; // "zeropage", "absolute", ...
        std::string type;         // "ro", "rw", ...
        std::string output_name;  // the file its bytes went to, if any
        std::optional<uint32_t> output_offset;
        int record = 0;
    };
    struct Scope {
        uint32_t id = 0;
        std::string name; // empty for a module's top level
        uint32_t module = NONE;
        std::string type; // "scope" for a .proc (and a C function's), "struct", ...; empty for the top level
        uint32_t size = 0;
        uint32_t parent = NONE;
        uint32_t symbol = NONE; // a .proc's own label
        std::vector<uint32_t> spans;
        int record = 0;
    };
    struct Symbol {
        uint32_t id = 0;
        std::string name;
        std::string address_size;
        std::optional<uint32_t> size;
        uint32_t scope = NONE;
        uint32_t parent = NONE;            // a cheap local's label
        std::vector<uint32_t> definitions; // lines
        std::vector<uint32_t> references;  // lines
        std::optional<int64_t> value;      // none for an import
        uint32_t segment = NONE;
        SymbolKind kind = SymbolKind::Label;
        uint32_t exported = NONE; // an import's export
        int record = 0;
    };
    struct CSymbol {
        uint32_t id = 0;
        std::string name;
        uint32_t scope = NONE;
        uint32_t type = NONE;
        Storage storage = Storage::Auto;
        int32_t offset = 0;     // auto: from the C stack's frame base; register: into the symbol
        uint32_t symbol = NONE; // static, extern and register: the assembler symbol
        int record = 0;
    };
    struct Module {
        uint32_t id = 0;
        std::string name;
        uint32_t file = NONE;
        uint32_t library = NONE;
        int record = 0;
    };
    struct Library {
        uint32_t id = 0;
        std::string name;
        int record = 0;
    };
    struct Type {
        uint32_t id = 0;
        std::string value;
        int record = 0;
    };

    // A routine with a scope of its own: a .proc, or a C function (whose scope the compiler makes).
    struct Function {
        std::string name;      // the C name ("bump"), else the scope's qualified name ("first::inner")
        uint32_t scope = NONE; // its scope
        uint32_t csym = NONE;  // a C function's own csym
        uint16_t entry = 0;    // the address of its label
        uint32_t size = 0;     // its scope's size in bytes
        bool c() const { return csym != NONE; }
    };

    // An address range of code or data: [start, end).
    struct Range {
        uint16_t start = 0;
        uint32_t end = 0;
    };

    // Reads a debug file. `path` names it in the messages, "PATH:LINE: message", one for each line that
    // could not be read; they go to `errors`.
    static DebugInfo read(std::istream& in, const std::string& path, std::vector<std::string>& errors);
    // The same for the lines of a file, without their ends; `cut` when the last one had none.
    static DebugInfo read(const std::vector<std::string>& lines, bool cut, const std::string& path,
                          std::vector<std::string>& errors);

    // The file it was read from, as given to read.
    const std::string& path() const { return source_path; }
    // References to records the file does not hold, and an end before the records its "info" line
    // announces: "PATH:LINE: message", in the order of the file.
    const std::vector<std::string>& problems() const { return problem_list; }

    const std::vector<File>& files() const { return file_list; }
    const std::vector<Line>& lines() const { return line_list; }
    const std::vector<Span>& spans() const { return span_list; }
    const std::vector<Segment>& segments() const { return segment_list; }
    const std::vector<Scope>& scopes() const { return scope_list; }
    const std::vector<Symbol>& symbols() const { return symbol_list; }
    const std::vector<CSymbol>& csymbols() const { return csymbol_list; }
    const std::vector<Module>& modules() const { return module_list; }
    const std::vector<Library>& libraries() const { return library_list; }
    const std::vector<Type>& types() const { return type_list; }

    // A record by its id; nullptr when the file has none with that id.
    const File* file(uint32_t id) const { return find(file_list, file_index, id); }
    const Line* line(uint32_t id) const { return find(line_list, line_index, id); }
    const Span* span(uint32_t id) const { return find(span_list, span_index, id); }
    const Segment* segment(uint32_t id) const { return find(segment_list, segment_index, id); }
    const Scope* scope(uint32_t id) const { return find(scope_list, scope_index, id); }
    const Symbol* symbol(uint32_t id) const { return find(symbol_list, symbol_index, id); }
    const CSymbol* csymbol(uint32_t id) const { return find(csymbol_list, csymbol_index, id); }
    const Module* module(uint32_t id) const { return find(module_list, module_index, id); }
    const Library* library(uint32_t id) const { return find(library_list, library_index, id); }
    const Type* type(uint32_t id) const { return find(type_list, type_index, id); }

    // Where a span's bytes are in the CPU's address space; none for the bytes of a segment that is not
    // there (the iNES header and the character data, which ld65 places at 0) or beyond 0xFFFF.
    std::optional<Range> addresses(const Span& span) const;
    // A symbol's value: its own, or for an import the value of its export.
    std::optional<int64_t> value(const Symbol& symbol) const;
    // A scope's path of names, "outer::inner"; empty for a module's top level.
    std::string qualifiedName(const Scope& scope) const;
    // A symbol's name with its scope, "first::inner"; a cheap local's with its label's, "first::@loop".
    std::string qualifiedName(const Symbol& symbol) const;

    // The line shown for the byte at `addr`, of the lines whose spans cover it: the one the programmer
    // wrote, so a C line before the compiler's assembler lines, an assembler line (a macro's invocation)
    // before the lines inside the macro, the smaller nesting count first; among equals the line with the
    // smaller span. nullptr where no line covers the byte.
    const Line* lineAt(uint16_t addr) const;
    // Whether the shown line's code begins at `addr` (one of its spans starts here).
    bool lineBegins(uint16_t addr) const { return line_begins[addr] != 0; }
    // The same for every address at once: 1 where a line begins, else 0; 0x10000 bytes.
    const uint8_t* lineBeginMap() const { return line_begins.data(); }
    // The address ranges of a line's spans, lowest first.
    std::vector<Range> ranges(const Line& line) const;
    // The lines with this file and number.
    std::vector<const Line*> linesOf(uint32_t file, uint32_t number) const;
    // The first line at or after `number` in the file that has code, with its number; none when no later
    // line has.
    std::optional<uint32_t> lineWithCode(uint32_t file, uint32_t number) const;
    // The highest line number the file has a record for.
    uint32_t lastLine(uint32_t file) const;

    const std::vector<Function>& functions() const { return function_list; }
    // The innermost function whose scope covers `addr`; nullptr where none does.
    const Function* functionAt(uint16_t addr) const;
    // The functions with this name: the C name, the qualified name, or the last part of it.
    std::vector<const Function*> findFunctions(const std::string& name) const;
    // The C symbols of a function's scope (its parameters and variables, not itself), in the file's
    // order.
    std::vector<const CSymbol*> variables(const Function& function) const;
    // Where a function's body begins: after the prologue that pushes a C function's last parameter
    // (the code of its first line, the line of its opening brace) when it has parameters; otherwise its
    // entry.
    uint16_t bodyStart(const Function& function) const;
    // Whether a C symbol is a parameter: an auto at a non-negative offset.
    static bool parameter(const CSymbol& csym) { return csym.storage == Storage::Auto && csym.offset >= 0; }

    // The files whose recorded name is `name`, ends with "/" + `name`, or has `name`'s last part.
    std::vector<const File*> findFiles(const std::string& name) const;
    // The language of a file's lines: true when they are C lines.
    bool cFile(uint32_t file) const;

  private:
    template <typename Record>
    static const Record* find(const std::vector<Record>& list,
                              const std::unordered_map<uint32_t, uint32_t>& index, uint32_t id) {
        const auto found = index.find(id);
        return found == index.end() ? nullptr : &list[found->second];
    }

    struct Reader;
    void checkReferences();
    void buildTables();

    std::string source_path;
    std::vector<std::string> problem_list;

    std::vector<File> file_list;
    std::vector<Line> line_list;
    std::vector<Span> span_list;
    std::vector<Segment> segment_list;
    std::vector<Scope> scope_list;
    std::vector<Symbol> symbol_list;
    std::vector<CSymbol> csymbol_list;
    std::vector<Module> module_list;
    std::vector<Library> library_list;
    std::vector<Type> type_list;
    std::unordered_map<uint32_t, uint32_t> file_index, line_index, span_index, segment_index, scope_index,
        symbol_index, csymbol_index, module_index, library_index, type_index;

    std::vector<Function> function_list;
    // Per address: the index in line_list of the line shown, or -1; whether a line begins there; the index
    // in function_list of the innermost function, or -1.
    std::vector<int32_t> line_shown = std::vector<int32_t>(ADDRESSES, -1);
    std::vector<uint8_t> line_begins = std::vector<uint8_t>(ADDRESSES, 0);
    std::vector<int32_t> function_shown = std::vector<int32_t>(ADDRESSES, -1);
};

} // namespace nes
