/*
 * Answers a debug client's JSON requests by driving one Debugger and turning its state into
 * replies. handle() parses a message and dispatch() picks the method; a refusal is thrown as
 * RequestError and becomes the error response, while events made on the way wait in pending_events
 * until the response has gone. The editor's breakpoints live twice, in the debugger and in
 * `tracked` under the debugger's number, where stopHolds() finds their hit counts and log
 * messages. A launched session makes its own console, an attached one is given the window's
 * debugger, and requireDebugger() guards the methods that need one.
 */
#include "dap_session.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "console/inspect.h"
#include "io/text.h"
#include "symbols/labels.h"
#include "symbols/location.h"
#include "symbols/source_files.h"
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
constexpr int GLOBALS = 4;
constexpr int LOCALS = 1000; // LOCALS + the frame's id: its C parameters and locals
// One past the last reference that a frame's locals can have. Frame 1 is 1001, and scopes() offers
// locals only for frame ids below 1000000, so that its references and the range tests in
// variables() and shownVariable() agree.
constexpr int NO_FRAME_SCOPE = LOCALS + 1000000;

constexpr uint16_t RAM_END = 0x07FF;       // work RAM, without its mirrors
constexpr uint16_t CARTRIDGE_RAM = 0x6000; // $6000-$7FFF on a board with program RAM
constexpr uint16_t CARTRIDGE_RAM_END = 0x7FFF;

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
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // A closing bracket too many takes the depth below zero. That does no harm, as such a
            // text is not JSON and the parser gives up at that bracket.
            depth--;
        }
    }
    return deepest;
}

// A request that cannot be carried out: its message is the error response's.
struct RequestError {
    std::string message;
};

// Throws to handle(), which makes the error response, or to logText(), which puts the message in
// the log line. Being [[noreturn]], it may end a method that returns a value, as in setVariable()
// and value().
[[noreturn]] void refuse(const std::string& message) {
    throw RequestError{message};
}

std::string lower(std::string text) {
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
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
    // A fifth digit is needed past the end of the address space: the filler after $FFFF in
    // disassemble() begins at "0x10000".
    return "0x" + hex(addr, addr > 0xFFFF ? 5 : 4);
}

// The string member `name` of an object, or `otherwise` when it has none.
std::string text(const Json& object, const char* name, const std::string& otherwise = "") {
    // A member of the wrong type counts as missing. The same goes for an `object` that is no
    // object, as find() then gives end(); an odd entry in a breakpoint list thus yields defaults
    // instead of an exception.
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
    // Static because the function returns a reference, which must outlive the call. A reference to
    // a found array points into the request, which handle() keeps until the answer is sent.
    static const Json EMPTY = Json::array();
    const auto found = object.find(name);
    return found != object.end() && found->is_array() ? *found : EMPTY;
}

// A number as a value for a register or byte: $10, 0x10 or 16 (a negative one as its two's complement).
std::optional<uint64_t> numberValue(const std::string& value, uint64_t max) {
    uint64_t parsed = 0;
    const std::string trimmed = trim(value);
    // `max` must be one less than a power of two. For a byte, "-1" gives 256 - 1 = 255 and "-128"
    // gives 128, while "-129" is above the limit of (255 + 1) / 2 and is refused. The mask turns
    // "-0", which would be 256, into 0.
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
    // The reference alone is resolved here. readMemory(), writeMemory() and disassemble() add
    // "offset" themselves in 64 bits, where a sum outside the address space can still be seen and
    // dealt with.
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
// In the order of the status register from bit 7 to bit 0, so that the text made from it reads
// like the register in binary.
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
    // The remaining modes, such as immediate, zero page and relative, have one operand byte after
    // the opcode.
    return 2;
}

// A reference of 0 tells the editor that there is nothing to expand; P passes FLAGS to get its
// flags shown below it.
Json variable(const std::string& name, const std::string& value, int children = 0) {
    return Json{{"name", name}, {"value", value}, {"variablesReference", children}};
}

} // namespace

// `hits` includes the current one, since stopHolds() counts before it asks. With Every and a count
// of 3 the stop holds at hits 3, 6 and 9.
bool HitCondition::met(uint64_t hits) const {
    switch (op) {
    case Op::From: return hits >= count;
    case Op::Equal: return hits == count;
    case Op::Greater: return hits > count;
    case Op::AtLeast: return hits >= count;
    case Op::Less: return hits < count;
    case Op::AtMost: return hits <= count;
    // The count cannot be 0 in a condition from parseHitCondition(), which refuses "% 0"; here it
    // would be a division by zero.
    case Op::Every: return hits % count == 0;
    }
    return true;
}

