// Arbitrary bytes as an ld65 label file or debug file (a debug file is one whose first line is its
// "version" line). Read from memory and through the file reader, the two give the same messages and the
// same names; every message names the file and its line (or says why the file cannot be read), and every
// address that shows a name is the address that name finds (or the name is one a file gives twice, and
// ambiguous).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "symbols/labels.h"

namespace {

constexpr uint32_t ADDRESS_SPACE = 0x10000;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static fuzz_support::MemoryFile file;
    file.write(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    nes::Labels from_text;
    nes::Labels from_file;
    const std::vector<std::string> text_errors = from_text.loadText(text, file.path());
    const std::vector<std::string> file_errors = from_file.load(file.path());
    FUZZ_CHECK(text_errors == file_errors);
    FUZZ_CHECK(from_text.size() == from_file.size());
    for (const std::string& error : text_errors)
        FUZZ_CHECK(startsWith(error, file.path() + ":") ||
                   startsWith(error, "cannot read " + file.path() + ": "));

    for (uint32_t addr = 0; addr < ADDRESS_SPACE; addr++) {
        const std::string* name = from_text.nameAt(static_cast<uint16_t>(addr));
        if (!name)
            continue;
        // The name finds the address, unless one file gives it at several addresses: then the lookup
        // says it is ambiguous.
        const nes::Labels::Lookup found = from_text.lookup(*name);
        FUZZ_CHECK(found.addr ? *found.addr == addr : !found.candidates.empty());
        FUZZ_CHECK(from_file.nameAt(static_cast<uint16_t>(addr)) &&
                   *from_file.nameAt(static_cast<uint16_t>(addr)) == *name);
        // A command finds the name by it, unless it reads as a number first.
        const char c = (*name)[0];
        if (c != '$' && (c < '0' || c > '9')) {
            std::string error;
            FUZZ_CHECK(nes::parseAddress(*name, from_text, error) == found.addr);
        }
    }
    return 0;
}
