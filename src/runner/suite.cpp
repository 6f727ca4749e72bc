/*
 * Turns a text of command lines, one run to a line, into a batch of runs and reports on them.
 * runSuiteCommand drives it: readSuite loads the file and parseSuite makes one entry for each line
 * that has words, runSuite fills one report for each entry on worker threads, and suiteTable,
 * junitReport and suiteVerdict turn the reports into a table, XML and an exit status. Entries and
 * reports are matched by index alone, so both lists must keep the same order and length. A line
 * that cannot be used stays in the list with its error, and becomes a failed report instead of
 * stopping the batch.
 */
#include "suite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <thread>

#include "io/file.h"
#include "io/text.h"

namespace nes {

namespace {

// Both kinds of error share one word here; the reason column of the table tells them apart.
const char* verdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed: return "pass";
    case Verdict::Failed: return "fail";
    case Verdict::FrameLimit: return "limit";
    case Verdict::Error:
    case Verdict::BadArguments: break;
    }
    return "error";
}

namespace fs = std::filesystem;

// An empty path must stay empty, because it means that the option was not given; joined to the
// folder it would become a path and ask for a file.
std::string resolve(const fs::path& folder, const std::string& path) {
    if (path.empty() || fs::path(path).is_absolute())
        return path;
    return (folder / path).string();
}

// Whether `inner` is `outer` or lies inside it, both as the file system resolves them (links to folders
// followed, ".." taken back).
bool within(const fs::path& outer, const fs::path& inner) {
    std::error_code ignored;
    // The folder of a bare file name is the empty path, so "." stands in for it. The weak form
    // accepts trailing parts that do not exist yet.
    const fs::path base = fs::weakly_canonical(outer.empty() ? "." : outer, ignored);
    const fs::path target = fs::weakly_canonical(inner.empty() ? "." : inner, ignored);
    // The comparison goes by whole path components, not characters: /a/output is not inside
    // /a/out, since "output" and "out" differ as components. With both ends given, a target
    // shorter than the base stops the walk early and counts as outside.
    const auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    // A base of "/s/" has the components "/", "s" and an empty one. Against "/s/x" the walk stops
    // at that empty last component, which still counts as a full match.
    return b == base.end() || (std::next(b) == base.end() && b->empty()); // a base ending in '/'
}

// Why an output of a suite line is not inside `outputs`, or "". The folder the file goes into is what
// must be inside; the file's own name may be a link, which the writer replaces.
std::string outputOutside(const char* option, const std::string& path, const fs::path& outputs,
                          const char* folder_name) {
    if (path.empty())
        return "";
    // An absolute path is refused even when it points into the folder. A relative one such as
    // "../x.png" is joined first and then fails the test in within.
    if (!fs::path(path).is_absolute() && within(outputs, (outputs / path).parent_path()))
        return "";
    return std::string(option) + " " + path + " leaves " + folder_name;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Every line gets a newline, also a last one that had none, so what follows in the table starts on
// a line of its own.
std::string indented(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out += "    " + line + "\n";
    return out;
}

// Text for XML: the five special characters as entities, and what is not well-formed UTF-8 or not
// allowed in XML (control characters other than tab, newline and carriage return; U+FFFE, U+FFFF) as
// '?'.
std::string xmlText(const std::string& text) {
    std::string out;
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? static_cast<char>(c) : '?';
            }
            i++;
            continue;
        }
        // A lead byte gives the length and the first continuation byte's range, which excludes overlong
        // forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        // These bounds apply to the second byte only; later ones may be anything from 0x80 to
        // 0xBF. For example, E0 80 is refused as overlong (the second byte must reach A0), ED A0
        // as a surrogate, and F4 90 as past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // The length test has to come before the bytes are read, so that a sequence cut off by the
        // end of the text is refused without reading past it.
        bool valid = length != 0 && i + length <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
        for (std::size_t k = 2; valid && k < length; k++)
            valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xBF;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (valid && c == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE)
            valid = false;
        if (!valid) {
            out += '?';
            i++;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace

// Splits a line in the way of a simple shell: quotes may begin inside a word and join what is
// around them, so a"b c"d is the one word ab cd. There are no escapes; inside one kind of quote
// the other kind, '#' and blanks are plain characters. On failure `words` keeps the words finished
// before the open quote's word.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (const char c : line) {
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // `in_word` decides, not the length of `word`, so that "" in quotes gives an empty
            // word while a row of blanks gives none. Taking '\r' as a blank lets files with CRLF
            // line ends work.
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '#' && !in_word) {
            // A '#' starts a comment only where a word could start; a#b stays one word.
            break;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote != 0) {
        error = std::string("a ") + quote + " quote is not closed";
        return false;
    }
    if (in_word)
        words.push_back(word);
    return true;
}

