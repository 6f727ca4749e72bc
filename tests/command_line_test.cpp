// CommandLine: options declared once, read in both GNU forms, the usage line and --help made from the
// declarations; and the README's synopses, which are each program's usage line.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "commands/debug_session.h"
#include "runner/runner.h"
#include "support/lines.h"
#include "ui/window_arguments.h"
#include "views/trace.h"

namespace {

using nes::CommandLine;

// What a small program's line gave: a ROM, --count N (1 to 9), --name NAME (repeatable), --fast,
// --level N (with --count), gdb's -ex CMD.
struct Given {
    // Each field stays empty, or false, until a callback of sampleLine writes it. In names an
    // entry can itself be empty: "--name=" gives one empty string, which differs from no name at
    // all.
    std::string rom{};
    std::string count{};
    std::vector<std::string> names{};
    bool fast = false;
    std::string level{};
    std::vector<std::string> commands{};
    // The defaulted comparison takes in every field, so a row's expected value also states that
    // the options it leaves out wrote nothing.
    bool operator==(const Given&) const = default;
};

// The callbacks hold a reference to the caller's Given and write straight into it during parse.
// The Given must therefore outlive the returned CommandLine, which is why the tests declare it
// first.
CommandLine sampleLine(Given& into) {
    CommandLine line("sample", "Does a sample thing.\n", "Exit status: 0.\n");
    // The first text names the program on the usage line. In the help, the second follows the
    // usage and the third closes it.
    line.operand({.name = "ROM",
                  .take = [&into](const std::string& rom) -> std::string {
                      // A callback answers with the text of its refusal, which becomes the parse's
                      // error, or with an empty string to accept. Here a ROM already stored makes
                      // the second operand the refused one.
                      if (!into.rom.empty())
                          return "one ROM only";
                      into.rom = rom;
                      return "";
                  },
                  .required = true});
    line.option({.names = "--count",
                 .value = "N",
                 .help = "how many, 1 to 9",
                 .take = [&into](const std::string& value) -> std::string {
                     // The length test turns away "10" and an empty value, and the range test
                     // turns away "0". What remains is one digit from 1 to 9.
                     if (value.size() != 1 || value[0] < '1' || value[0] > '9')
                         return "--count takes a number from 1 to 9";
                     // Stored after the checks, so a refused value leaves count as it was.
                     into.count = value;
                     return "";
                 },
                 .required = true});
    // The .missing text replaces the usual "needs a value" after the option's name: a line ending
    // in --name gives "--name needs a name".
    line.option({.names = "--name",
                 .value = "NAME",
                 .help = "a name; may be repeated",
                 .take =
                     [&into](const std::string& value) {
                         // Appending keeps the order and any duplicates. An option not declared
                         // repeatable is refused the second time it is given.
                         into.names.push_back(value);
                         return "";
                     },
                 .repeatable = true,
                 .missing = "needs a name"});
    // With no .value this is a flag, so the callback ignores its argument, and "--fast=no" is an
    // error.
    line.option({.names = "--fast", .help = "go fast", .take = [&into](const std::string&) {
                     into.fast = true;
                     return "";
                 }});
    // .needs does two things: --level without --count is refused, and the usage line puts --level
    // straight after --count, although --name and --fast are declared between them. The help keeps
    // the order of declaration.
    line.option({.names = "--level",
                 .value = "N",
                 .help = "the level of --count",
                 .take =
                     [&into](const std::string& value) {
                         into.level = value;
                         return "";
                     },
                 .needs = "--count"});
    // The two names, parted by a comma, share one callback, so values given under either land in
    // commands in the order given. The usage line shows the first name, the help both.
    line.option({.names = "-ex,--eval-command",
                 .value = "CMD",
                 .help = "a command",
                 .take =
                     [&into](const std::string& value) {
                         into.commands.push_back(value);
                         return "";
                     },
                 .repeatable = true});
    return line;
}

TEST(CommandLine, BothOptionFormsTheEndOfOptionsAndRepeatsGiveTheValues) {
    const struct {
        const char* why;
        std::vector<std::string> args;
        // Rows that give this value without field names fill rom, count and names in that order,
        // so moving those fields in Given would change what the rows mean.
        Given given;
    } rows[] = {
        {"value after a space", {"a.nes", "--count", "3"}, {.rom = "a.nes", .count = "3"}},
        {"value after '='", {"--count=3", "a.nes"}, {.rom = "a.nes", .count = "3"}},
        {"'=' inside the value", {"a.nes", "--count", "3", "--name=x=y"}, {"a.nes", "3", {"x=y"}}},
        {"an empty value after '='", {"a.nes", "--count", "3", "--name="}, {"a.nes", "3", {""}}},
        {"a value that begins with a dash",
         {"a.nes", "--count", "3", "--name", "-x"},
         {"a.nes", "3", {"-x"}}},
        {"a value that looks like an option",
         {"a.nes", "--count", "3", "--name", "--fast"},
         {"a.nes", "3", {"--fast"}}},
        {"repeated, in the order given",
         {"a.nes", "--name", "b", "--count", "3", "--name=c", "--name", "a"},
         {"a.nes", "3", {"b", "c", "a"}}},
        {"a flag", {"--fast", "a.nes", "--count", "3"}, {.rom = "a.nes", .count = "3", .fast = true}},
        {"'--' ends the options", {"--count", "3", "--", "-a.nes"}, {.rom = "-a.nes", .count = "3"}},
        {"an option with what it needs",
         {"a.nes", "--level", "2", "--count", "3"},
         {.rom = "a.nes", .count = "3", .level = "2"}},
        {"gdb's one-dash long form, and the GNU one",
         {"a.nes", "--count", "3", "-ex", "break x", "--eval-command=run", "-ex=regs"},
         {.rom = "a.nes", .count = "3", .commands = {"break x", "run", "regs"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A new Given and CommandLine for each row, so that no value stored by one row, nor a
        // --count already given, reaches the next.
        Given given;
        CommandLine line = sampleLine(given);
        const nes::CommandLineResult result = line.parse(row.args);
        EXPECT_EQ(result.error, "");
        EXPECT_FALSE(result.help);
        EXPECT_FALSE(result.version);
        EXPECT_EQ(given, row.given);
    }
}

// Most rows leave out the required --count and still expect another error, since parse does not
// report missing required options; missingRequired does. The last two rows fix the order of
// errors: refused values come in the order given, but an unknown option is reported ahead of a
// refused value that stands before it.
TEST(CommandLine, TheFirstThingWrongIsTheErrorInTheProgramsWords) {
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {"an unknown option", {"a.nes", "--slow"}, "unknown option --slow"},
        {"an unknown option with a value", {"a.nes", "--slow=1"}, "unknown option --slow=1"},
        {"an unknown short option", {"a.nes", "-q"}, "unknown option -q"},
        {"a missing value", {"a.nes", "--count"}, "--count needs a value"},
        {"a missing value, the option's own message", {"a.nes", "--name"}, "--name needs a name"},
        {"a missing value in gdb's form", {"a.nes", "-ex"}, "-ex needs a value"},
        {"a value out of range", {"a.nes", "--count", "0"}, "--count takes a number from 1 to 9"},
        {"a value out of range after '='", {"a.nes", "--count=10"}, "--count takes a number from 1 to 9"},
        {"an option given twice", {"a.nes", "--count", "1", "--count=2"}, "--count given twice"},
        {"a flag given twice", {"a.nes", "--fast", "--fast"}, "--fast given twice"},
        {"a flag given a value", {"a.nes", "--fast=no"}, "--fast takes no value"},
        {"a second operand", {"a.nes", "b.nes"}, "one ROM only"},
        {"a second operand after '--'", {"a.nes", "--", "--count"}, "one ROM only"},
        {"an option without the one it needs", {"a.nes", "--level", "2"}, "--level needs --count"},
        {"the first refusal in the order given",
         {"a.nes", "--count", "0", "b.nes"},
         "--count takes a number from 1 to 9"},
        {"unknown options before refused values", {"--count", "0", "--slow"}, "unknown option --slow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Given given;
        CommandLine line = sampleLine(given);
        const nes::CommandLineResult result = line.parse(row.args);
        EXPECT_EQ(result.error, row.error);
        // A refused line must not ask for the help as well, so a caller can tell the two results
        // apart.
        EXPECT_FALSE(result.help);
    }
}

// The third row has an unknown option and a missing value after --help, and the last has a refused
// value before --version and a missing one after it. None of these may leave an error.
TEST(CommandLine, HelpAndVersionWinOverWhatFollowsThem) {
    const struct {
        std::vector<std::string> args;
        bool help;
        bool version;
    } rows[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"a.nes", "--help", "--slow", "--count"}, true, false},
        {{"--version"}, false, true},
        {{"--count", "0", "--version", "--count"}, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        Given given;
        CommandLine line = sampleLine(given);
        const nes::CommandLineResult result = line.parse(row.args);
        EXPECT_EQ(result.help, row.help);
        EXPECT_EQ(result.version, row.version);
        EXPECT_EQ(result.error, "");
    }
    // "--help" as an option's value is that value.
    Given given;
    CommandLine line = sampleLine(given);
    // An option that takes a value consumes the next argument whatever it looks like, so this
    // --help is never seen as an option.
    EXPECT_FALSE(line.parse({"a.nes", "--count", "3", "--name", "--help"}).help);
    EXPECT_EQ(given.names, std::vector<std::string>{"--help"});
}

TEST(CommandLine, WhatWasGivenAndWhatIsMissing) {
    Given given;
    CommandLine line = sampleLine(given);
    // No error here although --count is required and absent: a caller has to ask missingRequired
    // after the parse. The checks below read what this parse recorded, so a failure ends the test.
    ASSERT_EQ(line.parse({"a.nes", "--fast", "--name", "x"}).error, "");
    // --name is declared before --fast but comes after it in the arguments, so the answer follows
    // the order given. The operand before them does not count as an option.
    EXPECT_EQ(line.firstGiven(0), "--fast");
    EXPECT_EQ(line.firstGiven(1), "");
    // ROM is required too, but it was given, so the first one missing is --count.
    EXPECT_EQ(line.missingRequired(0), "--count");
}

TEST(CommandLine, TheUsageLineComesFromTheDeclarations) {
    Given given;
    CommandLine line = sampleLine(given);
    // ROM and --count are required, --name and -ex repeatable, --level within --count's brackets.
    EXPECT_EQ(line.usage(),
              "usage: sample ROM --count N [--level N] [--name NAME]... [--fast] [-ex CMD]...\n");

    // A second form has a line of its own; a line longer than 100 columns breaks before the word that
    // would pass them, and goes on under the first word. Each option's word here is 20 characters.
    CommandLine forms("prog", "", "");
    // This test makes usage lines and parses nothing, so the callbacks can stay empty.
    forms.operand({.name = "FILE", .take = {}});
    // "usage: prog [FILE]" is 18 characters and each option adds 21 with its space: three make 81,
    // a fourth would make 102 and moves down. The next line holds the other four in 12 + 4 * 20 +
    // 3 = 95.
    for (const char* name : {"--alfa", "--brav", "--char", "--delt", "--echo", "--foxt", "--golf"})
        forms.option({.names = name, .value = "VALUE_67890", .take = {}});
    // Being required, --other has no brackets, and --more, which needs it, follows in brackets of
    // its own.
    forms.option({.names = "--other", .value = "X", .take = {}, .required = true, .form = 1});
    forms.option({.names = "--more", .take = {}, .needs = "--other", .form = 1});
    EXPECT_EQ(
        forms.usage(),
        "usage: prog [FILE] [--alfa VALUE_67890] [--brav VALUE_67890] [--char VALUE_67890]\n"
        "            [--delt VALUE_67890] [--echo VALUE_67890] [--foxt VALUE_67890] [--golf VALUE_67890]\n"
        "       prog --other X [--more]\n");
}

// An option of all forms (nes-run's --coverage, of a run and of a suite) is on every usage line, and is
// not what firstGiven names for a form.
TEST(CommandLine, AnOptionOfAllFormsIsOnEachLine) {
    std::string shared;
    std::string other;
    CommandLine line("prog", "", "");
    line.operand({.name = "FILE", .take = {}});
    line.option({.names = "--alone", .take = {}});
    line.option({.names = "--other",
                 .value = "X",
                 .take =
                     [&other](const std::string& value) {
                         other = value;
                         return "";
                     },
                 .form = 1});
    line.option({.names = "--both",
                 .value = "Y",
                 .take =
                     [&shared](const std::string& value) {
                         shared = value;
                         return "";
                     },
                 .all_forms = true});
    EXPECT_EQ(line.usage(), "usage: prog [FILE] [--alone] [--both Y]\n       prog [--other X] [--both Y]\n");
    // --both comes first in these arguments, so firstGiven(1) has to pass over it to answer
    // --other.
    ASSERT_EQ(line.parse({"--both", "y", "--other", "x"}).error, "");
    EXPECT_EQ(shared, "y");
    EXPECT_EQ(other, "x");
    EXPECT_EQ(line.firstGiven(0), "");
    EXPECT_EQ(line.firstGiven(1), "--other");
}

TEST(CommandLine, HelpListsEveryOptionInAColumnAfterTheSummary) {
    Given given;
    CommandLine line = sampleLine(given);
    // The descriptions start at column 27: two spaces, the 23 characters of "-ex, --eval-command
    // CMD" and two more. This option is too long for that, so it does not widen the column and its
    // description goes on the next line.
    line.option({.names = "--a-very-long-option-name",
                 .value = "WITH_A_VALUE",
                 .help = "below its name",
                 .take = {}});
    // The lines for --help and --version appear without being declared by sampleLine.
    EXPECT_EQ(line.help(), line.usage() + "\n"
                                          "Does a sample thing.\n"
                                          "\n"
                                          "  --count N                how many, 1 to 9\n"
                                          "  --name NAME              a name; may be repeated\n"
                                          "  --fast                   go fast\n"
                                          "  --level N                the level of --count\n"
                                          "  -ex, --eval-command CMD  a command\n"
                                          "  --a-very-long-option-name WITH_A_VALUE\n"
                                          "                           below its name\n"
                                          "  -h, --help               show this text\n"
                                          "  --version                print the program's name and version\n"
                                          "\n"
                                          "Exit status: 0.\n");
}

TEST(CommandLine, HelpBreaksLongDescriptionsAndKeepsTheirOwnLines) {
    CommandLine line("prog", "Summary.\n", "");
    std::string words;
    // Thirty words of five letters and a space make 180 characters, too many for one line of 100
    // columns. The remainder keeps every word the same length.
    for (int i = 0; i < 30; i++)
        words += "word" + std::to_string(i % 10) + " ";
    line.option({.names = "--x", .help = words + "\n  table  row one\n  table  row two", .take = {}});
    const std::vector<std::string> help = test_support::lines(line.help());
    // usage, blank, summary, blank, then the option's lines.
    ASSERT_GE(help.size(), 8u);
    for (const std::string& text : help)
        EXPECT_LE(text.size(), 100u) << text;
    // Searching backwards from position 0 can match only at the start, so this tests how the line
    // begins. The text starts at column 14, two past "  -h, --help", the widest name here.
    EXPECT_EQ(help[4].rfind("  --x         word0 word1", 0), 0u) << help[4];
    EXPECT_EQ(help[5].rfind("              word", 0), 0u) << help[5];
    // The table's rows as written, their spaces kept, under the description.
    const auto row = std::find(help.begin(), help.end(), "                table  row one");
    // The iterator is read below, so a missing row must end the test here.
    ASSERT_NE(row, help.end());
    EXPECT_EQ(*(row + 1), "                table  row two");
}

TEST(CommandLine, TheVersionIsTheProjects) {
    // The std::string comes first so that each + joins strings; two plain character arrays could
    // not be added.
    EXPECT_EQ(nes::versionText("nes-run"), std::string("nes-run ") + NES_PROJECT_VERSION + "\n");
}

// The README's synopsis of each program is its usage line, word for word.
TEST(CommandLineDocs, TheReadmeShowsEachProgramsUsage) {
    std::ifstream in(NES_README_PATH);
    // Without the file every search below would fail, so the test ends here and shows the path it
    // tried.
    ASSERT_TRUE(in) << NES_README_PATH;
    std::ostringstream readme;
    readme << in.rdbuf();
    for (const std::string& usage :
         {nes::windowUsage(), nes::traceUsage(), nes::runUsage(), nes::debugUsage()}) {
        SCOPED_TRACE(usage);
        // The usage text ends with a line break, so the closing fence follows it directly. The
        // block must hold the usage and nothing else, so a changed option declaration needs the
        // same change in the README.
        EXPECT_NE(readme.str().find("```text\n" + usage + "```\n"), std::string::npos);
    }
}

} // namespace
