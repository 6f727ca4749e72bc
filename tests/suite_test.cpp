// nes-run --suite: suite files and their lines, runs in parallel, the table of verdicts, the exit status
// and the JUnit XML report, validated with xmllint against the format's schema.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include "runner/suite.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using nes::RunReport;
using nes::Suite;
using nes::Verdict;
using test_support::builtRom;
using test_support::lines;
using test_support::runProcess;
using test_support::TempFile;

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// child process can open the file. Binary mode keeps the bytes as given.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---- Lines -------------------------------------------------------------------------------------------

TEST(SuiteLines, WordsSplitAtSpacesWithQuotesAndComments) {
    const struct {
        const char* what;
        std::string line;
        std::vector<std::string> words;
    } rows[] = {
        {"spaces and tabs", " a.nes\t--frames  9 ", {"a.nes", "--frames", "9"}},
        {"a carriage return at the end", "a.nes --oam\r", {"a.nes", "--oam"}},
        {"double quotes keep spaces",
         "a.nes --until \"text:ALL PASSED\"",
         {"a.nes", "--until", "text:ALL PASSED"}},
        {"single quotes keep the other quote", "a.nes 'say \"hi\"'", {"a.nes", "say \"hi\""}},
        {"quotes inside a word", "--until=text:\"a b\"c", {"--until=text:a bc"}},
        {"an empty quoted word", "a.nes ''", {"a.nes", ""}},
        {"a backslash is itself", R"(a.nes --expect-text ^\d+\s)", {"a.nes", "--expect-text", R"(^\d+\s)"}},
        {"a comment after the words", "a.nes --frames 9 # why", {"a.nes", "--frames", "9"}},
        {"'#' inside a word or quotes is kept", "a#b.nes '# x'", {"a#b.nes", "# x"}},
        {"a comment line", "  # nothing here", {}},
        {"a blank line", "   ", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop, so that no words from an earlier row can count for this one.
        std::vector<std::string> words;
        std::string error;
        // Comment lines and blank lines succeed as well, with no words.
        EXPECT_TRUE(nes::splitWords(row.line, words, error)) << error;
        EXPECT_EQ(words, row.words);
    }
    std::vector<std::string> words;
    std::string error;
    // A quote still open at the end of the line is the failure tested here, and the message names
    // the kind of quote that was open.
    EXPECT_FALSE(nes::splitWords("a.nes --until 'text:x", words, error));
    EXPECT_EQ(error, "a ' quote is not closed");
}

TEST(SuiteLines, EachLineIsAnEntryWithPathsFromTheFilesFolder) {
    const Suite suite = nes::parseSuite("# protocol ROMs\n"
                                        "\n"
                                        "roms/a.nes --frames 9 --screenshot shots/a.png --palette p.png\n"
                                        "/abs/b.nes --frames 2 --nametables /tmp/n.png   # absolute\n"
                                        "c.nes --frames 0\n"
                                        "d.nes --frames 9 --until 'text:x\n"
                                        "--frames 9\n"
                                        "--suite other.txt\n"
                                        "f.nes --help\n",
                                        "dir/s.txt", "dir");
    // Nine lines, of which the first is a comment and the second is blank, leave 9 - 2 = 7
    // entries. Lines with errors become entries too, so that they can be reported.
    ASSERT_EQ(suite.entries.size(), 7u);
    const struct {
        unsigned line;
        const char* rom;
        const char* resolved;
        const char* error;
    } rows[] = {
        {3, "roms/a.nes", "dir/roms/a.nes", ""},
        {4, "/abs/b.nes", "/abs/b.nes", "--nametables /tmp/n.png leaves the suite's folder"},
        {5, "c.nes", "dir/c.nes", "--frames takes a whole number from 1 to 100000"},
        {6, "d.nes", "", "a ' quote is not closed"},
        {7, "--frames", "", "no ROM given"},
        {8, "--suite", "", "a suite line cannot run a suite"},
        {9, "f.nes", "dir/f.nes", "--help is not a run option"},
    };
    // Rows and entries are paired by index, which the ASSERT on the size above makes valid.
    for (std::size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE("line " + std::to_string(rows[i].line));
        const nes::SuiteEntry& entry = suite.entries[i];
        EXPECT_EQ(entry.line, rows[i].line);
        EXPECT_EQ(entry.rom, rows[i].rom);
        EXPECT_EQ(entry.error, rows[i].error);
        EXPECT_EQ(entry.options.rom, rows[i].resolved);
    }
    // Output paths are resolved from the folder passed to parseSuite, just as the ROM is.
    EXPECT_EQ(suite.entries[0].options.screenshot, "dir/shots/a.png");
    EXPECT_EQ(suite.entries[0].options.palette, "dir/p.png");
    EXPECT_EQ(suite.entries[0].options.frames, 9u);
    // This line was refused for where its name table image would go, and yet its frame count has
    // been read.
    EXPECT_EQ(suite.entries[1].options.frames, 2u); // a ROM may be anywhere; only the outputs are kept in
}

// The files a line writes stay inside the suite's folder, or the output folder when one is given: an
// absolute path, a ".." too many, or a link to a folder outside make the line one that cannot be read.
TEST(SuiteLines, OutputsStayInsideTheFolder) {
    const TempFile suite_file("suite.txt");
    const std::filesystem::path dir = suite_file.folder();
    // A TempFile with a folder of its own, apart from dir, so that a link to it leads outside.
    const TempFile elsewhere("x");
    std::filesystem::create_directory(dir / "shots");
    std::filesystem::create_directory(dir / "out");
    // By its spelling shots/away lies inside the suite's folder, and by its target outside, so a
    // check of the path's text alone would let it through.
    std::filesystem::create_directory_symlink(elsewhere.folder(), dir / "shots" / "away");
    // The opposite case: a link whose target is inside, which must be accepted.
    std::filesystem::create_directory_symlink(dir / "out", dir / "near");
    const struct {
        const char* what;
        // Appended to "a.nes --frames 1 ", so that the output path is the one thing a row varies.
        std::string options;
        std::string outputs; // --output-dir, or empty
        // The path shots/../a.png goes down one folder and up one, and stays inside. The path
        // shots/../../p.png goes down one and up two, and ends beside the suite's folder. The
        // message names whichever folder set the limit.
        std::string error;
    } rows[] = {
        {"inside", "--screenshot shots/a.png", "", ""},
        {"back in by ..", "--screenshot shots/../a.png", "", ""},
        {"through a link that stays inside", "--patterns near/p.png", "", ""},
        {"one .. too many", "--screenshot ../a.png", "", "--screenshot ../a.png leaves the suite's folder"},
        {"out by .. from a folder", "--palette shots/../../p.png", "",
         "--palette shots/../../p.png leaves the suite's folder"},
        {"absolute", "--nametables " + (dir / "n.png").string(), "",
         "--nametables " + (dir / "n.png").string() + " leaves the suite's folder"},
        {"through a link to a folder elsewhere", "--screenshot shots/away/a.png", "",
         "--screenshot shots/away/a.png leaves the suite's folder"},
        {"the output folder", "--screenshot a.png", (dir / "out").string(), ""},
        {"out of the output folder", "--screenshot ../a.png", (dir / "out").string(),
         "--screenshot ../a.png leaves the output folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Suite suite =
            nes::parseSuite("a.nes --frames 1 " + row.options + "\n", suite_file.str(), dir, row.outputs);
        ASSERT_EQ(suite.entries.size(), 1u);
        EXPECT_EQ(suite.entries[0].error, row.error);
        // The ROM is resolved from the suite's folder even when an output folder is given, and
        // even when the line is refused.
        EXPECT_EQ(suite.entries[0].options.rom, (dir / "a.nes").string());
    }
    // With an output folder the file goes to dir/out/a.png, where without one it would be
    // dir/a.png.
    const Suite to_output =
        nes::parseSuite("a.nes --frames 1 --screenshot a.png\n", suite_file.str(), dir, dir / "out");
    EXPECT_EQ(to_output.entries[0].options.screenshot, (dir / "out" / "a.png").string());
}

// Label files are read from the suite file's folder too.
TEST(SuiteLines, LabelFilesFromTheFilesFolder) {
    const Suite suite = nes::parseSuite(
        "a.nes --frames 1 --labels l/a.labels --labels /abs/b.dbg --ram main\n", "dir/s.txt", "dir");
    ASSERT_EQ(suite.entries.size(), 1u);
    EXPECT_EQ(suite.entries[0].error, "");
    // The option may be repeated, and its values keep their order. The absolute path is accepted
    // because a label file is read, not written, so the rule for outputs does not apply.
    EXPECT_EQ(suite.entries[0].options.labels, (std::vector<std::string>{"dir/l/a.labels", "/abs/b.dbg"}));
}

// ---- Our protocol ROMs as a suite --------------------------------------------------------------------

// A suite file in a folder of its own, the ROMs in a folder "roms" beside it.
struct SuiteFolder {
    // The TempFile is constructed first, because the folders and copies are placed beside it.
    // missing.nes is deliberately not copied, since several suites need a ROM that is not there.
    // copy_file throws when its source does not exist, which is why the tests check for the built
    // ROMs before making a SuiteFolder.
    explicit SuiteFolder(const std::string& text) : file("suite.txt") {
        std::filesystem::create_directory(file.folder() / "roms");
        std::filesystem::create_directory(file.folder() / "shots");
        for (const char* rom :
             {"status_pass.nes", "status_fail.nes", "status_reset.nes", "status_silent.nes"})
            std::filesystem::copy_file(builtRom(rom), file.folder() / "roms" / rom);
        writeText(file.path(), text);
    }
    // Gives a full path below the suite's folder. Nothing is created, so it serves for files that
    // do not exist yet as well.
    std::string path(const std::string& name) const { return (file.folder() / name).string(); }
    TempFile file;
};

const char* const MIXED_SUITE =
    "# Our protocol ROMs, with a bad line and a missing ROM among them\n"
    "roms/status_pass.nes --frames 60 --until status --screenshot shots/pass.png\n"
    "roms/status_fail.nes --frames 60 --until status   # fails with code 3\n"
    "\n"
    "roms/status_reset.nes --frames 60 --until status --screenshot shots/reset.png\n"
    "roms/status_silent.nes --frames 30 --until status\n"
    "roms/missing.nes --frames 30\n"
    "roms/status_pass.nes --frames 30 --bogus\n"
    "roms/status_pass.nes --frames 30 --until 'text:unclosed\n";

// The rows of the table, each split into its cells, all but the seconds, which depend on the machine.
// Each line of the table is as long as the others.
std::vector<std::vector<std::string>> tableCells(const std::string& table, std::size_t rows) {
    const std::vector<std::string> text = lines(table);
    EXPECT_GE(text.size(), rows);
    std::vector<std::vector<std::string>> cells;
    // Columns are told apart by two or more spaces, so a cell with single spaces in it, such as
    // "result 3", stays whole.
    const std::regex gap(R"( {2,})");
    // Both limits are needed: a table that is too short has failed the check above, but that check
    // does not stop the function, and reading on would pass the end of the text.
    for (std::size_t i = 0; i < rows && i < text.size(); i++) {
        EXPECT_EQ(text[i].size(), text[0].size()) << text[i];
        // Without this, a first column padded on its left would yield an empty first cell and
        // shift the others.
        const std::string line = std::regex_replace(text[i], std::regex("^ +"), "");
        // The -1 makes the iterator return the pieces between the matches instead of the matches.
        std::vector<std::string> row(std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
                                     std::sregex_token_iterator());
        // Drops the last cell, the seconds, from the heading row too. pop_back on an empty vector
        // is undefined, hence the test.
        if (!row.empty())
            row.pop_back();
        cells.push_back(row);
    }
    return cells;
}

// A suite line is read by the declarations of nes-run's command line: both option forms, '--', and the
// same messages for what the command line refuses.
TEST(SuiteLines, ALineIsReadAsTheCommandLineIs) {
    const struct {
        std::string line;
        std::string rom; // as resolved from the suite's folder
        std::string error;
    } rows[] = {
        {"a.nes --frames=9 --until=status --ram 0300:2", "dir/a.nes", ""},
        {"--frames 9 -- -b.nes", "dir/-b.nes", ""},
        {"c.nes --frames=9 --fast", "dir/c.nes", "unknown option --fast"},
        {"d.nes --frames", "dir/d.nes", "--frames needs a value"},
        {"e.nes --frames=9 --frames 8", "dir/e.nes", "--frames given twice"},
        {"f.nes --frames=9 --text=yes", "dir/f.nes", "--text takes no value"},
        {"g.nes --frames=100001", "dir/g.nes", "--frames takes a whole number from 1 to 100000"},
        {"h.nes --frames=9 --version", "dir/h.nes", "--version is not a run option"},
    };
    std::string text;
    for (const auto& row : rows)
        text += row.line + "\n";
    const Suite suite = nes::parseSuite(text, "dir/s.txt", "dir");
    // The loop below indexes the entries by row, so a wrong count has to stop the test here.
    ASSERT_EQ(suite.entries.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].line);
        const nes::SuiteEntry& entry = suite.entries[i];
        EXPECT_EQ(entry.error, rows[i].error);
        // A refused line still has its ROM resolved: "d.nes --frames" lacks a value and yet gives
        // dir/d.nes. After "--" a name that begins with a dash is taken as the ROM.
        EXPECT_EQ(entry.options.rom, rows[i].rom);
        std::vector<std::string> words;
        std::string ignored;
        ASSERT_TRUE(nes::splitWords(rows[i].line, words, ignored));
        // The same words go through the command line's own parser, so that its message can be held
        // against the suite's.
        const nes::RunArguments args = nes::parseRunArguments(words);
        // The command line accepts --version where a suite line refuses it, so for that row there
        // is no common message to compare.
        if (!args.version) {
            EXPECT_EQ(entry.error, args.error); // the command line's own message
        }
    }
    EXPECT_EQ(suite.entries[0].options.frames, 9u);
    EXPECT_EQ(suite.entries[0].options.until.kind, nes::UntilKind::Status);
    // The address is read as hexadecimal without a prefix: 0300:2 is two bytes from 0x0300.
    EXPECT_EQ(suite.entries[0].options.ram, (std::vector<nes::RamRange>{{0x0300, 2}}));
}

