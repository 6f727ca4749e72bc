/*
 * Turns one set of declarations into a parser, a usage line and a --help text, with CLI11
 * underneath. Declaring an option registers it with CLI11 and keeps the declaration beside the
 * CLI11 option; parse then rewrites the arguments into spellings CLI11 accepts and lets it sort
 * them into options and operands. After that takeAll walks CLI11's parse order and hands the
 * values to the takes, so they run in command-line order. Options and operand must be declared
 * before parse, and firstGiven and missingRequired read the state that parse leaves in CLI11.
 */
#include "command_line.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

#ifndef NES_VERSION
#error "NES_VERSION is the project's version, set by the build"
#endif

namespace nes {

namespace {

constexpr std::size_t LINE_WIDTH = 100;
constexpr std::size_t OPTION_INDENT = 2;
constexpr std::size_t OPTION_GAP = 2;
// An option's name and value longer than this put its description on the next line.
constexpr std::size_t WIDEST_NAME_COLUMN = 28;

// Pieces are kept exactly as written, spaces included, and an empty string gives an empty list.
// Declared::shown takes the front of this list, so an option needs at least one name.
std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> list;
    std::istringstream in(names);
    for (std::string name; std::getline(in, name, ',');)
        list.push_back(name);
    return list;
}

// A word after one dash is gdb's way of writing a long option.
bool singleDashWord(const std::string& name) {
    return name.size() > 2 && name[0] == '-' && name[1] != '-';
}

// The names as CLI11 reads them: "-ex" becomes "--ex".
std::string cliNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty())
            joined += ',';
        // For "-ex,--eval-command" this gives "--ex,--eval-command"; CLI11 takes a single dash
        // with one letter only.
        joined += singleDashWord(name) ? "-" + name : name;
    }
    return joined;
}

// Breaks `text` into lines of at most `width` columns, each beginning with `indent` spaces. Each '\n'
// begins a line; a line that fits is kept as it is, a longer one keeps its leading spaces on the lines
// it is broken into.
std::string wrapText(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // find_first_not_of gives npos for an empty line or one of spaces only; the min turns that
        // into the line's length, so the substr below stays in range.
        const std::size_t own = std::min(line.find_first_not_of(' '), line.size());
        const std::string margin(indent + own, ' ');
        if (indent + line.size() <= width) { // as it is, with the spaces that line up a table
            out += std::string(indent, ' ') + line + "\n";
            continue;
        }
        std::istringstream words(line.substr(own));
        std::string current = margin;
        // True while the line holds nothing but its margin. A word wider than the room on a fresh
        // line is then still placed there, where testing the width alone would put out a blank
        // line first.
        bool empty = true;
        for (std::string word; words >> word;) {
            if (!empty && current.size() + 1 + word.size() > width) {
                out += current + "\n";
                current = margin;
                empty = true;
            }
            current += (empty ? "" : " ") + word;
            empty = false;
        }
        out += current + "\n";
    }
    return out;
}

} // namespace

// Layout, owned by app, keeps a reference to the Parser around it, so a Parser must stay at one
// address. CommandLine holds it by unique_ptr, and moving a CommandLine moves the pointer and not
// the Parser.
struct CommandLine::Parser {
    struct Declared {
        OptionDeclaration declaration;
        std::vector<std::string> names; // as the user types them
        CLI::Option* cli = nullptr;
        std::string shown() const { return names.front(); }
    };

    std::string program;
    std::string summary;
    std::string footer;
    CLI::App app;
    std::vector<Declared> options; // in the order declared
    std::optional<OperandDeclaration> operand;
    CLI::Option* operands = nullptr;
    CLI::Option* help_flag = nullptr;
    CLI::Option* version_flag = nullptr;
    std::vector<std::string> single_dash_words; // "-ex"

    // app is built from the members summary and program, not from the parameters, which have been
    // moved from by then. Those members must therefore stay declared before app.
    Parser(std::string name, std::string summary_text, std::string footer_text)
        : program(std::move(name)), summary(std::move(summary_text)), footer(std::move(footer_text)),
          app(summary, program) {
        app.allow_extras(); // unknown options are reported in the program's words (parse)
        // Called without names this removes CLI11's own help flag, which frees -h and --help for
        // the flag below.
        app.set_help_flag();
        help_flag = app.add_flag_callback(
            "-h,--help", [] { throw CLI::CallForHelp(); }, "show this text");
        version_flag = app.add_flag_callback(
            "--version", [] { throw CLI::CallForVersion(); }, "print the program's name and version");
        // They win over what follows them on the line, as soon as they are read.
        help_flag->trigger_on_parse();
        version_flag->trigger_on_parse();
        // A name without dashes makes a positional in CLI11. TakeAll keeps all the words in
        // results() instead of reducing or refusing them, so that it is the operand's own take
        // that says how many are too many.
        operands = app.add_option("OPERANDS")
                       ->expected(1)
                       ->allow_extra_args()
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.formatter(std::make_shared<Layout>(*this));
    }

