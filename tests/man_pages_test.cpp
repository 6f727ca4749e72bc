// The man pages (docs/man/PROGRAM.1.scd) against the programs: every option a program's --help prints
// is named in its man page, so that a new option cannot be left out of it.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_file.h"

namespace {

// The options a text names: a dash or two, a letter, then letters, digits and dashes, not inside a
// word ("0x-hex", "FIRST-LAST" and "6001-6003" are none).
std::set<std::string> optionsIn(const std::string& text) {
    static const std::regex OPTION("(^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*)");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), OPTION); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    return options;
}

struct Program {
    const char* name;
    const char* path;
};

const std::vector<Program>& programs() {
    static const std::vector<Program> list = {
#ifdef NES_EMULATOR_PATH
        {"nes-emulator", NES_EMULATOR_PATH},
#endif
        {"nes-debug", NES_DEBUG_PATH},
        {"nes-run", NES_RUN_PATH},
        {"nes-trace", NES_TRACE_PATH},
    };
    return list;
}

TEST(ManPages, OptionsAreFoundInTextAsTheHelpWritesThem) {
    EXPECT_EQ(optionsIn("  --frames N   frames, 1 to 100000\n  -x SCRIPT  run it\n"),
              (std::set<std::string>{"--frames", "-x"}));
    EXPECT_EQ(optionsIn("label file (-Ln) or debug file\n(--dbgfile), e.g. Start+A@10-12, 0x-hex, 6001-6003"),
              (std::set<std::string>{"-Ln", "--dbgfile"}));
    EXPECT_EQ(optionsIn("[--patterns FILE.png [--palette-index N]]"),
              (std::set<std::string>{"--patterns", "--palette-index"}));
}

TEST(ManPages, NameEveryOptionOfTheHelp) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        const auto help = test_support::runProcess(program.path, {"--help"});
        ASSERT_EQ(help.exit_code, 0) << help.err;
        const std::set<std::string> options = optionsIn(help.out);
        ASSERT_FALSE(options.empty()) << help.out;

        const std::string page =
            test_support::readFile(std::string(NES_MAN_DIR) + "/" + program.name + ".1.scd");
        ASSERT_FALSE(page.empty()) << "no man page source for " << program.name;
        const std::set<std::string> named = optionsIn(page);
        for (const std::string& option : options)
            EXPECT_TRUE(named.count(option)) << program.name << "(1) does not name " << option;
    }
}

} // namespace
