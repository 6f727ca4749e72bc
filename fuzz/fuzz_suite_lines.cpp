// Arbitrary bytes as a suite file. Every line that names a ROM is an entry, and an entry that can be read
// has a ROM, a frame count within the limit, patterns that compile and files to write inside the suite's
// folder; one that cannot says why.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "fuzz_support.h"
#include "runner/suite.h"
#include "runner/text_pattern.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nes::Suite suite = nes::parseSuite(text, "suite/fuzz.txt", "suite");
    std::size_t lines = 1;
    for (const char c : text)
        lines += c == '\n';
    FUZZ_CHECK(suite.entries.size() <= lines);
    unsigned previous = 0;
    for (const nes::SuiteEntry& entry : suite.entries) {
        FUZZ_CHECK(entry.line > previous && entry.line <= lines);
        previous = entry.line;
        if (!entry.error.empty())
            continue;
        const nes::RunOptions& options = entry.options;
        FUZZ_CHECK(!options.rom.empty());
        FUZZ_CHECK(options.frames >= 1 && options.frames <= nes::MAX_FRAMES);
        for (const std::string* output :
             {&options.screenshot, &options.nametables, &options.patterns, &options.palette})
            FUZZ_CHECK(output->empty() || startsWith(*output, "suite/"));
        if (options.until.kind == nes::UntilKind::Text)
            FUZZ_CHECK(nes::TextPattern(options.until.pattern).ok());
        for (const std::string& pattern : options.expect_text)
            FUZZ_CHECK(nes::TextPattern(pattern).ok());
    }
    return 0;
}
