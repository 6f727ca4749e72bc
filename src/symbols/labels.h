#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nes {

// Names for addresses, read from the files the cc65 linker writes:
//   ld65 -Ln FILE       lines "al 00C123 .main_loop", one label each
//   ld65 --dbgfile FILE its "sym" lines: sym id=3,name="main_loop",...,val=0xC123,...,type=lab
// Names are kept as the assembler wrote them (case matters); the -Ln file's leading '.' is not part of
// the name. The debug file also gives each label of a .proc its qualified name, "fill_table::row".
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

    std::optional<uint16_t> find(const std::string& name) const;
    // The name shown for an address: among the names it has, a code or data label before a constant
    // (a debug file's equate), a global before a local one, then the first loaded.
    const std::string* nameAt(uint16_t addr) const;

    bool empty() const { return by_name.empty(); }
    std::size_t size() const { return by_name.size(); }

  private:
    struct Shown {
        std::string name;
        int rank = 0; // lower is preferred
    };
    void add(const std::string& name, uint16_t addr, int rank);
    std::vector<std::string> loadLines(const std::vector<std::string>& lines, const std::string& path);
    std::vector<std::string> loadLabelFile(const std::vector<std::string>& lines, const std::string& path);
    std::vector<std::string> loadDebugFile(const std::vector<std::string>& lines, const std::string& path);

    std::unordered_map<std::string, uint16_t> by_name;
    std::unordered_map<uint16_t, Shown> by_addr;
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