    const Declared* find(const std::string& name) const {
        for (const Declared& declared : options) {
            if (std::find(declared.names.begin(), declared.names.end(), name) != declared.names.end())
                return &declared;
        }
        return nullptr;
    }
    // Gives null for the operands and for the help and version flags, which are CLI11 options
    // without a declaration; takeAll and firstGiven rely on that to pass over them.
    const Declared* find(const CLI::Option* cli) const {
        for (const Declared& declared : options) {
            if (declared.cli == cli)
                return &declared;
        }
        return nullptr;
    }

    // "-ex" and "-ex=CMD" as CLI11 reads them; "--name=" as "--name" and an empty value.
    std::vector<std::string> normalized(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        bool operands_only = false;
        for (const std::string& arg : args) {
            if (operands_only || arg.empty() || arg[0] != '-') {
                out.push_back(arg);
                continue;
            }
            if (arg == "--") {
                operands_only = true;
                out.push_back(arg);
                continue;
            }
            std::string word = arg;
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            // Only words declared with a single dash get the second one: "-ex=reset" becomes
            // "--ex=reset", while "-xFILE" is left for CLI11 to read as -x with its value
            // attached.
            if (std::find(single_dash_words.begin(), single_dash_words.end(), name) !=
                single_dash_words.end())
                word.insert(0, 1, '-');
            if (word.rfind("--", 0) == 0 && equals != std::string::npos && word.back() == '=') {
                out.push_back(word.substr(0, word.size() - 1));
                out.emplace_back();
            } else {
                out.push_back(word);
            }
        }
        return out;
    }

    // CLI11's message starts with the option's name and ": ", and that prefix is how the option is
    // found again. Its own wording is then replaced, giving for instance "--labels needs a file";
    // a message that fits no declared option is passed on as it is.
    std::string missingValue(const std::string& what) const {
        for (const Declared& declared : options) {
            if (what.rfind(declared.cli->get_name() + ": ", 0) == 0)
                return declared.shown() + " " + declared.declaration.missing;
        }
        return what;
    }

    // Takes the values and operands in the order given; "" or the first refusal. CLI11 reads an operand
    // written "[a,b]" as the operands a and b, and "[]" as none, so the operands are taken from their own
    // list as they come, and any left over at the end.
    std::string takeAll() const {
        // How many values of each option have been handed out. An option occurs in parse_order
        // once for each time it was given, and this count picks the matching entry of its results:
        // for "-ex a --sprites -ex b" the two -ex entries get index 0 and 1.
        std::map<const CLI::Option*, std::size_t> taken;
        const std::vector<std::string>& operand_words = operands->results();
        std::size_t next_operand = 0;
        const auto takeOperand = [&]() -> std::string {
            const std::string& value = operand_words[next_operand++];
            return operand ? operand->take(value) : "unexpected argument " + value;
        };
        for (const CLI::Option* cli : app.parse_order()) {
            if (cli == operands) {
                if (next_operand < operand_words.size()) {
                    std::string error = takeOperand();
                    if (!error.empty())
                        return error;
                }
                continue;
            }
            const std::size_t index = taken[cli]++;
            const std::string& value = cli->results().at(index);
            const Declared* declared = find(cli);
            if (!declared)
                continue;
            const OptionDeclaration& d = declared->declaration;
            // Tested before the take, so a second value cannot overwrite what the first one
            // stored.
            if (index > 0 && !d.repeatable)
                return declared->shown() + " given twice";
            // A flag's value is "true" unless one was given with '='.
            if (d.value.empty() && value != "true")
                return declared->shown() + " takes no value";
            std::string error = d.take(d.value.empty() ? std::string() : value);
            if (!error.empty())
                return error;
        }
        while (next_operand < operand_words.size()) {
            std::string error = takeOperand();
            if (!error.empty())
                return error;
        }
        return "";
    }

