// The window program's command line: optional ROM and options in any order, defaults as before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_arguments.h"

namespace {

using nes_tools::parseWindowArguments;
using nes_tools::WindowOptions;

TEST(WindowArguments, NoneGivenKeepsTheFixedNames) {
    const auto args = parseWindowArguments({});
    EXPECT_FALSE(args.help);
    EXPECT_EQ(args.error, "");
    EXPECT_EQ(args.options.rom, "nestest.nes");
    EXPECT_EQ(args.options.font, "arial.ttf");
    EXPECT_EQ(args.options, WindowOptions{});
}

TEST(WindowArguments, TheRomAndTheFontAnywhere) {
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string rom;
        std::string font;
    } cases[] = {
        {"a ROM alone", {"game.nes"}, "game.nes", "arial.ttf"},
        {"a path", {"../roms/a b.nes"}, "../roms/a b.nes", "arial.ttf"},
        {"a font alone", {"--font", "/f/x.ttf"}, "nestest.nes", "/f/x.ttf"},
        {"font before ROM", {"--font", "x.ttf", "g.nes"}, "g.nes", "x.ttf"},
        {"ROM before font", {"g.nes", "--font", "x.ttf"}, "g.nes", "x.ttf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto args = parseWindowArguments(c.args);
        EXPECT_EQ(args.error, "");
        EXPECT_EQ(args.options.rom, c.rom);
        EXPECT_EQ(args.options.font, c.font);
    }
}

TEST(WindowArguments, HelpWins) {
    EXPECT_TRUE(parseWindowArguments({"--help"}).help);
    EXPECT_TRUE(parseWindowArguments({"-h"}).help);
    EXPECT_TRUE(parseWindowArguments({"g.nes", "--help", "--bogus"}).help);
}

TEST(WindowArguments, BadArgumentsSayWhy) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"a.nes", "b.nes"}, "one ROM only"},
        {{""}, "the ROM name is empty"},
        {{"--font"}, "--font needs a value"},
        {{"--font", ""}, "--font needs a value"},
        {{"--font", "a.ttf", "--font", "b.ttf"}, "--font given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto args = parseWindowArguments(c.args);
        EXPECT_FALSE(args.help);
        EXPECT_EQ(args.error, c.error);
    }
}

} // namespace
