// The debugger's time travel: the history it keeps, the changes it records, the reverse runs and the
// checkpoints.
//
// A reverse run scans the past stretch by stretch, latest first: it restores the snapshot that begins a
// stretch and runs on to the stretch's end, noting each point between instructions (its pc, sp and opcode,
// whether an interrupt came in during the instruction from it, the breakpoint that holds there and the
// first watched access the instruction made). The latest point that fits is where the run goes: the
// console is run on to it once more, from far enough back that the picture is painted again.
#include <algorithm>
#include <limits>
#include <utility>

#include "console/inspect.h"
#include "debugger.h"
#include "machine.h"

namespace nes {

namespace {

using machine::canonical;
using machine::OP_BRK;
using machine::OP_JSR;
using machine::OP_RTI;
using machine::OP_RTS;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

} // namespace

void Debugger::keepHistory(uint64_t seconds) {
    past.reset();
    if (seconds > 0)
        past = std::make_unique<History>(driven, std::min(seconds, MAX_HISTORY_SECONDS), &stack);
    stopped = false;
}

void Debugger::reset() {
    const auto forget = [this] {
        driven.reset();
        stack.clear(driven.bus().cpu.sp);
    };
    if (past)
        past->change(History::Kind::State, forget);
    else
        forget();
    stopped = false;
}

void Debugger::setButtons(uint8_t port, uint8_t buttons) {
    if (driven.bus().controller[port & 1] == buttons)
        return;
    if (past)
        past->change(History::Kind::Buttons, [&] { driven.setButtons(port, buttons); });
    else
        driven.setButtons(port, buttons);
}

bool Debugger::restore(const Snapshot& snapshot, const CallStack& frames) {
    if (!snapshotFits(driven, snapshot))
        return false;
    const auto put_back = [&] {
        restoreSnapshot(driven, snapshot);
        stack = frames;
    };
    if (past)
        past->change(History::Kind::State, put_back);
    else
        put_back();
    stopped = false;
    return true;
}

void Debugger::changed() {
    if (past)
        past->change(History::Kind::State, [] {});
}

// ---- Scanning the past ---------------------------------------------------------------------------------

void Debugger::scanStretch(std::size_t index, uint64_t limit, uint64_t access_limit, Scan scan) {
    scanned.clear();
    first_scanned.reset();
    const History::Entry& entry = past->entry(index);
    past->restore(index);
    Bus& bus = driven.bus();
    const CPU6502& cpu = bus.cpu;
    hit.reset();

    bool first = true;
    // The latest point, and the point of the instruction whose sprite transfer may be under way, as
    // points (Scan::Stops keeps few) and as places in `scanned` (Scan::Points keeps them all).
    Point latest;
    Point owner;
    std::size_t latest_at = NONE;
    std::size_t owner_at = NONE;
    uint8_t predicted = 0;
    const auto attach = [&](const Point& point, std::size_t at) {
        hit->instruction = point.pc;
        if (scan == Scan::Points) {
            if (at != NONE && !scanned[at].hit)
                scanned[at].hit = hit;
        } else if (!scanned.empty() && scanned.back().point.time == point.time) {
            if (!scanned.back().hit)
                scanned.back().hit = hit;
        } else {
            scanned.push_back({point, 0, hit});
        }
    };
    driven.runUntil(
        [&] {
            const uint64_t time = past->now();
            // A run begun at the snapshot asks there first; running on from before it does not, unless the
            // history says a run asked there.
            if (std::exchange(first, false) && time == entry.time && !entry.asked)
                return false;
            // The instruction from the latest point has ended here. Accesses before the stretch's first
            // point belong to the stretch before.
            if (first_scanned) {
                if (scan == Scan::Points)
                    scanned[latest_at].point.interrupted = cpu.sp != predicted;
                if (hit && hit->time < access_limit)
                    hit->during_dma ? attach(owner, owner_at) : attach(latest, latest_at);
            }
            hit.reset();
            if (time >= limit)
                return true;
            const uint8_t opcode = peek(bus, cpu.pc);
            latest = Point{time, cpu.pc, cpu.sp, opcode, false};
            if (!first_scanned)
                first_scanned = latest;
            predicted = machine::stackAfter(opcode, cpu);
            int breakpoint = 0;
            if (scan == Scan::Stops && break_map[cpu.pc]) {
                for (const Breakpoint& b : break_list) {
                    if (canonical(b.addr) == canonical(cpu.pc) &&
                        (!b.condition || b.condition->evaluate(bus))) {
                        breakpoint = b.number;
                        break;
                    }
                }
            }
            if (scan == Scan::Points || breakpoint != 0) {
                scanned.push_back({latest, breakpoint, std::nullopt});
                latest_at = scanned.size() - 1;
            } else {
                latest_at = NONE;
            }
            if (!bus.dma_active) {
                owner = latest;
                owner_at = latest_at;
            }
            return false;
        },
        0, [](bool) {});
    hit.reset();
    if (scan == Scan::Stops) {
        std::stable_sort(scanned.begin(), scanned.end(), [](const ScannedPoint& a, const ScannedPoint& b) {
            return a.point.time < b.point.time;
        });
    }
}

template <typename Match>
std::optional<Debugger::ScannedPoint> Debugger::latestPoint(uint64_t before, Scan scan, Match&& match) {
    // Points less than a CPU cycle apart are one place between two instructions: a run that begins after
    // a frame whose last tick came after an instruction's budget ran out asks there a tick or two after
    // the point where the budget ran out. Those points before `before` are its own, not the one before it.
    constexpr uint64_t CPU_CYCLE_TICKS = 3;
    const uint64_t same_place = before >= CPU_CYCLE_TICKS - 1 ? before - (CPU_CYCLE_TICKS - 1) : 0;
    std::size_t index = past->entryAt(before);
    uint64_t limit = same_place;
    while (true) {
        // Ctrl-C (requestInterrupt) ends the search between two stretches.
        if (interrupt_requested.exchange(false, std::memory_order_relaxed)) {
            reverse_interrupted = true;
            return std::nullopt;
        }
        scanStretch(index, limit, before, scan);
        for (auto it = scanned.rbegin(); it != scanned.rend(); ++it) {
            if (match(*it))
                return *it;
        }
        if (index == 0)
            return std::nullopt;
        limit = std::min(past->entry(index).time, same_place);
        index--;
    }
}

std::optional<Debugger::ScannedPoint> Debugger::callBefore(uint64_t before) {
    // Going back, each return taken is owed a call before it; the first call owed none is the one.
    int owed = 0;
    return latestPoint(before, Scan::Points, [&owed](const ScannedPoint& scanned_point) {
        const Point& p = scanned_point.point;
        // An interrupt came in after the instruction from p: undone first.
        if (p.interrupted && owed-- == 0)
            return true;
        if (p.opcode == OP_RTS || p.opcode == OP_RTI) {
            owed++;
            return false;
        }
        if (p.opcode == OP_JSR || p.opcode == OP_BRK)
            return owed-- == 0;
        return false;
    });
}

// ---- Going there ---------------------------------------------------------------------------------------

void Debugger::replayTo(std::size_t index, uint64_t time) {
    past->restore(index);
    const History::Entry* from = &past->entry(index);
    stack = from->stack;
    std::size_t change = past->nextChange(index);
    while (true) {
        bool first = true;
        bool cross = false;
        driven.runUntil(
            [&] {
                const uint64_t now = past->now();
                // The frames, followed as the run that went this way the first time followed them.
                Bus& bus = driven.bus();
                if (bus.cpu.sp != stack.followedSp())
                    stack.follow(bus, true, c_stack);
                stack.notePoint(bus.cpu.pc);
                if (std::exchange(first, false) && now == from->time && !from->asked)
                    return false;
                if (change < past->size() && now >= past->entry(change).time) {
                    cross = true;
                    return true;
                }
                return now >= time;
            },
            0, [](bool) {});
        if (!cross)
            return;
        past->restore(change);
        from = &past->entry(change);
        stack = from->stack;
        change = past->nextChange(change);
    }
}

void Debugger::goTo(uint64_t time) {
    const std::size_t index = past->entryAt(time);
    // From a snapshot taken before the frame before the target's began, the frames run again paint every
    // line of the picture; a change's snapshot holds the picture itself.
    const uint64_t frames = past->entry(index).frames;
    std::size_t from = index;
    while (from > 0 && past->entry(from).kind != History::Kind::State &&
           past->entry(from).frames + 1 > frames)
        from--;
    replayTo(from, time);
}

bool Debugger::reverseBegins() {
    if (!past)
        return false;
    past->advance();
    reverse_start = past->now();
    reverse_from = takeSnapshot(driven);
    reverse_stack = stack;
    reverse_interrupted = false;
    return true;
}

StopReason Debugger::reverseEnd(const std::optional<ScannedPoint>& target) {
    reason = StopReason{};
    reason.reverse = true;
    if (reverse_interrupted) {
        // Interrupted: back where it began.
        past->restore(reverse_from, reverse_start);
        stack = reverse_stack;
        reverse_from = Snapshot();
        reason.kind = StopReason::Kind::Interrupted;
        reason.pc = driven.bus().cpu.pc;
        return reason;
    }
    if (target) {
        goTo(target->point.time);
        reason.kind = StopReason::Kind::StepDone;
    } else {
        // The oldest point is the first of the oldest stretch, which the last scan was of.
        reason.kind = StopReason::Kind::NoHistory;
        if (first_scanned && first_scanned->time < reverse_start) {
            goTo(first_scanned->time);
        } else {
            // At the oldest point already: it stays as it was.
            past->restore(reverse_from, reverse_start);
            stack = reverse_stack;
            reverse_from = Snapshot();
            reason.pc = driven.bus().cpu.pc;
            return reason;
        }
    }
    reverse_from = Snapshot();
    stopped = true;
    const StopReason stop = end();
    stop_between = true; // a point that scans found: running on asks there
    return stop;
}

// ---- The reverse runs ----------------------------------------------------------------------------------

StopReason Debugger::reverseStepInstruction(uint64_t count) {
    return reverseUntil([count](const Point&) mutable { return --count == 0; });
}

StopReason Debugger::reverseUntil(const std::function<bool(const Point&)>& match) {
    if (!reverseBegins()) {
        StopReason none;
        none.kind = StopReason::Kind::NoHistory;
        none.reverse = true;
        none.pc = driven.bus().cpu.pc;
        return none;
    }
    return reverseEnd(latestPoint(reverse_start, Scan::Points, [&match](const ScannedPoint& scanned_point) {
        return match(scanned_point.point);
    }));
}

StopReason Debugger::reverseStepOver() {
    if (!reverseBegins())
        return reverseUntil([](const Point&) { return true; });
    std::optional<ScannedPoint> back =
        latestPoint(reverse_start, Scan::Points, [](const ScannedPoint&) { return true; });
    // Back over a return: on to the call it returned from.
    if (back && (back->point.opcode == OP_RTS || back->point.opcode == OP_RTI))
        back = callBefore(back->point.time);
    return reverseEnd(back);
}

StopReason Debugger::reverseStepOut() {
    if (!reverseBegins())
        return reverseUntil([](const Point&) { return true; });
    return reverseEnd(callBefore(reverse_start));
}

StopReason Debugger::reverseContinue() {
    if (!reverseBegins())
        return reverseUntil([](const Point&) { return true; });
    const std::optional<ScannedPoint> found = latestPoint(
        reverse_start, Scan::Stops, [](const ScannedPoint& p) { return p.breakpoint != 0 || p.hit; });
    StopReason stop = reverseEnd(found);
    if (!found || stop.kind == StopReason::Kind::Interrupted)
        return stop;
    // A watched access and a breakpoint at one point: the access, which came after it.
    if (found->hit) {
        stop.kind = StopReason::Kind::Watchpoint;
        stop.number = found->hit->number;
        stop.addr = found->hit->addr;
        stop.write = found->hit->write;
        stop.value = found->hit->value;
        stop.instruction = found->hit->instruction;
        for (Watchpoint& w : watch_list) {
            if (w.number == stop.number)
                w.hits++;
        }
    } else {
        stop.kind = StopReason::Kind::Breakpoint;
        stop.number = found->breakpoint;
        stop.addr = found->point.pc;
        for (Breakpoint& b : break_list) {
            if (b.number == stop.number)
                b.hits++;
        }
    }
    reason = stop;
    return stop;
}

// ---- Checkpoints ---------------------------------------------------------------------------------------

int Debugger::addCheckpoint() {
    checkpoint_list.push_back({next_checkpoint, takeSnapshot(driven), stack});
    return next_checkpoint++;
}

bool Debugger::restart(int number) {
    for (const Checkpoint& checkpoint : checkpoint_list) {
        if (checkpoint.number == number)
            return restore(checkpoint.snapshot, checkpoint.stack);
    }
    return false;
}

bool Debugger::removeCheckpoint(int number) {
    return std::erase_if(checkpoint_list, [number](const Checkpoint& c) { return c.number == number; }) > 0;
}

} // namespace nes
