#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "call_stack.h"
#include "console/console.h"
#include "console/snapshot.h"
#include "expression.h"
#include "history.h"
#include "symbols/labels.h"

namespace nes {

enum class WatchKind : uint8_t { Read, Write, Access };

struct Breakpoint {
    int number = 0;
    uint16_t addr = 0;
    std::optional<Condition> condition; // stops only when it holds
    uint64_t hits = 0;                  // stops it has made
};

struct Watchpoint {
    int number = 0;
    WatchKind kind = WatchKind::Write;
    uint16_t addr = 0;
    uint16_t length = 1;
    uint64_t hits = 0;
};

// Why a run of the debugger ended. The console is between two instructions (see Console), except after
// runFrame's FramesDone, which ends at the tick that ended the frame.
struct StopReason {
    enum class Kind : uint8_t {
        Breakpoint,   // at `addr`, before running the instruction there
        Watchpoint,   // the instruction at `instruction` read or wrote `value` at `addr`
        StepDone,     // stepInstruction, stepOver, stepOut, stepLine or finishFrame got where it was going
        UntilReached, // runUntil's address
        FramesDone,   // runFrames' count, or runFrame's one frame
        Interrupted,  // requestInterrupt
        GaveUp,       // a step's frame limit, or the frame deadline, ended it
        NoHistory,    // a reverse run found nothing before the oldest point of the history, and stopped there
    };
    Kind kind = Kind::StepDone;
    int number = 0;           // the breakpoint's or watchpoint's
    uint16_t addr = 0;        // a breakpoint's address; the address a watched access used
    bool write = false;       // a watched access: a write (else a read)
    uint8_t value = 0;        // a watched access: the byte read or written
    uint16_t instruction = 0; // a watched access: the instruction that made it (for a sprite transfer's
                              // reads, the write to 0x4014 that began it)
    uint16_t pc = 0;          // where the console stopped
    bool reverse = false;     // the console went back to get there
};

// An address a watchpoint saw, "$1303 <shadow+3>": named by the variable it belongs to, through the
// mirrors of work RAM and of the PPU registers.
std::string watchedAddressText(uint16_t addr, const Labels& labels);

// The stop for a status line, with labels where the addresses have them:
//   "Breakpoint 1 at $C123 <main_loop>"
//   "Watch: write $05 to $0300 <counter> at $C456 <update>" (the address as watchedAddressText has it)
//   "Stepped to $C125", "Reached $C125", "Frames done at $C125", "Interrupted at $C125",
//   "Step given up at $C125", "Stepped back to $C125", "No more reverse-execution history."
std::string describeStop(const StopReason& stop, const Labels& labels);

class Debugger;

// The window's B: turns the breakpoint at `addr` on or off (Debugger::toggleBreakpoint) and says what it
// did, with labels where the address has one: "Breakpoint 1 at $C123 <main_loop>", "Deleted breakpoint 1",
// or, when several were there (at the address and its mirrors), "Deleted breakpoints 1 3".
std::string toggleAndDescribe(Debugger& debugger, uint16_t addr);

// Breakpoints on execute, watchpoints on read and write, and runs that stop at them, on a console driven
// through a Console. Work RAM addresses match all four of their mirrors (0x0000-0x1FFF) and the PPU
// registers all of theirs (0x2000-0x3FFF), for breakpoints and watchpoints alike. Watchpoints see the
// bus's accesses through its observer, which the debugger takes only while a watchpoint is set (passing
// each access on to an observer that was there before it); inspecting reads never trigger them.
//
// Every run stops between instructions at a breakpoint whose condition holds, at the point after an
// instruction that made a watched access (a sprite transfer's reads: the point after the transfer and
// the instruction that follows it, the driver's next one), or when its own goal is reached;
// requestInterrupt stops it at the next point between instructions. A run that begins where the last run
// of this debugger stopped first runs the instruction there, so that a breakpoint there does not stop it
// again at once (as gdb continues); at any other point a breakpoint stops the run before anything runs.
class Debugger final : private BusObserver {
  public:
    explicit Debugger(Console& console);
    ~Debugger();
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    Console& console() { return driven; }
    Labels& labels() { return names; }
    const Labels& labels() const { return names; }

    // Numbers count from 1 across breakpoints and watchpoints and are never reused.
    int addBreakpoint(uint16_t addr, std::optional<Condition> condition = std::nullopt);
    // Removes the breakpoints at `addr` if there are any (nothing returned), else adds one (its number).
    std::optional<int> toggleBreakpoint(uint16_t addr);
    // The first breakpoint at `addr`, or at one of its mirrors.
    std::optional<int> breakpointAt(uint16_t addr) const;
    // `length` bytes from `addr`, at least 1 and no further than 0xFFFF.
    int addWatchpoint(WatchKind kind, uint16_t addr, uint16_t length = 1);
    bool remove(int number); // false when no breakpoint or watchpoint has that number
    void removeAll();
    const std::vector<Breakpoint>& breakpoints() const { return break_list; }
    const std::vector<Watchpoint>& watchpoints() const { return watch_list; }

