// nes-debug's time travel through the real programs: checkpoints, the reverse runs with gdb's messages,
// the history's account of itself, and state files written by one process and loaded by another (nes-debug
// and nes-run), which then run on exactly as the first would have.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/state_file.h"
#include "io/text.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "symbols/labels.h"

namespace {

using test_support::builtRom;
using test_support::lines;
using test_support::ProcessResult;
using test_support::runProcess;
using test_support::TempFile;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// debug.nes (tests/roms/debug.s) with its labels, run by nes-debug on a script.
struct DebugRom {
    DebugRom() { EXPECT_TRUE(labels.load(label_file).empty()); }
    uint16_t at(const std::string& name) const {
        const auto addr = labels.find(name);
        EXPECT_TRUE(addr) << name;
        return addr.value_or(0);
    }
    std::string text(uint16_t addr) const { return "$" + nes::hex(addr, 4); }
    std::string named(const std::string& name) const { return text(at(name)) + " <" + name + ">"; }
    std::string regsAt(uint16_t addr) const { return nes::hex(addr, 4) + "  "; }

    ProcessResult run(const std::string& commands, std::vector<std::string> extra = {}) const {
        const TempFile script("script.txt");
        std::ofstream(script.path()) << commands;
        std::vector<std::string> args = {rom, "--labels", label_file, "-x", script.str()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProcess(NES_DEBUG_PATH, args);
    }

    std::string rom = builtRom("debug.nes").string();
    std::string label_file = builtRom("debug.labels").string();
    nes::Labels labels;
};

#define SKIP_UNLESS_DEBUG_ROM() SKIP_UNLESS_EXISTS(builtRom("debug.nes"))

// The watch on counter stops after each INC in update; reverse-continue goes back to before the last one,
// with the stop line the forward run printed, and stepi makes the write again.
TEST(NesDebugReverse, ReverseContinueToTheLastWriteAndStepiAgain) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result =
        rom.run("watch counter\ncontinue\ncontinue\ncontinue\nbreak store_copy\ncontinue\n"
                "reverse-continue\nx counter 1\nstepi\nx counter 1\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 16u) << result.out;
    // The reset code clears RAM (a write of 0), then update counts 1 and 2.
    const std::string stop =
        "Watchpoint 1: write $02 to " + rom.named("counter") + " at " + rom.named("update");
    EXPECT_EQ(out[5], stop);
    EXPECT_EQ(out[8], "Breakpoint 2, " + rom.named("store_copy"));
    EXPECT_EQ(out[10], stop);
    EXPECT_TRUE(startsWith(out[11], rom.regsAt(rom.at("update")))) << out[11];
    EXPECT_EQ(out[12], "$0300: 01" + std::string(15 * 3 + 1, ' ') + " .");
    EXPECT_EQ(out[13], stop);
    EXPECT_EQ(out[15], "$0300: 02" + std::string(15 * 3 + 1, ' ') + " .");
    // The registers after the step are those the forward run stopped with.
    EXPECT_EQ(out[14], out[6]);
}

// stepi, next and their reverses give back the very registers, counts and PPU position (the trace line
// holds them all), and the oldest point says so.
TEST(NesDebugReverse, StepsBackGiveBackTheTraceLine) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    // In the main loop, whose steps over never return from a subroutine: each step back over is the
    // step over undone.
    const ProcessResult result =
        rom.run("frames 2\nuntil main_loop\nregs\nstepi 25\nreverse-stepi 25\nnext 9\nrn 9\nregs\n"
                "until main_loop\nnext\nrni\nreverse-next\nrsi 100000000\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 14u) << result.out;
    const std::string start = out[2];
    EXPECT_TRUE(startsWith(start, rom.regsAt(rom.at("main_loop")))) << start;
    EXPECT_NE(out[3], start);
    EXPECT_EQ(out[4], start); // reverse-stepi 25
    EXPECT_EQ(out[6], start); // rn 9
    EXPECT_EQ(out[7], start);
    EXPECT_TRUE(startsWith(out[8], rom.regsAt(rom.at("main_loop")))) << out[8];
    EXPECT_EQ(out[10], out[8]); // next over JSR update, and back over it
    EXPECT_TRUE(startsWith(out[11], rom.regsAt(static_cast<uint16_t>(rom.at("store_copy") + 6)))) // JMP
        << out[11];
    EXPECT_EQ(out[12], "No more reverse-execution history.");
    EXPECT_TRUE(startsWith(out[13], rom.regsAt(rom.at("reset")))) << out[13];
}

TEST(NesDebugReverse, ReverseFinishNamesTheCall) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result = rom.run("break add_counter\ncontinue\nstepi 2\nreverse-finish\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 6u) << result.out;
    EXPECT_EQ(out[4], "Run back to call of " + rom.named("add_counter"));
    // update: INC counter (three bytes), then the JSR add_counter.
    EXPECT_TRUE(startsWith(out[5], rom.regsAt(static_cast<uint16_t>(rom.at("update") + 3)))) << out[5];
}

TEST(NesDebugReverse, CheckpointsAndTheHistorysAccount) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const ProcessResult result =
        rom.run("info checkpoints\nuntil update\ncheckpoint\nframes 3\ncheckpoint\ninfo checkpoints\n"
                "restart 1\ndelete checkpoint 2\ninfo checkpoints\ninfo history\nrsi\ninfo history\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 19u) << result.out;
    EXPECT_EQ(out[0], "No checkpoints.");
    EXPECT_EQ(out[2], "Checkpoint 1 at " + rom.named("update"));
    EXPECT_TRUE(startsWith(out[4], "Checkpoint 2 at $")) << out[4];
    EXPECT_EQ(out[5], "Num  Frames  CPU cycle  At");
    // Checkpoint 2 three frames after checkpoint 1.
    const auto fields = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back(word);
        return words;
    };
    const auto row1 = fields(out[6]);
    const auto row2 = fields(out[7]);
    ASSERT_EQ(row1.size(), 5u) << out[6];
    ASSERT_EQ(row2.size(), 4u) << out[7];
    EXPECT_EQ(row1[0], "1");
    EXPECT_EQ(row2[0], "2");
    EXPECT_EQ(std::stoi(row2[1]), std::stoi(row1[1]) + 3);
    EXPECT_TRUE(out[6].ends_with(rom.named("update"))) << out[6];
    EXPECT_EQ(out[8], "Switching to checkpoint 1.");
    EXPECT_EQ(out[9], out[1]); // the regs line where checkpoint 1 was taken
    EXPECT_EQ(out[10], "Num  Frames  CPU cycle  At");
    EXPECT_TRUE(startsWith(out[11], "1    ")) << out[11];
    EXPECT_EQ(out[12], "History: the last 30 s of console time, in at most 64 MB");
    EXPECT_TRUE(startsWith(out[13], "Kept: 0.")) << out[13];
    EXPECT_EQ(out[14], "At: the present");
    // After a step back, in the past.
    EXPECT_EQ(out[16], "History: the last 30 s of console time, in at most 64 MB");
    EXPECT_TRUE(startsWith(out[18], "At: ")) << out[18];
    EXPECT_NE(out[18].find(" CPU cycles ("), std::string::npos) << out[18];
    EXPECT_TRUE(out[18].ends_with(" s) before the present; running on replays them")) << out[18];
}

// Each mistake ends its script with the one line that says what was wrong.
TEST(NesDebugReverse, MistakesAreReported) {
    SKIP_UNLESS_DEBUG_ROM();
    const DebugRom rom;
    const TempFile other("other.state");
    {
        const TempFile script("script.txt");
        std::ofstream(script.path()) << "save-state " << other.str() << "\n";
        ASSERT_EQ(runProcess(NES_DEBUG_PATH, {builtRom("ok.nes").string(), "-x", script.str()}).exit_code, 0);
    }
    const struct {
        std::string command;
        std::string error;
    } cases[] = {
        {"restart 3", "restart: no checkpoint 3"},
        {"delete checkpoint 4", "delete: no checkpoint 4"},
        {"rsi 0", "reverse-stepi: bad count \"0\" (1 to 4294967295)"},
        {"reverse-finish now", "reverse-finish: unexpected \"now\""},
        {"load-state " + other.str(), "load-state: " + other.str() + ": made for another image"},
        {"load-state /nonexistent.state",
         "load-state: cannot read /nonexistent.state: No such file or directory"},
        {"save-state /nonexistent/x", "save-state: cannot write /nonexistent/x: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProcessResult result = rom.run(c.command + "\n");
        EXPECT_EQ(result.exit_code, 1);
        const auto err = lines(result.err);
        ASSERT_EQ(err.size(), 1u) << result.err;
        EXPECT_TRUE(err[0].ends_with(":1: " + c.error)) << err[0];
    }

    const ProcessResult none = rom.run("reverse-stepi\n", {"--history", "0"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("reverse-stepi: no history is kept (nes-debug --history SECONDS)"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(rom.run("info history\n", {"--history", "0"}).out,
              "No history is kept (nes-debug --history SECONDS).\n");
    const ProcessResult bad = runProcess(NES_DEBUG_PATH, {rom.rom, "--history", "601"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("nes-debug: --history takes seconds from 0 to 600"), std::string::npos) << bad.err;
}

// The README's story on overwrite.nes (tests/roms/overwrite.s): from the crash back to the write that
// broke `handler`, the ninth interrupt's frame number written one entry past the end of `scores`.
TEST(NesDebugReverse, TheOverwriteIsFoundGoingBackFromTheCrash) {
    SKIP_UNLESS_EXISTS(builtRom("overwrite.nes"));
    nes::Labels labels;
    ASSERT_TRUE(labels.load(builtRom("overwrite.labels").string()).empty());
    const auto at = [&labels](const std::string& name) { return labels.find(name).value_or(0); };
    const auto named = [&](const std::string& name) {
        return "$" + nes::hex(at(name), 4) + " <" + name + ">";
    };
    const TempFile script("script.txt");
    std::ofstream(script.path()) << "break crash\ncontinue\nwatch handler:2\nreverse-continue\nx scores 10\n"
                                    "stepi\nx handler 2\n";
    const ProcessResult result =
        runProcess(NES_DEBUG_PATH, {builtRom("overwrite.nes").string(), "--labels",
                                    builtRom("overwrite.labels").string(), "-x", script.str()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 10u) << result.out;
    EXPECT_EQ(out[1], "Breakpoint 1, " + named("crash"));
    const std::string write =
        "Watchpoint 2: write $09 to " + named("handler") + " at " + named("store_score");
    EXPECT_EQ(out[4], write);
    EXPECT_TRUE(startsWith(out[5], nes::hex(at("store_score"), 4) + "  ")) << out[5];
    // Frames 1 to 8 in the ring, then handler still idle_step's address, low byte first.
    const uint16_t idle = at("idle_step");
    EXPECT_TRUE(startsWith(out[6], "$0200: 01 02 03 04 05 06 07 08 " + nes::hex(idle & 0xFF, 2) + " " +
                                       nes::hex(idle >> 8, 2) + " "))
        << out[6];
    EXPECT_EQ(out[7], write);
    EXPECT_TRUE(startsWith(out[9], "$0208: 09 " + nes::hex(idle >> 8, 2) + " ")) << out[9];
}

// A state saved by nes-debug after 40 frames, loaded by another nes-debug and run on 25 frames: the same
// registers and the same picture as 65 frames in one process; and the same through nes-run's options.
TEST(StateFiles, LoadedInAnotherProcessRunsOnTheSame) {
    SKIP_UNLESS_EXISTS(builtRom("demo.nes"));
    const std::string rom = builtRom("demo.nes").string();
    const TempFile state("demo.state");
    const TempFile whole("whole.png");
    const TempFile split("split.png");
    const auto debug = [&rom](const std::string& commands) {
        const TempFile script("script.txt");
        std::ofstream(script.path()) << commands;
        return runProcess(NES_DEBUG_PATH, {rom, "-x", script.str()});
    };
    const ProcessResult one = debug("press Right\nframes 40\nsave-state " + state.str() +
                                    "\nframes 25\nregs\nscreenshot " + whole.str() + "\n");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const ProcessResult two =
        debug("load-state " + state.str() + "\nframes 25\nregs\nscreenshot " + split.str() + "\n");
    ASSERT_EQ(two.exit_code, 0) << two.err;
    const auto first = lines(one.out);
    const auto second = lines(two.out);
    ASSERT_EQ(first.size(), 3u) << one.out;
    ASSERT_EQ(second.size(), 3u) << two.out;
    EXPECT_EQ(second[0], first[0]); // the state loaded is the one saved after 40 frames
    EXPECT_EQ(second[1], first[1]);
    EXPECT_EQ(second[2], first[2]);
    const std::string picture = test_support::readFile(whole.path());
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(test_support::readFile(split.path()), picture);

    // nes-run: 40 frames with Right held, saved; loaded and 25 more; against 65 in one run.
    const TempFile run_state("run.state");
    const TempFile run_whole("run-whole.png");
    const TempFile run_split("run-split.png");
    ASSERT_EQ(runProcess(NES_RUN_PATH,
                         {rom, "--frames", "40", "--press", "Right@1-40", "--save-state", run_state.str()})
                  .exit_code,
              0);
    ASSERT_EQ(runProcess(NES_RUN_PATH, {rom, "--frames", "25", "--load-state", run_state.str(),
                                        "--screenshot", run_split.str()})
                  .exit_code,
              0);
    ASSERT_EQ(runProcess(NES_RUN_PATH,
                         {rom, "--frames", "65", "--press", "Right@1-40", "--screenshot", run_whole.str()})
                  .exit_code,
              0);
    const std::string run_picture = test_support::readFile(run_whole.path());
    ASSERT_FALSE(run_picture.empty());
    EXPECT_EQ(test_support::readFile(run_split.path()), run_picture);
}

TEST(StateFiles, NesRunRefusesAStateOfAnotherImage) {
    SKIP_UNLESS_EXISTS(builtRom("demo.nes"));
    const TempFile state("ok.state");
    ASSERT_EQ(
        runProcess(NES_RUN_PATH, {builtRom("ok.nes").string(), "--frames", "1", "--save-state", state.str()})
            .exit_code,
        0);
    const ProcessResult result = runProcess(
        NES_RUN_PATH, {builtRom("demo.nes").string(), "--frames", "1", "--load-state", state.str()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("nes-run: " + state.str() + ": made for another image"), std::string::npos)
        << result.err;
    const ProcessResult unwritable = runProcess(
        NES_RUN_PATH, {builtRom("demo.nes").string(), "--frames", "1", "--save-state", "/nonexistent/s"});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_NE(unwritable.err.find("nes-run: cannot write /nonexistent/s"), std::string::npos)
        << unwritable.err;
}

} // namespace
