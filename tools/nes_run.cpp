// nes-run: runs an iNES image headless for a number of frames, with a button schedule for controller 1,
// stops early when a condition holds, gives a verdict in its exit status and reports the picture, the
// PPU's memory, the text of name table 0 and bytes of memory; or runs a suite of such runs in parallel.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "runner/progress.h"
#include "runner/runner.h"
#include "runner/suite.h"

namespace {

int usageError(const std::string& message) {
    std::cerr << "nes-run: " << message << "\n" << nes::runUsage();
    return static_cast<int>(nes::Verdict::BadArguments);
}

int runOne(const nes::RunOptions& options) {
    std::optional<nes::ProgressLine> progress;
    nes::FrameHook on_frame;
    if (isatty(STDERR_FILENO)) {
        progress.emplace(std::cerr, options.frames, nes::ProgressLine::Clock::now());
        on_frame = [&](uint64_t frames) { progress->update(frames, nes::ProgressLine::Clock::now()); };
    }
    const nes::RunReport report = nes::runRom(options, on_frame);
    if (progress)
        progress->finish();

    std::cerr << report.loader << report.messages << std::flush;
    std::cout << report.out << std::flush;
    if (!std::cout) {
        std::cerr << "nes-run: cannot write to standard output\n";
        return static_cast<int>(nes::Verdict::Error);
    }
    return static_cast<int>(report.verdict);
}

} // namespace

int main(int argc, char** argv) {
    const nes::RunArguments args = nes::parseRunArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help || args.version) {
        std::cout << (args.help ? nes::runHelp() : nes::versionText("nes-run"));
        return 0;
    }
    if (!args.error.empty())
        return usageError(args.error);
    if (args.suite)
        return nes::runSuiteCommand(*args.suite, std::cout, std::cerr);
    return runOne(args.options);
}