    // stepi: the instruction at pc (after the rest of the one under way, if any).
    StopReason stepInstruction();
    // next: as stepInstruction, but a JSR (or a BRK) runs until the instruction after it is reached at
    // the same stack depth, however deep the subroutine goes; an interrupt taken during the instruction
    // runs until it returns.
    // With a `frame_limit`, a step also gives up once that many frames have ended, at the next point
    // between instructions (GaveUp): a subroutine that never returns cannot hold its caller.
    StopReason stepOver(uint64_t frame_limit = 0);
    // finish: until an RTS (or RTI) returns from the subroutine (or interrupt handler) under way, seen by
    // the stack pointer rising above where it is now; a call or an interrupt inside does not end it.
    StopReason stepOut(uint64_t frame_limit = 0);
    // until: to the next point where pc is `addr`, after at least one instruction.
    StopReason runUntil(uint16_t addr);
    StopReason continueRunning();
    // frames: until n frames have ended, then to the end of the instruction under way.
    StopReason runFrames(uint64_t n);
    // The window program's running pass: ends exactly where Console::runFrame ends (FramesDone) unless a
    // breakpoint, a watchpoint or requestInterrupt stops it first. With no breakpoint, watchpoint or trace
    // set it is Console::runFrame, and a request to interrupt made during it stops the next run.
    StopReason runFrame();

    // Safe to call from a signal handler or another thread: the run under way (or, when none is, the next
    // one) stops at the next point between instructions (see runFrame for its one exception).
    void requestInterrupt() { interrupt_requested.store(true, std::memory_order_relaxed); }

    // While set, every instruction a run starts is written to `out` before it runs, as a traceLine.
    void setTrace(std::ostream* out) { trace_out = out; }

    // While set, the runs above (all but runFrame) run until the console has ended `frame` frames at the
    // most (as Console::frames counts them): a run that gets there first gives up at the next point
    // between instructions (GaveUp), and one that begins there gives up before it runs anything.
    // nes-debug sets it for each command that runs the console, so that no command runs for ever.
    void setFrameDeadline(std::optional<uint64_t> frame) { frame_deadline = frame; }

    // ---- Time travel (reverse.cpp) -----------------------------------------------------------------
    // Keeps a history of the last `seconds` of console time from now on (0: none, and any kept is
    // dropped), for the reverse runs below. While one is kept, the console is run through this debugger
    // and changed only through the changes below, so that the history knows every change; a console run on
    // elsewhere (the window's ticked steps) is fine while it is not in the past.
    void keepHistory(uint64_t seconds);
    const History* history() const { return past.get(); }
    // After going back, the console is in the past: the runs of this debugger run on through the same
    // input and changes as the first time until they are back at the present.
    bool replaying() const { return past && past->replaying(); }

    // Changes from outside, recorded by the history; each drops the history's future when the console is
    // in the past.
    void reset();                                   // Console::reset (the frames are forgotten)
    void setButtons(uint8_t port, uint8_t buttons); // Console::setButtons, recorded only when they change
    // restoreSnapshot (false and nothing done when it does not fit), with the frames under way then (none
    // known, for a state file's).
    bool restore(const Snapshot& snapshot, const CallStack& frames = {});
    void changed(); // after writing to the console directly

    // The reverse runs, in gdb's manner; each ends between instructions, at the oldest point of the history
    // (NoHistory) when what it looks for is not in it. Without a history they do nothing and say NoHistory.
    // reverse-stepi: back to the point before the instruction that led here (`count` of them).
    StopReason reverseStepInstruction(uint64_t count = 1);
    // reverse-nexti: as reverseStepInstruction, but back over a subroutine's return (or an interrupt
    // handler's) to the call that made it (the JSR, the BRK or the instruction the interrupt came in
    // after), so that no subroutine is entered backwards.
    StopReason reverseStepOver();
    // reverse-finish: back to the call of the subroutine or interrupt handler under way.
    StopReason reverseStepOut();
    // requestInterrupt ends a reverse run where it began (Interrupted).
    // reverse-continue: back to the latest earlier point where a breakpoint or a watchpoint would have
    // stopped a run: a breakpoint's point, or the point before the instruction that made a watched access
    // (for a sprite transfer's reads, the write to 0x4014 that began it). The stop says which, as a run's
    // would; the hit is counted.
    StopReason reverseContinue();

