// nes-run: runs an iNES image headless for a number of frames, with a button schedule for controller 1,
// stops early when a condition holds, gives a verdict in its exit status and reports the picture, the
// PPU's memory, the text of name table 0 and bytes of memory; or runs a suite of such runs in parallel.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "runner/progress.h"
#include "runner/runner.h"
#include "runner/suite.h"

namespace {

constexpr const char* USAGE =
    "usage: nes-run ROM --frames N [--press BUTTONS@FIRST-LAST]... [--screenshot FILE.png] [--text]\n"
    "               [--ram ADDR[:LEN]]... [--until CONDITION] [--expect-text REGEX]...\n"
    "               [--expect-ram ADDR=VALUE[,VALUE...]]... [--nametables FILE.png]\n"
    "               [--patterns FILE.png [--palette-index N]] [--palette FILE.png] [--oam]\n"
    "       nes-run --suite FILE [--jobs N] [--junit FILE.xml]\n";

void printHelp() {
    std::cout
        << USAGE << "\n"
        << "Resets the console with the iNES image ROM, runs N frames without a window, then reports.\n\n"
        << "  --frames N                  frames to run, 1 to " << nes::MAX_FRAMES
        << "; with --until, the most to run\n"
        << "  --press BUTTONS@FIRST-LAST  hold controller 1 buttons from frame FIRST to LAST (frames count\n"
        << "                              from 1, both included, LAST at most N); BUTTONS are A, B, Select,\n"
        << "                              Start, Up, Down, Left, Right in any case, joined with '+', e.g.\n"
        << "                              Start+A@10-12; presses may be repeated and combine\n"
        << "  --screenshot FILE.png       write the 256 x 240 picture as PNG\n"
        << "  --text                      print name table 0 as 30 lines of 32 characters: tiles 20-7E as\n"
        << "                              that ASCII character, any other tile as '.'\n"
        << "  --ram ADDR[:LEN]            print LEN bytes (default 1) from hexadecimal ADDR as the CPU sees\n"
        << "                              them, 16 a line: \"0300: 01 02 03\"; LEN is decimal or 0x-hex and\n"
        << "                              the range ends by FFFF; may be repeated\n"
        << "  --until CONDITION           stop as soon as CONDITION holds, checked between instructions\n"
        << "                              (text: as each frame ends):\n"
        << "                                status           the test-status protocol reports a result\n"
        << "                                text:REGEX       name table 0, as --text prints it, matches\n"
        << "                                ram:ADDR==VALUE  the byte at ADDR is VALUE (hexadecimal)\n"
        << "                                ram:ADDR!=VALUE  the byte at ADDR is not VALUE\n"
        << "                                pc:ADDR          the next instruction is at ADDR\n"
        << "  --expect-text REGEX         at the end, name table 0 must match REGEX; may be repeated\n"
        << "  --expect-ram ADDR=VALUE[,VALUE...]\n"
        << "                              at the end, the bytes from ADDR must be these (hexadecimal); may\n"
        << "                              be repeated\n"
        << "  --nametables FILE.png       write the four name tables as mirrored (512 x 480), drawn with\n"
        << "                              the background pattern table and palettes, the visible window\n"
        << "                              outlined in magenta at the scroll position\n"
        << "  --patterns FILE.png         write both pattern tables side by side (256 x 128)\n"
        << "  --palette-index N           the palette of --patterns, 0 to 7 (default 0)\n"
        << "  --palette FILE.png          write the 32 palette entries as 16 x 16 swatches (256 x 32)\n"
        << "  --oam                       print the 64 sprite entries: \"00: Y=10 tile=A0 attr=03 X=28\"\n"
        << "  --suite FILE                run each line of FILE: a ROM and its options as above, words\n"
        << "                              split at spaces ('...' and \"...\" keep them), '#' a comment,\n"
        << "                              paths relative to FILE; prints a table of verdicts\n"
        << "  --jobs N                    runs of a suite at once, 1 to " << nes::MAX_JOBS
        << " (default: one for each core)\n"
        << "  --junit FILE.xml            write the suite's verdicts as a JUnit XML report\n"
        << "  --help                      show this text\n\n"
        << "Regular expressions are ECMAScript; ^ and $ also match at the start and end of each line.\n"
        << "The test-status protocol: once 6001-6003 hold DE B0 61, 6000 holds 80 while the test runs, 81\n"
        << "when it asks to be reset (done 6 frames later, then the run carries on) and below 80 the\n"
        << "result, 0 for passed; a zero-terminated text starts at 6004. With --until status the text is\n"
        << "printed, then \"result: N\".\n\n"
        << "The text comes first, then the memory lines in the order asked for, the sprite entries and the\n"
        << "result. Memory is read without side effects: 0000-1FFF is work RAM with its mirrors, 2000-3FFF\n"
        << "the PPU registers as a debugger sees them (control, mask, status, else 00), 4016/4017 the next\n"
        << "controller bit, unshifted, and the cartridge space what the mapper answers. On a terminal, a\n"
        << "run longer than a second shows its progress on standard error.\n\n"
        << "Exit status: 0 passed (or no verdict asked for), 1 the image could not be loaded or a file\n"
        << "written, 2 bad arguments, 3 a failure (a result code other than 0, or an expectation not met),\n"
        << "4 the frame limit was reached before the --until condition held. A suite exits 0 only if every\n"
        << "line passed; otherwise 2 for a line that cannot be read, else 1, 3, 4 in that order.\n";
}

int usageError(const std::string& message) {
    std::cerr << "nes-run: " << message << "\n" << USAGE;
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
    if (args.help) {
        printHelp();
        return 0;
    }
    if (!args.error.empty())
        return usageError(args.error);
    if (args.suite)
        return nes::runSuiteCommand(*args.suite, std::cout, std::cerr);
    return runOne(args.options);
}
