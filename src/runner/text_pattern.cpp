#include "text_pattern.h"

#include <re2/re2.h>

namespace nes {

namespace {

// RE2's own syntax takes ^ and $ for the ends of the text alone unless the pattern begins with this.
constexpr const char* MULTI_LINE = "(?m)";

} // namespace

TextPattern::TextPattern(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false); // the reason is reported by the caller, in its own words
    options.set_max_mem(static_cast<int64_t>(PATTERN_MEMORY));
    options.set_never_capture(true);
    compiled = std::make_unique<re2::RE2>(MULTI_LINE + pattern, options);
    if (compiled->ok())
        return;
    // RE2 quotes the part of the pattern it refused, which may be all of it, prefix included.
    why = compiled->error();
    const std::string quoted = std::string(": ") + MULTI_LINE;
    if (const std::size_t at = why.find(quoted); at != std::string::npos)
        why.erase(at + 2, quoted.size() - 2);
    compiled.reset();
}

TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

bool TextPattern::search(const std::string& text) const {
    return compiled && re2::RE2::PartialMatch(text, *compiled);
}

} // namespace nes
