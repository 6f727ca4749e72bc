#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "runner.h"

namespace nes {

// One line of a suite file that names a ROM.
struct SuiteEntry {
    unsigned line = 0;  // counted from 1
    std::string rom;    // as the line names it (a line that cannot be read: its first word)
    RunOptions options; // the ROM and the files to write resolved from the suite file's folder
    std::string error;  // why the line cannot be read; empty when it can
};

struct Suite {
    std::string file;
    std::vector<SuiteEntry> entries;
    std::string error; // the file could not be read
};

// The words of a suite line: split at spaces and tabs; '...' and "..." keep spaces, '#' and the other
// quote as they are (a backslash is always itself); a '#' that begins a word outside quotes begins a
// comment. False, with the reason, for a quote left open.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error);

// Each line of a suite is a ROM and its options as on nes-run's command line; blank lines and comments
// are skipped. A relative ROM path is taken from `folder`; the files to write are taken from `outputs`
// (`folder` when empty) and must stay inside it: an absolute path, or one that leaves it by ".." or
// through a link to a folder elsewhere, makes the line one that cannot be read ("--screenshot ../x.png
// leaves the suite's folder"). A link at the file's own name is no way out: it is replaced, not followed.
Suite parseSuite(const std::string& text, const std::string& file, const std::filesystem::path& folder,
                 const std::filesystem::path& outputs = {});
// Reads the suite file (a regular file within SCRIPT_FILE's limits, io/file.h) and parses it.
Suite readSuite(const std::string& path, const std::filesystem::path& outputs = {});

// Runs the entries on `jobs` threads (0: one for each core). A line that cannot be read gets a report
// with the verdict BadArguments and its error as the reason. Reports are in the order of the entries.
std::vector<RunReport> runSuite(const Suite& suite, unsigned jobs);

// Passed when every entry passed; otherwise, first found of: a line that cannot be read, a ROM that
// cannot be loaded or a file not written, a failure, a frame limit.
Verdict suiteVerdict(const std::vector<RunReport>& reports);

// The table of verdicts (line, ROM, verdict, result or reason, frames, seconds), then what each entry
// that did not pass printed, then "N of M passed".
std::string suiteTable(const Suite& suite, const std::vector<RunReport>& reports);

// A JUnit XML report: one testsuite named after the file, one testcase an entry, with a failure
// (result code, expectation, frame limit) or an error (line, load, write) and the run's output.
std::string junitReport(const Suite& suite, const std::vector<RunReport>& reports, double seconds);

// nes-run --suite: reads, runs, prints the table on `out` and the lines that cannot be read on `err`,
// writes the JUnit report and the tracefile of every line's coverage together (the lines that give a
// debug file with --labels); returns the exit status (suiteVerdict's, 1 when the suite file cannot be
// read or a file not written, 2 when it names no ROM).
int runSuiteCommand(const SuiteOptions& options, std::ostream& out, std::ostream& err);

} // namespace nes
