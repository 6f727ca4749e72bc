#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "debug_info.h"

namespace nes {

// Names for addresses, read from the files the cc65 linker writes:
//   ld65 -Ln FILE       lines "al 00C123 .main_loop", one label each
//   ld65 --dbgfile FILE its "sym" lines: sym id=3,name="main_loop",...,val=0xC123,...,type=lab, with the
//                       rest of the file kept as a DebugInfo (source lines, scopes, C symbols)
// Names are kept as the assembler wrote them (case matters); the -Ln file's leading '.' is not part of
// the name. A debug file's names carry their scope: a .proc's labels are "fill_table::row", a cheap
// local is named with the label it belongs to, "fill_table::@loop". A name may be given in full or by
// its last parts ("row", "@loop"), as long as that is not ambiguous.
class Labels {
  public:
    // Reads one file of either kind (a debug file starts with its "version" line), with "\n" or "\r\n"
    // line ends. Returns one message for each line that could not be read, "FILE:LINE: message", and
    // loads every other line; a file that cannot be read (missing, not a regular file, beyond the limits
    // of io/file.h's SYMBOL_FILE) gives the single message "cannot read FILE: REASON".
    std::vector<std::string> load(const std::string& path);
    // The same for the text of such a file, named `path` in the messages.
    std::vector<std::string> loadText(std::string_view text, const std::string& path);

    // Names `addr`. A name given twice keeps its first address.
    void add(const std::string& name, uint16_t addr);

    // What a name stands for: its address, or, when it is ambiguous, the names it could mean.
    struct Lookup {
        std::optional<uint16_t> addr;
        std::vector<std::string> candidates; // "first::inner", "second::inner" (sorted)
    };
    // A name in full ("first::inner") is the one that has it; a name given twice in one file at two
    // addresses is ambiguous, one given in several files keeps the first file's address. A shorter name
    // ("inner") stands for every name that ends with it after a "::"; ambiguous when those differ.
    Lookup lookup(const std::string& name) const;
    std::optional<uint16_t> find(const std::string& name) const { return lookup(name).addr; }
    // The name shown for an address: among the names it has, a code or data label before a constant
    // (a debug file's equate), a global before a local one, any other before one that the linker makes up
    // (`__CODE_LOAD__` and every name that begins with two underscores), then the first loaded. Shown by
    // its shortest unambiguous form ("inner" if only one scope has an `inner`, else "first::inner").
    const std::string* nameAt(uint16_t addr) const;
    // The name of the variable a byte belongs to: the name at `addr`, or "name+N" inside a symbol whose
    // size the debug file gives. Empty when none.
    std::string dataName(uint16_t addr) const;

    // The debug file's imports whose exports it holds no symbol for (the C runtime's, whose library is
    // built without debug information: `pusha`, `_cputs`, the C stack pointer `sp`) get the address the
    // program's own instructions give them, where that is exact: the target of a JSR or JMP, the pointer
    // of an indirect (zp),Y or (zp,X). `read` reads the program's bytes. Names known already are kept.
    void resolveImports(const std::function<uint8_t(uint16_t)>& read);

    // The first debug file's contents; nullptr when no debug file has been loaded.
    const DebugInfo* debugInfo() const { return debug_info.get(); }

    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }

  private:
    struct Entry {
        std::string name; // in full
        uint16_t addr = 0;
        int rank = 0;                 // lower is preferred for nameAt
        int file = 0;                 // the load it came from
        std::optional<uint32_t> size; // bytes, where the debug file says
    };
    void addEntry(const std::string& name, uint16_t addr, int rank, std::optional<uint32_t> size = {});
    void refreshShown();
    void addImport(const std::string& name, uint16_t addr);
    std::vector<std::string> loadLabelFile(const std::vector<std::string>& lines, const std::string& path);
    std::vector<std::string> loadDebugFile(const std::vector<std::string>& lines, bool cut,
                                           const std::string& path);

    std::vector<Entry> entries;
    std::unordered_map<std::string, std::vector<std::size_t>> by_part; // every "::" tail of each name
    std::unordered_map<uint16_t, std::vector<std::size_t>> by_addr;
    std::unordered_map<uint16_t, std::string> shown; // nameAt's answer for each named address
    std::shared_ptr<const DebugInfo> debug_info;
    int files_loaded = 0;
};

// An address as a command gives it: "$C123", "0xC123", decimal, or a label. On failure, `error` says why
// ("unknown label \"foo\"", "bad address \"$12G\"") and nothing is returned.
std::optional<uint16_t> parseAddress(const std::string& text, const Labels& labels, std::string& error);

// LEN bytes from LOC, written LOC[:LEN]: LOC as parseAddress takes it, LEN as a number (default 1) from
// 1 up to the end of the address space, at most 0xFFFF. A "::" belongs to a label's name.
struct AddressRange {
    uint16_t addr = 0;
    uint16_t length = 1;
};
std::optional<AddressRange> parseAddressRange(const std::string& text, const Labels& labels,
                                              std::string& error);

// "$C123", followed by " <name>" when the address has a label.
std::string addressText(uint16_t addr, const Labels& labels);

} // namespace nes
