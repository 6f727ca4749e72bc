// nes-bench: how fast the console emulates, draws its debug views, disassembles and traces.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_roms.h"
#include "debugger/debugger.h"
#include "runner/runner.h"
#include "views/trace.h"

namespace {

using nes::Console;

constexpr int WARM_UP_FRAMES = 60;         // past the ROM's start-up, into its steady picture
constexpr uint16_t UNTOUCHED_RAM = 0x07FF; // a byte nestest's menu never writes after its start-up
constexpr uint16_t UNRUN_PROGRAM = 0x8000; // nestest's one bank seen at 0x8000; it runs from 0xC000

// Swallows everything written to it, so that tracing pays for formatting and streaming but not for I/O.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The counters are plain numbers from the wall-clock time of the timed loop, so that they print without
// the library's rate units: frames a second, multiples of the real console's speed, and nanoseconds per
// PPU cycle (one master tick of the bus).
// `frame` runs one frame of `console`.
template <typename Frame> void emulateFrames(benchmark::State& state, Console& console, Frame&& frame) {
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        frame();
    const uint64_t frames_before = console.frames();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (console.frames() - frames_before != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a frame was cut short");

    const auto frames = static_cast<double>(state.iterations());
    const double frames_per_second = frames / elapsed.count();
    state.counters["frames/s"] = frames_per_second;
    state.counters["x_realtime"] = frames_per_second / nes_bench::NTSC_FRAME_RATE;
    state.counters["ns/ppu_cycle"] = 1e9 / (frames_per_second * nes_bench::PPU_CYCLES_PER_FRAME);
}

// The console a benchmark runs, reset; null, with the benchmark marked skipped, when the image cannot be
// loaded.
std::unique_ptr<Console> benchConsole(benchmark::State& state, const std::string& path) {
    auto console = nes_bench::loadConsole(path);
    if (!console)
        state.SkipWithError(("cannot load " + path).c_str());
    return console;
}

// nestest from its reset vector: the menu, drawn with the background on; frames run the fast way
// (runFrame), and one master tick at a time (tickFrame) in the ticked twin.
void BM_FramesNestestMenu(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::nestestPath());
    if (!console)
        return;
    emulateFrames(state, *console, [&console] { console->runFrame(); });
}

void BM_FramesNestestMenuTicked(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::nestestPath());
    if (!console)
        return;
    emulateFrames(state, *console, [&console] { console->tickFrame(); });
}

// The same frames as the window program runs them with the debugger: through its running pass, with no
// breakpoint or watchpoint set (range 0), with one write watchpoint on a RAM byte the menu leaves alone
// (range 1), so that every access goes through the bus's observer, or with one breakpoint where the menu
// never runs (range 2), so that the run stops to ask between every two instructions.
void BM_FramesNestestMenuDebugger(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::nestestPath());
    if (!console)
        return;
    nes::Debugger debugger(*console);
    if (state.range(0) == 1)
        debugger.addWatchpoint(nes::WatchKind::Write, UNTOUCHED_RAM);
    if (state.range(0) == 2)
        debugger.addBreakpoint(UNRUN_PROGRAM);
    emulateFrames(state, *console, [&debugger] { debugger.runFrame(); });
}

void BM_FramesScrollingPicture(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::picturePath());
    if (!console)
        return;
    state.SetLabel(nes_bench::picturePath());
    emulateFrames(state, *console, [&console] { console->runFrame(); });
}

void BM_FramesScrollingPictureTicked(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::picturePath());
    if (!console)
        return;
    state.SetLabel(nes_bench::picturePath());
    emulateFrames(state, *console, [&console] { console->tickFrame(); });
}

// The 64 sprites of many_sprites.nes moving over its background, with sprites off (range 0: the
// background alone, as without --sprites) and on (range 1), the fast way and ticked.
void BM_FramesManySprites(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::manySpritesPath());
    if (!console)
        return;
    console->bus().ppu.setSpritesEnabled(state.range(0) != 0);
    state.SetLabel(state.range(0) != 0 ? "sprites on" : "sprites off");
    emulateFrames(state, *console, [&console] { console->runFrame(); });
}

void BM_FramesManySpritesTicked(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::manySpritesPath());
    if (!console)
        return;
    console->bus().ppu.setSpritesEnabled(state.range(0) != 0);
    state.SetLabel(state.range(0) != 0 ? "sprites on" : "sprites off");
    emulateFrames(state, *console, [&console] { console->tickFrame(); });
}

// nes-run's runs of the scrolling picture, RUN_FRAMES frames an iteration, load and reset included, as
// nes-run ROM --frames 1200 makes them (range 0), with --coverage (1), with --profile (2) and with both
// (3), from the picture's debug file, the files written in the temporary folder. Each instruction is then
// recorded: its count, and with a profile its cycles and the calls.
void BM_RunRomScrollingPicture(benchmark::State& state) {
    constexpr uint64_t RUN_FRAMES = 1200;
    nes::RunOptions options;
    options.rom = nes_bench::picturePath();
    options.frames = RUN_FRAMES;
    if (state.range(0) != 0)
        options.labels = {std::filesystem::path(options.rom).replace_extension(".dbg").string()};
    const std::filesystem::path written = std::filesystem::temp_directory_path();
    if (state.range(0) & 1)
        options.coverage = (written / "nes-bench-picture.info").string();
    if (state.range(0) & 2)
        options.profile = (written / "nes-bench-picture.callgrind").string();
    state.SetLabel(state.range(0) == 0   ? "plain"
                   : state.range(0) == 1 ? "--coverage"
                   : state.range(0) == 2 ? "--profile"
                                         : "--coverage --profile");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const nes::RunReport report = nes::runRom(options);
        if (report.verdict != nes::Verdict::Passed || report.frames != RUN_FRAMES)
            state.SkipWithError(("the run did not pass: " + report.reason).c_str());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::error_code ignored;
    std::filesystem::remove(options.coverage, ignored);
    std::filesystem::remove(options.profile, ignored);
    const double frames_per_second = static_cast<double>(state.iterations() * RUN_FRAMES) / elapsed.count();
    state.counters["frames/s"] = frames_per_second;
    state.counters["x_realtime"] = frames_per_second / nes_bench::NTSC_FRAME_RATE;
}