    std::string withoutTheirNeeds() const {
        for (const Declared& declared : options) {
            const std::string& needs = declared.declaration.needs;
            if (needs.empty() || declared.cli->count() == 0)
                continue;
            const Declared* needed = find(needs);
            if (!needed || needed->cli->count() == 0)
                return declared.shown() + " needs " + needs;
        }
        return "";
    }

    // The usage's word for an option, with the options that need it inside its brackets.
    std::string usageWord(const Declared& declared) const {
        const OptionDeclaration& d = declared.declaration;
        std::string word = declared.shown() + (d.value.empty() ? "" : " " + d.value);
        for (const Declared& other : options) {
            // Recurses, so options must not need each other in a circle. An optional "--a N" with
            // an optional flag "--b" that needs it comes out as "[--a N [--b]]".
            if (!other.declaration.needs.empty() && find(other.declaration.needs) == &declared)
                word += " " + usageWord(other);
        }
        if (!d.required)
            word = "[" + word + "]";
        if (d.repeatable)
            word += "...";
        return word;
    }

    std::string usage() const {
        // Forms count from 0 and the options alone decide how many usage lines there are, so the
        // operand's form must be no higher than the highest among the options.
        int forms = 1;
        for (const Declared& declared : options)
            forms = std::max(forms, declared.declaration.form + 1);
        const std::string lead = "usage: " + program + " ";
        const std::string indent(lead.size(), ' ');
        std::string out;
        for (int form = 0; form < forms; form++) {
            std::vector<std::string> words;
            if (operand && operand->form == form)
                words.push_back(operand->required ? operand->name : "[" + operand->name + "]");
            for (const Declared& declared : options) {
                const bool shown = declared.declaration.form == form || declared.declaration.all_forms;
                if (shown && declared.declaration.needs.empty())
                    words.push_back(usageWord(declared));
            }
            // Later forms line the program's name up under the first: for nes-debug the lead is 17
            // columns wide, and 17 - 9 - 1 leaves 7 spaces, the width of "usage: ".
            std::string line =
                form == 0 ? lead : std::string(lead.size() - program.size() - 1, ' ') + program + " ";
            bool first = true;
            for (const std::string& word : words) {
                if (!first && line.size() + 1 + word.size() > LINE_WIDTH) {
                    out += line + "\n";
                    line = indent;
                    first = true;
                }
                line += (first ? "" : " ") + word;
                first = false;
            }
            out += line + "\n";
        }
        return out;
    }

    std::string help() const {
        struct Entry {
            std::string left;
            std::string text;
        };
        std::vector<Entry> entries;
        for (const Declared& declared : options) {
            std::string left;
            for (const std::string& name : declared.names)
                left += (left.empty() ? "" : ", ") + name;
            if (!declared.declaration.value.empty())
                left += " " + declared.declaration.value;
            entries.push_back({left, declared.declaration.help});
        }
        entries.push_back({"-h, --help", help_flag->get_description()});
        entries.push_back({"--version", version_flag->get_description()});

        std::size_t column = 0;
        for (const Entry& entry : entries) {
            // Names wider than the limit do not push the column out for the others. With
            // nes-debug's options the widest that counts is "-ex, --eval-command CMD" at 23, so
            // descriptions start after 23 + 2 + 2 = 27 columns.
            if (entry.left.size() <= WIDEST_NAME_COLUMN)
                column = std::max(column, entry.left.size());
        }
        column += OPTION_INDENT + OPTION_GAP;

        std::string out = usage() + "\n" + summary + "\n";
        for (const Entry& entry : entries) {
            const std::string left = std::string(OPTION_INDENT, ' ') + entry.left;
            const std::string text = wrapText(entry.text, column, LINE_WIDTH);
            out += left;
            // text already begins with `column` spaces. A name that leaves room for the gap takes
            // the place of the first of them: "  --dap" is 7 wide, so 7 of 27 spaces are cut and
            // 20 remain. A wider name gets a line to itself. The substr relies on a help text that
            // is not empty.
            if (left.size() + OPTION_GAP > column)
                out.append("\n").append(text);
            else
                out += text.substr(left.size());
        }
        if (!footer.empty())
            out += "\n" + footer;
        return out;
    }

    // The --help text is CLI11's formatter's to make.
    class Layout final : public CLI::FormatterBase {
      public:
        explicit Layout(const Parser& of) : parser(of) {}
        std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override {
            return parser.help();
        }

