// What `cmake --install` puts under a prefix (the CTest fixture nes_installed installs the build into
// NES_INSTALLED_PREFIX): the programs, run from there, and the files a Linux desktop looks for.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_file.h"

namespace {

namespace fs = std::filesystem;

// These tests look at a finished install tree from outside: they check that files exist under the
// prefix, start the installed programs as child processes, and parse the installed desktop entry.
// Nothing here installs anything, so the fixture has to run first. The list of program names
// drives both the file checks and the --help runs, so a name added there must come with a binary,
// a man page and a completion file.
const fs::path PREFIX = NES_INSTALLED_PREFIX;
const std::vector<std::string> PROGRAMS = {"nes-emulator", "nes-debug", "nes-run", "nes-trace"};

TEST(Installed, ThePrefixHoldsTheProgramsAndWhatGoesWithThem) {
    std::vector<std::string> files = {
        "share/applications/nes-emulator.desktop",
        "share/metainfo/org.example.nes_emulator.metainfo.xml",
        "share/icons/hicolor/scalable/apps/nes-emulator.svg",
        "share/nes-emulator/demo.nes",
        "share/doc/nes-emulator/README.md",
        "share/doc/nes-emulator/LICENSE",
        "share/doc/nes-emulator/copyright",
        "share/doc/nes-emulator/changelog.gz",
    };
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        files.push_back(std::string("share/icons/hicolor/") + size + "/apps/nes-emulator.png");
    for (const std::string& program : PROGRAMS) {
        files.push_back("bin/" + program);
        files.push_back("share/man/man1/" + program + ".1.gz");
        files.push_back("share/bash-completion/completions/" + program);
    }
    // A failed EXPECT lets the loop go on, so one run names every missing file.
    for (const std::string& file : files)
        EXPECT_TRUE(fs::is_regular_file(PREFIX / file)) << file;
}

TEST(Installed, ProgramsRunFromThePrefixOnTheInstalledDemoRom) {
    for (const std::string& program : PROGRAMS) {
        const auto help = test_support::runProcess((PREFIX / "bin" / program).string(), {"--help"});
        EXPECT_EQ(help.exit_code, 0) << program << ": " << help.err;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // help begins with the usage line.
        EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;
    }
    // tests/roms/demo.s writes its title at row 13 of name table 0 during start-up.
    const auto run = test_support::runProcess((PREFIX / "bin/nes-run").string(),
                                              {(PREFIX / "share/nes-emulator/demo.nes").string(), "--frames",
                                               "60", "--expect-text", "NES EMULATOR"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// The value of `key` in the [Desktop Entry] group, or empty.
std::string desktopValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        // The "=" belongs to the match: "Name" finds "Name=x" but not "Name[de]=x". The first
        // match wins.
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

TEST(Installed, DesktopEntryStartsTheProgramOnNesFilesWithItsIconAndFont) {
    const std::string entry = test_support::readFile(PREFIX / "share/applications/nes-emulator.desktop");
    ASSERT_FALSE(entry.empty());
    std::istringstream exec(desktopValue(entry, "Exec"));
    std::vector<std::string> words;
    // Splits at whitespace: "nes-emulator --font /f.ttf %f" gives four words.
    for (std::string word; exec >> word;)
        words.push_back(word);
    // Must stop the test here, since front() and back() are undefined on an empty vector.
    ASSERT_GE(words.size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(PREFIX / "bin" / words.front())) << words.front();
    EXPECT_EQ(words.back(), "%f") << "the file to open, one at most";
    bool font_found = false;
    // Starts after the program name and stops one word early, so words[i + 1] stays in range.
    for (std::size_t i = 1; i + 1 < words.size(); i++) {
        if (words[i] == "--font") {
            // The font path is checked as written, not under the prefix, so the font must exist on
            // the machine running the test.
            EXPECT_TRUE(fs::is_regular_file(words[i + 1])) << words[i + 1];
            font_found = true;
        }
    }
    EXPECT_TRUE(font_found) << "the entry names no --font";

    EXPECT_EQ(desktopValue(entry, "Categories"), "Development;Debugger;Emulator;");
    EXPECT_EQ(desktopValue(entry, "MimeType"), "application/x-nes-rom;");
    // Icon holds a bare name, so the folder and the extension are added here.
    EXPECT_TRUE(fs::is_regular_file(PREFIX / "share/icons/hicolor/scalable/apps" /
                                    (desktopValue(entry, "Icon") + ".svg")));
}

} // namespace
