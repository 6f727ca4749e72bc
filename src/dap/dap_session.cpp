#include "dap_session.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "console/inspect.h"
#include "io/text.h"
#include "symbols/labels.h"
#include "views/disassembly.h"

namespace nes {

namespace {

using Json = nlohmann::json;

constexpr int THREAD_ID = 1; // the console has one processor
constexpr uint32_t ADDRESS_SPACE = 0x10000;

// The variables' containers that always exist; a frame's own come after FRAME_SCOPES.
constexpr int REGISTERS = 1;
constexpr int FLAGS = 2;
constexpr int PPU_REGISTERS = 3;

// The deepest nesting of arrays and objects a message may have.
constexpr int MAX_NESTING = 64;

// How deep the arrays and objects of a JSON text nest, brackets inside strings left out.
int nestingDepth(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return deepest;
}

// A request that cannot be carried out: its message is the error response's.
struct RequestError {
    std::string message;
};

[[noreturn]] void refuse(const std::string& message) {
    throw RequestError{message};
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A byte as the views show it: "$05 (5)".
std::string byteText(uint8_t value) {
    return "$" + hex(value, 2) + " (" + std::to_string(value) + ")";
}

// A memory reference as the protocol carries it: "0xC123".
std::string reference(uint32_t addr) {
    return "0x" + hex(addr, addr > 0xFFFF ? 5 : 4);
}

// The string member `name` of an object, or `otherwise` when it has none.
std::string text(const Json& object, const char* name, const std::string& otherwise = "") {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : otherwise;
}

int64_t integer(const Json& object, const char* name, int64_t otherwise = 0) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_integer() ? found->get<int64_t>() : otherwise;
}

bool flag(const Json& object, const char* name, bool otherwise = false) {
    const auto found = object.find(name);
    return found != object.end() && found->is_boolean() ? found->get<bool>() : otherwise;
}

const Json& array(const Json& object, const char* name) {
    static const Json EMPTY = Json::array();
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? *found : EMPTY;
}

// A number as a value for a register or byte: $10, 0x10 or 16 (a negative one as its two's complement).
std::optional<uint64_t> numberValue(const std::string& value, uint64_t max) {
    uint64_t parsed = 0;
    const std::string trimmed = trim(value);
    if (!trimmed.empty() && trimmed[0] == '-') {
        if (!parseInteger(trimmed.substr(1), (max + 1) / 2, parsed))
            return std::nullopt;
        return (max + 1 - parsed) & max;
    }
    if (!parseInteger(trimmed, max, parsed))
        return std::nullopt;
    return parsed;
}

// The memory reference of a request plus its offset, inside the address space.
uint32_t memoryAddress(const Json& args, const Labels& labels) {
    const std::string ref = text(args, "memoryReference");
    std::string error;
    const auto base = parseAddress(ref, labels, error);
    if (!base)
        refuse("bad memory reference \"" + ref + "\": " + error);
    return static_cast<uint32_t>(*base);
}

struct FlagBit {
    const char* name;
    uint8_t bit;
};
constexpr FlagBit FLAG_BITS[] = {
    {"N", CPU6502::N}, {"V", CPU6502::V}, {"U", CPU6502::U}, {"B", CPU6502::B},
    {"D", CPU6502::D}, {"I", CPU6502::I}, {"Z", CPU6502::Z}, {"C", CPU6502::C},
};

// The bytes of an instruction, from the addressing mode its disassembled line ends with: "{ABS}".
int instructionLength(const std::string& line) {
    const std::size_t tag = line.rfind('{');
    const std::string mode = tag == std::string::npos ? "" : line.substr(tag);
    if (mode == "{IMP}" || mode.empty())
        return 1;
    if (mode == "{ABS}" || mode == "{ABX}" || mode == "{ABY}" || mode == "{IND}")
        return 3;
    return 2;
}

Json variable(const std::string& name, const std::string& value, int children = 0) {
    return Json{{"name", name}, {"value", value}, {"variablesReference", children}};
}

} // namespace

bool HitCondition::met(uint64_t hits) const {
    switch (op) {
    case Op::From: return hits >= count;
    case Op::Equal: return hits == count;
    case Op::Greater: return hits > count;
    case Op::AtLeast: return hits >= count;
    case Op::Less: return hits < count;
    case Op::AtMost: return hits <= count;
    case Op::Every: return hits % count == 0;
    }
    return true;
}

std::optional<HitCondition> parseHitCondition(const std::string& text_given, std::string& error) {
    static const std::pair<const char*, HitCondition::Op> OPERATORS[] = {
        {"==", HitCondition::Op::Equal},  {">=", HitCondition::Op::AtLeast}, {"<=", HitCondition::Op::AtMost},
        {">", HitCondition::Op::Greater}, {"<", HitCondition::Op::Less},     {"%", HitCondition::Op::Every},
    };
    std::string rest = trim(text_given);
    HitCondition condition;
    for (const auto& [symbol, op] : OPERATORS) {
        if (rest.rfind(symbol, 0) == 0) {
            condition.op = op;
            rest = trim(rest.substr(std::string(symbol).size()));
            break;
        }
    }
    uint64_t count = 0;
    if (!parseInteger(rest, UINT32_MAX, count) || (condition.op == HitCondition::Op::Every && count == 0)) {
        error = "bad hit count \"" + text_given + "\" (N, == N, > N, >= N, < N, <= N or % N)";
        return std::nullopt;
    }
    condition.count = count;
    return condition;
}

DapSession::DapSession(DapHost& run_host, Send send)
    : mode(Mode::Launch), host(run_host), send_body(std::move(send)) {}

DapSession::DapSession(DapHost& run_host, Send send, Debugger& debugger)
    : mode(Mode::Attach), host(run_host), send_body(std::move(send)), debug(&debugger),
      commands(std::make_unique<DebugSession>(debugger, command_out, command_err)) {
    commands->setMaxFrames(COMMAND_FRAMES);
}

DapSession::~DapSession() = default;

void DapSession::sendJson(Json message) {
    message["seq"] = next_seq++;
    send_body(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void DapSession::event(const std::string& name, Json body) {
    Json message = {{"type", "event"}, {"event", name}};
    if (!body.is_null())
        message["body"] = std::move(body);
    sendJson(std::move(message));
}

void DapSession::handle(const std::string& body) {
    // Nothing in the protocol nests deep; a value nested deeper than this is refused before it is read,
    // since copying or printing one that deep would take a frame of the stack for each level.
    const bool too_deep = nestingDepth(body) > MAX_NESTING;
    const Json request = too_deep ? Json() : Json::parse(body, nullptr, false);
    if (too_deep || request.is_discarded() || !request.is_object()) {
        sendJson({{"type", "response"},
                  {"request_seq", 0},
                  {"success", false},
                  {"command", ""},
                  {"message", too_deep ? "the message nests deeper than " + std::to_string(MAX_NESTING)
                              : request.is_discarded() ? std::string("the message is not JSON")
                                                       : std::string("the message is not an object")}});
        return;
    }
    const Json seq = request.contains("seq") && request["seq"].is_number_integer() ? request["seq"] : Json(0);
    const std::string command_name = text(request, "command");
    if (text(request, "type") != "request") {
        // Responses to requests of ours (none are made) and anything else are not answered.
        return;
    }
    static const Json NO_ARGUMENTS = Json::object();
    const Json& args = request.contains("arguments") && request["arguments"].is_object()
                           ? request["arguments"]
                           : NO_ARGUMENTS;
    Json response = {
        {"type", "response"}, {"request_seq", seq}, {"command", command_name}, {"success", true}};
    Json result = Json::object();
    pending_events.clear();
    try {
        dispatch(command_name, args, result);
        response["body"] = std::move(result);
    } catch (const RequestError& error) {
        response["success"] = false;
        response["message"] = error.message;
    } catch (const Json::exception& error) {
        // An argument of the wrong type where the protocol has one type.
        response["success"] = false;
        response["message"] = std::string("bad arguments: ") + error.what();
    }
    sendJson(std::move(response));
    // Events that follow the answer: a step's stop, the initialized event after a launch.
    std::vector<Json> after = std::move(pending_events);
    pending_events.clear();
    for (Json& message : after)
        sendJson(std::move(message));
}

void DapSession::later(const std::string& name, Json body) {
    Json message = {{"type", "event"}, {"event", name}};
    if (!body.is_null())
        message["body"] = std::move(body);
    pending_events.push_back(std::move(message));
}

void DapSession::dispatch(const std::string& name, const Json& args, Json& body) {
    if (name == "initialize") {
        body = capabilities();
    } else if (name == "launch") {
        launch(args);
    } else if (name == "attach") {
        attach(args);
    } else if (name == "configurationDone") {
        configurationDone();
    } else if (name == "setBreakpoints") {
        body = setBreakpoints(args);
    } else if (name == "setFunctionBreakpoints") {
        body = setFunctionBreakpoints(args);
    } else if (name == "setInstructionBreakpoints") {
        body = setInstructionBreakpoints(args);
    } else if (name == "setExceptionBreakpoints") {
        body = {{"breakpoints", Json::array()}};
    } else if (name == "dataBreakpointInfo") {
        body = dataBreakpointInfo(args);
    } else if (name == "setDataBreakpoints") {
        body = setDataBreakpoints(args);
    } else if (name == "threads") {
        body = {{"threads", Json::array({{{"id", THREAD_ID}, {"name", "CPU"}}})}};
    } else if (name == "stackTrace") {
        body = stackTrace(args);
    } else if (name == "scopes") {
        body = scopes(args);
    } else if (name == "variables") {
        body = variables(args);
    } else if (name == "setVariable") {
        body = setVariable(args);
    } else if (name == "evaluate") {
        body = evaluate(args);
    } else if (name == "readMemory") {
        body = readMemory(args);
    } else if (name == "writeMemory") {
        body = writeMemory(args);
    } else if (name == "disassemble") {
        body = disassemble(args);
    } else if (name == "continue") {
        cont();
        body = {{"allThreadsContinued", true}};
    } else if (name == "next" || name == "stepIn" || name == "stepOut") {
        step(name, args);
    } else if (name == "stepBack" || name == "reverseContinue") {
        stepBack(name, args);
    } else if (name == "pause") {
        pause();
    } else if (name == "restart") {
        restart();
    } else if (name == "terminate") {
        if (mode != Mode::Launch)
            refuse("the window program is not ended from the editor: disconnect, or close its window");
        host.setRunning(false);
        terminated = true;
        later("exited", {{"exitCode", 0}});
        later("terminated", Json::object());
    } else if (name == "disconnect") {
        if (mode == Mode::Attach)
            detach();
        else
            host.setRunning(false);
        done = true;
    } else {
        refuse("unknown request \"" + name + "\"");
    }
}

Json DapSession::capabilities() const {
    return {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},
        {"supportsEvaluateForHovers", true},
        {"exceptionBreakpointFilters", Json::array()},
        // Launched, the history is kept unless the launch asks for none; attached, when the window keeps one.
        {"supportsStepBack", mode == Mode::Launch || (debug && debug->history())},
        {"supportsSetVariable", true},
        {"supportsRestartRequest", true},
        {"supportsReadMemoryRequest", true},
        {"supportsWriteMemoryRequest", true},
        {"supportsDisassembleRequest", true},
        {"supportsInstructionBreakpoints", true},
        {"supportsDataBreakpoints", true},
        {"supportsDataBreakpointBytes", true},
        {"supportsLogPoints", true},
        {"supportsSteppingGranularity", true},
        {"supportsTerminateRequest", mode == Mode::Launch},
        {"supportsValueFormattingOptions", false},
    };
}

Debugger& DapSession::requireDebugger() {
    if (!debug)
        refuse(mode == Mode::Launch ? "no program yet: launch one first" : "not attached yet");
    if (terminated)
        refuse("the program was terminated");
    return *debug;
}

void DapSession::launch(const Json& args) {
    if (mode != Mode::Launch)
        refuse("the window program is attached to, not launched: use an \"attach\" configuration");
    if (debug)
        refuse("a program is launched already");
    const std::string program = text(args, "program");
    if (program.empty())
        refuse("launch needs \"program\": the iNES image to run");

    auto console = std::make_unique<Console>();
    const LoadResult loaded = console->loadChecked(program, LoaderMessages::Quiet);
    if (!loaded.ok)
        refuse("cannot load " + program + (loaded.errors.empty() ? "" : ": " + trim(loaded.errors)));
    console->initGraphics();
    console->bus().ppu.setSpritesEnabled(flag(args, "sprites"));
    console->reset();
    console->finishInstruction();
    own_console = std::move(console);
    commands = std::make_unique<DebugSession>(*own_console, command_out, command_err);
    commands->setMaxFrames(COMMAND_FRAMES);
    debug = &commands->debugger();

    std::vector<std::string> label_files;
    if (!text(args, "debugFile").empty())
        label_files.push_back(text(args, "debugFile"));
    if (args.contains("labels") && args["labels"].is_string())
        label_files.push_back(args["labels"].get<std::string>());
    for (const Json& file : array(args, "labels")) {
        if (file.is_string())
            label_files.push_back(file.get<std::string>());
    }
    for (const std::string& file : label_files) {
        for (const std::string& error : debug->labels().load(file))
            later("output", {{"category", "stderr"}, {"output", error + "\n"}});
    }
    // The last seconds of console time, for stepBack and reverseContinue: as nes-debug keeps by default.
    int64_t history = DEFAULT_HISTORY_SECONDS;
    if (args.contains("history")) {
        history = integer(args, "history", -1);
        if (history < 0 || history > int64_t(MAX_HISTORY_SECONDS))
            later("output", {{"category", "stderr"},
                             {"output", "history takes seconds from 0 to " +
                                            std::to_string(MAX_HISTORY_SECONDS) + ": none kept\n"}});
    }
    debug->keepHistory(
        history >= 0 && history <= int64_t(MAX_HISTORY_SECONDS) ? static_cast<uint64_t>(history) : 0);
    stop_on_entry = flag(args, "stopOnEntry");
    later("initialized", Json());
}

void DapSession::attach(const Json&) {
    if (mode != Mode::Attach)
        refuse("nes-debug --dap launches its program: use a \"launch\" configuration (the window program, "
               "nes-emulator --dap-port, is the one attached to)");
    later("initialized", Json());
}

void DapSession::configurationDone() {
    requireDebugger();
    if (mode == Mode::Launch) {
        if (stop_on_entry) {
            host.showStop("Stopped at entry, " + addressText(debug->console().bus().cpu.pc, debug->labels()));
            stopped("entry", "Stopped at entry");
        } else {
            host.setRunning(true);
        }
    } else if (!host.running()) {
        stopped("pause", "Paused");
    }
}

void DapSession::stopped(const std::string& reason, const std::string& description,
                         const std::vector<int>& ids) {
    Json body = {{"reason", reason},
                 {"description", description},
                 {"threadId", THREAD_ID},
                 {"allThreadsStopped", true}};
    if (!ids.empty())
        body["hitBreakpointIds"] = ids;
    later("stopped", std::move(body));
}

// The editor's words for a stop: its reason, and which of its breakpoints it was.
void DapSession::stoppedAt(const StopReason& stop) {
    const std::string description = describeStop(stop, debug->labels());
    host.setRunning(false);
    host.showStop(description);
    std::string reason = "step";
    std::vector<int> ids;
    if (stop.kind == StopReason::Kind::Breakpoint || stop.kind == StopReason::Kind::Watchpoint) {
        reason = stop.kind == StopReason::Kind::Breakpoint ? "breakpoint" : "data breakpoint";
        const auto found = tracked.find(stop.number);
        if (found != tracked.end()) {
            ids.push_back(found->second.id);
            if (found->second.kind == BreakKind::Function)
                reason = "function breakpoint";
            else if (found->second.kind == BreakKind::Instruction)
                reason = "instruction breakpoint";
        }
    } else if (stop.kind == StopReason::Kind::Interrupted) {
        reason = "pause";
    }
    stopped(reason, description, ids);
}

bool DapSession::stopHolds(const StopReason& stop) {
    if (stop.kind != StopReason::Kind::Breakpoint && stop.kind != StopReason::Kind::Watchpoint)
        return true;
    const auto found = tracked.find(stop.number);
    if (found == tracked.end())
        return true;
    Tracked& breakpoint = found->second;
    if (breakpoint.condition && !breakpoint.condition->evaluate(debug->console().bus()))
        return false;
    breakpoint.hits++;
    if (breakpoint.hit_condition && !breakpoint.hit_condition->met(breakpoint.hits))
        return false;
    if (!breakpoint.log_message.empty()) {
        later("output", {{"category", "console"}, {"output", logText(breakpoint.log_message) + "\n"}});
        return false;
    }
    return true;
}

void DapSession::reportStop(const StopReason& stop) {
    if (!debug || stop.kind == StopReason::Kind::FramesDone)
        return;
    pending_events.clear();
    if (stopHolds(stop))
        stoppedAt(stop);
    std::vector<Json> events = std::move(pending_events);
    pending_events.clear();
    for (Json& message : events)
        sendJson(std::move(message));
}

void DapSession::reportContinued() {
    if (debug)
        event("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}});
}

void DapSession::detach() {
    if (!debug)
        return;
    for (auto& [path, numbers] : source_breaks)
        forget(numbers);
    source_breaks.clear();
    forget(function_breaks);
    forget(instruction_breaks);
    forget(data_breaks);
    host.setRunning(true);
}

void DapSession::cont() {
    requireDebugger();
    host.showStop("");
    host.setRunning(true);
}

void DapSession::pause() {
    Debugger& debugger = requireDebugger();
    if (!host.running())
        return;
    // Onto the next point between instructions, where everything the editor asks about is whole.
    debugger.requestInterrupt();
    const StopReason stop = debugger.continueRunning();
    stoppedAt(stop);
}

void DapSession::restart() {
    Debugger& debugger = requireDebugger();
    debugger.reset(); // a change the history records
    debugger.console().finishInstruction();
    if (mode == Mode::Launch && !stop_on_entry) {
        host.showStop("");
        host.setRunning(true);
        return;
    }
    host.setRunning(false);
    host.showStop("Reset, at " + addressText(debugger.console().bus().cpu.pc, debugger.labels()));
    stopped("entry", "Reset");
}

void DapSession::step(const std::string& name, const Json&) {
    Debugger& debugger = requireDebugger();
    host.setRunning(false);
    StopReason stop;
    if (name == "stepIn")
        stop = debugger.stepInstruction();
    else if (name == "next")
        stop = debugger.stepOver(STEP_FRAMES);
    else
        stop = debugger.stepOut(STEP_FRAMES);
    // A log point or a hit count not yet reached on the way ends the step all the same (the step cannot
    // be taken up again where it was), as a step.
    if (!stopHolds(stop))
        stop.kind = StopReason::Kind::StepDone;
    stoppedAt(stop);
}

// Back through the history: stepBack by instruction (reverse-stepi) or, as Step Over's reverse, over
// a subroutine's return to its call (reverse-nexti); reverseContinue to the latest earlier point where a
// breakpoint or data breakpoint would have stopped the console (passing over log points and hit counts
// not reached, as a run forwards does).
void DapSession::stepBack(const std::string& name, const Json& args) {
    Debugger& debugger = requireDebugger();
    if (!debugger.history())
        refuse(mode == Mode::Launch ? "no history is kept: launch with \"history\" above 0"
                                    : "the window keeps no history: start it with --history SECONDS");
    host.setRunning(false);
    StopReason stop;
    if (name == "reverseContinue") {
        do {
            stop = debugger.reverseContinue();
        } while ((stop.kind == StopReason::Kind::Breakpoint || stop.kind == StopReason::Kind::Watchpoint) &&
                 !stopHolds(stop));
    } else if (text(args, "granularity") == "instruction") {
        stop = debugger.reverseStepInstruction();
    } else {
        stop = debugger.reverseStepOver();
    }
    stoppedAt(stop);
}

// Breakpoints.

void DapSession::forget(std::vector<int>& numbers) {
    for (const int number : numbers) {
        debug->remove(number);
        tracked.erase(number);
    }
    numbers.clear();
}

Json DapSession::breakpointAt(BreakKind kind, uint16_t addr, const Json& spec, std::vector<int>& numbers) {
    Json result = {{"id", next_breakpoint_id++}, {"verified", false}};
    Tracked entry;
    entry.kind = kind;
    entry.id = result["id"];
    std::string error;
    std::optional<Condition> condition;
    const std::string condition_text = trim(text(spec, "condition"));
    if (!condition_text.empty()) {
        ConditionParse parsed = parseCondition(condition_text, debug->labels());
        if (!parsed.condition) {
            result["message"] = "bad condition: " + parsed.error;
            return result;
        }
        condition = std::move(parsed.condition);
    }
    const std::string hit_text = trim(text(spec, "hitCondition"));
    if (!hit_text.empty()) {
        entry.hit_condition = parseHitCondition(hit_text, error);
        if (!entry.hit_condition) {
            result["message"] = error;
            return result;
        }
    }
    entry.log_message = text(spec, "logMessage");
    const int number = debug->addBreakpoint(addr, std::move(condition));
    numbers.push_back(number);
    tracked[number] = std::move(entry);
    result["verified"] = true;
    result["instructionReference"] = reference(addr);
    return result;
}

Json DapSession::setBreakpoints(const Json& args) {
    requireDebugger();
    const Json source =
        args.contains("source") && args["source"].is_object() ? args["source"] : Json::object();
    const std::string path = text(source, "path", text(source, "name"));
    forget(source_breaks[path]);
    Json results = Json::array();
    for (const Json& spec : array(args, "breakpoints")) {
        Json result = {{"id", next_breakpoint_id++},
                       {"verified", false},
                       {"message", "no line information: launch with the program's \"debugFile\""}};
        if (spec.contains("line"))
            result["line"] = spec["line"];
        results.push_back(std::move(result));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::setFunctionBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(function_breaks);
    Json results = Json::array();
    for (const Json& spec : array(args, "breakpoints")) {
        const std::string name = trim(text(spec, "name"));
        std::string error;
        const auto addr = parseAddress(name, debugger.labels(), error);
        if (!addr) {
            results.push_back({{"id", next_breakpoint_id++}, {"verified", false}, {"message", error}});
            continue;
        }
        results.push_back(breakpointAt(BreakKind::Function, *addr, spec, function_breaks));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::setInstructionBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(instruction_breaks);
    Json results = Json::array();
    for (const Json& spec : array(args, "breakpoints")) {
        std::string error;
        const std::string ref = text(spec, "instructionReference");
        const auto base = parseAddress(ref, debugger.labels(), error);
        const int64_t addr = base ? *base + integer(spec, "offset") : -1;
        if (addr < 0 || addr > 0xFFFF) {
            results.push_back({{"id", next_breakpoint_id++},
                               {"verified", false},
                               {"message", base ? "the address is outside the CPU's 64 KB" : error}});
            continue;
        }
        results.push_back(
            breakpointAt(BreakKind::Instruction, static_cast<uint16_t>(addr), spec, instruction_breaks));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::dataBreakpointInfo(const Json& args) {
    Debugger& debugger = requireDebugger();
    const int64_t container = integer(args, "variablesReference", -1);
    const std::string name = trim(text(args, "name"));
    if (container == REGISTERS || container == FLAGS || container == PPU_REGISTERS)
        return {{"dataId", nullptr}, {"description", "a register is not in memory: it cannot be watched"}};
    std::string error;
    const auto range = parseAddressRange(name, debugger.labels(), error);
    if (!range)
        return {{"dataId", nullptr}, {"description", error}};
    uint32_t length = range->length;
    if (args.contains("bytes") && args["bytes"].is_number_integer())
        length = static_cast<uint32_t>(
            std::clamp<int64_t>(args["bytes"].get<int64_t>(), 1, ADDRESS_SPACE - range->addr));
    const std::string where = addressText(range->addr, debugger.labels()) +
                              (length > 1 ? " (" + std::to_string(length) + " bytes)" : "");
    return {{"dataId", reference(range->addr) + ":" + std::to_string(length)},
            {"description", where},
            {"accessTypes", {"read", "write", "readWrite"}},
            {"canPersist", true}};
}

Json DapSession::setDataBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(data_breaks);
    Json results = Json::array();
    for (const Json& spec : array(args, "breakpoints")) {
        Json result = {{"id", next_breakpoint_id++}, {"verified", false}};
        std::string error;
        const auto range = parseAddressRange(text(spec, "dataId"), debugger.labels(), error);
        const std::string access = text(spec, "accessType", "write");
        const WatchKind kind = access == "read"        ? WatchKind::Read
                               : access == "readWrite" ? WatchKind::Access
                                                       : WatchKind::Write;
        Tracked entry;
        entry.kind = BreakKind::Data;
        entry.id = result["id"];
        const std::string condition_text = trim(text(spec, "condition"));
        if (!condition_text.empty()) {
            ConditionParse parsed = parseCondition(condition_text, debugger.labels());
            entry.condition = std::move(parsed.condition);
            if (!entry.condition)
                error = "bad condition: " + parsed.error;
        }
        const std::string hit_text = trim(text(spec, "hitCondition"));
        if (error.empty() && !hit_text.empty())
            entry.hit_condition = parseHitCondition(hit_text, error);
        if (!range || !error.empty()) {
            result["message"] = error;
            results.push_back(std::move(result));
            continue;
        }
        const int number = debugger.addWatchpoint(kind, range->addr, range->length);
        data_breaks.push_back(number);
        tracked[number] = std::move(entry);
        result["verified"] = true;
        results.push_back(std::move(result));
    }
    return {{"breakpoints", std::move(results)}};
}

// What the editor shows of the stopped console.

Json DapSession::stackTrace(const Json&) {
    Debugger& debugger = requireDebugger();
    const uint16_t pc = debugger.console().bus().cpu.pc;
    const std::string* name = debugger.labels().nameAt(pc);
    Json frame = {{"id", 1},
                  {"name", name ? *name : "$" + hex(pc, 4)},
                  {"line", 0},
                  {"column", 0},
                  {"instructionPointerReference", reference(pc)}};
    return {{"stackFrames", Json::array({std::move(frame)})}, {"totalFrames", 1}};
}

Json DapSession::scopes(const Json&) {
    requireDebugger();
    return {{"scopes",
             Json::array({
                 {{"name", "Registers"},
                  {"presentationHint", "registers"},
                  {"variablesReference", REGISTERS},
                  {"expensive", false}},
                 {{"name", "PPU registers"}, {"variablesReference", PPU_REGISTERS}, {"expensive", false}},
             })}};
}

Json DapSession::variables(const Json& args) {
    Debugger& debugger = requireDebugger();
    Bus& bus = debugger.console().bus();
    const CPU6502& cpu = bus.cpu;
    const PPU2C02& ppu = bus.ppu;
    const int64_t container = integer(args, "variablesReference");
    Json list = Json::array();
    if (container == REGISTERS) {
        list.push_back(variable("A", byteText(cpu.a)));
        list.push_back(variable("X", byteText(cpu.x)));
        list.push_back(variable("Y", byteText(cpu.y)));
        Json sp = variable("SP", byteText(cpu.sp));
        sp["memoryReference"] = reference(0x0100 | cpu.sp); // the stack is page 1
        list.push_back(std::move(sp));
        Json pc = variable("PC", addressText(cpu.pc, debugger.labels()));
        pc["memoryReference"] = reference(cpu.pc);
        list.push_back(std::move(pc));
        std::string flags;
        for (const FlagBit& f : FLAG_BITS)
            flags += (cpu.status & f.bit) ? f.name : "-";
        list.push_back(variable("P", "$" + hex(cpu.status, 2) + " " + flags, FLAGS));
    } else if (container == FLAGS) {
        for (const FlagBit& f : FLAG_BITS)
            list.push_back(variable(f.name, (cpu.status & f.bit) ? "1" : "0"));
    } else if (container == PPU_REGISTERS) {
        list.push_back(variable("PPUCTRL", "$" + hex(ppu.control, 2)));
        list.push_back(variable("PPUMASK", "$" + hex(ppu.mask, 2)));
        list.push_back(variable("PPUSTATUS", "$" + hex(ppu.status, 2)));
        list.push_back(variable("OAMADDR", "$" + hex(ppu.oam_address, 2)));
        list.push_back(variable("v", "$" + hex(ppu.current_address.value, 4)));
        list.push_back(variable("t", "$" + hex(ppu.temp_address.value, 4)));
        list.push_back(variable("fine x", std::to_string(ppu.fine_scroll_x)));
        list.push_back(variable("write toggle", std::to_string(ppu.write_toggle)));
        list.push_back(variable("scanline", std::to_string(ppu.scanline)));
        list.push_back(variable("cycle", std::to_string(ppu.cycle)));
    } else {
        refuse("no variables with reference " + std::to_string(container));
    }
    return {{"variables", std::move(list)}};
}

Json DapSession::setVariable(const Json& args) {
    Debugger& debugger = requireDebugger();
    CPU6502& cpu = debugger.console().bus().cpu;
    const int64_t container = integer(args, "variablesReference");
    const std::string name = text(args, "name");
    const std::string value_text = text(args, "value");
    if (container == REGISTERS) {
        if (name == "PC") {
            std::string error;
            const auto addr = parseAddress(trim(value_text), debugger.labels(), error);
            if (!addr)
                refuse(error);
            cpu.pc = *addr;
            debugger.changed(); // for the history, as every change from outside
            host.showStop("PC set to " + addressText(cpu.pc, debugger.labels()));
            stopped("goto", "PC set");
            return {{"value", addressText(cpu.pc, debugger.labels())}};
        }
        uint8_t* const registers[] = {&cpu.a, &cpu.x, &cpu.y, &cpu.sp, &cpu.status};
        const char* const names[] = {"A", "X", "Y", "SP", "P"};
        for (std::size_t i = 0; i < std::size(names); i++) {
            if (name != names[i])
                continue;
            const auto value = numberValue(value_text, 0xFF);
            if (!value)
                refuse("bad value \"" + value_text + "\" (0 to 255, $FF, 0xFF)");
            *registers[i] = static_cast<uint8_t>(*value);
            debugger.changed();
            return {{"value", byteText(*registers[i])}};
        }
    } else if (container == FLAGS) {
        for (const FlagBit& f : FLAG_BITS) {
            if (name != f.name)
                continue;
            const std::string v = lower(trim(value_text));
            if (v != "0" && v != "1" && v != "true" && v != "false")
                refuse("a flag is 0 or 1");
            cpu.SetFlag(static_cast<CPU6502::FLAGS6502>(f.bit), v == "1" || v == "true");
            debugger.changed();
            return {{"value", (cpu.status & f.bit) ? "1" : "0"}};
        }
    } else if (container == PPU_REGISTERS) {
        refuse("the PPU's registers are shown, not set: write them with the program's own stores");
    }
    refuse("no variable \"" + name + "\" to set here");
}

// Expressions.

DapSession::Value DapSession::value(const std::string& expression) {
    Debugger& debugger = requireDebugger();
    Bus& bus = debugger.console().bus();
    const CPU6502& cpu = bus.cpu;
    const std::string given = trim(expression);
    const std::string reg = lower(given);
    if (reg == "a")
        return {byteText(cpu.a), std::nullopt};
    if (reg == "x")
        return {byteText(cpu.x), std::nullopt};
    if (reg == "y")
        return {byteText(cpu.y), std::nullopt};
    if (reg == "sp")
        return {byteText(cpu.sp), std::nullopt};
    if (reg == "p")
        return {byteText(cpu.status), std::nullopt};
    if (reg == "pc")
        return {addressText(cpu.pc, debugger.labels()), cpu.pc};

    std::string error;
    std::string location = given;
    if (given.size() > 2 && given.front() == '[' && given.back() == ']')
        location = trim(given.substr(1, given.size() - 2));
    if (const auto addr = parseAddress(location, debugger.labels(), error))
        return {byteText(peek(bus, *addr)), *addr};

    const ConditionParse condition = parseCondition(given, debugger.labels());
    if (condition.condition)
        return {condition.condition->evaluate(bus) ? "true" : "false", std::nullopt};
    refuse("cannot evaluate \"" + given + "\": " + condition.error);
}

// A log point's message with each {EXPRESSION} replaced by its value.
std::string DapSession::logText(const std::string& message) {
    std::string result;
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t open = message.find('{', at);
        const std::size_t close = open == std::string::npos ? open : message.find('}', open);
        if (close == std::string::npos) {
            result += message.substr(at);
            break;
        }
        result += message.substr(at, open - at);
        try {
            result += value(message.substr(open + 1, close - open - 1)).text;
        } catch (const RequestError& error) {
            result += "<" + error.message + ">";
        }
        at = close + 1;
    }
    return result;
}

Json DapSession::evaluate(const Json& args) {
    requireDebugger();
    const std::string expression = text(args, "expression");
    if (text(args, "context") == "repl")
        return command(expression);
    const Value result = value(expression);
    Json body = {{"result", result.text}, {"variablesReference", 0}};
    if (result.addr)
        body["memoryReference"] = reference(*result.addr);
    return body;
}

// The debug console: a nes-debug command, its output the result. `continue` lets the console run as
// the editor's Continue does, so that it can be paused; a command that changed the console tells the
// editor, which then asks again what it shows.
Json DapSession::command(const std::string& line) {
    Debugger& debugger = requireDebugger();
    const std::string trimmed = trim(line);
    const std::string word = lower(trimmed.substr(0, trimmed.find_first_of(" \t")));
    if (word == "continue" || word == "c") {
        if (trimmed.find_first_of(" \t") != std::string::npos)
            refuse("continue: unexpected \"" + trim(trimmed.substr(word.size())) + "\"");
        cont();
        later("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}});
        return {{"result", "Continuing."}, {"variablesReference", 0}};
    }
    const Console& console = debugger.console();
    const uint64_t ticks = console.ticks();
    const uint16_t pc = console.bus().cpu.pc;
    command_out.str("");
    command_err.str("");
    const bool ok = commands->execute(trimmed);
    std::string output = command_out.str() + command_err.str();
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (commands->quitStatus()) {
        if (mode == Mode::Launch) {
            host.setRunning(false);
            terminated = true;
            later("exited", {{"exitCode", *commands->quitStatus()}});
            later("terminated", Json::object());
        } else {
            refuse("quit: the window program is not ended from the editor (disconnect instead)");
        }
    } else if (console.ticks() != ticks || console.bus().cpu.pc != pc) {
        const bool ran = console.ticks() != ticks;
        host.setRunning(false);
        host.showStop(ran ? "Stopped at " + addressText(console.bus().cpu.pc, debugger.labels())
                          : "PC set to " + addressText(console.bus().cpu.pc, debugger.labels()));
        stopped(ran ? "step" : "goto", ran ? "After \"" + trimmed + "\"" : "PC set");
    }
    if (!ok)
        refuse(output);
    return {{"result", output}, {"variablesReference", 0}};
}

// Memory.

Json DapSession::readMemory(const Json& args) {
    Debugger& debugger = requireDebugger();
    const int64_t start = int64_t(memoryAddress(args, debugger.labels())) + integer(args, "offset");
    const int64_t count = std::max<int64_t>(0, integer(args, "count"));
    // Bytes outside the 64 KB are unreadable; those before it are skipped, as the protocol allows.
    const int64_t first = std::clamp<int64_t>(start, 0, ADDRESS_SPACE);
    const int64_t end = std::clamp<int64_t>(start + count, 0, ADDRESS_SPACE);
    std::vector<uint8_t> bytes;
    Bus& bus = debugger.console().bus();
    for (int64_t addr = first; addr < end; addr++)
        bytes.push_back(peek(bus, static_cast<uint16_t>(addr)));
    Json body = {{"address", reference(static_cast<uint32_t>(first))}, {"data", encodeBase64(bytes)}};
    const int64_t unreadable = start + count - std::max(end, first);
    if (unreadable > 0)
        body["unreadableBytes"] = unreadable;
    return body;
}

Json DapSession::writeMemory(const Json& args) {
    Debugger& debugger = requireDebugger();
    const int64_t start = int64_t(memoryAddress(args, debugger.labels())) + integer(args, "offset");
    const auto bytes = decodeBase64(text(args, "data"));
    if (!bytes)
        refuse("the data is not base64");
    const int64_t fits = std::clamp<int64_t>(int64_t(ADDRESS_SPACE) - start, 0, int64_t(bytes->size()));
    if (start < 0 || (fits < int64_t(bytes->size()) && !flag(args, "allowPartial")))
        refuse("the bytes do not fit in the CPU's 64 KB from " +
               reference(static_cast<uint32_t>(std::max<int64_t>(start, 0))));
    Bus& bus = debugger.console().bus();
    for (int64_t i = 0; i < fits; i++)
        poke(bus, static_cast<uint16_t>(start + i), (*bytes)[static_cast<std::size_t>(i)]);
    debugger.changed();
    later("invalidated", {{"areas", {"variables"}}});
    return {{"offset", 0}, {"bytesWritten", fits}};
}

// The instructions at and around an address, exactly as many as asked: those before it from a start
// whose instructions run into it, those outside the address space as filler.
Json DapSession::disassemble(const Json& args) {
    Debugger& debugger = requireDebugger();
    const int64_t origin = int64_t(memoryAddress(args, debugger.labels())) + integer(args, "offset");
    const int64_t offset = integer(args, "instructionOffset");
    const int64_t count = integer(args, "instructionCount");
    if (count < 0 || count > int64_t(ADDRESS_SPACE))
        refuse("instructionCount must be from 0 to 65536");
    if (offset < -int64_t(ADDRESS_SPACE) || offset > int64_t(ADDRESS_SPACE))
        refuse("instructionOffset must be from -65536 to 65536");
    Bus& bus = debugger.console().bus();
    const Labels& labels = debugger.labels();

    // Up to `wanted` instructions from `from`, none past the end of the address space.
    const auto from = [&bus, &labels](int64_t addr, int64_t wanted) {
        std::vector<ListingLine> lines;
        if (addr < 0 || addr >= int64_t(ADDRESS_SPACE) || wanted <= 0)
            return lines;
        lines = disassembleLines(bus, static_cast<uint16_t>(addr), static_cast<int>(wanted), labels);
        return lines;
    };

    std::vector<std::optional<ListingLine>> listing; // an empty entry is filler
    int64_t first_filler = origin;                   // the address of the first filler before
    if (offset < 0) {
        const int64_t need = -offset;
        std::vector<ListingLine> before;
        for (int64_t start = std::max<int64_t>(0, origin - need * 3); start < origin && before.empty();
             start++) {
            std::vector<ListingLine> run = from(start, origin - start + 1);
            const auto reaches = std::find_if(run.begin(), run.end(),
                                              [origin](const ListingLine& l) { return l.addr >= origin; });
            if (reaches != run.end() && reaches->addr == origin)
                before.assign(run.begin(), reaches);
        }
        if (int64_t(before.size()) > need)
            before.erase(before.begin(), before.end() - need);
        first_filler = before.empty() ? origin : before.front().addr;
        for (int64_t i = int64_t(before.size()); i < need; i++)
            listing.emplace_back(std::nullopt);
        for (ListingLine& line : before)
            listing.emplace_back(std::move(line));
    }
    for (ListingLine& line : from(origin, std::max<int64_t>(0, offset) + count)) {
        listing.emplace_back(std::move(line));
    }
    if (offset > 0)
        listing.erase(listing.begin(), listing.begin() + std::min<int64_t>(offset, int64_t(listing.size())));

    Json instructions = Json::array();
    int64_t filler_before = first_filler - (offset < 0 ? -offset : 0);
    int64_t filler_after = int64_t(ADDRESS_SPACE);
    for (std::size_t i = 0; int64_t(instructions.size()) < count; i++) {
        if (i >= listing.size() || !listing[i]) {
            const bool leading = i < listing.size();
            int64_t addr = leading ? filler_before++ : filler_after++;
            instructions.push_back({{"address", reference(static_cast<uint32_t>(std::max<int64_t>(addr, 0)))},
                                    {"instruction", "??"},
                                    {"presentationHint", "invalid"}});
            continue;
        }
        const ListingLine& line = *listing[i];
        // "$C123: LDA #$05 {IMM}": the address and the addressing mode are not part of the instruction.
        std::string instruction = line.text;
        const std::size_t colon = instruction.find(": ");
        if (colon != std::string::npos)
            instruction = instruction.substr(colon + 2);
        const std::size_t mode_tag = instruction.rfind(" {");
        if (mode_tag != std::string::npos)
            instruction = instruction.substr(0, mode_tag);
        std::string bytes;
        for (int b = 0; b < instructionLength(line.text); b++)
            bytes += (b ? " " : "") + hex(peek(bus, static_cast<uint16_t>(line.addr + b)), 2);
        Json entry = {
            {"address", reference(line.addr)}, {"instruction", instruction}, {"instructionBytes", bytes}};
        if (const std::string* name = labels.nameAt(line.addr))
            entry["symbol"] = *name;
        instructions.push_back(std::move(entry));
    }
    return {{"instructions", std::move(instructions)}};
}

} // namespace nes