    // A point between instructions in the past, as the reverse runs see it.
    struct Point {
        uint64_t time = 0; // history time (History::now)
        uint16_t pc = 0;
        uint8_t sp = 0;
        uint8_t opcode = 0;
        bool interrupted = false; // an interrupt sequence came in during the instruction from here
    };
    // Back to the latest earlier point for which `match` holds, asked from the latest point back (the line
    // steps of a debug file build on this); StepDone there, NoHistory at the oldest point when none does.
    StopReason reverseUntil(const std::function<bool(const Point&)>& match);

    // Checkpoints, in gdb's manner: snapshots kept by number (from 1, never reused).
    struct Checkpoint {
        int number = 0;
        Snapshot snapshot;
        CallStack stack; // the frames under way then
    };
    int addCheckpoint();
    const std::vector<Checkpoint>& checkpoints() const { return checkpoint_list; }
    // Puts the console back as checkpoint `number` kept it (a change the history records); false when
    // there is none.
    bool restart(int number);
    bool removeCheckpoint(int number);

    // The subroutines and interrupt handlers under way, as the runs of this debugger followed them from
    // the console's reset: frames entered while the console ran without it (as in the window program's
    // free running) are not known, those it left are gone. A reset of the console (seen as its tick count
    // going back) forgets them all.
    const CallStack& callStack() const { return stack; }
    // Puts back a call stack kept with a snapshot of the console.
    void setCallStack(const CallStack& frames) { stack = frames; }
    // Where a frame's code is, for a backtrace: innermost first. Frame 0 is at pc; each frame of the call
    // stack adds the place it was entered from (the JSR or BRK, or the instruction an interrupt came
    // before), after a `signal` marker for an interrupt, as gdb shows a signal handler's caller.
    struct StackPlace {
        uint16_t pc = 0;
        int owner = -1;      // the frame of callStack() this code runs in; -1 for the outermost code
        bool signal = false; // the marker between an interrupt handler and the code it interrupted
    };
    std::vector<StackPlace> backtrace() const;

    // Steps by source line, with the lines of labels().debugInfo(). Into (gdb's step): to the beginning
    // of a line other than the one at pc, in the same frame or in a call made from it whose code has lines
    // (stopping in a C function after its prologue), over calls to code without lines; back in the caller
    // when the frame returns. Over (next): the same, with every call and interrupt run whole. Until
    // (until): as Over, but only a line at a higher address than pc ends it, so a loop's jump back does
    // not. Where pc has no line: out of the frame under way, or, in the outermost code, to the first line
    // reached. A breakpoint or watchpoint on the way stops it first; `frame_limit` as for stepOver.
    enum class LineStep : uint8_t { Into, Over, Until };
    StopReason stepLine(LineStep how, uint64_t frame_limit = 0);
    // finish from a frame: until the frame `index` of callStack() has returned (or ended some other way).
    StopReason finishFrame(std::size_t index, uint64_t frame_limit = 0);

  private:
    enum class Goal : uint8_t {
        None,         // continue, frames
        Instructions, // stepi: `steps` instructions
        Return,       // next: pc == target_pc with sp at or above target_sp
        StepOver,     // next over a plain instruction: one, then out of any interrupt it let in
        Finish,       // finish: a return that takes sp above target_sp + 1
        Address,      // until
        FrameEnd,     // frames: the count has ended, stop at the first point
        Line,         // stepLine: a line begins (line_* below)
        FrameReturn,  // finishFrame: the call stack is no deeper than target_depth
        AnyLine,      // stepLine from code without lines: any line begins
    };
    struct WatchHit {
        int number = 0;
        uint16_t addr = 0;
        bool write = false;
        uint8_t value = 0;
        uint16_t instruction = 0;
        uint64_t time = 0;       // when the access was made (History::now, or Console::ticks)
        bool during_dma = false; // a sprite transfer's read
    };
    // A point of the past as a scan of its stretch found it: what the instruction from it did, and what
    // a run would have stopped at there.
    struct ScannedPoint {
        Point point;
        int breakpoint = 0;          // the breakpoint whose condition held there, 0 for none
        std::optional<WatchHit> hit; // the first watched access of the instruction from there
    };

    void onCpuRead(uint16_t addr, uint8_t data) override;
    void onCpuWrite(uint16_t addr, uint8_t data) override;
    void watched(uint16_t addr, uint8_t data, bool write);

    void begin(Goal new_goal);     // a run starts here
    bool proceed(uint64_t frames); // runs the console; false when the frame count ended it
    // Proceeds; when the frame count ends the run first, on to the next point, a stop of kind `at_limit`.
    StopReason finishRun(uint64_t frames, StopReason::Kind at_limit);
    StopReason end(); // the run stops here
    void frameEnded(bool between);

