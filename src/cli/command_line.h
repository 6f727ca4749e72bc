#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nes {

// Takes one value of an option, or one operand: "" when it is good, else the whole message, as the
// program says it ("--frames takes a whole number from 1 to 100000"). A flag's take gets "".
using TakeValue = std::function<std::string(const std::string& value)>;

// The takes of most options: a value that must not be empty (most of them name a file), kept in `into`
// or added to it for an option that may be repeated, `refusal` the message for an empty one; and a
// flag, which sets `into`.
TakeValue keepText(std::string& into, std::string refusal);
TakeValue addText(std::vector<std::string>& into, std::string refusal);
TakeValue setFlag(bool& into);

// One option of a program: how its parser reads it, how its usage line and its --help show it.
struct OptionDeclaration {
    // "--frames", or several names joined with ',' ("-h,--help"), the first one shown. A word after
    // one dash ("-ex", gdb's long form) is read as that word after two.
    std::string names{};
    std::string value{}; // the value's name ("N", "FILE.png"); empty for a flag, which takes no value
    std::string help{};  // what it does, for --help; '\n' begins a line of its own
    TakeValue take{};
    bool repeatable = false; // may be given again ("..." in the usage), else a second is "NAME given twice"
    // The name of another option this one goes with: given without it, "NAME needs OTHER"; the usage
    // shows this one within the other's brackets.
    std::string needs{};
    bool required = false;  // shown without brackets in the usage; the program checks it (missingRequired)
    int form = 0;           // the usage line that shows it, when a program has several ways to be called
    bool all_forms = false; // on every usage line instead (firstGiven leaves it out)
    std::string missing = "needs a value"; // "NAME needs a value": the message for a value left out
};

// The words that are not options (a ROM), in the order given; after "--" every word is one.
struct OperandDeclaration {
    std::string name{}; // as the usage shows it: "ROM"
    TakeValue take{};
    bool required = false; // "ROM" rather than "[ROM]" in the usage; the program checks it
    int form = 0;
};

// "nes-run 0.1.0\n": a program's name and the project's version, as --version prints them.
std::string versionText(const std::string& program);

// What a command line asked for.
struct CommandLineResult {
    bool help = false;    // -h or --help
    bool version = false; // --version
    std::string error;    // the first thing wrong with it, in the program's words
};

// A program's command line, declared once: the parser (CLI11 underneath: --opt VALUE and --opt=VALUE,
// -x VALUE and -xVALUE, "--" ending the options), the usage line and the --help text all come from the
// declarations. Every program has -h/--help and --version.
class CommandLine {
  public:
    // `summary` is the paragraph after the usage line in --help, `footer` what follows the options
    // (paragraphs joined with blank lines, lines already broken).
    CommandLine(std::string program, std::string summary, std::string footer);
    ~CommandLine();
    CommandLine(CommandLine&&) noexcept;
    CommandLine& operator=(CommandLine&&) noexcept;

    // The program's operands (one declaration a program: a later one replaces it).
    CommandLine& operand(OperandDeclaration declaration);
    CommandLine& option(OptionDeclaration declaration);

    // Reads the arguments after the program name. Unknown options are "unknown option --bogus", a missing
    // value "NAME needs a value"; then every value and operand is taken in the order given (a value
    // of an option given twice not taken: "NAME given twice"), and the first refusal is the error;
    // then the options given without the one they need. -h, --help and --version win over anything but
    // a value missing before them. With help, the version or an error, the values are still taken as far
    // as they can be, so that the options show what was read.
    CommandLineResult parse(const std::vector<std::string>& args);

    // After parse: the first option of `form` given (as its first name), or "". An option of all forms
    // is not one of them.
    std::string firstGiven(int form) const;
    // After parse: the first required option of `form` not given, or "".
    std::string missingRequired(int form) const;

    // "usage: nes-run ROM --frames N [--press BUTTONS@FIRST-LAST]... ...\n", a line for each form,
    // broken at 100 columns.
    std::string usage() const;
    // The usage, the summary, one entry for each option, the footer.
    std::string help() const;

  private:
    struct Parser;
    std::unique_ptr<Parser> parser;
};

} // namespace nes
