// Locations as commands name them (FILE:LINE, LINE, FUNCTION, *ADDRESS, a label) on our programs' debug
// files, and the source files a debug file names, found where they are.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "io/text.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/labels.h"
#include "symbols/location.h"
#include "symbols/source_files.h"

namespace {

using nes::DebugInfo;
using nes::Labels;
using test_support::builtRom;

// The number of the first line of tests/roms/NAME that holds `part`.
uint32_t sourceLine(const std::string& name, const std::string& part) {
    std::ifstream in(std::string(NES_ROM_SOURCES_DIR) + "/" + name);
    uint32_t number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (line.find(part) != std::string::npos)
            return number;
    }
    ADD_FAILURE() << name << " has no line with " << part;
    return 0;
}

TEST(Location, EachFormOnTheAssemblyProgram) {
    SKIP_UNLESS_EXISTS(builtRom("scopes.dbg"));
    Labels labels;
    ASSERT_TRUE(labels.load(builtRom("scopes.dbg").string()).empty());
    const DebugInfo& info = *labels.debugInfo();
    const uint32_t file = info.findFiles("scopes.s").at(0)->id;
    const uint16_t main_loop = labels.find("main_loop").value_or(0);
    const uint32_t call = sourceLine("scopes.s", "; main_loop calls first");
    // The label's line has no code; the next line with code is the RESET_CONSOLE after it.
    const uint32_t reset_label = sourceLine("scopes.s", "reset:");
    const uint32_t reset_line = sourceLine("scopes.s", "    RESET_CONSOLE");
    struct Case {
        std::string text;
        uint16_t addr;
        uint32_t line;
        uint32_t asked_line;
    } cases[] = {
        {"scopes.s:" + std::to_string(call), main_loop, call, 0},
        {std::to_string(call), main_loop, call, 0},
        {"*$" + nes::hex(main_loop, 4), main_loop, call, 0},
        {"*main_loop", main_loop, call, 0},
        {"main_loop", main_loop, call, 0},
        {"first", labels.find("first").value_or(0), sourceLine("scopes.s", "    ldx #3"), 0},
        {"scopes.s:" + std::to_string(reset_label), labels.find("reset").value_or(0), reset_line,
         reset_label},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto location = nes::resolveLocation(c.text, labels, file, error);
        ASSERT_TRUE(location) << error;
        EXPECT_EQ(location->addrs, std::vector<uint16_t>{c.addr});
        EXPECT_EQ(location->file, file);
        EXPECT_EQ(location->line, c.line);
        EXPECT_EQ(location->asked_line, c.asked_line);
    }
    // A line inside the macro has code wherever the macro is invoked: main_loop's BUMP (after its JSR)
    // and second's.
    std::string macro_error;
    const uint32_t inside = sourceLine("scopes.s", "    inc target");
    const auto macro = nes::resolveLocation("scopes.s:" + std::to_string(inside), labels, file, macro_error);
    ASSERT_TRUE(macro) << macro_error;
    EXPECT_EQ(macro->addrs, (std::vector<uint16_t>{static_cast<uint16_t>(main_loop + 3),
                                                   labels.find("second::inner").value_or(0)}));

    struct Bad {
        const char* text;
        std::string error;
    } bad[] = {
        {"nosuch.c:3", "No source file named nosuch.c."},
        {"scopes.s:9999", "Line 9999 is out of range for \"" + info.file(file)->name + "\"."},
        {"inner", "ambiguous: first::inner, second::inner"},
        {"*nowhere", "unknown label \"nowhere\""},
        {"", "missing location"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        std::string error;
        EXPECT_FALSE(nes::resolveLocation(b.text, labels, file, error));
        EXPECT_EQ(error, b.error);
    }
}

// A C function by its name stops after its prologue, on its first line of code; by its label, at its entry.
TEST(Location, ACFunctionAfterItsPrologue) {
    SKIP_UNLESS_EXISTS(builtRom("tally.dbg"));
    Labels labels;
    ASSERT_TRUE(labels.load(builtRom("tally.dbg").string()).empty());
    std::string error;
    const auto function = nes::resolveLocation("bump", labels, DebugInfo::NONE, error);
    ASSERT_TRUE(function) << error;
    EXPECT_EQ(function->line, sourceLine("tally.c", "    step = weigh(n) + 1;"));
    ASSERT_NE(function->function, nullptr);
    EXPECT_EQ(function->function->name, "bump");
    const auto label = nes::resolveLocation("_bump", labels, DebugInfo::NONE, error);
    ASSERT_TRUE(label) << error;
    EXPECT_EQ(label->addrs, std::vector<uint16_t>{labels.find("_bump").value_or(0)});
    EXPECT_EQ(label->line, sourceLine("tally.c", "unsigned int bump("));
    EXPECT_GT(function->addrs.front(), label->addrs.front());
}

// Without a debug file a number is an address, as it always was.
TEST(Location, WithoutLinesANumberIsAnAddress) {
    Labels labels;
    labels.add("start", 0x8000);
    std::string error;
    const auto location = nes::resolveLocation("49443", labels, DebugInfo::NONE, error);
    ASSERT_TRUE(location) << error;
    EXPECT_EQ(location->addrs, std::vector<uint16_t>{0xC123});
    EXPECT_EQ(location->file, DebugInfo::NONE);
}

// A debug file that records "game.c": found beside the debug file, or in a folder given, and otherwise
// missed with a single warning.
TEST(SourceFiles, BesideTheDebugFileOrInAFolderGiven) {
    const test_support::TempFile debug_file("game.dbg");
    std::ofstream(debug_file.path())
        << "version\tmajor=2,minor=0\nfile\tid=0,name=\"src/game.c\",size=1,mtime=0x1\n";
    std::ifstream in(debug_file.path());
    std::vector<std::string> errors;
    const DebugInfo info = DebugInfo::read(in, debug_file.str(), errors);
    ASSERT_TRUE(errors.empty());

    nes::SourceFiles sources;
    EXPECT_EQ(sources.find(info, 0), nullptr);
    EXPECT_TRUE(sources.firstMiss(info, 0));
    EXPECT_FALSE(sources.firstMiss(info, 0)); // warned once

    const std::filesystem::path elsewhere = debug_file.folder() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "game.c") << "int main(void) {\r\n    return 0;\n}\n";
    sources.addDirectory(elsewhere.string());
    const nes::SourceText* text = sources.find(info, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->path, (elsewhere / "game.c").string());
    EXPECT_EQ(text->lines, (std::vector<std::string>{"int main(void) {", "    return 0;", "}"}));

    nes::SourceFiles beside;
    std::ofstream(debug_file.folder() / "game.c") << "beside\n";
    ASSERT_NE(beside.find(info, 0), nullptr);
    EXPECT_EQ(beside.find(info, 0)->lines, std::vector<std::string>{"beside"});
    std::filesystem::create_directories(debug_file.folder() / "src");
    std::ofstream(debug_file.folder() / "src/game.c") << "where it says\n";
    nes::SourceFiles recorded;
    EXPECT_EQ(recorded.find(info, 0)->lines,
              std::vector<std::string>{"where it says"}); // before the last part
}

} // namespace