    // Time travel (reverse.cpp).
    // What a scan keeps: every point, or only those a run would have stopped at (breakpoints, and the
    // points before instructions that made watched accesses).
    enum class Scan : uint8_t { Points, Stops };
    // Scans the stretch of history entry `index` up to `limit` (the points before it) into `scanned`, in
    // order of time; a watched access counts only when made before `access_limit`. Its first point, kept
    // or not, goes into `first_scanned`.
    void scanStretch(std::size_t index, uint64_t limit, uint64_t access_limit, Scan scan);
    // The latest point before `before` for which `match(scanned point)` holds, asked latest first, going
    // back stretch by stretch; none when the history holds none.
    template <typename Match>
    std::optional<ScannedPoint> latestPoint(uint64_t before, Scan scan, Match&& match);
    // The call that the instruction from the latest point before `before` is inside of: the latest
    // earlier JSR, BRK or interrupt not returned from before it.
    std::optional<ScannedPoint> callBefore(uint64_t before);
    // The console put at the point of the past at `time`, found by a scan, with the picture right for
    // every line painted since the frame before began.
    void goTo(uint64_t time);
    // Runs on from entry `index` to `time`, making the changes on the way again.
    void replayTo(std::size_t index, uint64_t time);
    // Begins a reverse run: false without a history. Keeps where the console is, in case it stays.
    bool reverseBegins();
    // Ends a reverse run: at `target`, or when there is none at the oldest point (NoHistory), or where it
    // began when that is the oldest point already.
    StopReason reverseEnd(const std::optional<ScannedPoint>& target);
    bool examine();
    bool examineClosely(bool start);
    bool goalReached(bool start);
    bool lineReached();
    std::optional<uint16_t> cStackPointer() const;
    void rebuildMaps();
    void attachObserver();
    void detachObserver();

    Console& driven;
    Labels names;
    std::vector<Breakpoint> break_list;
    std::vector<Watchpoint> watch_list;
    int next_number = 1;

    // Per address: whether a breakpoint is there (bit 0), or a C function's entry (bit 1); and the kinds of
    // watch on it (bit 0 read, bit 1 write).
    std::array<uint8_t, 0x10000> break_map{};
    std::array<uint8_t, 0x10000> watch_map{};
    bool observing = false;
    BusObserver* chained = nullptr; // the observer that was on the bus before this one

    std::atomic<bool> interrupt_requested{false};
    std::ostream* trace_out = nullptr;
    std::optional<uint64_t> frame_deadline;

    // The run under way.
    Goal goal = Goal::None;
    uint64_t steps = 0;
    uint16_t target_pc = 0;
    int target_sp = 0;
    bool returning = false;   // Finish: the instruction under way is an RTS or RTI
    int predicted_sp = 0;     // StepOver: sp after the instruction, if no interrupt comes
    bool at_start = false;    // the next point examined is the one the run began at
    bool skip_break = false;  // ... and it is where the last run stopped
    uint16_t instruction = 0; // the instruction whose accesses the bus is showing
    std::optional<WatchHit> hit;
    StopReason reason;

    // The frames under way (kept with each snapshot of the history and each checkpoint).
    CallStack stack;
    std::optional<uint16_t> c_stack;        // the C stack pointer's address, looked up when a run begins
    const DebugInfo* mapped_info = nullptr; // the debug file whose functions break_map marks
    // Line steps: the map of addresses where a goal may be reached (nullptr: every point), the line and
    // frame depth the step began in, and where a step into a call stops.
    const uint8_t* goal_map = nullptr;
    LineStep line_step = LineStep::Over;
    uint32_t line_file = 0;
    uint32_t line_number = 0;
    std::size_t line_depth = 0;
    uint16_t line_pc = 0;
    std::optional<uint16_t> into_target;
    std::size_t target_depth = 0;

    // Where the last run stopped (`stopped`: at a point it examined; `stop_between`: one that running on
    // from an earlier point asks at too).
    bool stopped = false;
    bool stop_between = false;
    uint64_t stop_ticks = 0;
    uint16_t stop_pc = 0;

    // Time travel.
    std::unique_ptr<History> past;
    std::size_t next_change = 0;    // in the past: the history entry running on makes again next
    bool replaying_changes = false; // ... there is one: the run under way looks for it at every point
    bool crossing = false;          // a run stopped to make that entry's change again
    uint64_t frames_run = 0;        // frames ended in the run under way
    bool run_start_between = false; // the run under way began at a point running on asks at
    uint64_t asks = 0;              // points the run under way has examined
    std::vector<ScannedPoint> scanned;
    std::optional<Point> first_scanned;
    bool reverse_interrupted = false; // requestInterrupt ended the reverse run under way
    uint64_t reverse_start = 0;       // the history time a reverse run began at
    Snapshot reverse_from;            // the console there
    CallStack reverse_stack;          // and its frames
    std::vector<Checkpoint> checkpoint_list;
    int next_checkpoint = 1;
};

} // namespace nes