TEST(SuiteRuns, TheTableGivesEachLinesVerdictWhateverTheJobs) {
    // One ROM stands for the set. Without them the copying in SuiteFolder would throw, and the
    // test would fail instead of being skipped.
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const SuiteFolder folder(MIXED_SUITE);
    // The reason shows the resolved path, while the ROM column keeps the name as the suite spells
    // it.
    const std::string missing = folder.path("roms/missing.nes");
    // The heading and one row for each of the seven entries, in the order of the file. The seconds
    // are missing because tableCells takes them off.
    const std::vector<std::vector<std::string>> expected = {
        {"line", "ROM", "verdict", "result or reason", "frames"},
        {"2", "roms/status_pass.nes", "pass", "result 0", "4"},
        {"3", "roms/status_fail.nes", "fail", "result 3", "1"},
        {"5", "roms/status_reset.nes", "pass", "result 0", "7"},
        {"6", "roms/status_silent.nes", "limit", "frame limit 30 reached before --until status held", "30"},
        {"7", "roms/missing.nes", "error", "Failed to open ROM: " + missing, "0"},
        {"8", "roms/status_pass.nes", "error", "unknown option --bogus", "0"},
        {"9", "roms/status_pass.nes", "error", "a ' quote is not closed", "0"},
    };

    std::vector<std::vector<RunReport>> runs;
    // One job runs the lines one after another. Eight are more than there are entries, so the
    // order in which they finish is free, and the output must not depend on it.
    for (const unsigned jobs : {1u, 8u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        std::ostringstream out;
        std::ostringstream err;
        const int status = nes::runSuiteCommand({folder.file.str(), jobs, ""}, out, err);
        // The suite holds a failed check, a reached frame limit, a missing ROM and two lines that
        // cannot be read, and the last of these decide the status.
        EXPECT_EQ(status, 2) << "a line that cannot be read";
        // Just the lines refused while parsing go to the error stream, in the order of the file.
        // The missing ROM is reported with the table instead.
        EXPECT_EQ(err.str(), "nes-run: " + folder.file.str() + ":8: unknown option --bogus\n" +
                                 "nes-run: " + folder.file.str() + ":9: a ' quote is not closed\n");
        EXPECT_EQ(tableCells(out.str(), expected.size()), expected) << out.str();
        EXPECT_EQ(lines(out.str()).back(), "2 of 7 passed");
        // What the runs that did not pass printed follows the table.
        EXPECT_NE(
            out.str().find("line 3, roms/status_fail.nes (fail):\n    Check 3 failed:\t1 < 2 & 'a' > \"b\" "
                           "\\xFF\n    code 3\n    result: 3\n"),
            std::string::npos)
            << out.str();
        EXPECT_NE(
            out.str().find("line 7, roms/missing.nes (error):\n    Failed to open ROM: " + missing + "\n"),
            std::string::npos);
        EXPECT_EQ(out.str().find("line 2,"), std::string::npos) << "nothing from the lines that passed";

        sf::Image shot;
        // Loading the images proves that they are complete PNG files at the paths resolved from
        // the suite's folder, not merely that something was created there.
        EXPECT_TRUE(shot.loadFromFile(folder.path("shots/pass.png")));
        EXPECT_TRUE(shot.loadFromFile(folder.path("shots/reset.png")));
        std::filesystem::remove(folder.path("shots/pass.png"));
        std::filesystem::remove(folder.path("shots/reset.png"));

        // Runs the suite again without the command around it, to get the reports themselves. The
        // comparison after the loop needs them, since the table does not show a passing line's
        // output.
        runs.push_back(nes::runSuite(nes::readSuite(folder.file.str()), jobs));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // The same index must mean the same line in both runs, whichever run finished first.
    for (std::size_t i = 0; i < runs[0].size(); i++) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(runs[0][i].verdict, runs[1][i].verdict);
        EXPECT_EQ(runs[0][i].reason, runs[1][i].reason);
        EXPECT_EQ(runs[0][i].frames, runs[1][i].frames);
        EXPECT_EQ(runs[0][i].out, runs[1][i].out);
    }
}

TEST(SuiteRuns, TheExitStatusIsZeroOnlyWhenEveryLinePassed) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const std::string pass = "roms/status_pass.nes --frames 60 --until status\n";
    const std::string reset = "roms/status_reset.nes --frames 60 --until status\n";
    const std::string fail = "roms/status_fail.nes --frames 60 --until status\n";
    const std::string silent = "roms/status_silent.nes --frames 20 --until status\n";
    const std::string missing = "roms/missing.nes --frames 20\n";
    // A ROM with no options is a line that cannot be read, which makes this the text for status 2.
    const std::string bad = "roms/status_pass.nes\n";
    const struct {
        const char* what;
        // The first row runs status_fail.nes without --until. With no verdict asked for, reaching
        // the frames is a pass, so all three lines count.
        std::string suite;
        // The order of precedence is not that of the numbers: 2 for an unreadable line beats 1 for
        // a missing ROM, which beats 3 for a failure, which beats 4 for a frame limit, and 0 is
        // left for a suite where all passed. The rows put the deciding line in varying places, so
        // neither the first nor the last line can be what sets the status.
        int exit_code;
        const char* summary;
    } rows[] = {
        {"all pass", pass + reset + "roms/status_fail.nes --frames 5  # no verdict asked for\n", 0,
         "3 of 3 passed"},
        {"a frame limit", pass + silent, 4, "1 of 2 passed"},
        {"a failure beats a frame limit", silent + fail + pass, 3, "1 of 3 passed"},
        {"a ROM not found beats a failure", fail + missing, 1, "0 of 2 passed"},
        {"a line that cannot be read beats all", missing + bad + fail + silent, 2, "0 of 4 passed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const SuiteFolder folder(row.suite);
        // The program itself is run here, so the status is the one a shell or build script would
        // get.
        const auto result = runProcess(NES_RUN_PATH, {"--suite", folder.file.str(), "--jobs", "3"});
        EXPECT_EQ(result.exit_code, row.exit_code) << result.out << result.err;
        EXPECT_EQ(lines(result.out).back(), row.summary);
    }
}

TEST(SuiteRuns, ASuiteThatCannotBeReadOrNamesNothingIsAnError) {
    const TempFile folder("empty.txt");
    // This text can be read without an error but leaves no entries, which is a case of its own and
    // not the same as a missing file.
    writeText(folder.path(), "# nothing yet\n\n");
    const struct {
        const char* what;
        std::vector<std::string> args;
        // 1 stands for a suite file that cannot be read, 2 for arguments or contents that are
        // wrong.
        int exit_code;
        // The row with the bad output folder uses the suite that names no ROM. Its message is
        // about the folder, so that check comes first.
        std::string err;
    } rows[] = {
        {"missing",
         {"--suite", (folder.folder() / "none.txt").string()},
         1,
         "nes-run: cannot read " + (folder.folder() / "none.txt").string() + ": No such file or directory\n"},
        {"a folder",
         {"--suite", folder.folder().string()},
         1,
         "nes-run: cannot read " + folder.folder().string() + ": not a regular file\n"},
        {"an output folder that is none",
         {"--suite", folder.str(), "--output-dir", (folder.folder() / "none").string()},
         2,
         "nes-run: --output-dir " + (folder.folder() / "none").string() + " is not a folder\n"},
        {"only comments", {"--suite", folder.str()}, 2, "nes-run: " + folder.str() + " names no ROM\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = runProcess(NES_RUN_PATH, row.args);
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_EQ(result.err, row.err);
        // Nothing may be printed as a result: these suites are refused before there is a table.
        EXPECT_EQ(result.out, "");
    }
}

// Inputs that are not files, and lines that would once hang or crash the whole suite, are errors of
// their own: a suite that is a device or a FIFO, a line whose ROM is a FIFO (the other lines still run,
// on other threads), a pattern of 100,000 characters and one of 100,000 open parentheses. Each run is a
// child process, ended if it hangs.
TEST(SuiteRuns, NothingHangsOrCrashesTheWholeSuite) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    // A valid expression, if a long one. Its line has to run and fail in the ordinary way.
    const std::string long_pattern(100000, 'a');
    const std::string open_parentheses(100000, '(');
    // The lines are a pass, the FIFO, the long pattern, the open parentheses and another pass. The
    // last one shows that the lines before it did not stop the suite.
    const SuiteFolder folder("roms/status_pass.nes --frames 60 --until status\n"
                             "roms/waiting.nes --frames 5\n"
                             "roms/status_pass.nes --frames 5 --expect-text " +
                             long_pattern +
                             "\n"
                             "roms/status_pass.nes --frames 5 --until text:" +
                             open_parentheses + "\nroms/status_pass.nes --frames 60 --until status\n");
    // Nothing here opens the FIFO for writing, so a plain open for reading would wait forever.
    ASSERT_EQ(mkfifo(folder.path("roms/waiting.nes").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(folder.path("suite.fifo").c_str(), 0600), 0);

    const auto result = test_support::runProcessWithin(
        NES_RUN_PATH, {"--suite", folder.file.str(), "--jobs", "2"}, std::chrono::seconds(60));
    // The result is empty when the time ran out, and it is dereferenced below, so the test has to
    // stop here.
    ASSERT_TRUE(result) << "still running after 60 seconds";
    EXPECT_EQ(result->exit_code, 2) << result->err; // the line that cannot be read
    const std::vector<std::string> table = lines(result->out);
    // The heading and five rows at the least.
    ASSERT_GE(table.size(), 6u) << result->out;
    // The first and the last line pass. The other three count in the total.
    EXPECT_EQ(table.back(), "2 of 5 passed");
    EXPECT_NE(result->out.find("cannot read " + folder.path("roms/waiting.nes") + ": not a regular file"),
              std::string::npos)
        << result->out;
    // The whole pattern comes back in the reason, so it was compiled and searched for, not refused
    // for its length.
    EXPECT_NE(result->out.find("expected text " + long_pattern + " is not in name table 0"),
              std::string::npos);
    // The line with the parentheses is refused while parsing, so its message is on the error
    // stream with the suite's line number. Just the start of the quoted expression is compared.
    EXPECT_NE(
        result->err.find("nes-run: " + folder.file.str() + ":4: --until text: the regular expression '((("),
        std::string::npos)
        << result->err;

    // /dev/zero could be read without end, and the FIFO would block when opened. Both have to be
    // refused for what kind of file they are, before their contents are asked for.
    for (const std::string& suite : {std::string("/dev/zero"), folder.path("suite.fifo")}) {
        SCOPED_TRACE(suite);
        const auto refused =
            test_support::runProcessWithin(NES_RUN_PATH, {"--suite", suite}, std::chrono::seconds(20));
        ASSERT_TRUE(refused) << "still running after 20 seconds";
        EXPECT_EQ(refused->exit_code, 1);
        EXPECT_EQ(refused->err, "nes-run: cannot read " + suite + ": not a regular file\n");
    }
}

// A line's screenshot replaces a link at its name instead of writing through it; with --output-dir the
// files go there, and the suite's folder gets none.
TEST(SuiteRuns, OutputsReplaceLinksAndGoToTheOutputFolder) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const SuiteFolder folder("roms/status_pass.nes --frames 60 --until status --screenshot shots/pass.png\n");
    const TempFile victim("victim.txt");
    writeText(victim.path(), "precious");
    // The link stands at the very name the screenshot will have, and its target is in another
    // folder.
    std::filesystem::create_symlink(victim.path(), folder.path("shots/pass.png"));
    const auto result = runProcess(NES_RUN_PATH, {"--suite", folder.file.str()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // is_symlink looks at the name itself, while loading the image would follow a link. It takes
    // the three checks together to show that the link was replaced: no link, a real image in its
    // place, and the target's text untouched.
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path("shots/pass.png")));
    sf::Image shot;
    EXPECT_TRUE(shot.loadFromFile(folder.path("shots/pass.png")));
    EXPECT_EQ(test_support::readFile(victim.path()), "precious");

    const TempFile out("shots");
    // out.path() becomes a folder named shots inside out.folder(). The line's shots/pass.png then
    // has its folder there, just as in the suite's own.
    std::filesystem::create_directory(out.path());
    const auto elsewhere =
        runProcess(NES_RUN_PATH, {"--suite", folder.file.str(), "--output-dir", out.folder().string()});
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.out << elsewhere.err;
    // The line's relative path is kept below the output folder, so shots/pass.png is found under
    // shots there.
    EXPECT_TRUE(shot.loadFromFile((out.path() / "pass.png").string()));
}

// ---- JUnit XML ---------------------------------------------------------------------------------------

// xmllint's answer to an XPath expression on a file.
std::string xpath(const std::string& file, const std::string& expression) {
    // Most expressions used here are wrapped in string() or count(), which give "" or 0 when no
    // node matches. A misspelt path therefore shows as a wrong value, not as an error from
    // xmllint.
    const auto result = runProcess(NES_XMLLINT_PATH, {"--xpath", expression, file});
    EXPECT_EQ(result.exit_code, 0) << expression << ": " << result.err;
    // Without the newline xmllint ends its answer with.
    return result.out.empty() ? result.out : result.out.substr(0, result.out.size() - 1);
}

// Asks for both signs of success: the exit status, and the line in which xmllint names the file as
// valid on its error stream.
void expectValid(const std::string& file) {
    const auto result = runProcess(NES_XMLLINT_PATH, {"--noout", "--schema", NES_JUNIT_SCHEMA, file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find(file + " validates"), std::string::npos) << result.err;
}

TEST(SuiteJunit, TheReportIsValidJunitWithEachLinesVerdict) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const SuiteFolder folder(MIXED_SUITE);
    const std::string xml = folder.path("report.xml");
    const auto result =
        runProcess(NES_RUN_PATH, {"--suite", folder.file.str(), "--junit", xml, "--jobs", "8"});
    // Two lines cannot be read, hence 2. The report has to be written all the same, as the checks
    // below read it.
    EXPECT_EQ(result.exit_code, 2);
    expectValid(xml);

    EXPECT_EQ(xpath(xml, "string(/testsuites/testsuite/@name)"), "suite.txt");
    EXPECT_EQ(xpath(xml, "count(//testcase)"), "7");
    EXPECT_EQ(xpath(xml, "string(/testsuites/testsuite/@tests)"), "7");
    EXPECT_EQ(xpath(xml, "string(/testsuites/testsuite/@failures)"), "2");
    EXPECT_EQ(xpath(xml, "string(/testsuites/testsuite/@errors)"), "3");
    // Counts the elements themselves, so that the totals in the attributes cannot drift from what
    // the report contains.
    EXPECT_EQ(xpath(xml, "count(//testcase[failure])"), "2");
    EXPECT_EQ(xpath(xml, "count(//testcase[error])"), "3");
    EXPECT_EQ(xpath(xml, "count(//testcase[not(failure) and not(error)])"), "2");

    // A test case is named after its line number as well as its ROM, which keeps apart lines that
    // run the same ROM, as 2, 8 and 9 do.
    const std::string fail = "//testcase[@name='line 3: roms/status_fail.nes']";
    // The class name is the suite file's name without its extension.
    EXPECT_EQ(xpath(xml, "string(" + fail + "/@classname)"), "suite");
    EXPECT_EQ(xpath(xml, "string(" + fail + "/failure/@message)"), "result 3");
    EXPECT_EQ(xpath(xml, "string(" + fail + "/failure/@type)"), "failed");
    // xmllint gives the text back unescaped, so <, & and the quotes must arrive as the ROM printed
    // them. The \xFF is four plain characters here, a backslash and three more, not one byte.
    EXPECT_EQ(xpath(xml, "string(" + fail + "/system-out)"),
              "Check 3 failed:\t1 < 2 & 'a' > \"b\" \\xFF\ncode 3\nresult: 3\n");
    // A reached frame limit is a failure too, and the type is what tells it from a failed check.
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 6: roms/status_silent.nes']/failure/@type)"),
              "frame limit");
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 8: roms/status_pass.nes']/error/@message)"),
              "unknown option --bogus");
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 7: roms/missing.nes']/error/@message)"),
              "Failed to open ROM: " + folder.path("roms/missing.nes"));
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 5: roms/status_reset.nes']/system-out)"),
              "reset after waiting\nresult: 0\n");
}