// Paths that a run reads (ROM, state, labels) are taken from `folder`, and paths that it writes
// from `outputs`, or from `folder` too when `outputs` is empty.
Suite parseSuite(const std::string& text, const std::string& file, const std::filesystem::path& folder,
                 const std::filesystem::path& outputs) {
    const fs::path output_folder = outputs.empty() ? folder : outputs;
    const char* const folder_name = outputs.empty() ? "the suite's folder" : "the output folder";
    Suite suite;
    suite.file = file;
    std::istringstream in(text);
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so that the number matches the line
        // in the file.
        number++;
        std::vector<std::string> words;
        std::string error;
        const bool split = splitWords(line, words, error);
        if (split && words.empty())
            continue;
        SuiteEntry entry;
        entry.line = number;
        // When the quotes do not close, the options keep their defaults and splitWords' error
        // stands.
        if (split) {
            const RunArguments args = parseRunArguments(words);
            entry.options = args.options;
            if (args.help || args.version)
                error = std::string(args.help ? "--help" : "--version") + " is not a run option";
            else if (args.suite)
                error = "a suite line cannot run a suite";
            else
                error = args.error;
        }
        // Taken before the paths are resolved, so reports show the ROM as the line gives it. If
        // parsing found no ROM, the first word serves to identify the line.
        entry.rom = entry.options.rom.empty() && !words.empty() ? words.front() : entry.options.rom;
        RunOptions& options = entry.options;
        // The pointers lead into this entry's options, so the loop below changes them in place. An
        // option that writes a file must be listed here, or its path is neither kept inside the
        // output folder nor resolved against it.
        const struct {
            const char* option;
            std::string* path;
        } outputs_of_line[] = {
            {"--screenshot", &options.screenshot}, {"--nametables", &options.nametables},
            {"--patterns", &options.patterns},     {"--palette", &options.palette},
            {"--save-state", &options.save_state}, {"--coverage", &options.coverage},
            {"--profile", &options.profile},
        };
        for (const auto& output : outputs_of_line) {
            // The check needs the path as written, so it comes before the path is resolved:
            // afterwards it may be absolute, which outputOutside refuses. The first error found
            // for a line is the one that is kept.
            if (error.empty())
                error = outputOutside(output.option, *output.path, output_folder, folder_name);
            *output.path = resolve(output_folder, *output.path);
        }
        options.rom = resolve(folder, options.rom);
        options.load_state = resolve(folder, options.load_state);
        entry.error = error;
        for (std::string& labels : options.labels)
            labels = resolve(folder, labels);
        suite.entries.push_back(entry);
    }
    return suite;
}

// A file that cannot be read or accepted gives a Suite with `error` set and no entries, so a
// caller must look at `error` before it takes an empty list for an empty suite.
Suite readSuite(const std::string& path, const std::filesystem::path& outputs) {
    InputFile file(path, SCRIPT_FILE.max_bytes);
    std::string text;
    std::vector<std::string> lines;
    std::string error;
    if (!file.readAll(text))
        error = file.message();
    else
        readText(text, path, SCRIPT_FILE, lines, error);
    if (!error.empty()) {
        Suite suite;
        suite.file = path;
        suite.error = error;
        return suite;
    }
    return parseSuite(text, path, fs::path(path).parent_path(), outputs);
}