      private:
        const Parser& parser;
    };
};

CommandLine::CommandLine(std::string program, std::string summary, std::string footer)
    : parser(std::make_unique<Parser>(std::move(program), std::move(summary), std::move(footer))) {}

// The destructor and the moves are defined here, where Parser is a complete type, as unique_ptr
// needs to destroy it.
CommandLine::~CommandLine() = default;
CommandLine::CommandLine(CommandLine&&) noexcept = default;
CommandLine& CommandLine::operator=(CommandLine&&) noexcept = default;

CommandLine& CommandLine::operand(OperandDeclaration declaration) {
    parser->operand = std::move(declaration);
    return *this;
}

CommandLine& CommandLine::option(OptionDeclaration declaration) {
    Parser::Declared declared;
    declared.names = splitNames(declaration.names);
    for (const std::string& name : declared.names) {
        if (singleDashWord(name))
            parser->single_dash_words.push_back(name);
    }
    const std::string names = cliNames(declared.names);
    // Neither is given a variable: the values are taken in parse, in the order given.
    if (declaration.value.empty())
        declared.cli = parser->app.add_flag(names);
    else
        declared.cli = parser->app.add_option(names)->type_name(declaration.value)->expected(1);
    declared.cli->description(declaration.help);
    // Without this CLI11 would settle a repeated option itself; takeAll has to see each value to
    // report "given twice" or to pass them all on.
    declared.cli->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    declared.declaration = std::move(declaration);
    parser->options.push_back(std::move(declared));
    return *this;
}

CommandLineResult CommandLine::parse(const std::vector<std::string>& args) {
    CommandLineResult result;
    std::vector<std::string> reversed = parser->normalized(args);
    std::reverse(reversed.begin(), reversed.end()); // CLI11 reads from the back
    try {
        // The catches go from the special to the general: the other CLI11 exceptions caught here
        // derive from ParseError, which would swallow them if it came first.
        parser->app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        result.help = true;
    } catch (const CLI::CallForVersion&) {
        result.version = true;
    } catch (const CLI::ArgumentMismatch& e) {
        result.error = parser->missingValue(e.what());
    } catch (const CLI::ParseError& e) {
        result.error = e.what();
    }
    if (result.help || result.version || !result.error.empty()) {
        parser->takeAll(); // what came before, as far as it can be read
        return result;
    }
    // An unknown option is reported ahead of a refused value that came before it, because
    // takeAll's answer below fills only an empty error. The values are taken all the same.
    for (const std::string& extra : parser->app.remaining()) {
        if (extra != "--") {
            result.error = "unknown option " + extra;
            break;
        }
    }
    const std::string refused = parser->takeAll();
    if (result.error.empty())
        result.error = refused;
    if (result.error.empty())
        result.error = parser->withoutTheirNeeds();
    return result;
}

// Goes by the order on the command line, whereas missingRequired goes by the order of declaration.
std::string CommandLine::firstGiven(int form) const {
    for (const CLI::Option* cli : parser->app.parse_order()) {
        const Parser::Declared* declared = parser->find(cli);
        if (declared && declared->declaration.form == form && !declared->declaration.all_forms)
            return declared->shown();
    }
    return "";
}

std::string CommandLine::missingRequired(int form) const {
    for (const Parser::Declared& declared : parser->options) {
        if (declared.declaration.required && declared.declaration.form == form && declared.cli->count() == 0)
            return declared.shown();
    }
    return "";
}

std::string CommandLine::usage() const {
    return parser->usage();
}

std::string CommandLine::help() const {
    return parser->app.help();
}

// The take holds a reference, so `into` must outlive the CommandLine it is given to. A refused
// value leaves `into` as it was.
TakeValue keepText(std::string& into, std::string refusal) {
    return [&into, refusal = std::move(refusal)](const std::string& value) {
        if (value.empty())
            return refusal;
        into = value;
        return std::string();
    };
}

TakeValue addText(std::vector<std::string>& into, std::string refusal) {
    return [&into, refusal = std::move(refusal)](const std::string& value) {
        if (value.empty())
            return refusal;
        into.push_back(value);
        return std::string();
    };
}

TakeValue setFlag(bool& into) {
    return [&into](const std::string&) {
        into = true;
        return std::string();
    };
}

std::string versionText(const std::string& program) {
    return program + " " + NES_VERSION + "\n";
}

} // namespace nes
