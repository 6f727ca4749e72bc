// nes-debug's time travel: checkpoints, state files, the history and the reverse runs, with gdb's names.
#include <ostream>
#include <sstream>

#include "console/inspect.h"
#include "console/state_file.h"
#include "debug_session.h"
#include "debugger/machine.h"
#include "io/text.h"

namespace nes {

namespace {

std::string seconds(uint64_t ticks) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(2);
    text << static_cast<double>(ticks) / TICKS_PER_SECOND << " s";
    return text.str();
}

std::string withCommas(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string pad(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
}

} // namespace

bool DebugSession::isTimeTravelCommand(const std::string& name) {
    return name == "checkpoint" || name == "restart" || name == "save-state" || name == "load-state" ||
           name.rfind("reverse-", 0) == 0;
}

bool DebugSession::timeTravelCommand(const std::string& name, const Args& args) {
    if (name.rfind("reverse-", 0) == 0)
        return reverseCommand(name, args);
    if (name == "checkpoint") {
        if (!args.empty())
            return fail("takes no arguments");
        const int n = debug.addCheckpoint();
        out << "Checkpoint " << n << " at " << addressText(console.bus().cpu.pc, debug.labels()) << '\n';
        return true;
    }
    if (args.size() != 1)
        return fail(name == "restart" ? "expected a checkpoint number" : "expected one file name");
    if (name == "restart") {
        const auto n = number(args[0], 1, INT32_MAX, "checkpoint number");
        if (!n)
            return false;
        if (!debug.restart(static_cast<int>(*n)))
            return fail("no checkpoint " + args[0]);
        out << "Switching to checkpoint " << *n << ".\n";
        printRegisters();
        return true;
    }
    if (name == "save-state") {
        const std::string error = saveStateFile(console, args[0]);
        return error.empty() || fail(error);
    }
    // load-state: read and checked first, then put back through the debugger, which records the change.
    const StateRead read = readStateFile(console, args[0]);
    if (!read.snapshot)
        return fail(read.error);
    debug.restore(*read.snapshot);
    printRegisters();
    return true;
}

bool DebugSession::reverseCommand(const std::string& name, const Args& args) {
    const bool counted = name != "reverse-finish" && name != "reverse-continue";
    if (args.size() > (counted ? 1u : 0u))
        return fail("unexpected \"" + args[counted ? 1 : 0] + "\"");
    uint64_t count = 1;
    if (!args.empty()) {
        const auto n = number(args[0], 1, UINT32_MAX, "count");
        if (!n)
            return false;
        count = *n;
    }
    if (!debug.history())
        return fail("no history is kept (nes-debug --history SECONDS)");

    const Position before = position();
    StopReason stop;
    if (name == "reverse-finish") {
        stop = debug.reverseStepOut();
        // Back at the call: the subroutine it calls is the one finished backwards.
        Bus& bus = console.bus();
        if (stop.kind == StopReason::Kind::StepDone && peek(bus, bus.cpu.pc) == machine::OP_JSR) {
            const auto called = static_cast<uint16_t>(peek(bus, static_cast<uint16_t>(bus.cpu.pc + 1)) |
                                                      peek(bus, static_cast<uint16_t>(bus.cpu.pc + 2)) << 8);
            out << "Run back to call of " << addressText(called, debug.labels()) << '\n';
        }
    } else if (name == "reverse-continue") {
        stop = debug.reverseContinue();
    } else if ((name == "reverse-step" || name == "reverse-next") && debug.labels().debugInfo() &&
               !debug.labels().debugInfo()->lines().empty()) {
        for (uint64_t i = 0; i < count; i++) {
            stop = reverseLine(name == "reverse-step");
            if (stop.kind != StopReason::Kind::StepDone)
                break;
        }
    } else {
        // Without source lines in the labels, a line is an instruction.
        if (name == "reverse-stepi" || name == "reverse-step") {
            stop = debug.reverseStepInstruction(count);
        } else {
            for (uint64_t i = 0; i < count; i++) {
                stop = debug.reverseStepOver();
                if (stop.kind != StopReason::Kind::StepDone)
                    break;
            }
        }
    }
    report(stop, before);
    return true;
}

// Back by a source line: from the middle of a line to where it began, from where a line begins to where the
// line before it began. reverse-next (`into` false) passes over the points deeper in calls made from here
// (a lower stack pointer, compared within page 1 as it wraps), reverse-step goes back into them, to the
// last line a call ran.
StopReason DebugSession::reverseLine(bool into) {
    const DebugInfo& info = *debug.labels().debugInfo();
    const Bus& bus = console.bus();
    const DebugInfo::Line* here = info.lineAt(bus.cpu.pc);
    const bool at_start = info.lineBegins(bus.cpu.pc);
    const uint8_t sp = bus.cpu.sp;
    const auto same = [here](const DebugInfo::Line* line) {
        return here && line && line->file == here->file && line->line == here->line;
    };
    return debug.reverseUntil([&](const Debugger::Point& point) {
        if (!info.lineBegins(point.pc))
            return false;
        // A C function's prologue is not a line of its own, going back as going forward.
        if (const DebugInfo::Function* function = info.functionAt(point.pc);
            function && point.pc >= function->entry && point.pc < info.bodyStart(*function))
            return false;
        const auto deeper = static_cast<uint8_t>(sp - point.sp); // bytes more pushed at the point
        if (!into && deeper != 0 && deeper < 0x80)
            return false;
        const bool this_line = same(info.lineAt(point.pc));
        return at_start ? !this_line : this_line;
    });
}

bool DebugSession::deleteCheckpoints(const Args& args) {
    if (args.empty())
        return fail("expected \"delete checkpoint N\"");
    return removeNumbered(args, "checkpoint number", "checkpoint",
                          [this](int n) { return debug.removeCheckpoint(n); });
}

bool DebugSession::infoCheckpoints() {
    if (debug.checkpoints().empty()) {
        out << "No checkpoints.\n";
        return true;
    }
    out << pad("Num", 5) << pad("Frames", 8) << pad("CPU cycle", 11) << "At\n";
    for (const Debugger::Checkpoint& checkpoint : debug.checkpoints()) {
        const Snapshot& s = checkpoint.snapshot;
        // A CPU cycle is every third tick from reset (Console::cpuCycles).
        out << pad(std::to_string(checkpoint.number), 5) << pad(std::to_string(s.frames()), 8)
            << pad(std::to_string((s.ticks() + 2) / 3), 11) << addressText(s.pc(), debug.labels()) << '\n';
    }
    return true;
}

bool DebugSession::infoHistory() {
    const History* history = debug.history();
    if (!history) {
        out << "No history is kept (nes-debug --history SECONDS).\n";
        return true;
    }
    const History::Entry& oldest = history->entry(0);
    const uint64_t present = std::max(history->presentTime(), history->now());
    out << "History: the last " << history->spanTicks() / TICKS_PER_SECOND
        << " s of console time, in at most " << history->byteLimit() / (std::size_t{1024} * 1024) << " MB\n";
    out << "Kept: " << seconds(present - oldest.time) << " back to frame " << oldest.frames << ", in "
        << history->size() << " snapshots, " << withCommas(history->bytes()) << " bytes\n";
    if (history->replaying())
        out << "At: " << withCommas((present - history->now()) / 3) << " CPU cycles ("
            << seconds(present - history->now()) << ") before the present; running on replays them\n";
    else
        out << "At: the present\n";
    return true;
}

} // namespace nes