// Runs the entries on up to `jobs` threads and returns once all have ended. Reports come back in
// the order of the entries, whichever run finishes first.
std::vector<RunReport> runSuite(const Suite& suite, unsigned jobs) {
    // Sized in full beforehand: each thread writes only the slots whose index it took, and the
    // vector never grows, so no lock is needed.
    std::vector<RunReport> reports(suite.entries.size());
    if (jobs == 0)
        jobs = std::max(1u, std::thread::hardware_concurrency());
    // More threads than entries would find nothing to do: 3 entries on 8 cores start 3 threads. An
    // empty suite starts none.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, suite.entries.size()));

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands out each index once, so a thread that finishes a short run
        // takes the next entry at once instead of waiting for a fixed share.
        for (std::size_t i = next++; i < suite.entries.size(); i = next++) {
            const SuiteEntry& entry = suite.entries[i];
            if (entry.error.empty()) {
                reports[i] = runRom(entry.options);
            } else {
                reports[i].verdict = Verdict::BadArguments;
                reports[i].reason = entry.error;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; t++)
        threads.emplace_back(work);
    // The workers hold references to this function's locals, so they must all end before it
    // returns.
    for (std::thread& thread : threads)
        thread.join();
    return reports;
}

// The list below sets the order of severity, which is not the order of the exit values: a suite
// with one failed run and one bad line gives 2, not 3. No reports at all count as passed.
Verdict suiteVerdict(const std::vector<RunReport>& reports) {
    for (const Verdict worst :
         {Verdict::BadArguments, Verdict::Error, Verdict::Failed, Verdict::FrameLimit}) {
        if (std::any_of(reports.begin(), reports.end(),
                        [&](const RunReport& r) { return r.verdict == worst; }))
            return worst;
    }
    return Verdict::Passed;
}

std::string suiteTable(const Suite& suite, const std::vector<RunReport>& reports) {
    const std::vector<std::string> header = {"line",   "ROM",    "verdict", "result or reason",
                                             "frames", "seconds"};
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < reports.size(); i++) {
        const RunReport& r = reports[i];
        rows.push_back({std::to_string(suite.entries[i].line), suite.entries[i].rom, verdictWord(r.verdict),
                        r.reason.empty() ? "-" : r.reason, std::to_string(r.frames), seconds(r.seconds)});
    }
    std::vector<std::size_t> widths;
    widths.reserve(header.size());
    for (const std::string& title : header)
        widths.push_back(title.size());
    // The widths must cover every row before a line is laid out, because the padding is an
    // unsigned difference of width and cell size that would wrap if a cell were wider.
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); c++)
            widths[c] = std::max(widths[c], row[c].size());
    }
    // Numbers to the right of their columns, words to the left; the last column ends the line.
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); c++) {
            const std::string pad(widths[c] - cells[c].size(), ' ');
            // Columns 0, 4 and 5 are the line number, the frames and the seconds.
            const bool number = c == 0 || c >= 4;
            text += (c == 0 ? "" : "  ") + (number ? pad + cells[c] : cells[c] + pad);
        }
        return text + "\n";
    };

    std::string table = line(header);
    for (const auto& row : rows)
        table += line(row);
    std::size_t passed = 0;
    for (std::size_t i = 0; i < reports.size(); i++) {
        const RunReport& r = reports[i];
        if (r.verdict == Verdict::Passed) {
            passed++;
            continue;
        }
        // Runs that passed were skipped above, so only the others have their output repeated under
        // the table.
        const std::string said = r.out + r.messages;
        if (!said.empty()) {
            table += "\nline " + std::to_string(suite.entries[i].line) + ", " + suite.entries[i].rom + " (" +
                     verdictWord(r.verdict) + "):\n" + indented(said);
        }
    }
    return table + (passed == reports.size() ? "" : "\n") + std::to_string(passed) + " of " +
           std::to_string(reports.size()) + " passed\n";
}

