#include "debugger.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "console/inspect.h"
#include "io/text.h"
#include "machine.h"
#include "memory.h"
#include "views/trace.h"

namespace nes {

namespace {

using machine::canonical;
using machine::OP_BRK;
using machine::OP_JSR;
using machine::OP_RTI;
using machine::OP_RTS;
using machine::PPU_REGISTER_MASK;
using machine::PPU_REGISTERS;
using machine::PPU_REGISTERS_END;
using machine::RAM_END;
using machine::RAM_MASK;
using machine::STACK_BASE;

constexpr uint8_t WATCH_READ = 0x01;
constexpr uint8_t WATCH_WRITE = 0x02;

// break_map's bits.
constexpr uint8_t BREAK_HERE = 0x01;
constexpr uint8_t FUNCTION_ENTRY = 0x02;

// Calls `mark` with `addr` and each of its mirrors.
template <typename Mark> void forEachMirror(uint16_t addr, Mark&& mark) {
    if (addr <= RAM_END) {
        for (uint32_t mirror = addr & RAM_MASK; mirror <= RAM_END; mirror += RAM_MASK + 1)
            mark(static_cast<uint16_t>(mirror));
    } else if (addr <= PPU_REGISTERS_END) {
        for (uint32_t mirror = PPU_REGISTERS | (addr & PPU_REGISTER_MASK); mirror <= PPU_REGISTERS_END;
             mirror += PPU_REGISTER_MASK + 1)
            mark(static_cast<uint16_t>(mirror));
    } else {
        mark(addr);
    }
}

// The goal map of a goal that only the stack's moves can reach.
const std::array<uint8_t, 0x10000> NO_GOAL_MAP{};

bool watches(WatchKind kind, bool write) {
    return kind == WatchKind::Access || (kind == WatchKind::Write) == write;
}

} // namespace

std::string watchedAddressText(uint16_t addr, const Labels& labels) {
    const std::string name = labels.dataName(canonical(addr));
    return "$" + hex(addr, 4) + (name.empty() ? "" : " <" + name + ">");
}

std::string describeStop(const StopReason& stop, const Labels& labels) {
    switch (stop.kind) {
    case StopReason::Kind::Breakpoint:
        return "Breakpoint " + std::to_string(stop.number) + " at " + addressText(stop.addr, labels);
    case StopReason::Kind::Watchpoint:
        return std::string("Watch: ") + (stop.write ? "write $" : "read $") + hex(stop.value, 2) +
               (stop.write ? " to " : " from ") + watchedAddressText(stop.addr, labels) + " at " +
               addressText(stop.instruction, labels);
    case StopReason::Kind::StepDone:
        return (stop.reverse ? "Stepped back to " : "Stepped to ") + addressText(stop.pc, labels);
    case StopReason::Kind::NoHistory: return "No more reverse-execution history.";
    case StopReason::Kind::UntilReached: return "Reached " + addressText(stop.pc, labels);
    case StopReason::Kind::FramesDone: return "Frames done at " + addressText(stop.pc, labels);
    case StopReason::Kind::GaveUp: return "Step given up at " + addressText(stop.pc, labels);
    case StopReason::Kind::Interrupted: return "Interrupted at " + addressText(stop.pc, labels);
    }
    return {};
}

std::string toggleAndDescribe(Debugger& debugger, uint16_t addr) {
    std::vector<int> there;
    for (const Breakpoint& b : debugger.breakpoints()) {
        if (canonical(b.addr) == canonical(addr))
            there.push_back(b.number);
    }
    if (const std::optional<int> added = debugger.toggleBreakpoint(addr))
        return "Breakpoint " + std::to_string(*added) + " at " + addressText(addr, debugger.labels());
    std::string text = there.size() == 1 ? "Deleted breakpoint" : "Deleted breakpoints";
    for (const int number : there)
        text += " " + std::to_string(number);
    return text;
}

Debugger::Debugger(Console& console) : driven(console) {}

Debugger::~Debugger() {
    detachObserver();
}

int Debugger::addBreakpoint(uint16_t addr, std::optional<Condition> condition) {
    Breakpoint breakpoint;
    breakpoint.number = next_number++;
    breakpoint.addr = addr;
    breakpoint.condition = std::move(condition);
    break_list.push_back(std::move(breakpoint));
    rebuildMaps();
    return break_list.back().number;
}

std::optional<int> Debugger::toggleBreakpoint(uint16_t addr) {
    const auto there = [addr](const Breakpoint& b) { return canonical(b.addr) == canonical(addr); };
    if (std::none_of(break_list.begin(), break_list.end(), there))
        return addBreakpoint(addr);
    std::erase_if(break_list, there);
    rebuildMaps();
    return std::nullopt;
}

std::optional<int> Debugger::breakpointAt(uint16_t addr) const {
    for (const Breakpoint& b : break_list) {
        if (canonical(b.addr) == canonical(addr))
            return b.number;
    }
    return std::nullopt;
}

int Debugger::addWatchpoint(WatchKind kind, uint16_t addr, uint16_t length) {
    Watchpoint watchpoint;
    watchpoint.number = next_number++;
    watchpoint.kind = kind;
    watchpoint.addr = addr;
    watchpoint.length = static_cast<uint16_t>(std::clamp<uint32_t>(length, 1, 0x10000 - addr));
    watch_list.push_back(watchpoint);
    rebuildMaps();
    attachObserver();
    return watchpoint.number;
}

bool Debugger::remove(int number) {
    const std::size_t before = break_list.size() + watch_list.size();
    std::erase_if(break_list, [number](const Breakpoint& b) { return b.number == number; });
    std::erase_if(watch_list, [number](const Watchpoint& w) { return w.number == number; });
    if (break_list.size() + watch_list.size() == before)
        return false;
    rebuildMaps();
    if (watch_list.empty())
        detachObserver();
    return true;
}

void Debugger::removeAll() {
    break_list.clear();
    watch_list.clear();
    rebuildMaps();
    detachObserver();
}

void Debugger::rebuildMaps() {
    break_map.fill(0);
    watch_map.fill(0);
    for (const Breakpoint& b : break_list)
        forEachMirror(b.addr, [this](uint16_t a) { break_map[a] |= BREAK_HERE; });
    // The entries of C functions, where the call stack notes the C stack pointer (a function may be
    // entered by a JMP, as cc65's startup code enters main).
    mapped_info = names.debugInfo();
    if (mapped_info) {
        for (const DebugInfo::Function& function : mapped_info->functions()) {
            if (function.c())
                break_map[function.entry] |= FUNCTION_ENTRY;
        }
    }
    // Reads are shown to the debugger only while a watchpoint, or an observer it passes them on to, wants
    // them.
    wants_reads = (chained && chained->wants_reads) ||
                  std::any_of(watch_list.begin(), watch_list.end(),
                              [](const Watchpoint& w) { return w.kind != WatchKind::Write; });
    for (const Watchpoint& w : watch_list) {
        const uint8_t bits = w.kind == WatchKind::Read    ? WATCH_READ
                             : w.kind == WatchKind::Write ? WATCH_WRITE
                                                          : WATCH_READ | WATCH_WRITE;
        for (uint32_t offset = 0; offset < w.length; offset++)
            forEachMirror(static_cast<uint16_t>(w.addr + offset),
                          [this, bits](uint16_t a) { watch_map[a] |= bits; });
    }
}

void Debugger::attachObserver() {
    if (observing)
        return;
    Bus& bus = driven.bus();
    chained = bus.observer;
    bus.observer = this;
    observing = true;
    rebuildMaps(); // whether reads are wanted depends on the observer passed on to
}

void Debugger::detachObserver() {
    if (!observing)
        return;
    Bus& bus = driven.bus();
    if (bus.observer == this)
        bus.observer = chained;
    chained = nullptr;
    observing = false;
}

void Debugger::onCpuRead(uint16_t addr, uint8_t data) {
    if (watch_map[addr] & WATCH_READ)
        watched(addr, data, false);
    if (chained)
        chained->onCpuRead(addr, data);
}

void Debugger::onCpuWrite(uint16_t addr, uint8_t data) {
    if (watch_map[addr] & WATCH_WRITE)
        watched(addr, data, true);
    if (chained)
        chained->onCpuWrite(addr, data);
}

// The first watched access of a run is the one it reports.
void Debugger::watched(uint16_t addr, uint8_t data, bool write) {
    if (hit)
        return;
    const uint16_t target = canonical(addr);
    for (const Watchpoint& w : watch_list) {
        if (!watches(w.kind, write))
            continue;
        for (uint32_t offset = 0; offset < w.length; offset++) {
            if (canonical(static_cast<uint16_t>(w.addr + offset)) == target) {
                hit = WatchHit{w.number,
                               addr,
                               write,
                               data,
                               instruction,
                               past ? past->now() : driven.ticks(),
                               driven.bus().dma_active};
                return;
            }
        }
    }
}

void Debugger::begin(Goal new_goal) {
    const Bus& bus = driven.bus();
    if (!past && driven.ticks() < stop_ticks) // reset since the last run (with a history, reset() says so)
        stack.clear(bus.cpu.sp);
    c_stack = cStackPointer();
    if (names.debugInfo() != mapped_info)
        rebuildMaps();
    goal_map = nullptr;
    goal = new_goal;
    hit.reset();
    at_start = true;
    skip_break = stopped && bus.cpu.complete() && driven.ticks() == stop_ticks && bus.cpu.pc == stop_pc;
    returning = false;
}

// Each run of the console begins here. With a history, a run that begins between instructions where
// running on from the past would not ask has the point kept (History::runBegins); in the past, the run
// stops at each change it passes to make it again, and goes on.
bool Debugger::proceed(uint64_t frames) {
    while (true) {
        const Bus& bus = driven.bus();
        run_start_between = stopped && stop_between && bus.cpu.complete() && driven.ticks() == stop_ticks &&
                            bus.cpu.pc == stop_pc;
        if (past) {
            past->advance();
            if (bus.cpu.complete() && !run_start_between)
                past->runBegins();
            run_start_between = true;
            next_change = past->nextChange(past->current());
        }
        replaying_changes = past && next_change < past->size();
        asks = 0;
        frames_run = 0;
        crossing = false;
        // Where nothing but a breakpoint can stop the run (no goal, no trace, no change to make again, no
        // watcher of reads), the points of a loop that waits, with no breakpoint in it, need no asking.
        const bool breakpoints_only = goal == Goal::None && !trace_out && !replaying_changes &&
                                      (!bus.observer || !bus.observer->wants_reads);
        driven.bus().allowIdleSkips(breakpoints_only ? break_map.data() : nullptr);
        stopped = driven.runUntil([this] { return examine(); }, frames,
                                  [this](bool between) { frameEnded(between); }) == Console::RunEnd::Stopped;
        driven.bus().allowIdleSkips(nullptr);
        if (!crossing)
            break;
        past->restore(next_change);
        stack = past->entry(next_change).stack;
        at_start = false;
        skip_break = false;
        if (frames != 0)
            frames = frames > frames_run ? frames - frames_run : 1;
    }
    if (!stopped) {
        reason = StopReason{};
        reason.kind = StopReason::Kind::FramesDone;
    }
    return stopped;
}

// A point where a run stopped has been examined; the tick where a frame count ended a run has not.
StopReason Debugger::end() {
    const Bus& bus = driven.bus();
    reason.pc = bus.cpu.pc;
    stop_ticks = driven.ticks();
    stop_pc = bus.cpu.pc;
    // A run asks where a budget runs out, and at the point it began: a stop at a later point is at one
    // that running on asks at too.
    stop_between = stopped && (asks > 1 || run_start_between);
    if (past)
        past->advance();
    return reason;
}

void Debugger::frameEnded(bool between) {
    frames_run++;
    if (past)
        past->frameEnded(between);
}

// Asked at every point between instructions of a run: true stops the run there, with `reason` set. A
// run with nothing to look for pays only the tests of the first line.
bool Debugger::examine() {
    Bus& bus = driven.bus();
    const bool start = std::exchange(at_start, false);
    asks++;
    const uint16_t pc = bus.cpu.pc;
    const bool stack_moved = bus.cpu.sp != stack.followedSp();
    if (stack_moved)
        stack.follow(bus, !start, c_stack);
    stack.notePoint(pc);
    // A goal with a map is looked at only where the map says, or where the stack moved.
    const bool goal_here = goal != Goal::None && (!goal_map || stack_moved || goal_map[pc]);
    if (goal_here || hit || break_map[pc] || trace_out ||
        interrupt_requested.load(std::memory_order_relaxed) || replaying_changes)
        return examineClosely(start);
    // The instruction at pc runs next (after the sprite transfer, when one is due: its reads belong to the
    // instruction that started it).
    if (!bus.dma_active)
        instruction = pc;
    return false;
}

bool Debugger::examineClosely(bool start) {
    Bus& bus = driven.bus();
    const CPU6502& cpu = bus.cpu;
    reason = StopReason{};

    // In the past, a change recorded here (or in the instruction just ended) is made again first.
    if (replaying_changes && past->now() >= past->entry(next_change).time) {
        crossing = true;
        return true;
    }
    if (interrupt_requested.exchange(false, std::memory_order_relaxed)) {
        reason.kind = StopReason::Kind::Interrupted;
        return true;
    }
    if (hit) {
        for (Watchpoint& w : watch_list) {
            if (w.number == hit->number)
                w.hits++;
        }
        reason.kind = StopReason::Kind::Watchpoint;
        reason.number = hit->number;
        reason.addr = hit->addr;
        reason.write = hit->write;
        reason.value = hit->value;
        reason.instruction = hit->instruction;
        return true;
    }
    if (break_map[cpu.pc] & FUNCTION_ENTRY)
        stack.enter(cpu.pc, c_stack ? std::optional<uint16_t>(readWord(bus, *c_stack)) : std::nullopt);
    if ((break_map[cpu.pc] & BREAK_HERE) && !(start && skip_break)) {
        for (Breakpoint& b : break_list) {
            if (canonical(b.addr) == canonical(cpu.pc) && (!b.condition || b.condition->evaluate(bus))) {
                b.hits++;
                reason.kind = StopReason::Kind::Breakpoint;
                reason.number = b.number;
                reason.addr = cpu.pc;
                return true;
            }
        }
    }
    if (goalReached(start))
        return true;

    if (!bus.dma_active)
        instruction = cpu.pc;
    if (goal == Goal::Finish || goal == Goal::StepOver) {
        const uint8_t opcode = peek(bus, cpu.pc);
        returning = opcode == OP_RTS || opcode == OP_RTI;
        predicted_sp = machine::stackAfter(opcode, cpu);
    }
    if (trace_out)
        *trace_out << traceLine(bus, driven.cpuCycles()) << '\n';
    return false;
}

bool Debugger::goalReached(bool start) {
    const CPU6502& cpu = driven.bus().cpu;
    switch (goal) {
    case Goal::None: return false;
    case Goal::FrameEnd: reason.kind = StopReason::Kind::FramesDone; return true;
    case Goal::Instructions:
        if (start || --steps != 0)
            return false;
        break;
    case Goal::Return:
        if (start || cpu.pc != target_pc || cpu.sp < target_sp)
            return false;
        break;
    case Goal::StepOver:
        if (start)
            return false;
        if (cpu.sp != predicted_sp) {
            // An interrupt came in during the instruction: its sequence pushed the address to return to,
            // then the status. Run until its RTI goes back there.
            const uint8_t lo = peek(driven.bus(), static_cast<uint16_t>(STACK_BASE + ((cpu.sp + 2) & 0xFF)));
            const uint8_t hi = peek(driven.bus(), static_cast<uint16_t>(STACK_BASE + ((cpu.sp + 3) & 0xFF)));
            goal = Goal::Return;
            target_pc = static_cast<uint16_t>(hi << 8 | lo);
            target_sp = predicted_sp;
            return false;
        }
        break;
    case Goal::Finish:
        if (start || !returning || cpu.sp < target_sp + 2)
            return false;
        break;
    case Goal::Address:
        if (start || canonical(cpu.pc) != canonical(target_pc))
            return false;
        reason.kind = StopReason::Kind::UntilReached;
        return true;
    case Goal::Line:
        if (start || !lineReached())
            return false;
        break;
    case Goal::FrameReturn:
        if (start || stack.depth() > target_depth)
            return false;
        break;
    case Goal::AnyLine:
        if (start || !goal_map[cpu.pc])
            return false;
        break;
    }
    reason.kind = StopReason::Kind::StepDone;
    return true;
}

// At a point of a line step: whether it ends here.
bool Debugger::lineReached() {
    const DebugInfo& info = *names.debugInfo();
    const uint16_t pc = driven.bus().cpu.pc;
    const std::size_t depth = stack.depth();
    if (depth < line_depth)
        return true; // the frame returned: back in its caller, wherever in the line
    if (depth > line_depth) {
        // Inside a call: only a move of the stack matters now (the return, or a call further in), unless
        // this step goes into the call, to where its body begins.
        goal_map = NO_GOAL_MAP.data();
        if (line_step != LineStep::Into || depth != line_depth + 1)
            return false;
        const Frame& entered = stack.frames().back();
        if (entered.kind == FrameKind::Call && pc == entered.entry && info.lineAt(pc)) {
            // Just called, into code with lines: stop where its body begins.
            const DebugInfo::Function* function = info.functionAt(pc);
            into_target = function && function->entry == pc ? info.bodyStart(*function) : pc;
        }
        if (into_target)
            goal_map = info.lineBeginMap(); // the body begins where a line does
        return into_target && pc == *into_target;
    }
    goal_map = info.lineBeginMap();
    if (!info.lineBegins(pc))
        return false;
    const DebugInfo::Line* line = info.lineAt(pc);
    if (line->file == line_file && line->line == line_number)
        return false;
    return line_step != LineStep::Until || pc > line_pc;
}

std::optional<uint16_t> Debugger::cStackPointer() const {
    const DebugInfo* info = names.debugInfo();
    if (!info || info->csymbols().empty())
        return std::nullopt; // not a C program
    // cc65 2.19 names it `sp`, later versions `c_sp`.
    for (const char* name : {"c_sp", "sp"}) {
        if (const auto addr = names.find(name))
            return addr;
    }
    return std::nullopt;
}

std::vector<Debugger::StackPlace> Debugger::backtrace() const {
    std::vector<StackPlace> places;
    const std::vector<Frame>& frames = stack.frames();
    places.push_back({driven.bus().cpu.pc, static_cast<int>(frames.size()) - 1, false});
    for (std::size_t i = frames.size(); i-- > 0;) {
        if (frames[i].interrupt())
            places.push_back({frames[i].call_site, static_cast<int>(i), true});
        places.push_back({frames[i].call_site, static_cast<int>(i) - 1, false});
    }
    return places;
}

StopReason Debugger::stepLine(LineStep how, uint64_t frame_limit) {
    const DebugInfo* info = names.debugInfo();
    const uint16_t pc = driven.bus().cpu.pc;
    begin(Goal::Line);
    const DebugInfo::Line* line = info ? info->lineAt(pc) : nullptr;
    if (!line) {
        // No line here: out of the frame under way, or on to the first line.
        if (stack.depth() > 0) {
            goal = Goal::FrameReturn;
            goal_map = NO_GOAL_MAP.data();
            target_depth = stack.depth() - 1;
        } else if (info) {
            goal = Goal::AnyLine;
            goal_map = info->lineBeginMap();
        } else {
            goal = Goal::Instructions;
            steps = 1;
        }
        return finishRun(frame_limit, StopReason::Kind::GaveUp);
    }
    goal_map = info->lineBeginMap();
    line_step = how;
    line_file = line->file;
    line_number = line->line;
    line_depth = stack.depth();
    line_pc = pc;
    into_target.reset();
    return finishRun(frame_limit, StopReason::Kind::GaveUp);
}

StopReason Debugger::finishFrame(std::size_t index, uint64_t frame_limit) {
    begin(Goal::FrameReturn);
    goal_map = NO_GOAL_MAP.data();
    target_depth = index;
    return finishRun(frame_limit, StopReason::Kind::GaveUp);
}

StopReason Debugger::stepInstruction() {
    begin(Goal::Instructions);
    steps = 1;
    return finishRun(0, StopReason::Kind::FramesDone);
}

StopReason Debugger::stepOver(uint64_t frame_limit) {
    const CPU6502& cpu = driven.bus().cpu;
    const uint8_t opcode = peek(driven.bus(), cpu.pc);
    if (opcode == OP_JSR || opcode == OP_BRK) {
        begin(Goal::Return);
        target_pc = static_cast<uint16_t>(cpu.pc + (opcode == OP_JSR ? 3 : 2));
        target_sp = cpu.sp;
    } else {
        begin(Goal::StepOver);
    }
    return finishRun(frame_limit, StopReason::Kind::GaveUp);
}

StopReason Debugger::stepOut(uint64_t frame_limit) {
    begin(Goal::Finish);
    target_sp = driven.bus().cpu.sp;
    return finishRun(frame_limit, StopReason::Kind::GaveUp);
}

StopReason Debugger::runUntil(uint16_t addr) {
    begin(Goal::Address);
    target_pc = addr;
    return finishRun(0, StopReason::Kind::FramesDone);
}

StopReason Debugger::continueRunning() {
    begin(Goal::None);
    return finishRun(0, StopReason::Kind::FramesDone);
}

StopReason Debugger::runFrames(uint64_t n) {
    begin(n == 0 ? Goal::FrameEnd : Goal::None);
    return finishRun(n, StopReason::Kind::FramesDone);
}

// Runs `frames` frames at the most (0: no count), or to the deadline when that comes first.
StopReason Debugger::finishRun(uint64_t frames, StopReason::Kind at_limit) {
    bool deadline_first = false;
    if (frame_deadline) {
        const uint64_t left = *frame_deadline > driven.frames() ? *frame_deadline - driven.frames() : 0;
        if (left == 0) {
            reason = StopReason{};
            reason.kind = StopReason::Kind::GaveUp;
            return end();
        }
        if (frames == 0 || left < frames) {
            frames = left;
            deadline_first = true;
        }
    }
    if (!proceed(frames)) {
        goal = Goal::FrameEnd;
        proceed(0);
        if (reason.kind == StopReason::Kind::FramesDone)
            reason.kind = deadline_first ? StopReason::Kind::GaveUp : at_limit;
    }
    return end();
}

StopReason Debugger::runFrame() {
    if (break_list.empty() && watch_list.empty() && !trace_out &&
        !interrupt_requested.load(std::memory_order_relaxed) && !replaying()) {
        // Nothing to look for: the console's own frame, at its own speed.
        driven.runFrame();
        if (past)
            past->frameEnded(false);
        stopped = false;
        reason = StopReason{};
        reason.kind = StopReason::Kind::FramesDone;
        return end();
    }
    begin(Goal::None);
    proceed(1);
    return end();
}

} // namespace nes