// The loader's status line goes into a test case only for a line that asks for it; its failures always.
TEST(SuiteJunit, TheLoadersStatusLineOnlyForALineWithVerbose) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const SuiteFolder folder("roms/status_pass.nes --frames 60 --until status\n"
                             "roms/status_pass.nes --frames 60 --until status --verbose\n"
                             "roms/missing.nes --frames 30\n");
    const std::string xml = folder.path("report.xml");
    const auto result = runProcess(NES_RUN_PATH, {"--suite", folder.file.str(), "--junit", xml});
    // The missing ROM sets the status. The two lines before it pass.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    expectValid(xml);
    // Counts the elements because string() would give the same empty answer for a missing element
    // and for an empty one.
    EXPECT_EQ(xpath(xml, "count(//testcase[@name='line 1: roms/status_pass.nes']/system-err)"), "0");
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 2: roms/status_pass.nes']/system-err)"),
              "Discovered Mapper with ID: 0\n");
    // This line has no --verbose, and the loader's failure is still there.
    EXPECT_EQ(xpath(xml, "string(//testcase[@name='line 3: roms/missing.nes']/system-err)"),
              "Failed to open ROM: " + folder.path("roms/missing.nes") + "\n");
}

TEST(SuiteJunit, TextThatXmlCannotHoldIsReplaced) {
    // The suite is built by hand, so that odd bytes reach the report without passing through a
    // file or the parser.
    Suite suite;
    suite.file = "dir/odd.txt";
    // A well-formed two-byte character, a byte that begins nothing, a surrogate, U+FFFE, a control
    // character, and the last code point there is.
    for (const char* rom : {"caf\xC3\xA9.nes", "bad\xFF.nes", "half\xED\xA0\x80.nes", "not\xEF\xBF\xBE.nes",
                            "bell\x07.nes", "top\xF4\x8F\xBF\xBF.nes", "cut\xE2\x82"})
        suite.entries.push_back({1, rom, {}, ""});
    // Reports belong to entries by index, so there must be one for each. Those not changed below
    // keep their default values.
    std::vector<RunReport> reports(suite.entries.size());
    reports[0].verdict = Verdict::Failed;
    // The five characters that have a predefined entity in XML. They must come back unchanged.
    reports[0].reason = "<&>\"'";
    // "]]>" may not stand unescaped in XML text, and the escape character 0x1B may not appear in
    // XML 1.0 at all. The first must come back whole, the second as "?".
    reports[0].out = "]]> \x1B[31m\n";

    const TempFile file("odd.xml");
    writeText(file.path(), nes::junitReport(suite, reports, 1.5));
    expectValid(file.str());
    const std::string names = xpath(file.str(), "//testcase/@name");
    EXPECT_EQ(names,
              " name=\"line 1: caf\xC3\xA9.nes\"\n name=\"line 1: bad?.nes\"\n name=\"line 1: half???.nes\"\n"
              " name=\"line 1: not???.nes\"\n name=\"line 1: bell?.nes\"\n"
              " name=\"line 1: top\xF4\x8F\xBF\xBF.nes\"\n name=\"line 1: cut??\"");
    EXPECT_EQ(xpath(file.str(), "string(//failure/@message)"), "<&>\"'");
    EXPECT_EQ(xpath(file.str(), "string(//system-out)"), "]]> ?[31m\n");
    // The 1.5 seconds passed to junitReport are written with three decimals.
    EXPECT_EQ(xpath(file.str(), "string(/testsuites/@time)"), "1.500");
}