// Gives the reports as JUnit XML. All text that comes from the suite or its runs goes through
// xmlText, since one stray '<' or control character would make the document unreadable to a
// parser.
std::string junitReport(const Suite& suite, const std::vector<RunReport>& reports, double seconds_taken) {
    auto time = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return std::string(text);
    };
    std::size_t failures = 0;
    std::size_t errors = 0;
    for (const RunReport& r : reports) {
        // Each comparison adds 0 or 1. A run that reached its frame limit counts as a failure,
        // while "error" is for runs that could not be carried out; the element chosen for each
        // test case below must follow the same split for the counts to agree.
        failures += r.verdict == Verdict::Failed || r.verdict == Verdict::FrameLimit;
        errors += r.verdict == Verdict::Error || r.verdict == Verdict::BadArguments;
    }
    const std::filesystem::path file(suite.file);
    const std::string counts = " tests=\"" + std::to_string(reports.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // This time is that of the whole command, so with several jobs the times of the cases can add
    // up to more.
    xml += "<testsuites name=\"nes-run\"" + counts + " time=\"" + time(seconds_taken) + "\">\n";
    xml += "  <testsuite name=\"" + xmlText(file.filename().string()) + "\"" + counts +
           " skipped=\"0\" time=\"" + time(seconds_taken) + "\">\n";
    for (std::size_t i = 0; i < reports.size(); i++) {
        const RunReport& r = reports[i];
        const SuiteEntry& entry = suite.entries[i];
        xml += "    <testcase name=\"" + xmlText("line " + std::to_string(entry.line) + ": " + entry.rom) +
               "\" classname=\"" + xmlText(file.stem().string()) + "\" time=\"" + time(r.seconds) + "\"";
        // The loader's status line goes here but not into the failure text below, which holds only
        // the results and messages.
        const std::string system_err = r.loader + r.messages;
        if (r.verdict == Verdict::Passed && r.out.empty() && system_err.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (r.verdict != Verdict::Passed) {
            const bool error = r.verdict == Verdict::Error || r.verdict == Verdict::BadArguments;
            const char* element = error ? "error" : "failure";
            const char* type = r.verdict == Verdict::Failed         ? "failed"
                               : r.verdict == Verdict::FrameLimit   ? "frame limit"
                               : r.verdict == Verdict::BadArguments ? "bad line"
                                                                    : "error";
            xml += std::string("      <") + element + " type=\"" + type + "\" message=\"" +
                   xmlText(r.reason) + "\">" + xmlText(r.out + r.messages) + "</" + element + ">\n";
        }
        if (!r.out.empty())
            xml += "      <system-out>" + xmlText(r.out) + "</system-out>\n";
        if (!system_err.empty())
            xml += "      <system-err>" + xmlText(system_err) + "</system-err>\n";
        xml += "    </testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

// Returns the exit status. Problems with the folder or the suite file end the command before any
// ROM runs; after the runs, a report file that cannot be written gives Error in place of the runs'
// own verdict.
int runSuiteCommand(const SuiteOptions& options, std::ostream& out, std::ostream& err) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ignored;
    if (!options.output_dir.empty() && !fs::is_directory(options.output_dir, ignored)) {
        err << "nes-run: --output-dir " << options.output_dir << " is not a folder\n";
        return static_cast<int>(Verdict::BadArguments);
    }
    Suite suite = readSuite(options.file, options.output_dir);
    if (!suite.error.empty()) {
        err << "nes-run: " << suite.error << "\n";
        return static_cast<int>(Verdict::Error);
    }
    if (suite.entries.empty()) {
        err << "nes-run: " << options.file << " names no ROM\n";
        return static_cast<int>(Verdict::BadArguments);
    }
    // Bad lines are announced before the runs start, but they do not stop the other lines;
    // runSuite later gives each a BadArguments report.
    for (const SuiteEntry& entry : suite.entries) {
        if (!entry.error.empty())
            err << printable("nes-run: " + options.file + ":" + std::to_string(entry.line) + ": " +
                             entry.error)
                << "\n";
    }
    // Has to be set before the runs, because the merged tracefile below is built from the coverage
    // kept in their reports.
    for (SuiteEntry& entry : suite.entries)
        entry.options.keep_coverage = !options.coverage.empty();
    const std::vector<RunReport> reports = runSuite(suite, options.jobs);
    const double seconds_taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Written and flushed before the files, so the results are shown even if one of these cannot
    // be written.
    out << suiteTable(suite, reports) << std::flush;

    if (!options.junit.empty()) {
        const std::string why = writeFile(options.junit, junitReport(suite, reports, seconds_taken));
        if (!why.empty()) {
            err << "nes-run: cannot write " << options.junit << ": " << why << "\n";
            return static_cast<int>(Verdict::Error);
        }
    }
    if (!options.coverage.empty()) {
        LineCoverage coverage;
        coverage.test = lcovTestName(fs::path(options.file).stem().string());
        bool any = false;
        for (const RunReport& report : reports) {
            if (report.coverage) {
                mergeCoverage(coverage, *report.coverage);
                any = true;
            }
        }
        // Only a message: the tracefile is still written, without merged data, and the exit status
        // does not change.
        if (!any)
            err << "nes-run: --coverage: no line of " << options.file
                << " gives a debug file with --labels\n";
        const std::string why = writeFile(options.coverage, lcovText(coverage));
        if (!why.empty()) {
            err << "nes-run: cannot write " << options.coverage << ": " << why << "\n";
            return static_cast<int>(Verdict::Error);
        }
    }
    return static_cast<int>(suiteVerdict(reports));
}

} // namespace nes
