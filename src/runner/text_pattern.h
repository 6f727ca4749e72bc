#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace nes {

// The memory one pattern may take to compile; a pattern that needs more is refused.
constexpr std::size_t PATTERN_MEMORY = std::size_t{8} * 1024 * 1024;

// A regular expression of --until text: and --expect-text, in RE2's syntax (that of Perl and
// ECMAScript without backreferences and lookaround), with ^ and $ matching at the start and end of each
// line too. RE2 searches in time linear in the text, and a pattern it cannot compile within
// PATTERN_MEMORY, or that it refuses, is not one: `error()` then gives RE2's reason. Once compiled it
// may be searched from several threads at once.
class TextPattern {
  public:
    explicit TextPattern(const std::string& pattern);
    ~TextPattern();
    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;

    bool ok() const { return why.empty(); }
    const std::string& error() const { return why; }
    // Whether the pattern matches somewhere in `text`; false when it did not compile.
    bool search(const std::string& text) const;

  private:
    std::unique_ptr<re2::RE2> compiled;
    std::string why;
};

} // namespace nes
