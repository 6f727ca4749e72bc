// nes-run as a homebrew project's CI runs it: a test program's output and verdict through the output and
// exit ports, the coverage tracefile read by lcov and genhtml, the profile read by callgrind_annotate and
// the summary table, and both written whatever the verdict.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lines.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"

namespace {

using test_support::builtRom;
using test_support::readFile;
using test_support::runProcess;
using test_support::TempFile;

std::string rom(const std::string& name) {
    return builtRom(name).string();
}

// The debug file lies beside the ROM and differs from it in the extension, so "counts.nes" gives
// the same folder's "counts.dbg".
std::string debugFile(const std::string& name) {
    return builtRom(name).replace_extension(".dbg").string();
}

// What unit_pass.nes and unit_fail.nes print (tests/roms/unit_pass.s, unit_fail.s).
constexpr const char* UNIT_PASS_TEXT = "1..4\n"
                                       "ok 1 - 0 * 7 = 0\n"
                                       "ok 2 - 3 * 5 = 15\n"
                                       "ok 3 - 16 * 16 = 256\n"
                                       "ok 4 - 255 * 255 = 65025\n";
// The product 54 is what the program prints for its failing check. The text is compared byte for
// byte, so it stays as it is.
constexpr const char* UNIT_FAIL_TEXT = "1..3\n"
                                       "ok 1 - 2 * 2 = 4\n"
                                       "not ok 2 - 7 * 8 = 54\n"
                                       "ok 3 - 1 * 200 = 200\n";

// Each row runs the tool as a child process. The exit status is the tool's verdict: 0 passed, 2
// bad arguments, 3 failed, 4 frame limit. The number after "result: " is what the test program
// reported, which is why unit_fail.nes ends with "result: 1" and status 3.
TEST(NesRunPorts, TheExitPortGivesTheVerdict) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
        const char* message;
    } rows[] = {
        {"passed, the ports by their labels",
         {rom("unit_pass.nes"), "--frames", "10", "--labels", debugFile("unit_pass.nes"), "--stdout",
          "TEST_OUTPUT", "--exit", "TEST_EXIT"},
         0,
         std::string(UNIT_PASS_TEXT) + "result: 0\n",
         ""},
        {"one failure, the ports by their addresses",
         {rom("unit_fail.nes"), "--frames", "10", "--stdout", "4018", "--exit", "4019"},
         3,
         std::string(UNIT_FAIL_TEXT) + "result: 1\n",
         ""},
        {"the exit alone", {rom("unit_fail.nes"), "--frames", "10", "--exit", "4019"}, 3, "result: 1\n", ""},
        {"the test-status protocol watched beside the output port",
         {rom("status_pass.nes"), "--frames", "60", "--until", "status", "--stdout", "4018"},
         0,
         "All 4 checks passed\nresult: 0\n",
         ""},
        {"a program that never writes to the exit port",
         {rom("ok.nes"), "--frames", "3", "--exit", "4019"},
         4,
         "",
         "nes-run: frame limit 3 reached before a write to --exit 4019\n"},
        {"neither the exit nor the condition",
         {rom("ok.nes"), "--frames", "3", "--until", "status", "--exit", "4019"},
         4,
         "",
         "nes-run: frame limit 3 reached before --until status held or a write to --exit 4019\n"},
        {"a label the debug file does not have",
         {rom("unit_pass.nes"), "--frames", "10", "--labels", debugFile("unit_pass.nes"), "--exit",
          "test_exit"},
         2,
         "",
         "nes-run: unknown label \"test_exit\"\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto result = runProcess(NES_RUN_PATH, row.args);
        EXPECT_EQ(result.exit_code, row.status);
        EXPECT_EQ(result.out, row.out);
        // Standard error is searched for the message, while standard output must match whole. An
        // empty message is found in any text, so the rows that have one leave standard error
        // unchecked.
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
}

// Without --exit there is no verdict line: standard output is the program's bytes and nothing
// after them, unlike the first row of the table above, which adds "result: 0".
TEST(NesRunPorts, StdoutPrintsTheProgramsTextExactly) {
    const auto result =
        runProcess(NES_RUN_PATH, {rom("unit_pass.nes"), "--frames", "10", "--stdout", "4018"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, UNIT_PASS_TEXT);
}

// The tracefile's line counts, added up over its records: lines of code and lines run.
std::pair<int, int> tracefileLines(const std::string& text) {
    int found = 0;
    int hit = 0;
    // rfind with position 0 looks at the start of the line alone, so it is a prefix test. A
    // record's "LF:12" adds 12 to the lines found and its "LH:9" adds 9 to the lines hit; other
    // kinds of line are passed over.
    for (const std::string& line : test_support::lines(text)) {
        if (line.rfind("LF:", 0) == 0)
            found += std::stoi(line.substr(3));
        if (line.rfind("LH:", 0) == 0)
            hit += std::stoi(line.substr(3));
    }
    return {found, hit};
}

// The coverage of counts.nes and of the C program tally.nes; lcov reads the tracefile and genhtml makes its
// pages from it and from the sources it names, with neither saying a word of warning. The pages show
// bump's INC run 15 times and `jsr never` not at all (tests/roms/counts.s), and square's line 8 times
// (tests/roms/tally.c); the C runtime's sources, which the debug file names but which are not here,
// are left out.
TEST(NesRunCoverage, LcovAndGenhtmlReadTheTracefile) {
    // The strings in `shown` are regular expressions for genhtml's markup: lineCov marks a line
    // that ran and lineNoCov one that did not, each followed by its count and source text. tally
    // has no exit port named, so it runs for all of its 30 frames.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* page;
        std::vector<const char*> shown;
    } rows[] = {
        {"counts",
         {"--frames", "20", "--exit", "TEST_EXIT"},
         "counts.s.gcov.html",
         {"lineCov\">\\s*15 :\\s+inc ticks", "lineNoCov\">\\s*0 :\\s+jsr never"}},
        {"tally", {"--frames", "30"}, "tally.c.gcov.html", {"lineCov\">\\s*8 :\\s+return n \\* n;"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempFile tracefile(std::string(row.name) + ".info");
        std::vector<std::string> args = {rom(std::string(row.name) + ".nes")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // --labels follows the row's --exit TEST_EXIT here, so a label may stand on the command
        // line before the file that defines it.
        args.insert(args.end(),
                    {"--labels", debugFile(std::string(row.name) + ".nes"), "--coverage", tracefile.str()});
        const auto run = runProcess(NES_RUN_PATH, args);
        // The steps below read the tracefile, so a failed run ends the test here instead of adding
        // errors from lcov and genhtml.
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto [found, hit] = tracefileLines(readFile(tracefile.path()));
        // An empty tracefile would give 0 of 0 lines and could agree with lcov's summary by having
        // nothing in it.
        ASSERT_GT(found, 0);

        const auto summary = runProcess(NES_LCOV_PATH, {"--summary", tracefile.str()});
        EXPECT_EQ(summary.exit_code, 0) << summary.err;
        // Both streams are joined, so a warning is caught whichever of them carries it.
        const std::string said = summary.out + summary.err;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        // The counts added up from the records must be the ones lcov works out for itself: 9 lines
        // hit of 12 found must appear as "(9 of 12 lines)".
        EXPECT_NE(said.find("(" + std::to_string(hit) + " of " + std::to_string(found) + " lines)"),
                  std::string::npos)
            << said;

        const std::filesystem::path html = tracefile.folder() / "html";
        const auto pages =
            runProcess(NES_GENHTML_PATH, {"--output-directory", html.string(), tracefile.str()});
        EXPECT_EQ(pages.exit_code, 0) << pages.err;
        EXPECT_EQ((pages.out + pages.err).find("WARNING"), std::string::npos) << pages.out << pages.err;
        std::string page;
        // genhtml puts the page of a source file in a folder named after the source's own, so the
        // page is looked for by file name at any depth.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(html)) {
            if (entry.path().filename() == row.page)
                page = readFile(entry.path());
        }
        ASSERT_FALSE(page.empty()) << "no page " << row.page;
        for (const char* shown : row.shown)
            EXPECT_TRUE(std::regex_search(page, std::regex(shown))) << shown;
    }
}

// The profile of counts.nes, read by callgrind_annotate: tick's own cycles and inclusive ones
// (tests/roms/counts.s: 5 calls of 40 of its own, 73 with bump's).
TEST(NesRunProfile, CallgrindAnnotateReadsTheProfile) {
    const TempFile profile("callgrind.out.counts");
    const auto run =
        runProcess(NES_RUN_PATH, {rom("counts.nes"), "--frames", "20", "--labels", debugFile("counts.nes"),
                                  "--exit", "TEST_EXIT", "--profile", profile.str()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Own cycles are 5 * 40 = 200 and inclusive ones 5 * 73 = 365. The two listings come from one
    // profile, so they check both the function's own costs and the costs of its calls.
    for (const auto& [inclusive, cycles] : {std::pair{"no", "200"}, std::pair{"yes", "365"}}) {
        SCOPED_TRACE(std::string("--inclusive=") + inclusive);
        // A threshold of 100 percent keeps callgrind_annotate from cutting the cheaper functions
        // off the end of its listing.
        const auto listing = runProcess(NES_CALLGRIND_ANNOTATE_PATH, {std::string("--inclusive=") + inclusive,
                                                                      "--threshold=100", profile.str()});
        EXPECT_EQ(listing.exit_code, 0) << listing.err;
        EXPECT_EQ((listing.out + listing.err).find("WARNING"), std::string::npos)
            << listing.out << listing.err;
        // The line wanted is a cost, a percentage in parentheses and the function behind its
        // source file. The percentage depends on the whole run and is left open, and \S* lets the
        // file name have a folder before it.
        EXPECT_TRUE(std::regex_search(listing.out, std::regex(std::string("\\n\\s*") + cycles +
                                                              " \\([ 0-9.]+%\\)\\s+\\S*counts\\.s:tick\\n")))
            << listing.out;
    }
}

TEST(NesRunProfile, SummaryOnStandardOutputBeforeTheResult) {
    const auto run =
        runProcess(NES_RUN_PATH, {rom("counts.nes"), "--frames", "20", "--labels", debugFile("counts.nes"),
                                  "--exit", "TEST_EXIT", "--profile-summary"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> out = test_support::lines(run.out);
    // The first two lines are indexed below, so a shorter output must end the test before them.
    ASSERT_GE(out.size(), 3u);
    EXPECT_TRUE(std::regex_match(out[0], std::regex("profile: [0-9]+ cycles in [0-9]+ frames")));
    EXPECT_TRUE(std::regex_match(out[1], std::regex("function +self +inclusive +calls +per frame")));
    EXPECT_NE(run.out.find("\ntick   "), std::string::npos);
    // The columns are self, inclusive and calls, and the per-frame figure may be any number. The
    // rows agree with each other: bump's 165 cycles in 15 calls are 11 a call, and tick's 200 plus
    // those 165 make its inclusive 365.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\ntick +200 +365 +5 +[0-9]+\\n")));
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\nbump +165 +165 +15 +[0-9]+\\n")));
    // nmi's self and inclusive cycles are equal, as it calls nothing that is counted: 72 in 4
    // calls, 18 each.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\nnmi +72 +72 +4 +[0-9]+\\n")));
    EXPECT_EQ(out.back(), "result: 0");
}

// The tracefile and the profile are written when the run fails, reaches its frame limit, or stops on
// --until, with buttons pressed and expectations checked.
TEST(NesRunCoverage, WrittenWhateverTheVerdict) {
    // The byte at 0010 ends as 0F, as the last row shows, so expecting 0E is what makes the third
    // row fail. One frame is too short for counts.nes to reach its exit port, which gives the
    // second row status 4.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {"a failure through the exit port", {rom("unit_fail.nes"), "--frames", "10", "--exit", "4019"}, 3},
        {"the frame limit before the exit", {rom("counts.nes"), "--frames", "1", "--exit", "TEST_EXIT"}, 4},
        {"an expectation not met, buttons held",
         {rom("counts.nes"), "--frames", "20", "--exit", "TEST_EXIT", "--press", "A+Start@1-3",
          "--expect-ram", "0010=0E"},
         3},
        {"until a RAM byte, then the RAM expected",
         {rom("counts.nes"), "--frames", "20", "--until", "ram:0011==02", "--expect-ram", "0010=0F"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const TempFile tracefile("run.info");
        const TempFile profile("run.out");
        std::vector<std::string> args = row.args;
        // The ROM is the first argument of each row, so its debug file can be worked out from
        // there.
        const std::string name = std::filesystem::path(args[0]).filename().string();
        args.insert(args.end(),
                    {"--labels", debugFile(name), "--coverage", tracefile.str(), "--profile", profile.str()});
        const auto result = runProcess(NES_RUN_PATH, args);
        EXPECT_EQ(result.exit_code, row.status) << result.err;
        const std::string coverage = readFile(tracefile.path());
        // SF: opens a source file's record and end_of_record closes it, so finding both shows that
        // the file holds a record and was not broken off at its start.
        EXPECT_NE(coverage.find("SF:"), std::string::npos);
        EXPECT_NE(coverage.find("end_of_record"), std::string::npos);
        EXPECT_NE(readFile(profile.path()).find("events: Cycles\n"), std::string::npos);
    }
}

// Two different failures: a tracefile that cannot be created gives status 1, as other file errors
// do, while --coverage with a plain label file is refused as a wrong use of the options, with
// status 2.
TEST(NesRunCoverage, AFileThatCannotBeWrittenIsAnError) {
    const TempFile folder("no/such/folder");
    const auto result = runProcess(NES_RUN_PATH, {rom("counts.nes"), "--frames", "20", "--labels",
                                                  debugFile("counts.nes"), "--coverage", folder.str()});
    EXPECT_EQ(result.exit_code, 1);
    // The message ends with the system's reason, which is left out of the comparison; the text up
    // to the colon and space must match.
    EXPECT_NE(result.err.find("nes-run: cannot write tracefile " + folder.str() + ": "), std::string::npos)
        << result.err;
    const auto no_debug =
        runProcess(NES_RUN_PATH, {rom("counts.nes"), "--frames", "2", "--labels",
                                  builtRom("counts.labels").string(), "--coverage", "x.info"});
    EXPECT_EQ(no_debug.exit_code, 2);
    EXPECT_NE(no_debug.err.find("--coverage needs a debug file"), std::string::npos) << no_debug.err;
}

} // namespace