// Running over a call to a stop after it, the ways the debugger has: in scopes.nes (tests/roms/scopes.s),
// from main_loop over its JSR first, which calls second, which waits for the next vertical blank (so a
// frame of instructions, two calls deep, with the NMI among them), to the line after. Range 0: continue
// to a breakpoint there; 1: next by source line (the debug file's lines); 2: nexti, by instruction. Each
// iteration then runs on to main_loop with until, the same work for all three. cpu_cycles/s is the
// console's CPU cycles run in a second of the process's time; the cycles are the same however the stop
// is made, so the rates compare what each way costs an instruction.
void BM_OverACallToTheNextLine(benchmark::State& state) {
    const std::string rom = (std::filesystem::path(NES_BUILT_ROMS_DIR) / "scopes.nes").string();
    const auto console = benchConsole(state, rom);
    if (!console)
        return;
    nes::Debugger debugger(*console);
    if (!debugger.labels()
             .load((std::filesystem::path(NES_BUILT_ROMS_DIR) / "scopes.dbg").string())
             .empty()) {
        state.SkipWithError("cannot read scopes.dbg");
        return;
    }
    const uint16_t main_loop = debugger.labels().find("main_loop").value_or(0);
    const auto after_call = static_cast<uint16_t>(main_loop + 3); // JSR first is 3 bytes
    debugger.runUntil(main_loop);
    if (state.range(0) == 0)
        debugger.addBreakpoint(after_call);
    const uint64_t cycles_before = console->cpuCycles();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: debugger.continueRunning(); break;
        case 1: debugger.stepLine(nes::Debugger::LineStep::Over); break;
        default: debugger.stepOver(); break;
        }
        if (console->bus().cpu.pc != after_call) {
            state.SkipWithError("the stop was not after the call");
            return;
        }
        debugger.runUntil(main_loop);
    }
    state.counters["cpu_cycles/s"] = benchmark::Counter(
        static_cast<double>(console->cpuCycles() - cycles_before), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 0 ? "breakpoint" : state.range(0) == 1 ? "next" : "nexti");
}

// The console's share of one displayed frame without a window: both pattern-table views are redrawn in
// the selected palette, and the picture is asked for (with no texture there is nothing to upload).
void BM_DisplayedFrameViews(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::picturePath());
    if (!console)
        return;
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        console->runFrame();
    uint8_t palette = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&console->bus().ppu.getPatternTable(0, palette));
        benchmark::DoNotOptimize(&console->bus().ppu.getPatternTable(1, palette));
        benchmark::DoNotOptimize(&console->bus().ppu.getScreen());
        palette = static_cast<uint8_t>((palette + 1) & 0x07);
    }
}

// The console's whole part of one displayed frame of the window program, without the window: the frame
// run the fast way, as the window program runs it, then the views as above.
void BM_DisplayedFrame(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::picturePath());
    if (!console)
        return;
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        console->runFrame();
    uint8_t palette = 0;
    for (auto _ : state) {
        console->runFrame();
        benchmark::DoNotOptimize(&console->bus().ppu.getPatternTable(0, palette));
        benchmark::DoNotOptimize(&console->bus().ppu.getPatternTable(1, palette));
        benchmark::DoNotOptimize(&console->bus().ppu.getScreen());
        palette = static_cast<uint8_t>((palette + 1) & 0x07);
    }
}

// The listing the window program makes once at start-up.
void BM_DisassembleAll(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::nestestPath());
    if (!console)
        return;
    for (auto _ : state) {
        auto listing = console->bus().cpu.disassemble(0x0000, 0xFFFF);
        benchmark::DoNotOptimize(listing.size());
    }
}

// nes-trace's work: nestest's automated run from 0xC000, one formatted line per instruction.
void BM_TraceNestest(benchmark::State& state) {
    const auto console = benchConsole(state, nes_bench::nestestPath());
    if (!console)
        return;
    NullBuffer null_buffer;
    std::ostream null_stream(&null_buffer);
    nes::TraceOptions options;
    options.start_pc = 0xC000;
    options.count = 5000; // the official instructions of the reference log
    uint64_t instructions = 0;
    for (auto _ : state) {
        console->reset();
        instructions += nes::traceConsole(*console, options, null_stream);
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_FramesNestestMenu)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesNestestMenuTicked)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesNestestMenuDebugger)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesScrollingPicture)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesScrollingPictureTicked)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesManySprites)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FramesManySpritesTicked)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_OverACallToTheNextLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RunRomScrollingPicture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DisplayedFrameViews)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisassembleAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceNestest)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