std::optional<HitCondition> parseHitCondition(const std::string& text_given, std::string& error) {
    // The two-character operators come before their first characters. Were ">" tried first, ">= 3"
    // would match it and leave "= 3", which is no number.
    static const std::pair<const char*, HitCondition::Op> OPERATORS[] = {
        {"==", HitCondition::Op::Equal},  {">=", HitCondition::Op::AtLeast}, {"<=", HitCondition::Op::AtMost},
        {">", HitCondition::Op::Greater}, {"<", HitCondition::Op::Less},     {"%", HitCondition::Op::Every},
    };
    std::string rest = trim(text_given);
    // A text without an operator, such as "5", matches no row of the table and keeps the operator
    // the struct starts with.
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

// No debugger exists yet: `debug` stays null until launch() succeeds, and requireDebugger()
// refuses requests that need it before then.
DapSession::DapSession(DapHost& run_host, Send send)
    : mode(Mode::Launch), host(run_host), send_body(std::move(send)) {}

// The debugger belongs to the caller and must outlive the session. The command interpreter made
// over it writes to the session's own streams, from which command() takes its output.
DapSession::DapSession(DapHost& run_host, Send send, Debugger& debugger)
    : mode(Mode::Attach), host(run_host), send_body(std::move(send)), debug(&debugger),
      commands(std::make_unique<DebugSession>(debugger, command_out, command_err)) {
    // A typed command runs inside handle(), and no other message is answered until it returns, so
    // the frames it may run are limited.
    commands->setMaxFrames(COMMAND_FRAMES);
}

// A trace the debug console began is finished and put in place.
DapSession::~DapSession() {
    // Null when a launch session ends without having launched anything.
    if (commands)
        commands->close();
}

void DapSession::sendJson(Json message) {
    // Responses and events share one sequence of numbers, given in the order of sending. That is
    // why a queued event has none until it leaves.
    message["seq"] = next_seq++;
    // File names and labels may hold bytes that are not UTF-8. By default dump() throws on them,
    // and here, outside the try block of handle(), nothing would catch it; `replace` writes the
    // replacement character instead.
    send_body(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void DapSession::event(const std::string& name, Json body) {
    // This event goes out at once, ahead of a response still being made. Code that runs within a
    // request uses later() instead.
    Json message = {{"type", "event"}, {"event", name}};
    if (!body.is_null())
        message["body"] = std::move(body);
    sendJson(std::move(message));
}

void DapSession::handle(const std::string& body) {
    // Nothing in the protocol nests deep; a value nested deeper than this is refused before it is read,
    // since copying or printing one that deep would take a frame of the stack for each level.
    const bool too_deep = nestingDepth(body) > MAX_NESTING;
    // With exceptions off, a parse error gives a discarded value, which the next test finds.
    const Json request = too_deep ? Json() : Json::parse(body, nullptr, false);
    if (too_deep || request.is_discarded() || !request.is_object()) {
        // The request's own number cannot be known here, so the answer carries 0.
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
    // Static and const so that `args` can refer to it or to the request's own object without
    // copying either.
    static const Json NO_ARGUMENTS = Json::object();
    const Json& args = request.contains("arguments") && request["arguments"].is_object()
                           ? request["arguments"]
                           : NO_ARGUMENTS;
    Json response = {
        {"type", "response"}, {"request_seq", seq}, {"command", command_name}, {"success", true}};
    Json result = Json::object();
    // Starts the request with an empty queue, so that its response is followed by its own events.
    pending_events.clear();
    try {
        // `result` begins as an empty object, which is the body for requests whose method returns
        // nothing. When a method throws, no body is set, but events it had queued before are still
        // sent: a console command that moved the console and then failed reports both.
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

// Queues an event for after the response. The caller is responsible for a flush: handle() does it
// for requests and reportStop() for stops that happen while the console runs.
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
        // capabilities() lists no exception filters, so there is nothing to set and the answer is
        // an empty list.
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
        // From here requireDebugger() refuses, while requests that do not call it, such as
        // disconnect, still work.
        terminated = true;
        later("exited", {{"exitCode", 0}});
        later("terminated", Json::object());
    } else if (name == "disconnect") {
        // An attached window gets its console back running and without the editor's breakpoints. A
        // launched console is merely stopped.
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
    // Asked for by initialize, which comes before launch, so `debug` may still be null and a
    // launch session answers from its mode alone.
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

// Either returns a debugger or throws. Request methods call it first, and after that they and
// their helpers may use `debug` without testing it.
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

    // Built in a local pointer and taken over after the image has loaded. A launch that fails here
    // leaves `debug` null, so the client may try again.
    auto console = std::make_unique<Console>();
    const LoadResult loaded = console->loadChecked(program, LoaderMessages::Quiet);
    if (!loaded.ok)
        refuse("cannot load " + program + (loaded.errors.empty() ? "" : ": " + trim(loaded.errors)));
    console->initGraphics();
    // Sprites are off unless the launch asks for them, as flag() gives false for a missing member.
    console->bus().ppu.setSpritesEnabled(flag(args, "sprites"));
    console->reset();
    // The reset is run to its end so that the first stop the editor sees lies between
    // instructions, with PC at the program's first one.
    console->finishInstruction();
    // Handed to the member first, because the command session made next works on this console and
    // `debug` then points to the debugger inside that session.
    own_console = std::move(console);
    commands = std::make_unique<DebugSession>(*own_console, command_out, command_err);
    commands->setMaxFrames(COMMAND_FRAMES);
    debug = &commands->debugger();

    // The debug file is loaded before the other label files. "labels" may be one string or an
    // array of them; for a string, array() gives the empty list, so the two forms never add the
    // same entry twice.
    std::vector<std::string> label_files;
    if (!text(args, "debugFile").empty())
        label_files.push_back(text(args, "debugFile"));
    if (args.contains("labels") && args["labels"].is_string())
        label_files.push_back(args["labels"].get<std::string>());
    for (const Json& file : array(args, "labels")) {
        if (file.is_string())
            label_files.push_back(file.get<std::string>());
    }
    for (const Json& dir : array(args, "directories")) {
        if (dir.is_string())
            commands->sourceFiles().addDirectory(dir.get<std::string>());
    }
    // A file that cannot be read does not fail the launch. The error stream is emptied before each
    // file, so its output event carries the complaints about that file alone.
    for (const std::string& file : label_files) {
        command_err.str("");
        commands->loadLabels(file);
        if (!command_err.str().empty())
            later("output", {{"category", "stderr"}, {"output", command_err.str()}});
    }
    // The last seconds of console time, for stepBack and reverseContinue: as nes-debug keeps by default.
    int64_t history = DEFAULT_HISTORY_SECONDS;
    if (args.contains("history")) {
        // A value that is no integer becomes -1 and so takes the same path as one out of range:
        // the reason is sent as output and no history is kept.
        history = integer(args, "history", -1);
        if (history < 0 || history > int64_t(MAX_HISTORY_SECONDS))
            later("output", {{"category", "stderr"},
                             {"output", "history takes seconds from 0 to " +
                                            std::to_string(MAX_HISTORY_SECONDS) + ": none kept\n"}});
    }
    debug->keepHistory(
        history >= 0 && history <= int64_t(MAX_HISTORY_SECONDS) ? static_cast<uint64_t>(history) : 0);
    stop_on_entry = flag(args, "stopOnEntry");
    // Tells the client to send its breakpoints and then configurationDone. It follows the launch
    // response, by which time the labels needed to resolve source lines are loaded.
    later("initialized", Json());
}

// There is nothing to set up, as the debugger came with the constructor; the client just gets its
// cue to send breakpoints.
void DapSession::attach(const Json&) {
    if (mode != Mode::Attach)
        refuse("nes-debug --dap launches its program: use a \"launch\" configuration (the window program, "
               "nes-emulator --dap-port, is the one attached to)");
    later("initialized", Json());
}

void DapSession::configurationDone() {
    // The end of the client's setup. A launched console first runs here and not in launch(), since
    // it could otherwise pass a breakpoint before the client had set it.
    requireDebugger();
    if (mode == Mode::Launch) {
        if (stop_on_entry) {
            host.showStop("Stopped at entry, " + addressText(debug->console().bus().cpu.pc, debug->labels()));
            stopped("entry", "Stopped at entry");
        } else {
            host.setRunning(true);
        }
    } else if (!host.isRunning()) {
        // A window that is already paused would otherwise look as if it were running, since the
        // editor assumes so until told of a stop. A running window needs no event.
        stopped("pause", "Paused");
    }
}

void DapSession::stopped(const std::string& reason, const std::string& description,
                         const std::vector<int>& ids) {
    // The event is queued, so the caller must see that it is sent. `ids` are the numbers the
    // editor was given in the breakpoint responses, not those of the debugger.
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
    const std::string description = stopText(stop);
    // The host stops before the editor hears of it, so the registers and memory it then asks for
    // hold still.
    host.setRunning(false);
    host.showStop(description);
    std::string reason = "step";
    std::vector<int> ids;
    if (stop.kind == StopReason::Kind::Breakpoint || stop.kind == StopReason::Kind::Watchpoint) {
        reason = stop.kind == StopReason::Kind::Breakpoint ? "breakpoint" : "data breakpoint";
        // A breakpoint missing from `tracked` was not set by the editor, for example one typed in
        // the debug console. It is reported with the general reason and without an id.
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
    // Decides whether the editor should hear of a stop. Steps, interruptions and breakpoints the
    // editor did not set hold without further tests; for the rest this also counts the hit and
    // writes the log line, so it must be called once for each stop.
    if (stop.kind != StopReason::Kind::Breakpoint && stop.kind != StopReason::Kind::Watchpoint)
        return true;
    const auto found = tracked.find(stop.number);
    if (found == tracked.end())
        return true;
    Tracked& breakpoint = found->second;
    // Data breakpoints alone have their condition here. Those made by breakpointAt() give theirs
    // to the debugger, which tests it before it stops.
    if (breakpoint.condition && !breakpoint.condition->evaluate(debug->console().bus()))
        return false;
    // Counted after the condition, so hits where it fails do not count. With the hit condition "==
    // 2", the second hit that passes the condition stops.
    breakpoint.hits++;
    if (breakpoint.hit_condition && !breakpoint.hit_condition->met(breakpoint.hits))
        return false;
    // A log point comes after both tests and does not stop: it queues its line and lets the run go
    // on.
    if (!breakpoint.log_message.empty()) {
        later("output", {{"category", "console"}, {"output", logText(breakpoint.log_message) + "\n"}});
        return false;
    }
    return true;
}

void DapSession::reportStop(const StopReason& stop) {
    // Called by a host's loop after a frame that ended early, outside any request, so it sends the
    // queue itself. When the stop does not hold, the host is left running and the next frame
    // carries on from there.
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
    // For a console set running by someone other than the editor. No request is being answered
    // then, so the event is sent directly.
    if (debug)
        event("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}});
}

void DapSession::detach() {
    if (!debug)
        return;
    // Removes the breakpoints this editor set and no others; those made in the window or the debug
    // console stay in the debugger.
    for (auto& [path, numbers] : source_breaks)
        forget(numbers);
    source_breaks.clear();
    forget(function_breaks);
    forget(instruction_breaks);
    forget(data_breaks);
    host.setRunning(true);
}

void DapSession::cont() {
    // Runs nothing itself. It sets the host running, and the host's loop does the frames between
    // messages, which keeps the session able to answer a pause.
    requireDebugger();
    host.showStop("");
    host.setRunning(true);
}

void DapSession::pause() {
    Debugger& debugger = requireDebugger();
    // Already stopped: the editor has had its stop event, so none is sent again.
    if (!host.isRunning())
        return;
    // Onto the next point between instructions, where everything the editor asks about is whole.
    debugger.requestInterrupt();
    // The interruption was asked for before running, so this goes no further than the next
    // boundary between instructions and returns.
    const StopReason stop = debugger.continueRunning();
    stoppedAt(stop);
}

void DapSession::restart() {
    Debugger& debugger = requireDebugger();
    debugger.reset(); // a change the history records
    debugger.console().finishInstruction();
    // A launch without stopOnEntry runs on from the reset as it did at first. With stopOnEntry,
    // and in an attached window, the console stays stopped at the reset's first instruction and
    // the editor is told.
    if (mode == Mode::Launch && !stop_on_entry) {
        host.showStop("");
        host.setRunning(true);
        return;
    }
    host.setRunning(false);
    host.showStop("Reset, at " + addressText(debugger.console().bus().cpu.pc, debugger.labels()));
    stopped("entry", "Reset");
}

// By source line where the debug file has lines (unless the editor asks for instructions), else by
// instruction: stepIn is gdb's step or stepi, next its next or nexti, stepOut its finish.
void DapSession::step(const std::string& name, const Json& args) {
    Debugger& debugger = requireDebugger();
    // The step runs the console here, within the request, and the host must not run it on
    // afterwards.
    host.setRunning(false);
    const DebugInfo* info = debugInfo();
    const bool by_line = text(args, "granularity") != "instruction" && info && !info->lines().empty();
    // Stepping out by line finishes the C frame that owns the innermost place; where there is no
    // such owner, or no line information, stepOut() leaves the subroutine instead. All but the
    // single instruction are limited to STEP_FRAMES, so a step into an endless loop still gets its
    // answer.
    StopReason stop;
    if (name == "stepIn")
        stop =
            by_line ? debugger.stepLine(Debugger::LineStep::Into, STEP_FRAMES) : debugger.stepInstruction();
    else if (name == "next")
        stop = by_line ? debugger.stepLine(Debugger::LineStep::Over, STEP_FRAMES)
                       : debugger.stepOver(STEP_FRAMES);
    else if (const int owner = place(0).owner; by_line && owner >= 0)
        stop = debugger.finishFrame(static_cast<std::size_t>(owner), STEP_FRAMES);
    else
        stop = debugger.stepOut(STEP_FRAMES);
    // A log point or a hit count not yet reached on the way ends the step all the same (the step cannot
    // be taken up again where it was), as a step.
    if (!stopHolds(stop))
        stop.kind = StopReason::Kind::StepDone;
    // Unlike a running console, a step always ends in a stop event, because the editor waits for
    // one.
    stoppedAt(stop);
}

// Back through the history: stepBack by instruction (reverse-stepi), by source line where the debug
// file has lines (reverse-next), else, as Step Over's reverse, over a subroutine's return to its call
// (reverse-nexti); reverseContinue to the latest earlier point where a
// breakpoint or data breakpoint would have stopped the console (passing over log points and hit counts
// not reached, as a run forwards does).
void DapSession::stepBack(const std::string& name, const Json& args) {
    Debugger& debugger = requireDebugger();
    // Tested before the host is stopped, so a refused request leaves a running console running.
    if (!debugger.history())
        refuse(mode == Mode::Launch ? "no history is kept: launch with \"history\" above 0"
                                    : "the window keeps no history: start it with --history SECONDS");
    host.setRunning(false);
    StopReason stop;
    if (name == "reverseContinue") {
        // A stop that does not hold is passed over and the search goes on from there. Another kind
        // of stop, such as the search ending without a breakpoint, ends the loop, which therefore
        // cannot repeat without moving.
        do {
            stop = debugger.reverseContinue();
        } while ((stop.kind == StopReason::Kind::Breakpoint || stop.kind == StopReason::Kind::Watchpoint) &&
                 !stopHolds(stop));
    } else if (text(args, "granularity") == "instruction") {
        stop = debugger.reverseStepInstruction();
    } else if (const DebugInfo* info = debugInfo(); info && !info->lines().empty()) {
        stop = commands->reverseLine(false);
    } else {
        stop = debugger.reverseStepOver();
    }
    // Reported like a stop forwards, so the editor asks for the stack and variables again.
    stoppedAt(stop);
}

// Breakpoints.

void DapSession::forget(std::vector<int>& numbers) {
    // Takes breakpoints out of the debugger and `tracked` together; a number left in one of them
    // would give stops without an id, or entries that are never hit. The requests that set
    // breakpoints carry a complete new list, so they begin by forgetting the old one.
    for (const int number : numbers) {
        debug->remove(number);
        tracked.erase(number);
    }
    numbers.clear();
}

// Makes one breakpoint of the editor's out of one or more of the debugger's. `addrs` must not be
// empty, since its first address goes into the answer. A bad condition or hit count returns before
// anything has been added, leaving an unverified result with a message.
Json DapSession::breakpointAt(BreakKind kind, const std::vector<uint16_t>& addrs, const Json& wanted,
                              std::vector<int>& numbers) {
    Json result = {{"id", next_breakpoint_id++}, {"verified", false}};
    Tracked entry;
    entry.kind = kind;
    entry.id = result["id"];
    std::string error;
    std::optional<Condition> condition;
    const std::string condition_text = trim(text(wanted, "condition"));
    if (!condition_text.empty()) {
        ConditionParse parsed = parseCondition(condition_text, debug->labels());
        if (!parsed.condition) {
            result["message"] = "bad condition: " + parsed.error;
            return result;
        }
        // Given to the debugger and not kept in `entry`, so that the console need not stop at all
        // where the condition fails.
        condition = std::move(parsed.condition);
    }
    const std::string hit_text = trim(text(wanted, "hitCondition"));
    if (!hit_text.empty()) {
        entry.hit_condition = parseHitCondition(hit_text, error);
        if (!entry.hit_condition) {
            result["message"] = error;
            return result;
        }
    }
    entry.log_message = text(wanted, "logMessage");
    // One breakpoint of the debugger for each address (a source line with code in several places).
    for (const uint16_t addr : addrs) {
        const int number = debug->addBreakpoint(addr, condition);
        numbers.push_back(number);
        // Each address gets a copy of the entry. A line with code in two places has two numbers
        // that report the same id, while their hits are counted separately.
        tracked[number] = entry;
    }
    result["verified"] = true;
    result["instructionReference"] = reference(addrs.front());
    return result;
}

// Source lines through the debug file: a line without code moves to the next line with code; a file
// the debug file does not know, or a line past its end, leaves the breakpoint unverified with the reason.
Json DapSession::setBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    const Json source =
        args.contains("source") && args["source"].is_object() ? args["source"] : Json::object();
    // The path, or the name when there is no path, is both the key of the file's breakpoints and
    // what resolveLocation() looks up.
    const std::string path = text(source, "path", text(source, "name"));
    // The request lists all breakpoints the file is to have. An empty list therefore clears the
    // file, and other files keep theirs.
    forget(source_breaks[path]);
    const DebugInfo* info = debugInfo();
    Json results = Json::array();
    for (const Json& wanted : array(args, "breakpoints")) {
        const int64_t line = integer(wanted, "line");
        // The answer when there is no debug information; where there is some, it is replaced by
        // the reason the line could not be resolved.
        std::string error = "no line information: launch with the program's \"debugFile\"";
        std::optional<Location> location;
        if (info && line > 0)
            location =
                resolveLocation(path + ":" + std::to_string(line), debugger.labels(), DebugInfo::NONE, error);
        else if (info)
            error = "no line " + std::to_string(line);
        if (!location || location->addrs.empty()) {
            // A breakpoint that cannot be placed still gets an entry and an id, because the editor
            // matches results to its requests by position.
            results.push_back(
                {{"id", next_breakpoint_id++}, {"verified", false}, {"line", line}, {"message", error}});
            continue;
        }
        Json result = breakpointAt(BreakKind::Source, location->addrs, wanted, source_breaks[path]);
        if (location->file != DebugInfo::NONE) {
            // The line may have moved to the next one with code, and the editor puts its mark
            // where the answer says. The method is called through `this` because the local
            // `source` hides its name.
            result["line"] = location->line;
            result["source"] = this->source(location->file);
        }
        results.push_back(std::move(result));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::setFunctionBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(function_breaks);
    Json results = Json::array();
    for (const Json& wanted : array(args, "breakpoints")) {
        const std::string name = trim(text(wanted, "name"));
        std::string error;
        // The name may be whatever parseAddress() takes with these labels. The breakpoint goes to
        // that one address.
        const auto addr = parseAddress(name, debugger.labels(), error);
        if (!addr) {
            results.push_back({{"id", next_breakpoint_id++}, {"verified", false}, {"message", error}});
            continue;
        }
        results.push_back(breakpointAt(BreakKind::Function, {*addr}, wanted, function_breaks));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::setInstructionBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(instruction_breaks);
    Json results = Json::array();
    for (const Json& wanted : array(args, "breakpoints")) {
        std::string error;
        const std::string ref = text(wanted, "instructionReference");
        const auto base = parseAddress(ref, debugger.labels(), error);
        // The sum is made in 64 bits, so $FFFF with an offset of 1 is 65536 and refused, not
        // wrapped to address 0. A reference that cannot be read gives -1 and lands in the same
        // branch, where `base` decides which message is sent.
        const int64_t addr = base ? *base + integer(wanted, "offset") : -1;
        if (addr < 0 || addr > 0xFFFF) {
            results.push_back({{"id", next_breakpoint_id++},
                               {"verified", false},
                               {"message", base ? "the address is outside the CPU's 64 KB" : error}});
            continue;
        }
        results.push_back(
            breakpointAt(BreakKind::Instruction, {static_cast<uint16_t>(addr)}, wanted, instruction_breaks));
    }
    return {{"breakpoints", std::move(results)}};
}

Json DapSession::dataBreakpointInfo(const Json& args) {
    Debugger& debugger = requireDebugger();
    const int64_t container = integer(args, "variablesReference", -1);
    const std::string name = trim(text(args, "name"));
    // A null dataId is the protocol's way to say that something cannot be watched; the description
    // tells the user why.
    if (container == REGISTERS || container == FLAGS || container == PPU_REGISTERS)
        return {{"dataId", nullptr}, {"description", "a register is not in memory: it cannot be watched"}};
    std::string error;
    std::optional<AddressRange> range;
    // A variable of the Variables view, or one the name gives (a C variable, a global), by its size.
    std::optional<Global> shown = shownVariable(container, name);
    // A name from outside the Variables view, such as one under the cursor, is looked up in the
    // innermost frame. "asAddress" says that the name is an address already, so this is skipped.
    if (!shown && !flag(args, "asAddress") && debugInfo()) {
        if (const auto found = findVariable(debugger, place(0), name); found && found->addr)
            shown = Global{name, *found->addr, 1};
        // findVariable() is used for the address alone, and the size starts as 1. A global at the
        // same address supplies its real size, so the watch covers all its bytes.
        for (const Global& g : globals()) {
            if (shown && g.addr == shown->addr)
                shown->size = g.size;
        }
    }
    // The range is cut at the end of the address space: 32 bytes at $FFF0 become 0x10000 - 0xFFF0
    // = 16.
    if (shown)
        range = AddressRange{
            shown->addr, static_cast<uint16_t>(std::min<uint32_t>(shown->size, ADDRESS_SPACE - shown->addr))};
    else
        range = parseAddressRange(name, debugger.labels(), error);
    if (!range)
        return {{"dataId", nullptr}, {"description", error}};
    uint32_t length = range->length;
    // A size the client asks for replaces the one found. It is held between 1 and what is left up
    // to $FFFF.
    if (args.contains("bytes") && args["bytes"].is_number_integer())
        length = static_cast<uint32_t>(
            std::clamp<int64_t>(args["bytes"].get<int64_t>(), 1, ADDRESS_SPACE - range->addr));
    const std::string where = addressText(range->addr, debugger.labels()) +
                              (length > 1 ? " (" + std::to_string(length) + " bytes)" : "");
    // The id is text such as "0x0300:2", which setDataBreakpoints() reads back with
    // parseAddressRange(). It holds address and length and refers to nothing in this session, so a
    // client may keep it for a later one.
    return {{"dataId", reference(range->addr) + ":" + std::to_string(length)},
            {"description", where},
            {"accessTypes", {"read", "write", "readWrite"}},
            {"canPersist", true}};
}

Json DapSession::setDataBreakpoints(const Json& args) {
    Debugger& debugger = requireDebugger();
    forget(data_breaks);
    Json results = Json::array();
    for (const Json& wanted : array(args, "breakpoints")) {
        Json result = {{"id", next_breakpoint_id++}, {"verified", false}};
        std::string error;
        const auto range = parseAddressRange(text(wanted, "dataId"), debugger.labels(), error);
        // "write" is taken when the client names no access or an unknown one.
        const std::string access = text(wanted, "accessType", "write");
        const WatchKind kind = access == "read"        ? WatchKind::Read
                               : access == "readWrite" ? WatchKind::Access
                                                       : WatchKind::Write;
        Tracked entry;
        entry.kind = BreakKind::Data;
        entry.id = result["id"];
        const std::string condition_text = trim(text(wanted, "condition"));
        if (!condition_text.empty()) {
            ConditionParse parsed = parseCondition(condition_text, debugger.labels());
            // Kept in the entry, because addWatchpoint() is given no condition; stopHolds() tests
            // it after the debugger has stopped.
            entry.condition = std::move(parsed.condition);
            if (!entry.condition)
                error = "bad condition: " + parsed.error;
        }
        const std::string hit_text = trim(text(wanted, "hitCondition"));
        // Skipped when something is wrong already, so that the message tells of the first problem.
        if (error.empty() && !hit_text.empty())
            entry.hit_condition = parseHitCondition(hit_text, error);
        if (!range || !error.empty()) {
            result["message"] = error;
            results.push_back(std::move(result));
            continue;
        }
        // Reached when the range, the condition and the hit count were all good, so a refused
        // entry leaves nothing behind in the debugger.
        const int number = debugger.addWatchpoint(kind, range->addr, range->length);
        data_breaks.push_back(number);
        tracked[number] = std::move(entry);
        result["verified"] = true;
        results.push_back(std::move(result));
    }
    return {{"breakpoints", std::move(results)}};
}

// What the editor shows of the stopped console.

Json DapSession::stackTrace(const Json& args) {
    Debugger& debugger = requireDebugger();
    const std::vector<Debugger::StackPlace> places = debugger.backtrace();
    const DebugInfo* info = debugInfo();
    // The client may ask for the stack in pages. A negative start counts as 0, and a start past
    // the end gives an empty list.
    const auto first = static_cast<std::size_t>(std::max<int64_t>(0, integer(args, "startFrame")));
    const int64_t levels = integer(args, "levels");
    Json frames = Json::array();
    // "levels" missing or 0 asks for all the frames from `first` on.
    for (std::size_t i = first; i < places.size() && (levels <= 0 || int64_t(i - first) < levels); i++) {
        const Debugger::StackPlace& at = places[i];
        // Ids are places in the backtrace counted from 1, so the innermost frame is 1. scopes()
        // and evaluate() take 1 off again before calling place(). They hold while the console is
        // stopped, since place() makes the backtrace afresh.
        Json frame = {
            {"id", i + 1}, {"line", 0}, {"column", 0}, {"instructionPointerReference", reference(at.pc)}};
        // The entry marks where an interrupt came in and belongs to no function, so it is shown as
        // a label without a source line.
        if (at.signal) {
            frame["name"] = "<signal handler called>";
            frame["presentationHint"] = "label";
            frames.push_back(std::move(frame));
            continue;
        }
        const DebugInfo::Function* function = frameFunction(debugger, at);
        const std::string* name = debugger.labels().nameAt(at.pc);
        // The best name there is: the function of the debug file, else a label exactly at this
        // address, else the address itself.
        frame["name"] = function ? function->name : name ? *name : "$" + hex(at.pc, 4);
        if (const DebugInfo::Line* line = info ? info->lineAt(at.pc) : nullptr) {
            frame["source"] = source(line->file);
            frame["line"] = line->line;
            frame["column"] = 1;
        }
        frames.push_back(std::move(frame));
    }
    // The total counts all places, not just the page returned, so the client knows whether to ask
    // for more.
    return {{"stackFrames", std::move(frames)}, {"totalFrames", places.size()}};
}

Json DapSession::scopes(const Json& args) {
    Debugger& debugger = requireDebugger();
    // A missing or zero frameId means the innermost frame.
    const int64_t frame = std::max<int64_t>(1, integer(args, "frameId", 1));
    Json list = Json::array();
    // place() refuses a frame that no longer exists, which ends the request with that reason.
    const DebugInfo::Function* function = frameFunction(debugger, place(static_cast<std::size_t>(frame - 1)));
    // Assembly functions have no parameters and locals to show. The reference is the base plus the
    // frame's id, from which variables() finds the frame again.
    if (function && function->c() && frame < NO_FRAME_SCOPE - LOCALS)
        list.push_back({{"name", "Locals"},
                        {"presentationHint", "locals"},
                        {"variablesReference", LOCALS + frame},
                        {"expensive", false}});
    list.push_back({{"name", "Registers"},
                    {"presentationHint", "registers"},
                    {"variablesReference", REGISTERS},
                    {"expensive", false}});
    // Left out when the debug file gives none, so the editor does not show an empty group.
    if (!globals().empty())
        list.push_back({{"name", "Globals"}, {"variablesReference", GLOBALS}, {"expensive", false}});
    list.push_back({{"name", "PPU registers"}, {"variablesReference", PPU_REGISTERS}, {"expensive", false}});
    return {{"scopes", std::move(list)}};
}

Json DapSession::variables(const Json& args) {
    Debugger& debugger = requireDebugger();
    Bus& bus = debugger.console().bus();
    const CPU6502& cpu = bus.cpu;
    const PPU2C02& ppu = bus.ppu;
    // The reference says which list is wanted: a fixed container, or a frame's locals. A missing
    // one gives 0, which matches nothing and is refused.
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
        // A set flag gives its letter and a clear one a dash: $24 reads "--U--I--".
        std::string flags;
        for (const FlagBit& f : FLAG_BITS)
            flags += (cpu.status & f.bit) ? f.name : "-";
        list.push_back(variable("P", "$" + hex(cpu.status, 2) + " " + flags, FLAGS));
    } else if (container == FLAGS) {
        for (const FlagBit& f : FLAG_BITS)
            list.push_back(variable(f.name, (cpu.status & f.bit) ? "1" : "0"));
    } else if (container == PPU_REGISTERS) {
        // Taken from the PPU's members and not by reads of $2000-$2007, which have effects: on the
        // NES a read of PPUSTATUS clears the vertical blank flag and the write toggle.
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
    } else if (container == GLOBALS) {
        for (const Global& g : globals()) {
            Json entry = variable(g.name, memoryValue(g.addr, g.size));
            entry["memoryReference"] = reference(g.addr);
            entry["evaluateName"] = g.name;
            list.push_back(std::move(entry));
        }
    } else if (container > LOCALS && container < NO_FRAME_SCOPE) {
        // Undoes the numbering of scopes(): 1001 - 1000 - 1 = 0, the innermost place.
        for (const Variable& v :
             frameVariables(debugger, place(static_cast<std::size_t>(container - LOCALS - 1)))) {
            // A local whose address cannot be worked out is still listed, with the reason in place
            // of a value and without a memory reference.
            Json entry = variable(v.name, v.addr ? memoryValue(*v.addr, 1) : "<unknown: " + v.unknown + ">");
            if (v.addr)
                entry["memoryReference"] = reference(*v.addr);
            entry["evaluateName"] = v.name;
            list.push_back(std::move(entry));
        }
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
            // A new PC changes the stack and the source line as well, so the editor is told of a
            // stop and asks for everything again. The other registers need just the new value in
            // the answer.
            stopped("goto", "PC set");
            return {{"value", addressText(cpu.pc, debugger.labels())}};
        }
        // The two arrays go together by index and must keep the same order.
        uint8_t* const registers[] = {&cpu.a, &cpu.x, &cpu.y, &cpu.sp, &cpu.status};
        const char* const names[] = {"A", "X", "Y", "SP", "P"};
        for (std::size_t i = 0; i < std::size(names); i++) {
            if (name != names[i])
                continue;
            // Negative values work too: "-1" sets the register to $FF.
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
            // Read back from the status register, so the answer shows what the flag is now.
            return {{"value", (cpu.status & f.bit) ? "1" : "0"}};
        }
    } else if (container == PPU_REGISTERS) {
        refuse("the PPU's registers are shown, not set: write them with the program's own stores");
    } else if (const auto shown = shownVariable(container, name)) {
        // At most four bytes can be set as a number; of a larger variable the first four are
        // written and the rest stay.
        const uint32_t size = std::min<uint32_t>(shown->size, 4);
        // The largest value that fits: for 2 bytes, (1 << 16) - 1 = 65535. The 1 has 64 bits
        // because a 4-byte variable needs a shift by 32.
        const auto value = numberValue(value_text, (uint64_t{1} << (8 * size)) - 1);
        if (!value)
            refuse("bad value \"" + value_text + "\" (" + std::to_string(size) + " byte" +
                   (size > 1 ? "s" : "") + ", low byte first)");
        // The variable's bytes, low byte first, as the 6502 keeps them.
        for (uint32_t i = 0; i < size; i++)
            poke(debugger.console().bus(), static_cast<uint16_t>(shown->addr + i),
                 static_cast<uint8_t>(*value >> (8 * i)));
        // Read again after the write, in the form and full size of the Variables view, so the two
        // agree.
        return {{"value", memoryValue(shown->addr, shown->size)},
                {"memoryReference", reference(shown->addr)}};
    }
    // Reached by an unknown register or flag name, and by a name that is no variable with an
    // address in this container.
    refuse("no variable \"" + name + "\" to set here");
}

// Expressions.

DapSession::Value DapSession::value(const std::string& expression, std::size_t frame) {
    Debugger& debugger = requireDebugger();
    Bus& bus = debugger.console().bus();
    const CPU6502& cpu = bus.cpu;
    // The text is tried as several things in turn, and the first that fits wins: an expression
    // over C variables and globals, a register, an address or label whose byte is shown, and last
    // a condition. A variable called x thus hides the register X.
    const std::string given = trim(expression);
    // A C variable of the frame, or a global, as print shows it.
    if (debugInfo()) {
        const Debugger::StackPlace at = place(frame);
        // The name is qualified because the session's own evaluate() would hide the function meant
        // here.
        const PrintValue printed = nes::evaluate(debugger, at, given);
        if (printed.value) {
            // The address lets the editor open the memory view. It is known when the text is a
            // variable by itself; a computed value has none.
            std::optional<uint16_t> addr;
            if (const auto found = findVariable(debugger, at, given); found && found->addr)
                addr = found->addr;
            // A global by its name alone: all its bytes, as the Variables view shows it.
            for (const Global& g : globals()) {
                if (addr && g.addr == *addr && g.name == given)
                    return {memoryValue(g.addr, g.size), addr};
            }
            return {formatValue(printed, 0), addr};
        }
    }
    // Register names are taken in either case.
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
    // Brackets read the memory at an address. They also get past the register names: "[x]" looks
    // for a label called x, where a bare "x" is the register.
    if (given.size() > 2 && given.front() == '[' && given.back() == ']')
        location = trim(given.substr(1, given.size() - 2));
    if (const auto addr = parseAddress(location, debugger.labels(), error))
        return {byteText(peek(bus, *addr)), *addr};

    // The last attempt, so its error is the one reported when nothing fits. A comparison gives
    // "true" or "false".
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
        // Without an opening brace `close` gets the same npos, so one test covers both cases. An
        // opening brace that is never closed is copied with the rest of the text.
        const std::size_t close = open == std::string::npos ? open : message.find('}', open);
        if (close == std::string::npos) {
            result += message.substr(at);
            break;
        }
        result += message.substr(at, open - at);
        // A bad expression must not lose the message, so its error takes its place in angle
        // brackets. It must also be caught here because reportStop() gets to this code outside the
        // try block of handle(). With X at 5 and no variable of that name, "x={x}" gives "x=$05
        // (5)".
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
    // Text typed in the debug console is a command. The other contexts, such as hovers and
    // watches, want a value and go on below.
    if (text(args, "context") == "repl")
        return command(expression);
    const int64_t frame = std::max<int64_t>(1, integer(args, "frameId", 1));
    const Value result = value(expression, static_cast<std::size_t>(frame - 1));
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
    // Without a blank find_first_of() gives npos, and substr() takes the whole line as the word.
    const std::string word = lower(trimmed.substr(0, trimmed.find_first_of(" \t")));
    if (word == "continue" || word == "c") {
        if (trimmed.find_first_of(" \t") != std::string::npos)
            refuse("continue: unexpected \"" + trim(trimmed.substr(word.size())) + "\"");
        cont();
        // The client asked for an evaluation and not for a continue, so it has to be told that the
        // console runs now.
        later("continued", {{"threadId", THREAD_ID}, {"allThreadsContinued", true}});
        return {{"result", "Continuing."}, {"variablesReference", 0}};
    }
    const Console& console = debugger.console();
    // Time and PC from before the command show afterwards whether it moved the console, whichever
    // command it was.
    const uint64_t ticks = console.ticks();
    const uint16_t pc = console.bus().cpu.pc;
    // Both streams are emptied first, so the result holds the output of this command alone.
    command_out.str("");
    command_err.str("");
    const bool ok = commands->execute(trimmed);
    std::string output = command_out.str() + command_err.str();
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    // A quit ends the launched program just as the terminate request does, but with the status the
    // command gave.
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
        // Different ticks mean that the console ran, forwards or back through its history. The
        // same ticks with another PC mean that the PC was set.
        const bool ran = console.ticks() != ticks;
        host.setRunning(false);
        host.showStop(ran ? "Stopped at " + addressText(console.bus().cpu.pc, debugger.labels())
                          : "PC set to " + addressText(console.bus().cpu.pc, debugger.labels()));
        stopped(ran ? "step" : "goto", ran ? "After \"" + trimmed + "\"" : "PC set");
    }
    // Last, so that a failed command that moved the console has queued its stop event; handle()
    // sends it after the error.
    if (!ok)
        refuse(output);
    return {{"result", output}, {"variablesReference", 0}};
}

// Memory.

Json DapSession::readMemory(const Json& args) {
    Debugger& debugger = requireDebugger();
    // In 64 bits, because the offset may lead below 0 or past $FFFF; the clamps below then cut the
    // range to what exists.
    const int64_t start = int64_t(memoryAddress(args, debugger.labels())) + integer(args, "offset");
    const int64_t count = std::max<int64_t>(0, integer(args, "count"));
    // Bytes outside the 64 KB are unreadable; those before it are skipped, as the protocol allows.
    const int64_t first = std::clamp<int64_t>(start, 0, ADDRESS_SPACE);
    // For 4 bytes from $FFFE, `first` is 65534 and `end` 65536, so two bytes are read and 65538 -
    // 65536 = 2 are reported unreadable. For 4 bytes from -2, `first` is 0 and `end` 2; two bytes
    // are read and none reported.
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
    // How many of the bytes lie within the address space: of 4 bytes at $FFFE, 2 fit.
    const int64_t fits = std::clamp<int64_t>(int64_t(ADDRESS_SPACE) - start, 0, int64_t(bytes->size()));
    // Decided before the first byte is written, so a refused request changes nothing. A start
    // below 0 is refused even with allowPartial, since writing would have to begin in the middle
    // of the data.
    if (start < 0 || (fits < int64_t(bytes->size()) && !flag(args, "allowPartial")))
        refuse("the bytes do not fit in the CPU's 64 KB from " +
               reference(static_cast<uint32_t>(std::max<int64_t>(start, 0))));
    Bus& bus = debugger.console().bus();
    for (int64_t i = 0; i < fits; i++)
        poke(bus, static_cast<uint16_t>(start + i), (*bytes)[static_cast<std::size_t>(i)]);
    // Once for the whole block, after the last byte, so the history learns of the change.
    debugger.changed();
    // The variables on show may lie in the bytes written; this makes the editor ask for them
    // again.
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
    // The limits on both numbers bound the work and the size of the answer, and keep `-offset` and
    // `need * 3` below from overflowing.
    if (count < 0 || count > int64_t(ADDRESS_SPACE))
        refuse("instructionCount must be from 0 to 65536");
    if (offset < -int64_t(ADDRESS_SPACE) || offset > int64_t(ADDRESS_SPACE))
        refuse("instructionOffset must be from -65536 to 65536");
    Bus& bus = debugger.console().bus();
    const Labels& labels = debugger.labels();

    // Up to `wanted` instructions from `from`, none past the end of the address space.
    const auto from = [&bus, &labels](int64_t addr, int64_t wanted) {
        std::vector<ListingLine> lines;
        // An address outside the space gives no lines, and the loop at the end then fills the
        // answer with filler.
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
        // Instructions cannot be decoded backwards, so starts before the origin are tried, the
        // furthest first. A 6502 instruction has at most 3 bytes, so `need * 3` bytes hold at
        // least `need` of them. For two instructions before $C010 the first start is $C00A; if
        // decoding from there steps over $C010, $C00B is next.
        for (int64_t start = std::max<int64_t>(0, origin - need * 3); start < origin && before.empty();
             start++) {
            // Enough lines to reach the origin even if each instruction is a single byte long.
            std::vector<ListingLine> run = from(start, origin - start + 1);
            const auto reaches = std::find_if(run.begin(), run.end(),
                                              [origin](const ListingLine& l) { return l.addr >= origin; });
            if (reaches != run.end() && reaches->addr == origin)
                before.assign(run.begin(), reaches);
        }
        // Short instructions can give more than were asked for; those nearest to the origin stay.
        if (int64_t(before.size()) > need)
            before.erase(before.begin(), before.end() - need);
        first_filler = before.empty() ? origin : before.front().addr;
        // Filler goes in front, so exactly `need` entries precede the origin. With an offset of -2
        // the origin is entry 2, whatever was found before it.
        for (int64_t i = int64_t(before.size()); i < need; i++)
            listing.emplace_back(std::nullopt);
        for (ListingLine& line : before)
            listing.emplace_back(std::move(line));
    }
    // With a positive offset the skipped instructions must be decoded too, since their lengths
    // decide where the wanted ones begin.
    for (ListingLine& line : from(origin, std::max<int64_t>(0, offset) + count)) {
        listing.emplace_back(std::move(line));
    }
    if (offset > 0)
        listing.erase(listing.begin(), listing.begin() + std::min<int64_t>(offset, int64_t(listing.size())));

    Json instructions = Json::array();
    // The addresses shown for filler: those in front count up from here, with a negative one shown
    // as 0, and those behind count up from 0x10000.
    int64_t filler_before = first_filler - (offset < 0 ? -offset : 0);
    int64_t filler_after = int64_t(ADDRESS_SPACE);
    // Ends when the answer has `count` entries, however long the listing is; the protocol wants
    // exactly that many.
    for (std::size_t i = 0; int64_t(instructions.size()) < count; i++) {
        if (i >= listing.size() || !listing[i]) {
            // Empty entries within the listing were put in front of the origin; beyond its end
            // everything is filler behind.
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
        // The length comes from the line's full text, since `instruction` has lost its mode tag by
        // now.
        for (int b = 0; b < instructionLength(line.text); b++)
            bytes += (b ? " " : "") + hex(peek(bus, static_cast<uint16_t>(line.addr + b)), 2);
        Json entry = {
            {"address", reference(line.addr)}, {"instruction", instruction}, {"instructionBytes", bytes}};
        if (const std::string* name = labels.nameAt(line.addr))
            entry["symbol"] = *name;
        const DebugInfo* info = debugInfo();
        if (const DebugInfo::Line* source_line = info ? info->lineAt(line.addr) : nullptr) {
            entry["location"] = source(source_line->file);
            entry["line"] = source_line->line;
        }
        instructions.push_back(std::move(entry));
    }
    return {{"instructions", std::move(instructions)}};
}

// Source level.

const DebugInfo* DapSession::debugInfo() const {
    // Null both before a launch and when no debug file is loaded; callers test it and fall back to
    // labels and addresses.
    return debug ? debug->labels().debugInfo() : nullptr;
}

Json DapSession::source(uint32_t file) {
    const DebugInfo* info = debugInfo();
    const DebugInfo::File* record = info ? info->file(file) : nullptr;
    if (!record)
        return Json::object();
    // Where the file was found (beside the debug file, in a folder given), else the name it was built
    // from; a path the editor can open.
    const SourceText* found = commands->sourceFiles().find(*info, file);
    // The form of absolute() with an error code does not throw. A filesystem_error would pass
    // through handle(), which catches refusals and JSON errors only.
    std::error_code error;
    const std::filesystem::path where =
        std::filesystem::absolute(found ? found->path : record->name, error).lexically_normal();
    return {{"name", where.filename().string()}, {"path", where.string()}};
}

std::string DapSession::stopText(const StopReason& stop) {
    std::string words = describeStop(stop, debug->labels());
    const DebugInfo* info = debugInfo();
    if (const DebugInfo::Line* line = info ? info->lineAt(stop.pc) : nullptr) {
        const std::string& file = info->file(line->file)->name;
        // Just the file's name is shown, after the last slash of either kind. Without one
        // find_last_of() gives npos, npos + 1 is 0, and the whole name stays.
        words += ", " + file.substr(file.find_last_of("/\\") + 1) + ":" + std::to_string(line->line);
    }
    return words;
}

Debugger::StackPlace DapSession::place(std::size_t frame) {
    // The backtrace is made anew for each call, so a frame number is good for the console as it
    // stands now. Frames count from 0 here and from 1 in the message, as the editor knows them.
    const std::vector<Debugger::StackPlace> places = debug->backtrace();
    if (frame >= places.size())
        refuse("no frame " + std::to_string(frame + 1));
    return places[frame];
}

namespace {

// The bytes a data label names: its size where the debug file gives one, else the bytes of the line
// that begins at its address (the .res or .word after it), the smallest of them, else 1.
uint32_t dataSize(const DebugInfo& info, const DebugInfo::Symbol& symbol, uint16_t addr) {
    if (symbol.size && *symbol.size > 0)
        return *symbol.size;
    uint32_t size = 0;
    for (const DebugInfo::Line& line : info.lines()) {
        for (const uint32_t id : line.spans) {
            const DebugInfo::Span* span = info.span(id);
            // Only spans of the symbol's own segment can hold its bytes; empty ones would give no
            // size.
            if (!span || span->segment != symbol.segment || span->size == 0)
                continue;
            const auto range = info.addresses(*span);
            // Several lines may have spans that begin at this address; a longer one can cover more
            // than this label's data, so the shortest is taken.
            if (range && range->start == addr && (size == 0 || span->size < size))
                size = span->size;
        }
    }
    return size == 0 ? 1 : size;
}

} // namespace

std::vector<DapSession::Global> DapSession::globals() const {
    std::vector<Global> list;
    // The list is worked out from the debug file at each call and is empty without one.
    // variables(), shownVariable() and value() all use it, so they agree on names and sizes.
    const DebugInfo* info = debugInfo();
    if (!info)
        return list;
    for (const DebugInfo::Symbol& symbol : info->symbols()) {
        const std::optional<int64_t> value = info->value(symbol);
        const DebugInfo::Scope* scope = info->scope(symbol.scope);
        const DebugInfo::Module* module = scope ? info->module(scope->module) : nullptr;
        // Keeps labels with a known value that belong to the program's own modules; those of
        // modules linked from a library are left out.
        if (symbol.kind != DebugInfo::SymbolKind::Label || !value || !module ||
            module->library != DebugInfo::NONE)
            continue;
        // Variables are taken to be what lies in work RAM or cartridge RAM, which leaves out code
        // and tables in ROM and the hardware registers.
        const bool in_ram =
            *value >= 0 && (*value <= RAM_END || (*value >= CARTRIDGE_RAM && *value <= CARTRIDGE_RAM_END));
        if (!in_ram || symbol.name.rfind("__", 0) == 0)
            continue;
        // A C module's globals are its labels _NAME; its other labels are the compiler's.
        const bool c_module =
            std::any_of(info->files().begin(), info->files().end(), [&](const DebugInfo::File& f) {
                return std::count(f.modules.begin(), f.modules.end(), scope->module) && info->cFile(f.id);
            });
        // A lone "_" is too short to be a C name. The underscore is dropped below, so `_score` is
        // listed as "score", as the source has it.
        if (c_module && (symbol.name.size() < 2 || symbol.name[0] != '_'))
            continue;
        const auto addr = static_cast<uint16_t>(*value);
        list.push_back({c_module ? symbol.name.substr(1) : info->qualifiedName(symbol), addr,
                        std::min<uint32_t>(dataSize(*info, symbol, addr), ADDRESS_SPACE - addr)});
    }
    // unique() drops equal neighbours alone, so the list must be in address order first.
    // Afterwards each address has one entry, however many labels name it.
    std::sort(list.begin(), list.end(), [](const Global& a, const Global& b) { return a.addr < b.addr; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Global& a, const Global& b) { return a.addr == b.addr; }),
               list.end());
    return list;
}

// A variable's value: 1, 2 or 4 bytes as a number, low byte first (cc65's debug files give no C types,
// so a local is shown as a byte); a larger one as its first bytes in hexadecimal.
std::string DapSession::memoryValue(uint16_t addr, uint32_t size) {
    Bus& bus = debug->console().bus();
    if (size == 1 || size == 2 || size == 4) {
        PrintValue value;
        value.size = static_cast<int>(size);
        int64_t number = 0;
        // Each byte is widened before the shift, as a byte shifted by 24 could overflow an int.
        // The bytes 34 12 give 0x1234.
        for (uint32_t i = 0; i < size; i++)
            number |= int64_t(peek(bus, static_cast<uint16_t>(addr + i))) << (8 * i);
        value.value = number;
        return formatValue(value, 0);
    }
    std::string bytes = "{";
    // Shows 16 bytes at most. Three bytes give a text like "{01 02 03}", and a longer variable
    // ends in " ...}".
    for (uint32_t i = 0; i < std::min<uint32_t>(size, 16); i++)
        bytes += (i ? " " : "") + hex(peek(bus, static_cast<uint16_t>(addr + i)), 2);
    return bytes + (size > 16 ? " ...}" : "}");
}

std::optional<DapSession::Global> DapSession::shownVariable(int64_t container, const std::string& name) {
    // Names are matched within the one container, since a local and a global may share a name.
    // Registers and other containers give nothing, as does a local without a known address; a
    // local that is found counts as 1 byte.
    if (container == GLOBALS) {
        for (const Global& g : globals()) {
            if (g.name == name)
                return g;
        }
    } else if (container > LOCALS && container < NO_FRAME_SCOPE) {
        for (const Variable& v :
             frameVariables(*debug, place(static_cast<std::size_t>(container - LOCALS - 1)))) {
            if (v.name == name && v.addr)
                return Global{v.name, *v.addr, 1};
        }
    }
    return std::nullopt;
}

} // namespace nes
