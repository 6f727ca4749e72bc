// nes-bench-reverse: what the debugger's history costs and how fast it goes back. A program of its own,
// so that nes-bench's figures stay comparable (see docs/performance.md on how linking more of the
// debugger moves the per-tick code).
//   BM_DebuggerFrames/H        frames through Debugger::runFrames(1), the loop of `continue`, without
//                              (H = 0) and with (H = 1) the default 30 s of history
//   BM_DebuggerRunFrame/H      the window program's running pass (Debugger::runFrame), likewise
//   BM_ReverseStepi            one reverse-stepi, with 30 s of history behind it
//   BM_ReverseContinue/W       reverse-continue across the whole 30 s, with nothing found: W = 0 a
//                              breakpoint never reached, W = 1 a write watchpoint never hit; timed
//                              by hand (the run back to the present between two is not), with its
//                              processor time as cpu_ms
// Each on nestest's menu (range 0 of the image argument) and the scrolling picture (range 1).
#include <chrono>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_roms.h"
#include "debugger/debugger.h"

namespace {

using nes::Console;
using nes::Debugger;

constexpr int WARM_UP_FRAMES = 60;
constexpr uint16_t UNTOUCHED_RAM = 0x07FF; // written by neither program after its start-up
constexpr uint16_t UNREACHED = 0x8000;     // neither program runs code there (both live at $C000)
// A little more than the default history holds, so that it is full.
constexpr uint64_t FILL_FRAMES = nes::DEFAULT_HISTORY_SECONDS * 61;

std::string image(const benchmark::State& state) {
    return state.range(0) == 0 ? nes_bench::nestestPath() : nes_bench::picturePath();
}

std::unique_ptr<Console> benchConsole(benchmark::State& state) {
    const std::string path = image(state);
    auto console = nes_bench::loadConsole(path);
    if (!console)
        state.SkipWithError(("cannot load " + path).c_str());
    return console;
}

void historyCounters(benchmark::State& state, const Debugger& debugger) {
    if (const nes::History* history = debugger.history()) {
        state.counters["history_MB"] = static_cast<double>(history->bytes()) / (1024 * 1024);
        state.counters["snapshots"] = static_cast<double>(history->size());
        state.counters["history_s"] =
            static_cast<double>(history->presentTime() - history->entry(0).time) / nes::TICKS_PER_SECOND;
    }
}

// Frames a second of `frame`, counted over the timed loop.
template <typename Frame>
void emulateFrames(benchmark::State& state, Console& console, Debugger& debugger, Frame&& frame) {
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        frame();
    const uint64_t frames_before = console.frames();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["frames/s"] = static_cast<double>(console.frames() - frames_before) / elapsed.count();
    historyCounters(state, debugger);
}

void BM_DebuggerFrames(benchmark::State& state) {
    const auto console = benchConsole(state);
    if (!console)
        return;
    Debugger debugger(*console);
    debugger.keepHistory(state.range(1) ? nes::DEFAULT_HISTORY_SECONDS : 0);
    emulateFrames(state, *console, debugger, [&debugger] { debugger.runFrames(1); });
}

void BM_DebuggerRunFrame(benchmark::State& state) {
    const auto console = benchConsole(state);
    if (!console)
        return;
    Debugger debugger(*console);
    debugger.keepHistory(state.range(1) ? nes::DEFAULT_HISTORY_SECONDS : 0);
    emulateFrames(state, *console, debugger, [&debugger] { debugger.runFrame(); });
}

// A debugger with a full default history, between instructions at its present.
std::unique_ptr<Debugger> filled(Console& console) {
    auto debugger = std::make_unique<Debugger>(console);
    console.finishInstruction();
    debugger->keepHistory(nes::DEFAULT_HISTORY_SECONDS);
    debugger->runFrames(FILL_FRAMES);
    return debugger;
}

void BM_ReverseStepi(benchmark::State& state) {
    const auto console = benchConsole(state);
    if (!console)
        return;
    const auto debugger = filled(*console);
    for (auto _ : state) {
        if (debugger->reverseStepInstruction().kind != nes::StopReason::Kind::StepDone)
            state.SkipWithError("went back past the oldest point");
    }
    historyCounters(state, *debugger);
}

void BM_ReverseContinue(benchmark::State& state) {
    const auto console = benchConsole(state);
    if (!console)
        return;
    const auto debugger = filled(*console);
    if (state.range(1))
        debugger->addWatchpoint(nes::WatchKind::Write, UNTOUCHED_RAM);
    else
        debugger->addBreakpoint(UNREACHED);
    const uint64_t present = console->frames();
    double cpu_seconds = 0;
    for (auto _ : state) {
        // Timed by hand, on the wall clock and in processor time (which a machine shared with other work
        // disturbs less): the run back to the present, for the next round, is not part of it.
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        const nes::StopReason stop = debugger->reverseContinue();
        cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (stop.kind != nes::StopReason::Kind::NoHistory)
            state.SkipWithError("found a stop");
        debugger->runFrames(present - console->frames());
    }
    state.counters["cpu_ms"] = 1000 * cpu_seconds / static_cast<double>(state.iterations());
    historyCounters(state, *debugger);
}

} // namespace

BENCHMARK(BM_DebuggerFrames)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_DebuggerRunFrame)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_ReverseStepi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReverseContinue)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

BENCHMARK_MAIN();
