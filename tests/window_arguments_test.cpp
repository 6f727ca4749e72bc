// The window program's command line: optional ROM and options in any order, defaults as before.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_lines.h"
#include "symbols/labels.h"
#include "ui/window_arguments.h"

namespace {

using nes::parseWindowArguments;
using nes::WindowOptions;

// The defaults are checked by name, so a changed default file name shows up here, and then as a
// whole, so an empty command line may not set any other compared option either.
TEST(WindowArguments, NoneGivenKeepsTheFixedNames) {
    const auto args = parseWindowArguments({});
    EXPECT_FALSE(args.help);
    EXPECT_EQ(args.error, "");
    EXPECT_EQ(args.options.rom, "nestest.nes");
    EXPECT_EQ(args.options.font, "arial.ttf");
    EXPECT_EQ(args.options, WindowOptions{});
}

// The ROM is the one argument that belongs to no option, and --font takes the word after it. In
// {"--font", "x.ttf", "g.nes"} the parser must therefore use up x.ttf as a value before it looks
// for a ROM.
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

// The port is optional: nullopt means that the option was not given, so 0 has to stay a value of
// its own. tests/window_test.cpp starts the program with port 0 and reads the port it serves from
// standard error. 0 and 65535 are the two ends of the accepted range.
TEST(WindowArguments, TheDebugAdaptersPort) {
    EXPECT_EQ(parseWindowArguments({"g.nes"}).options.dap_port, std::nullopt);
    EXPECT_EQ(parseWindowArguments({"g.nes", "--dap-port", "4711"}).options.dap_port, 4711);
    EXPECT_EQ(parseWindowArguments({"--dap-port=0", "g.nes"}).options.dap_port, 0);
    EXPECT_EQ(parseWindowArguments({"--dap-port", "65535"}).options.dap_port, 65535);
}

// These three options may be repeated, and each keeps its own list however they are mixed on the
// command line. Order matters because breakpoints are numbered: tests/window_test.cpp expects the
// first --break to be breakpoint 1. The locations stay text here, since resolveStops looks them up
// later.
TEST(WindowArguments, LabelsBreaksAndWatchesInTheOrderGiven) {
    const auto args =
        parseWindowArguments({"--break", "main", "g.nes", "--labels", "a.labels", "--watch", "$0300:2",
                              "--break", "$C000", "--labels", "b.dbg", "--watch", "counter"});
    EXPECT_EQ(args.error, "");
    EXPECT_EQ(args.options.rom, "g.nes");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(args.options.labels, (std::vector<std::string>{"a.labels", "b.dbg"}));
    EXPECT_EQ(args.options.breaks, (std::vector<std::string>{"main", "$C000"}));
    EXPECT_EQ(args.options.watches, (std::vector<std::string>{"$0300:2", "counter"}));
}

// A ROM wins over --demo in either order, and giving both is no error. With --demo alone the ROM
// name keeps its default, so the name does not tell the two cases apart; code that picks the file
// has to look at the demo flag.
TEST(WindowArguments, DemoOnlyWhenNoRomIsGiven) {
    const struct {
        const char* why;
        std::vector<std::string> args;
        bool demo;
        std::string rom;
    } cases[] = {
        {"alone", {"--demo"}, true, "nestest.nes"},
        {"with a font, as the menu entry starts it", {"--demo", "--font", "f.ttf"}, true, "nestest.nes"},
        {"a ROM after it", {"--demo", "game.nes"}, false, "game.nes"},
        {"a ROM before it", {"game.nes", "--demo"}, false, "game.nes"},
        {"not given", {"game.nes"}, false, "game.nes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto args = parseWindowArguments(c.args);
        EXPECT_EQ(args.error, "");
        EXPECT_EQ(args.options.demo, c.demo);
        EXPECT_EQ(args.options.rom, c.rom);
    }
}

// The install folders: programs in PREFIX/bin, their data in PREFIX/share/nes-emulator.
TEST(WindowArguments, TheInstalledDemoRomIsUnderTheProgramsPrefix) {
    // The prefix is what remains without the last two parts of the program's path:
    // /usr/bin/nes-emulator gives /usr, and share/nes-emulator/demo.nes goes below it. Nothing
    // ties it to /usr, so an unpacked or per-user tree finds its own data.
    EXPECT_EQ(nes::installedDemoRom("/usr/bin/nes-emulator"), "/usr/share/nes-emulator/demo.nes");
    EXPECT_EQ(nes::installedDemoRom("/tmp/unpacked/usr/bin/nes-emulator"),
              "/tmp/unpacked/usr/share/nes-emulator/demo.nes");
    EXPECT_EQ(nes::installedDemoRom("/home/me/.local/bin/nes-emulator"),
              "/home/me/.local/share/nes-emulator/demo.nes");
}

// The option takes no value, so the word after it is still read as the ROM.
TEST(WindowArguments, SpritesOnlyWhenAsked) {
    EXPECT_FALSE(parseWindowArguments({"g.nes"}).options.sprites);
    const auto args = parseWindowArguments({"--sprites", "g.nes"});
    EXPECT_EQ(args.error, "");
    EXPECT_TRUE(args.options.sprites);
    EXPECT_EQ(args.options.rom, "g.nes");
}

// --history takes seconds; --state names the file of F5 and F9, which is otherwise beside the ROM.
TEST(WindowArguments, HistoryAndStateFile) {
    // Rows that expect an error hold 0 and empty strings in the other fields, which are not
    // compared. Zero seconds stands for no history; asking for "0" is an error, so a successful
    // parse gives 0 only when the option is absent. In the "not a number" row, a.nes is taken as
    // the value of --history and not as the ROM.
    const struct {
        const char* why;
        std::vector<std::string> args;
        uint64_t seconds;
        std::string rom;
        std::string state_file;
        std::string error;
    } cases[] = {
        {"none", {"a.nes"}, 0, "a.nes", "a.state", ""},
        {"a span", {"--history", "45", "a.nes"}, 45, "a.nes", "a.state", ""},
        {"the default span written out", {"--history=30"}, 30, "nestest.nes", "nestest.state", ""},
        {"the longest", {"--history", "600", "roms/b.nes"}, 600, "roms/b.nes", "roms/b.state", ""},
        {"a state file", {"c.nes", "--state", "/s/x.st"}, 0, "c.nes", "/s/x.st", ""},
        {"a ROM without an extension", {"game"}, 0, "game", "game.state", ""},
        {"no span", {"--history", "0"}, 0, "", "", "--history takes seconds from 1 to 600"},
        {"too long", {"--history", "601"}, 0, "", "", "--history takes seconds from 1 to 600"},
        {"not a number", {"--history", "a.nes"}, 0, "", "", "--history takes seconds from 1 to 600"},
        {"twice", {"--history", "1", "--history", "2"}, 0, "", "", "--history given twice"},
        {"no state file", {"--state"}, 0, "", "", "--state needs a value"},
        {"two state files", {"--state", "a", "--state", "b"}, 0, "", "", "--state given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto args = parseWindowArguments(c.args);
        EXPECT_EQ(args.error, c.error);
        // After an error only the message counts, so the options are left unchecked.
        if (!c.error.empty())
            continue;
        EXPECT_EQ(args.options.history_seconds, c.seconds);
        EXPECT_EQ(args.options.rom, c.rom);
        // Without --state the ROM's extension is replaced, or .state added where there is none:
        // roms/b.nes gives roms/b.state, game gives game.state. A name given with --state is used
        // as it stands.
        EXPECT_EQ(nes::stateFilePath(args.options, args.options.rom), c.state_file);
    }
}

TEST(WindowArguments, HelpWins) {
    EXPECT_TRUE(parseWindowArguments({"--help"}).help);
    EXPECT_TRUE(parseWindowArguments({"-h"}).help);
    EXPECT_TRUE(parseWindowArguments({"g.nes", "--help", "--bogus"}).help);
}

// The messages are compared word for word. An empty value counts as a missing one, so --font ""
// and a bare --font give the same error. 65536 is one past the largest port and must be refused,
// not wrapped round to 0.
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
        {{"--demo", "--demo"}, "--demo given twice"},
        {{"--sprites", "--sprites"}, "--sprites given twice"},
        {{"--labels"}, "--labels needs a value"},
        {{"--break"}, "--break needs a value"},
        {{"--watch", ""}, "--watch needs a value"},
        {{"--dap-port"}, "--dap-port needs a value"},
        {{"--dap-port", "65536"}, "--dap-port takes a port number from 0 to 65535"},
        {{"--dap-port", "-1"}, "--dap-port takes a port number from 0 to 65535"},
        {{"--dap-port", "http"}, "--dap-port takes a port number from 0 to 65535"},
        {{"--dap-port", "1", "--dap-port", "2"}, "--dap-port given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto args = parseWindowArguments(c.args);
        // A mistake must not pass for a request for help, which ends the program with status 0
        // instead of 2.
        EXPECT_FALSE(args.help);
        EXPECT_EQ(args.error, c.error);
    }
}

// The expected options are listed in member order: ROM, font, labels, breaks, watches. Members
// after those keep their defaults, so a new member placed among the first five would shift these
// rows.
TEST(WindowArguments, BothOptionFormsAndTheEndOfOptions) {
    const struct {
        const char* why;
        std::vector<std::string> args;
        WindowOptions options;
    } cases[] = {
        {"values after '='",
         {"--font=x.ttf", "g.nes", "--labels=a.labels", "--break=main", "--watch=$0300:2"},
         {"g.nes", "x.ttf", {"a.labels"}, {"main"}, {"$0300:2"}}},
        {"'--' ends the options: a ROM that begins with a dash",
         {"--font", "x.ttf", "--", "-g.nes"},
         {"-g.nes", "x.ttf", {}, {}, {}}},
        {"repeated, both forms, in the order given",
         {"--break", "a", "--break=b", "--watch=c", "--watch", "d"},
         {"nestest.nes", "arial.ttf", {}, {"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto args = parseWindowArguments(c.args);
        EXPECT_EQ(args.error, "");
        // Comparing whole structures also catches an option that was set without being asked for.
        EXPECT_EQ(args.options, c.options);
    }
    // Both forms count towards "given twice". An unknown option is quoted with its value. After
    // "--" the word --font is a second ROM, so the error is "one ROM only" and not a missing
    // value.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } bad[] = {
        {{"--font="}, "--font needs a value"},
        {{"--font=a.ttf", "--font", "b.ttf"}, "--font given twice"},
        {{"--bogus=1"}, "unknown option --bogus=1"},
        {{"--", "a.nes", "--font"}, "one ROM only"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(parseWindowArguments(c.args).error, c.error);
    }
    // As with --help, an unknown option after --version does not hide the request.
    EXPECT_TRUE(parseWindowArguments({"--version", "--bogus"}).version);
}

#ifdef NES_EMULATOR_PATH
// The program itself, for what it does before it opens a window.
TEST(WindowArguments, TheProgramAnswersBadArgumentsHelpAndVersionWithoutAWindow) {
    const auto bad = [](const std::string& message) {
        return test_support::usageError("nes-emulator", message, nes::windowUsage());
    };
    // Each row gives a name, the arguments, the exit status, standard output and standard error.
    // The "nowhere" row gets past the parser, which accepts any text as a location, and fails only
    // when the label is looked up, so that lookup too has to come before the window opens.
    test_support::expectCommandLines(
        NES_EMULATOR_PATH,
        {
            {"an unknown option", {"--bogus"}, 2, "", bad("unknown option --bogus")},
            {"a missing value", {"g.nes", "--break"}, 2, "", bad("--break needs a value")},
            {"an option given twice", {"--font=a.ttf", "--font=b.ttf"}, 2, "", bad("--font given twice")},
            {"a location that is none",
             {"--break=nowhere"},
             2,
             "",
             bad("--break nowhere: unknown label \"nowhere\"")},
            {"the version", {"--version"}, 0, std::string("nes-emulator ") + NES_PROJECT_VERSION + "\n", ""},
            {"the help", {"g.nes", "--help"}, 0, nes::windowHelp(), ""},
        });
}
#endif

// The locations become addresses once the labels are known.
class WindowStops : public ::testing::Test {
  protected:
    // The label update::added contains colons itself, which tests how a watch is split into
    // location and length.
    void SetUp() override {
        labels.add("main_loop", 0xC0F2);
        labels.add("counter", 0x0300);
        labels.add("update::added", 0xC104);
    }
    nes::WindowStops resolve(std::vector<std::string> breaks, std::vector<std::string> watches) {
        WindowOptions options;
        options.breaks = std::move(breaks);
        options.watches = std::move(watches);
        return nes::resolveStops(options, labels);
    }
    nes::Labels labels;
};

TEST_F(WindowStops, AddressesAndLabels) {
    // A location is a label, or a number in hexadecimal ($ or 0x) or decimal: 49445 is 0xC125. A
    // watch may end in a colon and a length in the same number forms, 1 if left out.
    // "update::added" without a length stays whole as a label, while "update::added:1" is split at
    // its last colon.
    const auto stops =
        resolve({"main_loop", "$C123", "0xC124", "49445", "update::added"},
                {"counter", "counter:2", "$0300:0x10", "$FFF0:16", "update::added:1", "16:$10"});
    EXPECT_EQ(stops.error, "");
    EXPECT_EQ(stops.breaks, (std::vector<uint16_t>{0xC0F2, 0xC123, 0xC124, 0xC125, 0xC104}));
    EXPECT_EQ(stops.watches,
              (std::vector<nes::WatchRange>{
                  {0x0300, 1}, {0x0300, 2}, {0x0300, 16}, {0xFFF0, 16}, {0xC104, 1}, {0x0010, 16}}));
}

// A watch may not run past the end of the address space: from $FFF0 there are 0x10000 - 0xFFF0 =
// 16 bytes left, so 16 is accepted above and 17 refused here.
TEST_F(WindowStops, TheFirstLocationThatIsNoneIsTheError) {
    const struct {
        std::vector<std::string> breaks;
        std::vector<std::string> watches;
        std::string error_start;
    } cases[] = {
        {{"nowhere"}, {}, "--break nowhere: "},
        {{"main_loop", "$12G"}, {}, "--break $12G: "},
        {{}, {"counter:0"}, "--watch counter:0: bad length "},
        {{}, {"$FFF0:17"}, "--watch $FFF0:17: bad length \"17\" (1 to 16)"},
        {{}, {"counter:x"}, "--watch counter:x: bad length"},
        {{}, {"nothing:2"}, "--watch nothing:2: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        const auto stops = resolve(c.breaks, c.watches);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the rest of the message is left open.
        EXPECT_EQ(stops.error.rfind(c.error_start, 0), 0u) << stops.error;
        // One bad location empties both lists: in the "$12G" row main_loop is valid and comes
        // first, yet it must not be returned.
        EXPECT_TRUE(stops.breaks.empty());
        EXPECT_TRUE(stops.watches.empty());
    }
    EXPECT_NE(resolve({"nowhere"}, {}).error.find("nowhere"), std::string::npos);
}

} // namespace
