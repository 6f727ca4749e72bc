// nes-trace: prints one line per instruction in the layout of the nestest reference log, or compares
// the trace with such a log.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "console/console.h"
#include "io/file.h"
#include "views/trace.h"

namespace {

// Exit statuses.
constexpr int AGREED = 0;
constexpr int FAILED_TO_LOAD = 1;
constexpr int BAD_ARGUMENTS = 2;
// A status of its own, so that a caller can tell a trace that differs (3) from one that could not
// be made or written (1).
constexpr int DIFFERS = 3;

int usageError(const std::string& message) {
    std::cerr << "nes-trace: " << message << "\n" << nes::traceUsage();
    return BAD_ARGUMENTS;
}

// Expects a console already loaded and reset, since the trace starts from its present state.
// Agreement and difference are both reported on standard output, failures to read the log on
// standard error.
int compare(nes::Console& console, const nes::TraceArguments& args) {
    std::vector<std::string> reference;
    std::string error;
    if (!nes::readTextFile(args.compare, nes::LOG_FILE, reference, error)) {
        std::cerr << "nes-trace: " << error << "\n";
        return FAILED_TO_LOAD;
    }
    // An empty log counts as a failure, status 1, rather than as agreement over no lines.
    if (reference.empty()) {
        std::cerr << "nes-trace: " << args.compare << " is empty: no lines to compare\n";
        return FAILED_TO_LOAD;
    }
    nes::TraceOptions options = args.options;
    // With no count given, the log sets the length: 500 lines in it make a count of 500. A count
    // that was given stands, whatever the log's length.
    if (!args.count_given)
        options.count = reference.size();
    const nes::TraceComparison result = nes::compareTrace(console, options, reference, args.ignored);
    if (!result.difference) {
        std::cout << result.compared << " lines agree\n";
        return AGREED;
    }
    const nes::TraceDifference& d = *result.difference;
    std::cout << "line " << d.line << " differs in";
    for (const nes::TraceField field : d.fields)
        std::cout << " " << nes::traceFieldName(field);
    std::cout << ":\n< " << d.reference << "\n> " << d.ours << "\n";
    return DIFFERS;
}

} // namespace

int main(int argc, char** argv) {
    const nes::TraceArguments args =
        nes::parseTraceArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help || args.version) {
        std::cout << (args.help ? nes::traceHelp() : nes::versionText("nes-trace"));
        return 0;
    }
    if (!args.error.empty())
        return usageError(args.error);

    nes::Console console;
    if (!console
             .loadChecked(args.rom,
                          args.verbose ? nes::LoaderMessages::ToStderr : nes::LoaderMessages::Failures)
             .ok)
        return FAILED_TO_LOAD;
    console.reset();
    std::ios::sync_with_stdio(false);
    // The comma operator runs the plain trace for its output, then yields AGREED.
    const int status = args.compare.empty() ? (nes::traceConsole(console, args.options, std::cout), AGREED)
                                            : compare(console, args);
    // Buffered output may fail only when written out, so the flush must precede the test of the
    // stream. A failed write, as on a full disk, turns even a status of 0 or 3 into 1.
    std::cout.flush();
    return std::cout ? status : FAILED_TO_LOAD;
}
