#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/debug_session.h"
#include "console/console.h"
#include "debugger/debugger.h"
#include "debugger/expression.h"
#include "debugger/variables.h"
#include "symbols/debug_info.h"

namespace nes {

// What runs the console while the editor lets it run: nes-debug's loop, or the window's. The session
// starts and stops it; the host runs Debugger::runFrame while it is running and hands each stop other
// than FramesDone to DapSession::reportStop.
class DapHost {
  public:
    virtual bool isRunning() const = 0;
    virtual void setRunning(bool on) = 0;
    // A stop in words (describeStop's), for the window's status line.
    virtual void showStop(const std::string& text) = 0;

  protected:
    ~DapHost() = default;
};

// A breakpoint's hit condition: "N" (stop from the Nth hit on), "== N", "> N", ">= N", "< N", "<= N",
// or "% N" (every Nth hit).
struct HitCondition {
    enum class Op : uint8_t { From, Equal, Greater, AtLeast, Less, AtMost, Every };
    Op op = Op::From;
    uint64_t count = 1;
    bool met(uint64_t hits) const;
};
// The hit condition a text gives; empty, with `error` set, when it is none.
std::optional<HitCondition> parseHitCondition(const std::string& text, std::string& error);

// One client's session of the Debug Adapter Protocol over a Debugger: the requests an editor sends
// (one JSON body each, from MessageReader) in, the responses and events out through `send`.
//
// nes-debug --dap (Mode::Launch) loads the image that the `launch` request names into a console of its
// own; the window program (Mode::Attach) lets `attach` drive the debugger that its keys drive. Every stop,
// step and breakpoint is the Debugger's, so it means the same as in nes-debug and in the window.
class DapSession {
  public:
    enum class Mode : uint8_t { Launch, Attach };
    using Send = std::function<void(const std::string& body)>;

    // How far a step may run, in frames of console time, before it stops where it is (a step out of a
    // main loop that never returns).
    static constexpr uint64_t STEP_FRAMES = 600;
    // How far a debug console command may run the console (until, finish, frames, ...) before it gives
    // up: the adapter reads no request while a command runs, so none may run for ever. A minute of
    // console time.
    static constexpr uint64_t COMMAND_FRAMES = 3600;

    // Launch: the session makes its console at `launch`.
    DapSession(DapHost& host, Send send);
    // Attach: to a debugger held elsewhere.
    DapSession(DapHost& host, Send send, Debugger& debugger);
    ~DapSession();
    DapSession(const DapSession&) = delete;
    DapSession& operator=(const DapSession&) = delete;

    // One message from the client. A body that is not a JSON request gets an error response.
    void handle(const std::string& body);
    // The host's run stopped (anything but FramesDone): unless the stop is a log point's or a breakpoint
    // whose hit condition does not hold yet (the host runs on), the editor hears why and the host stops.
    void reportStop(const StopReason& stop);
    // The window's own keys ran or stopped the console: the editor hears of it.
    void reportContinued();

    // The client asked to end: a disconnect, or a terminate of the launched program.
    bool finished() const { return done; }
    // The debugger, once a launch or an attach has given one; nullptr before.
    Debugger* debugger() { return debug; }
    // Takes back what the client set (its breakpoints and watchpoints) and lets the console run on, as a
    // disconnect does; for a client that vanished.
    void detach();

  private:
    using Json = nlohmann::json;

    enum class BreakKind : uint8_t { Source, Function, Instruction, Data };
    // A breakpoint or watchpoint the editor set, by the debugger's number.
    struct Tracked {
        BreakKind kind = BreakKind::Source;
        int id = 0; // the protocol's
        std::optional<HitCondition> hit_condition;
        std::optional<Condition> condition; // a data breakpoint's, checked at its stop
        std::string log_message;
        uint64_t hits = 0;
    };

    void dispatch(const std::string& command, const Json& args, Json& body);
    void sendJson(Json message);
    void event(const std::string& name, Json body);
    // An event sent once the response to the request under way has gone (or once reportStop is done).
    void later(const std::string& name, Json body);
    void stopped(const std::string& reason, const std::string& description, const std::vector<int>& ids = {});
    void stoppedAt(const StopReason& stop);
    // Whether a stop holds, for the editor's breakpoints: a log point logs, a hit count counts.
    bool stopHolds(const StopReason& stop);

    Debugger& requireDebugger();
    Json capabilities() const;
    void launch(const Json& args);
    void attach(const Json& args);
    void configurationDone();
    Json setBreakpoints(const Json& args);
    Json setFunctionBreakpoints(const Json& args);
    Json setInstructionBreakpoints(const Json& args);
    Json dataBreakpointInfo(const Json& args);
    Json setDataBreakpoints(const Json& args);
    Json breakpointAt(BreakKind kind, const std::vector<uint16_t>& addrs, const Json& wanted,
                      std::vector<int>& numbers);
    void forget(std::vector<int>& numbers);
    Json stackTrace(const Json& args);
    Json scopes(const Json& args);
    Json variables(const Json& args);
    Json setVariable(const Json& args);
    Json evaluate(const Json& args);
    Json command(const std::string& line);
    Json readMemory(const Json& args);
    Json writeMemory(const Json& args);
    Json disassemble(const Json& args);
    void step(const std::string& command, const Json& args);
    void stepBack(const std::string& command, const Json& args);
    void pause();
    void restart();
    void cont();

    // An expression for the watch view, a hover or a log point: a register, [ADDR], a label or address
    // (the byte there), or a condition (true or false). The value, and the address it read, if any.
    struct Value {
        std::string text;
        std::optional<uint16_t> addr;
    };
    Value value(const std::string& expression, std::size_t frame = 0);
    std::string logText(const std::string& message);

    // Source-level: the debug file's lines, the call stack, C variables.
    const DebugInfo* debugInfo() const;
    // The protocol's Source of a file of the debug file: its name and where it was found.
    Json source(uint32_t file);
    // A stop in words, with its source line where the debug file has one: "..., tally.c:58".
    std::string stopText(const StopReason& stop);
    // The places of the backtrace, innermost first; frame ids count from 1.
    Debugger::StackPlace place(std::size_t frame);
    // A C module's globals and statics, and an assembler module's labels in RAM, with their sizes.
    struct Global {
        std::string name;
        uint16_t addr = 0;
        uint32_t size = 1;
    };
    std::vector<Global> globals() const;
    std::string memoryValue(uint16_t addr, uint32_t size);
    // The address and size of a variable the Variables view shows: a local of a frame or a global.
    std::optional<Global> shownVariable(int64_t container, const std::string& name);

    Mode mode;
    DapHost& host;
    Send send_body;

    std::unique_ptr<Console> own_console;
    Debugger* debug = nullptr;
    std::ostringstream command_out;
    std::ostringstream command_err;
    std::unique_ptr<DebugSession> commands; // the REPL: nes-debug's commands on the same debugger

    int next_seq = 1;
    std::vector<Json> pending_events;
    bool stop_on_entry = false;
    bool done = false;
    bool terminated = false; // a launched program ended by terminate: nothing more runs it

    std::map<int, Tracked> tracked;
    std::map<std::string, std::vector<int>> source_breaks; // the debugger's numbers, by source path
    std::vector<int> function_breaks;
    std::vector<int> instruction_breaks;
    std::vector<int> data_breaks;
    int next_breakpoint_id = 1;
};

} // namespace nes