// ---- Output and coverage of a test program -------------------------------------------------------------

// unit_pass.nes and unit_fail.nes run math_test.inc's program on their cases, 4 and 3, calling multiply
// once for each, whose loop goes round 8 times a call (tests/roms/math.inc); 4 + 2 of the cases pass.
// ok.nes has no labels, and gives no coverage.
TEST(SuiteCoverage, OneTracefileForEveryLineAndTheOutputInTheReport) {
    const TempFile folder("suite.txt");
    std::string text;
    for (const char* name : {"unit_pass", "unit_fail"}) {
        const std::string rom = builtRom(std::string(name) + ".nes").string();
        // The ROM and label paths come from builtRom and lie outside the suite's folder, which is
        // allowed for files that are read.
        text += rom + " --frames 10 --labels " + builtRom(std::string(name) + ".dbg").string() +
                " --stdout TEST_OUTPUT --exit TEST_EXIT\n";
    }
    text += builtRom("ok.nes").string() + " --frames 6\n";
    writeText(folder.path(), text);
    const std::string xml = (folder.folder() / "report.xml").string();
    const std::string tracefile = (folder.folder() / "all.info").string();
    const auto result =
        runProcess(NES_RUN_PATH, {"--suite", folder.str(), "--junit", xml, "--coverage", tracefile});
    // One case in unit_fail.nes fails, so its line does, and no line has an error that would
    // outrank it.
    EXPECT_EQ(result.exit_code, 3) << result.err;
    expectValid(xml);
    EXPECT_EQ(xpath(xml, "string(//testcase[contains(@name, 'unit_fail')]/system-out)"),
              "1..3\nok 1 - 2 * 2 = 4\nnot ok 2 - 7 * 8 = 54\nok 3 - 1 * 200 = 200\nresult: 1\n");
    EXPECT_EQ(xpath(xml, "string(//testcase[contains(@name, 'unit_fail')]/failure/@message)"), "result 1");
    EXPECT_EQ(xpath(xml, "count(//testcase[contains(@name, 'unit_pass')]/failure)"), "0");

    // The records of math.inc and math_test.inc, each once, with the counts of both runs added up.
    const std::vector<std::string> records = lines(test_support::readFile(tracefile));
    // Returns the lines from a file's SF: record up to the next one. The file is matched by its
    // last path component, so the folder it was built in does not matter.
    auto record = [&](const std::string& file) {
        std::vector<std::string> found;
        bool in = false;
        int seen = 0;
        for (const std::string& line : records) {
            if (line.rfind("SF:", 0) == 0) {
                in = std::filesystem::path(line.substr(3)).filename() == file;
                // Adds 1 for each block of this file. A second block would mean that the two runs
                // were listed side by side instead of being added up.
                seen += in;
            }
            if (in)
                found.push_back(line);
        }
        EXPECT_EQ(seen, 1) << file;
        return found;
    };
    // Finds a line's number by its code, so the expectations hold when the source is edited above
    // it. The part after ';' is cut off first, so a comment that mentions the code is no match.
    auto lineOf = [](const std::string& file, const std::string& code) {
        const std::vector<std::string> source = lines(test_support::readFile(file));
        for (std::size_t i = 0; i < source.size(); i++) {
            if (source[i].substr(0, source[i].find(';')).find(code) != std::string::npos)
                return std::to_string(i + 1);
        }
        // The empty string returned next makes a record such as "DA:,56", which the lookup will
        // not find, so the caller's check fails as well.
        ADD_FAILURE() << file << " has no " << code;
        return std::string();
    };
    const std::vector<std::string> math = record("math.inc");
    // front() on an empty vector is undefined, so the test stops here if the file has no block.
    ASSERT_FALSE(math.empty());
    // Takes off the three characters of "SF:" and leaves the source's path, which lineOf then
    // opens.
    const std::string math_file = math.front().substr(3);
    auto has = [](const std::vector<std::string>& lines_of, const std::string& line) {
        return std::find(lines_of.begin(), lines_of.end(), line) != lines_of.end();
    };
    // 4 + 3 calls from the two programs.
    EXPECT_TRUE(has(math, "FNDA:7,multiply"));
    // The branch at the end of the loop is counted on each round: 7 calls * 8 rounds = 56.
    EXPECT_TRUE(has(math, "DA:" + lineOf(math_file, "bcc shift") + ",56"));
    // Outside the loop, so it is counted once a call.
    EXPECT_TRUE(has(math, "DA:" + lineOf(math_file, "sta product + 1") + ",7"));
    const std::vector<std::string> test = record("math_test.inc");
    ASSERT_FALSE(test.empty());
    const std::string test_file = test.front().substr(3);
    // Just the one failing case, "7 * 8 = 54", gets here.
    EXPECT_TRUE(has(test, "DA:" + lineOf(test_file, "inc failures") + ",1"));
    // Reached by the cases that pass: 4 in one program and 2 in the other make 6.
    EXPECT_TRUE(has(test, "DA:" + lineOf(test_file, "jmp numbered") + ",6"));
    // Each program stores its exit value once, and there are two programs.
    EXPECT_TRUE(has(test, "DA:" + lineOf(test_file, "sta TEST_EXIT") + ",2"));
    // Each source file's block must carry its own TN: record, named after the suite file without
    // its extension.
    EXPECT_EQ(std::count(records.begin(), records.end(), "TN:suite"),
              std::count_if(records.begin(), records.end(),
                            [](const std::string& l) { return l.rfind("SF:", 0) == 0; }));
}

TEST(SuiteJunit, AReportThatCannotBeWrittenIsAnError) {
    SKIP_UNLESS_EXISTS(builtRom("status_pass.nes"));
    const SuiteFolder folder("roms/status_pass.nes --frames 60 --until status\n");
    const std::string xml = folder.path("no-such-dir/report.xml");
    const auto result = runProcess(NES_RUN_PATH, {"--suite", folder.file.str(), "--junit", xml});
    // The one line passes, so the status comes from the report that could not be written.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "nes-run: cannot write " + xml + ": No such file or directory\n");
    EXPECT_EQ(lines(result.out).back(), "1 of 1 passed") << "the table still comes";
}

} // namespace
