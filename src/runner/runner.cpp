/*
 * Turns nes-run's arguments into options, runs a ROM without a window as they ask, and gathers
 * output, messages and a verdict in a report. parseRunArguments builds the option table with
 * runCommandLine, whose callbacks write straight into the option structs, and then checks what
 * depends on several options together. runRom works on its own copy of the options: it resolves
 * labels, compiles patterns, loads the console, runs the frames through runFramesUntil, then
 * writes the files and assembles the text. Labels must be resolved before an address is used, and
 * the recorder finished before its counts are read. A step that fails fills in the report and
 * returns early, so later files are not written.
 */
#include "runner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <SFML/Graphics/Image.hpp>

#include "console/inspect.h"
#include "console/state_file.h"
#include "io/file.h"
#include "io/text.h"
#include "ports.h"
#include "profile.h"
#include "recorder.h"
#include "test_status.h"
#include "text_pattern.h"
#include "views/picture_file.h"
#include "views/ppu_views.h"

namespace nes {

namespace {

// One past the highest CPU address. It is wider than 16 bits so that sums such as address plus
// length can reach 0x10000 and be compared without wrapping.
constexpr uint32_t ADDRESS_SPACE = 0x10000;
constexpr uint16_t NAME_TABLE_0 = PPU2C02::NAME_TABLE_BASE;
constexpr int TEXT_COLUMNS = 32;
constexpr int TEXT_ROWS = 30; // the rows below them, 0x23C0-0x23FF, are attribute bytes
constexpr uint32_t DUMP_LINE_BYTES = 16;

// A byte as the CPU sees it, read without side effects: an inspecting read of a controller port still
// shifts it, so the ports are put back.
uint8_t readUnshifted(Bus& bus, uint16_t addr) {
    // The shift state is saved before the read and written back after it, so checking a condition
    // on 4016 between instructions does not take button bits away from the program.
    const auto ports = bus.controller_shift;
    const uint8_t data = bus.cpuRead(addr, true);
    bus.controller_shift = ports;
    return data;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Frames count from 1, so 0 is refused here both as a run length and as an end of a press range.
// MAX_FRAMES is the upper bound for both uses.
std::optional<uint64_t> parseFrameNumber(const std::string& text) {
    uint64_t value = 0;
    if (!parseNumber(text, 10, MAX_FRAMES, value) || value == 0)
        return std::nullopt;
    return value;
}

// BUTTONS@FIRST-LAST
std::optional<ButtonPress> parsePress(const std::string& text) {
    // The dash is searched for after the '@'. For "Start+A@10-12" the '@' is at 7 and the dash at
    // 10, which gives "Start+A", then two characters from 8, "10", and the rest, "12".
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t dash = text.find('-', at);
    if (dash == std::string::npos)
        return std::nullopt;
    const auto buttons = parseButtons(text.substr(0, at));
    const auto first = parseFrameNumber(text.substr(at + 1, dash - at - 1));
    const auto last = parseFrameNumber(text.substr(dash + 1));
    // Equal ends are allowed and hold the buttons for a single frame. That LAST lies within the
    // run is checked in parseRunArguments, once the frame count is known.
    if (!buttons || !first || !last || *first > *last)
        return std::nullopt;
    return ButtonPress{*buttons, *first, *last};
}

// With --labels: a location that begins as a name does (a letter, '_' or '@': "main_loop",
// "update::added", "@loop") is a label.
bool isName(const std::string& text, bool names) {
    // Empty text becomes a zero byte, which is no name. With names on, "ADD" is a label although
    // it is also valid hexadecimal, while "0ADD" is an address because it begins with a digit.
    const auto first = static_cast<unsigned char>(text.empty() ? '\0' : text[0]);
    return names && (std::isalpha(first) || first == '_' || first == '@');
}

// The ':' before LEN: the first one, or with names the last one that is not half of a scope's "::".
std::size_t lengthColon(const std::string& text, bool names) {
    // Without labels an address holds no colon, so the first one found must introduce the length.
    if (!names)
        return text.find(':');
    // Scans from the end and skips a colon that has another beside it. In "update::added:4" the
    // colon at 13 stands alone and is returned; in "update::added" those at 6 and 7 are
    // neighbours, so the result is npos and the whole text is the label. The test decrements `i`
    // after comparing, so the unsigned index ends at 0 without wrapping in the body.
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == ':' && (i == 0 || text[i - 1] != ':') && (i + 1 == text.size() || text[i + 1] != ':'))
            return i;
    }
    return std::string::npos;
}

// ADDR[:LEN]; ADDR may be a label with `names`
std::optional<RamRange> parseRamRange(const std::string& text, bool names) {
    // With no colon, substr(0, npos) takes the whole text and the length stays 1. A label leaves
    // the address at 0 until resolveLabels fills it in.
    const std::size_t colon = lengthColon(text, names);
    const std::string loc = text.substr(0, colon);
    uint64_t addr = 0;
    if (!isName(loc, names) && !parseNumber(loc, 16, ADDRESS_SPACE - 1, addr))
        return std::nullopt;
    uint64_t length = 1;
    if (colon != std::string::npos) {
        const std::string len = text.substr(colon + 1);
        // The "0x" prefix needs at least one character after it to select hexadecimal. "0300:0x10"
        // therefore gives 16 bytes, and "0300:10" gives 10.
        const bool hex_len = len.size() > 2 && len[0] == '0' && (len[1] == 'x' || len[1] == 'X');
        if (!parseNumber(hex_len ? len.substr(2) : len, hex_len ? 16 : 10, ADDRESS_SPACE, length))
            return std::nullopt;
    }
    // FFFF with length 1 reaches exactly 0x10000 and passes; with length 2 it is refused. For a
    // label the address is still 0 here, so this limits just the length, and resolveLabels repeats
    // the check with the real address.
    if (length == 0 || addr + length > ADDRESS_SPACE)
        return std::nullopt;
    return RamRange{static_cast<uint16_t>(addr), static_cast<uint32_t>(length),
                    isName(loc, names) ? loc : ""};
}

} // namespace

namespace {

// Quoted in parseUntil's error messages, so a new kind of condition has to be added here as well
// as in the parser and the help text.
constexpr const char* UNTIL_FORMS = "status, text:REGEX, ram:ADDR==VALUE, ram:ADDR!=VALUE or pc:ADDR";
constexpr uint8_t PALETTES = 8;

// The path must be longer than the extension, so ".png" alone is refused. Just the path's tail is
// lowered before comparing: "A.PNG" matches ".png", but `extension` itself has to be given in
// lower case.
bool endsWith(const std::string& path, const std::string& extension) {
    return path.size() > extension.size() &&
           lowerCase(path.substr(path.size() - extension.size())) == extension;
}

// The most of a pattern a message quotes.
constexpr std::size_t QUOTED_PATTERN = 60;

// Text longer than 60 characters is cut to 57 plus "...", so the result stays within
// QUOTED_PATTERN.
std::string shortened(const std::string& text) {
    return text.size() <= QUOTED_PATTERN ? text : text.substr(0, QUOTED_PATTERN - 3) + "...";
}

// An error message when the pattern does not compile, else empty.
std::string regexError(const std::string& option, const std::string& pattern) {
    // An empty pattern is refused before it is compiled. The compiled pattern is dropped after the
    // check: the options keep the text, and runRom compiles it again.
    if (pattern.empty())
        return option + " takes a regular expression";
    const TextPattern compiled(pattern);
    if (compiled.ok())
        return "";
    return option + ": the regular expression '" + shortened(pattern) +
           "' does not compile: " + shortened(compiled.error());
}

// At most four digits, so "00300" is refused although its value would fit. parseRamRange calls
// parseNumber itself and has no such limit on digits.
std::optional<uint16_t> parseAddress(const std::string& text) {
    uint64_t addr = 0;
    if (text.size() > 4 || !parseNumber(text, 16, ADDRESS_SPACE - 1, addr))
        return std::nullopt;
    return static_cast<uint16_t>(addr);
}

// ADDR, or a label with `names`: the address, and the label when it is one.
std::optional<std::pair<uint16_t, std::string>> parseLocation(const std::string& text, bool names) {
    // The pair holds address 0 with the label's text for a name, and the address with an empty
    // label for a number. The empty label is what tells resolveLabels to leave the address alone.
    if (isName(text, names))
        return std::pair<uint16_t, std::string>{0x0000, text};
    const auto addr = parseAddress(text);
    if (!addr)
        return std::nullopt;
    return std::pair<uint16_t, std::string>{*addr, ""};
}

// --stdout LOC, --exit LOC
std::string portOption(const char* option, const std::string& value, bool names,
                       std::optional<PortLocation>& into) {
    // Returns an error message, or an empty string on success, as the option callbacks do. `into`
    // is left untouched when the location cannot be read.
    const auto location = parseLocation(value, names);
    if (!location)
        return std::string(option) + " takes ADDR (hexadecimal)" +
               (names ? " or a label" : ", or a label with --labels");
    into = PortLocation{location->first, location->second};
    return "";
}

// One or two hexadecimal digits: "5" and "05" give the same byte, and "005" is refused for its
// length.
std::optional<uint8_t> parseByte(const std::string& text) {
    uint64_t value = 0;
    if (text.size() > 2 || !parseNumber(text, 16, 0xFF, value))
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

// status | text:REGEX | ram:ADDR==VALUE | ram:ADDR!=VALUE | pc:ADDR
std::string parseUntil(const std::string& text, UntilCondition& until, bool names) {
    // Tells the forms apart by their prefix and fills in the fields that kind needs. Returns an
    // empty string on success; on an error `until` may be partly filled.
    std::string form_error = std::string("--until takes ") + UNTIL_FORMS;
    // The condition is kept as typed for the message runRom writes when the frame limit comes
    // first.
    until.given = text;
    if (text == "status") {
        until.kind = UntilKind::Status;
    } else if (text.rfind("text:", 0) == 0) {
        until.kind = UntilKind::Text;
        until.pattern = text.substr(5);
        return regexError("--until text", until.pattern);
    } else if (text.rfind("ram:", 0) == 0) {
        // Finds the operator's first character after "ram:". In "ram:00F0!=01" it is at 8: the
        // four characters from 4 are the address, and the value starts at 10. A single '=' is
        // refused by the test for a second character; if the text ends at the operator, compare()
        // sees an empty piece, which differs from "=".
        const std::size_t op = text.find_first_of("=!", 4);
        if (op == std::string::npos || text.compare(op + 1, 1, "=") != 0)
            return form_error;
        const auto location = parseLocation(text.substr(4, op - 4), names);
        const auto value = parseByte(text.substr(op + 2));
        if (!location || !value)
            return form_error + ", ADDR and VALUE hexadecimal";
        until.kind = UntilKind::Ram;
        std::tie(until.addr, until.label) = *location;
        until.value = *value;
        // The operator is kept as a flag; runFramesUntil tests (byte == value) == equal, so one
        // expression serves both == and !=.
        until.equal = text[op] == '=';
    } else if (text.rfind("pc:", 0) == 0) {
        const auto location = parseLocation(text.substr(3), names);
        if (!location)
            return form_error + ", ADDR hexadecimal";
        until.kind = UntilKind::Pc;
        std::tie(until.addr, until.label) = *location;
    } else {
        return form_error;
    }
    return "";
}

// ADDR=VALUE[,VALUE...]
std::optional<RamExpectation> parseRamExpectation(const std::string& text, bool names) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    const auto location = parseLocation(text.substr(0, equals), names);
    if (!location)
        return std::nullopt;
    RamExpectation expectation{location->first, {}, location->second};
    std::size_t start = equals + 1;
    // Takes one value up to each comma. For "0300=4E,45,53" the pieces start at 5, 8 and 11; the
    // last has no comma after it, so its count is npos and substr takes the rest. A piece that is
    // no byte refuses the whole expectation.
    while (true) {
        const std::size_t comma = text.find(',', start);
        const auto value = parseByte(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (!value)
            return std::nullopt;
        expectation.values.push_back(*value);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The sum is computed in size_t and does not wrap at 16 bits. With a label the address is
    // still 0, so the real range is checked by resolveLabels.
    if (expectation.addr + expectation.values.size() > ADDRESS_SPACE)
        return std::nullopt;
    return expectation;
}

// Shared by the picture options. The destination is set just when the name is accepted, and an
// empty destination later means that no picture was asked for.
std::string pngOption(const char* option, const std::string& value, std::string& into) {
    if (!endsWith(value, ".png"))
        return std::string(option) + " takes a file name ending in .png";
    into = value;
    return "";
}

// The program is called in one of two forms, a ROM with its options or --suite with its own. The
// form on an entry lets parseRunArguments ask the parser which options of the run form were given
// or are missing.
constexpr int RUN_FORM = 0;
constexpr int SUITE_FORM = 1;

constexpr const char* RUN_SUMMARY =
    "Resets the console with the iNES image ROM, runs N frames without a window, then reports.\n";

// Plain text that is not derived from the code: a change to the progress line's delay, to the
// order in which runRom joins its output, or to the meaning of a verdict has to be made here too.
constexpr const char* RUN_FOOTER =
    "Regular expressions are RE2's (Perl's syntax without backreferences or lookaround); ^ and $\n"
    "also match at the start and end of each line.\n"
    "The test-status protocol: once 6001-6003 hold DE B0 61, 6000 holds 80 while the test runs, 81\n"
    "when it asks to be reset (done 6 frames later, then the run carries on) and below 80 the\n"
    "result, 0 for passed; a zero-terminated text starts at 6004. With --until status the text is\n"
    "printed, then \"result: N\".\n\n"
    "What the program wrote to --stdout comes first, then the text, the memory lines in the order\n"
    "asked for, the sprite entries, the profile summary and the result. Memory is read without\n"
    "side effects: 0000-1FFF is work RAM with its mirrors, 2000-3FFF the PPU registers as a\n"
    "debugger sees them (control, mask, status, else 00), 4016/4017 the next controller bit,\n"
    "unshifted, and the cartridge space what the mapper answers. On a terminal, a run longer than\n"
    "a second shows its progress on standard error.\n\n"
    "Every file read must be a regular file; every file written appears whole or not at all, and\n"
    "a link at its name is replaced, not followed.\n\n"
    "Exit status: 0 passed (or no verdict asked for), 1 the image or a label file could not be read\n"
    "or a file written, 2 bad arguments, 3 a failure (a result code other than 0, or an expectation\n"
    "not met), 4 the frame limit was reached before the --until condition held or the --exit write\n"
    "came. A suite exits 0 only if every line passed; otherwise 2 for a line that cannot be read,\n"
    "else 1, 3, 4 in that order.\n";

} // namespace

// The callbacks capture `run` and `suite` by reference, so both must outlive the returned
// CommandLine; `names` is copied. A callback returns an empty string when it accepts its value and
// an error message otherwise. `names` changes how locations are read and has no effect on the
// usage or help text.
CommandLine runCommandLine(RunOptions& run, SuiteOptions& suite, bool names) {
    CommandLine line("nes-run", RUN_SUMMARY, RUN_FOOTER);
    line.operand({.name = "ROM",
                  .take = [&run](const std::string& rom) -> std::string {
                      // A name already stored means this is a second ROM. An empty name is refused
                      // because an empty `rom` is how parseRunArguments recognizes that none was
                      // given.
                      if (!run.rom.empty())
                          return "one ROM only";
                      if (rom.empty())
                          return "the ROM name is empty";
                      run.rom = rom;
                      return "";
                  },
                  .required = true,
                  .form = RUN_FORM});
    line.option(
        {.names = "--frames",
         .value = "N",
         .help = "frames to run, 1 to " + std::to_string(MAX_FRAMES) + "; with --until, the most to run",
         .take = [&run](const std::string& value) -> std::string {
             const auto frames = parseFrameNumber(value);
             if (!frames)
                 return "--frames takes a whole number from 1 to " + std::to_string(MAX_FRAMES);
             run.frames = *frames;
             return "";
         },
         .required = true});
    line.option(
        {.names = "--press",
         .value = "BUTTONS@FIRST-LAST",
         .help = "hold controller 1 buttons from frame FIRST to LAST (frames count from 1, both included, "
                 "LAST at most N); BUTTONS are A, B, Select, Start, Up, Down, Left, Right in any case, "
                 "joined with '+', e.g. Start+A@10-12; presses may be repeated and combine",
         .take = [&run](const std::string& value) -> std::string {
             const auto press = parsePress(value);
             if (!press)
                 return "--press takes BUTTONS@FIRST-LAST, e.g. Start+A@10-12, with FIRST <= LAST "
                        "(buttons: A B Select Start Up Down Left Right)";
             // Presses are collected in the order given, and buttonsForFrame combines those that
             // overlap. Whether a range fits the run cannot be tested yet, since --frames may come
             // later on the command line.
             run.presses.push_back(*press);
             return "";
         },
         .repeatable = true});
    line.option({.names = "--screenshot",
                 .value = "FILE.png",
                 .help = "write the 256 x 240 picture as PNG",
                 .take = [&run](const std::string& value) {
                     return pngOption("--screenshot", value, run.screenshot);
                 }});
    line.option({.names = "--text",
                 .help =
                     "print name table 0 as 30 lines of 32 characters: tiles 20-7E as that ASCII character, "
                     "any other tile as '.'",
                 .take = setFlag(run.text)});
    line.option(
        {.names = "--ram",
         .value = "ADDR[:LEN]",
         .help = "print LEN bytes (default 1) from hexadecimal ADDR as the CPU sees them, 16 a line: "
                 "\"0300: 01 02 03\"; LEN is decimal or 0x-hex and the range ends by FFFF; may be repeated",
         .take = [&run, names](const std::string& value) -> std::string {
             const auto range = parseRamRange(value, names);
             if (!range)
                 return "--ram takes ADDR[:LEN], ADDR hexadecimal, LEN decimal or 0x-hexadecimal, at least "
                        "1 and ending by FFFF";
             run.ram.push_back(*range);
             return "";
         },
         .repeatable = true});
    line.option(
        {.names = "--until",
         .value = "CONDITION",
         .help = "stop as soon as CONDITION holds, checked between instructions (text: as each frame "
                 "ends):\n"
                 "  status           the test-status protocol reports a result\n"
                 "  text:REGEX       name table 0, as --text prints it, matches\n"
                 "  ram:ADDR==VALUE  the byte at ADDR is VALUE (hexadecimal)\n"
                 "  ram:ADDR!=VALUE  the byte at ADDR is not VALUE\n"
                 "  pc:ADDR          the next instruction is at ADDR",
         .take = [&run, names](const std::string& value) { return parseUntil(value, run.until, names); }});
    line.option({.names = "--expect-text",
                 .value = "REGEX",
                 .help = "at the end, name table 0 must match REGEX; may be repeated",
                 .take =
                     [&run](const std::string& value) {
                         // The order is kept: runRom compiles the patterns in this order, and
                         // unmetExpectations uses the same index to quote a pattern in its
                         // message.
                         run.expect_text.push_back(value);
                         return regexError("--expect-text", value);
                     },
                 .repeatable = true});
    line.option({.names = "--expect-ram",
                 .value = "ADDR=VALUE[,VALUE...]",
                 .help = "at the end, the bytes from ADDR must be these (hexadecimal); may be repeated",
                 .take = [&run, names](const std::string& value) -> std::string {
                     const auto expectation = parseRamExpectation(value, names);
                     if (!expectation)
                         return "--expect-ram takes ADDR=VALUE[,VALUE...], hexadecimal, e.g. 00F0=01 or "
                                "0300=4E,45,53, ending by FFFF";
                     run.expect_ram.push_back(*expectation);
                     return "";
                 },
                 .repeatable = true});
    line.option({.names = "--nametables",
                 .value = "FILE.png",
                 .help =
                     "write the four name tables as mirrored (512 x 480), drawn with the background pattern "
                     "table and palettes, the visible window outlined in magenta at the scroll position",
                 .take = [&run](const std::string& value) {
                     return pngOption("--nametables", value, run.nametables);
                 }});
    line.option(
        {.names = "--patterns",
         .value = "FILE.png",
         .help = "write both pattern tables side by side (256 x 128)",
         .take = [&run](const std::string& value) { return pngOption("--patterns", value, run.patterns); }});
    line.option({.names = "--palette-index",
                 .value = "N",
                 .help = "the palette of --patterns, 0 to 7 (default 0)",
                 .take = [&run](const std::string& value) -> std::string {
                     uint64_t index = 0;
                     // The upper bound is 7, so the value fits the byte it is narrowed to.
                     if (!parseNumber(value, 10, PALETTES - 1, index))
                         return "--palette-index takes a palette number from 0 to 7";
                     run.palette_index = static_cast<uint8_t>(index);
                     return "";
                 },
                 .needs = "--patterns"});
    line.option(
        {.names = "--palette",
         .value = "FILE.png",
         .help = "write the 32 palette entries as 16 x 16 swatches (256 x 32)",
         .take = [&run](const std::string& value) { return pngOption("--palette", value, run.palette); }});
    line.option({.names = "--oam",
                 .help = "print the 64 sprite entries: \"00: Y=10 tile=A0 attr=03 X=28\"",
                 .take = setFlag(run.oam)});
    line.option({.names = "--labels",
                 .value = "FILE",
                 .help =
                     "names for addresses from ld65's label file (-Ln) or debug file (--dbgfile): with it, "
                     "an ADDR of --ram, --expect-ram, --until ram:/pc:, --stdout and --exit that begins "
                     "with a letter, '_' or '@' is a label (write an address such as ADD as 0ADD); the debug "
                     "file also gives --coverage and --profile their source lines; may be repeated",
                 .take = addText(run.labels, "--labels takes the name of a label or debug file"),
                 .repeatable = true});
    line.option({.names = "--verbose",
                 .help = "also print the loader's \"Discovered Mapper with ID: N\" on standard error (its "
                         "failures are always printed)",
                 .take = setFlag(run.verbose)});
    line.option({.names = "--sprites",
                 .help = "draw the sprites too, with the sprite 0 hit and overflow flags, as the console's "
                         "picture unit does (without it the picture is the background alone)",
                 .take = setFlag(run.sprites)});
    line.option({.names = "--load-state",
                 .value = "FILE",
                 .help =
                     "start from the state file FILE (nes-debug's save-state, the window's F5), after the "
                     "reset; the frames and presses count from there",
                 .take = keepText(run.load_state, "--load-state takes the name of a state file")});
    line.option({.names = "--save-state",
                 .value = "FILE",
                 .help = "write the console's state to FILE at the end",
                 .take = keepText(run.save_state, "--save-state takes the name of a state file")});
    line.option({.names = "--profile",
                 .value = "FILE",
                 .help = "write the run's CPU cycles by function and source line in callgrind's format "
                         "(callgrind_annotate, KCachegrind), named from the --labels",
                 .take = keepText(run.profile, "--profile takes the name of the profile to write")});
    line.option({.names = "--profile-summary",
                 .help = "print the functions with the most cycles: their own, with their calls, the calls, "
                         "and cycles a frame",
                 .take = setFlag(run.profile_summary)});
    line.option({.names = "--stdout",
                 .value = "LOC",
                 .help = "print each byte the program writes to LOC (an ADDR, or with --labels a label)",
                 .take = [&run, names](const std::string& value) {
                     return portOption("--stdout", value, names, run.output_port);
                 }});
    line.option({.names = "--exit",
                 .value = "LOC",
                 .help = "end the run at the program's first write to LOC: 0 passes, anything else fails; "
                         "prints \"result: N\"",
                 .take = [&run, names](const std::string& value) {
                     return portOption("--exit", value, names, run.exit_port);
                 }});
    line.option({.names = "--suite",
                 .value = "FILE",
                 .help =
                     "run each line of FILE: a ROM and its options as above, words split at spaces ('...' "
                     "and \"...\" keep them), '#' a comment, paths relative to FILE, the files a line "
                     "writes inside FILE's folder (or --output-dir); prints a table of verdicts",
                 .take = keepText(suite.file, "--suite takes the name of a suite file"),
                 .required = true,
                 .form = SUITE_FORM});
    line.option({.names = "--jobs",
                 .value = "N",
                 .help = "runs of a suite at once, 1 to " + std::to_string(MAX_JOBS) +
                         " (default: one for each core)",
                 .take = [&suite](const std::string& value) -> std::string {
                     uint64_t jobs = 0;
                     // The parser's range starts at 0, so 0 is refused separately. MAX_JOBS bounds
                     // the other end.
                     if (!parseNumber(value, 10, MAX_JOBS, jobs) || jobs == 0)
                         return "--jobs takes a whole number from 1 to " + std::to_string(MAX_JOBS);
                     suite.jobs = static_cast<unsigned>(jobs);
                     return "";
                 },
                 .needs = "--suite",
                 .form = SUITE_FORM});
    line.option({.names = "--junit",
                 .value = "FILE.xml",
                 .help = "write the suite's verdicts as a JUnit XML report",
                 .take = [&suite](const std::string& value) -> std::string {
                     if (!endsWith(value, ".xml"))
                         return "--junit takes a file name ending in .xml";
                     suite.junit = value;
                     return "";
                 },
                 .needs = "--suite",
                 .form = SUITE_FORM});
    line.option({.names = "--output-dir",
                 .value = "DIR",
                 .help = "the folder the suite's lines write their files into, which they must stay inside "
                         "(default: FILE's folder)",
                 .take = keepText(suite.output_dir, "--output-dir takes the name of a folder"),
                 .needs = "--suite",
                 .form = SUITE_FORM});
    // Accepted in both forms but stored in the run's options either way; parseRunArguments copies
    // it to the suite's options when a suite is given.
    line.option({.names = "--coverage",
                 .value = "FILE.info",
                 .help = "write the source lines the run executed as an LCOV tracefile (lcov, genhtml), from "
                         "the debug file among the --labels; with --suite, every line's run together",
                 .take = keepText(run.coverage, "--coverage takes the name of the tracefile to write"),
                 .all_forms = true});
    return line;
}

// Parses the arguments, then makes the checks that need more than one option. `options` refers
// into `result`, so what the callbacks read is there even when an error is returned; `suite` is
// local and reaches the result just in the suite form.
RunArguments parseRunArguments(const std::vector<std::string>& args) {
    RunArguments result;
    RunOptions& options = result.options; // as far as they were read, when there is an error
    SuiteOptions suite;
    // With --labels among the options, a location may be a label, whichever comes first.
    bool names = false;
    // This pass has to come before parsing, because the callbacks read locations as they meet
    // them: in "--ram main_loop --labels game.lbl" the label comes before the option that allows
    // it. Words after "--" are no options, so the scan stops there.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        names = names || arg == "--labels" || arg.rfind("--labels=", 0) == 0;
    }
    CommandLine line = runCommandLine(options, suite, names);
    const CommandLineResult parsed = line.parse(args);
    result.help = parsed.help;
    result.version = parsed.version;
    result.error = parsed.error;
    if (result.help || result.version || !result.error.empty())
        return result;

    // A suite file replaces the ROM and the options of the run form, so either beside it is an
    // error. The message names the ROM first if one was given, else the run option that the parser
    // reports.
    if (!suite.file.empty()) {
        const std::string run_option = line.firstGiven(RUN_FORM);
        if (!options.rom.empty() || !run_option.empty())
            result.error = "--suite takes no " + (options.rom.empty() ? run_option : "ROM") +
                           ": each line of the suite file gives a ROM and its options";
        else
            result.suite = suite;
        // The coverage file was stored with the run's options, so it has to be copied over here,
        // or the suite would not know of it.
        if (result.suite)
            result.suite->coverage = options.coverage;
        return result;
    }
    // Checked before the required options, so a command line with nothing on it is told about the
    // ROM first and not about --frames.
    if (options.rom.empty()) {
        result.error = "no ROM given";
        return result;
    }
    if (const std::string missing = line.missingRequired(RUN_FORM); !missing.empty()) {
        result.error = missing + " is required";
        return result;
    }
    // Done after parsing because --frames may follow --press. With --frames 11, a press at 10-12
    // is refused: its last frame would not be run.
    for (const ButtonPress& press : options.presses) {
        if (press.last > options.frames) {
            result.error = "--press range " + std::to_string(press.first) + "-" + std::to_string(press.last) +
                           " ends after the last frame, " + std::to_string(options.frames);
            return result;
        }
    }
    // Here it is known just that label files were named. Whether one of them is a debug file shows
    // when runRom has loaded them.
    if (!options.coverage.empty() && options.labels.empty())
        result.error = "--coverage needs --labels";
    return result;
}

// The two option structs are there because the table's callbacks need something to refer to; no
// argument is parsed, and they are dropped with the table.
std::string runUsage() {
    RunOptions run;
    SuiteOptions suite;
    return runCommandLine(run, suite).usage();
}

std::string runHelp() {
    RunOptions run;
    SuiteOptions suite;
    return runCommandLine(run, suite).help();
}

// Replaces the address of each location that has a label and leaves the others as they are.
// Returns the first error, or an empty string; after an error the locations before it have already
// been changed, so the caller must not run with these options.
std::string resolveLabels(RunOptions& options, const Labels& labels) {
    // The address of one location's label; the bytes from it must end by 0xFFFF.
    const auto resolve = [&labels](const std::string& label, uint16_t& addr,
                                   std::size_t length) -> std::string {
        if (label.empty())
            return "";
        const std::optional<uint16_t> found = labels.find(label);
        if (!found)
            return "unknown label \"" + label + "\"";
        // A label at FFFE with 2 bytes reaches 0x10000 and passes; with 3 it is refused. The
        // address is written after this check, so a refused location keeps its old one.
        if (*found + length > ADDRESS_SPACE)
            return label + " (" + hex(*found, 4) + ") and " + std::to_string(length) +
                   " bytes from it end past FFFF";
        addr = *found;
        return "";
    };
    for (RamRange& range : options.ram) {
        if (std::string error = resolve(range.label, range.addr, range.length); !error.empty())
            return error;
    }
    for (RamExpectation& expected : options.expect_ram) {
        if (std::string error = resolve(expected.label, expected.addr, expected.values.size());
            !error.empty())
            return error;
    }
    // Loops over pointers so that the options themselves are changed and not copies. A port that
    // was not given is skipped.
    for (std::optional<PortLocation>* port : {&options.output_port, &options.exit_port}) {
        if (*port) {
            if (std::string error = resolve((*port)->label, (*port)->addr, 1); !error.empty())
                return error;
        }
    }
    // A condition without a label, or no condition at all, has an empty label and resolves to
    // success.
    return resolve(options.until.label, options.until.addr, 1);
}

// Ranges that overlap are joined with OR, and a frame outside them gives no buttons. With A@1-5
// and Start@3-4, frame 3 holds both buttons and frame 5 holds A.
uint8_t buttonsForFrame(const std::vector<ButtonPress>& presses, uint64_t frame) {
    uint8_t buttons = 0x00;
    for (const ButtonPress& press : presses) {
        if (frame >= press.first && frame <= press.last)
            buttons |= press.buttons;
    }
    return buttons;
}

// The loop starts at 1 because press ranges do. The buttons are set before the frame runs, so they
// are in place from its start; a frame without a press releases them.
void runFrames(Console& console, uint64_t frames, const std::vector<ButtonPress>& presses) {
    for (uint64_t frame = 1; frame <= frames; frame++) {
        console.setButtons(0, buttonsForFrame(presses, frame));
        console.runFrame();
    }
}

// Reads the tiles row by row: row 2, column 5 is 69 bytes in, at 0x2045. A tile outside 20-7E
// becomes '.', so columns stay aligned, and the last row ends with a newline too. The result is 30
// x 33 = 990 characters, which --text prints and the text patterns are matched against.
std::string nameTableText(PPU2C02& ppu) {
    std::string text;
    text.reserve(std::size_t{TEXT_ROWS} * (TEXT_COLUMNS + 1));
    for (int row = 0; row < TEXT_ROWS; row++) {
        for (int column = 0; column < TEXT_COLUMNS; column++) {
            const uint8_t tile =
                ppu.ppuRead(static_cast<uint16_t>(NAME_TABLE_0 + row * TEXT_COLUMNS + column));
            text += (tile >= 0x20 && tile <= 0x7E) ? static_cast<char>(tile) : '.';
        }
        text += '\n';
    }
    return text;
}

// Starts a new line with its address at each multiple of 16 from the range's start, not from an
// aligned address. 18 bytes from 0308 give a full line "0308:" and a line "0318:" with two. The
// newline goes before a line, except the first, and one is added at the end.
std::string ramDump(Bus& bus, const RamRange& range) {
    std::string out;
    for (uint32_t offset = 0; offset < range.length; offset++) {
        const auto addr = static_cast<uint16_t>(range.addr + offset);
        if (offset % DUMP_LINE_BYTES == 0)
            out += (offset == 0 ? "" : "\n") + hex(addr, 4) + ":";
        out += " " + hex(readUnshifted(bus, addr), 2);
    }
    return out + "\n";
}

namespace {

// Text without a newline comes back whole, since find() then gives npos.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// What ended a run early.
struct EarlyEnd {
    bool until = false; // the --until condition held
    bool exit = false;  // the program wrote to the exit port
};

// What watches a run between its instructions: the recorder of coverage and profiles, the ports.
struct RunWatch {
    InstructionRecorder* recorder = nullptr;
    OutputPorts* ports = nullptr;
};

// Runs the frames the options ask for, with their button schedule, and stops early where the --until
// condition holds or the program writes to the exit port. A reset the ROM asks for through the
// test-status protocol is made at the end of the sixth frame after the one in which it asked. `frames`
// counts the frames ended.
EarlyEnd runFramesUntil(Console& console, const RunOptions& options, TestStatus& status,
                        const TextPattern* text, const RunWatch& watch, const FrameHook& on_frame,
                        uint64_t& frames) {
    Bus& bus = console.bus();
    const UntilCondition& until = options.until;
    // For a text condition or none this answers false, so it does not stop the run between
    // instructions; text is matched below, as a frame ends.
    auto holds = [&] {
        switch (until.kind) {
        case UntilKind::Status: return status.hasResult();
        case UntilKind::Ram: return (readUnshifted(bus, until.addr) == until.value) == until.equal;
        case UntilKind::Pc: return bus.cpu.pc == until.addr;
        default: return false;
        }
    };
    InstructionRecorder* const recorder = watch.recorder;
    const bool exit_port = watch.ports && options.exit_port;
    // The recorder is told of the point before the conditions are tested. A stop here would
    // otherwise leave out the instruction that has just run, and the recorder works out what ran
    // from the cycles between neighbouring points.
    auto stop = [&] {
        if (recorder)
            recorder->step(bus, console.cpuCycles());
        return (exit_port && watch.ports->exited()) || holds();
    };
    // Stopping between instructions is needed just when a condition, the recorder or the exit port
    // has to look there. Otherwise whole frames are run with runFrame().
    const bool between_instructions = until.kind == UntilKind::Status || until.kind == UntilKind::Ram ||
                                      until.kind == UntilKind::Pc || recorder || exit_port;

    // These two make `frames` count from the start of this run. With a state loaded at frame 500,
    // three frames later 0 + 503 - 500 gives 3. After a reset at the end of frame 10 they become
    // 10 and 0, so the console's next frame 1 counts as 11.
    uint64_t frames_before_reset = 0;         // console.frames() counts from the last reset
    uint64_t counted_from = console.frames(); // a loaded state's frames, until a reset
    uint64_t reset_at = 0; // the frame at whose end a reset the ROM asked for is due; 0 for none
    frames = 0;
    while (frames < options.frames) {
        // `frames` counts those already ended, so the one about to run is one higher.
        console.setButtons(0, buttonsForFrame(options.presses, frames + 1));
        if (between_instructions) {
            // Runs one frame at most, so that the buttons, the hook, the text condition and a due
            // reset are seen to at the end of each.
            const Console::RunEnd end = console.runUntil(stop, 1);
            frames = frames_before_reset + console.frames() - counted_from;
            if (end == Console::RunEnd::Stopped) {
                // The exit write and the condition may come at the same point, so after an exit
                // the condition is asked again. Without an exit it must have been the condition
                // that stopped the run. This returns before the hook is called for the unfinished
                // frame.
                const bool exited = exit_port && watch.ports->exited();
                return {!exited || holds(), exited};
            }
        } else {
            console.runFrame();
            frames = frames_before_reset + console.frames() - counted_from;
        }
        // The hook may be empty. It is called before the text test, so it also hears of the frame
        // that ends the run by a match.
        if (on_frame)
            on_frame(frames);
        if (text && text->search(nameTableText(bus.ppu)))
            return {true, false};
        // A request that goes away before the reset is due clears the count, and a later one
        // starts it again. A request first seen at the end of frame 10 sets `reset_at` to 16, and
        // the reset is made at the end of that frame.
        if (!status.resetRequested()) {
            reset_at = 0;
        } else if (reset_at == 0) {
            reset_at = frames + RESET_DELAY_FRAMES;
        } else if (frames >= reset_at) {
            // `frames` is saved because the console's own count starts over. The recorder has to
            // finish before reset(), while the registers and the cycle count still belong to the
            // instruction under way; its next step then begins afresh.
            frames_before_reset = frames;
            counted_from = 0;
            if (recorder)
                recorder->finish(bus, console.cpuCycles());
            console.reset();
            status.resetDone();
            reset_at = 0;
        }
    }
    // The frame limit was reached: neither flag is set, which runRom turns into a verdict if
    // something was being waited for.
    return {};
}

// A port as it was given: its label, or its address.
std::string exitName(const PortLocation& port) {
    return port.label.empty() ? hex(port.addr, 4) : port.label;
}

// Writes the tracefile and the profile the options ask for, and keeps the coverage for a suite; a file
// that cannot be written makes the run an error.
void writeRecords(Console& console, const RunOptions& options, const Labels& labels,
                  const InstructionRecorder& recorder, RunReport& report) {
    // The first failure sets the verdict and the reason; later ones just add their message. The
    // function goes on after a failure, so the profile is still attempted when the tracefile could
    // not be written.
    auto write = [&](const std::string& what, const std::string& path, const std::string& text) {
        const std::string why = writeFile(path, text);
        if (why.empty())
            return;
        const std::string error = "cannot write " + what + " " + path + ": " + why;
        report.messages += "nes-run: " + error + "\n";
        if (report.verdict != Verdict::Error) {
            report.verdict = Verdict::Error;
            report.reason = error;
        }
    };
    // Null when no debug file was loaded; the coverage part is then skipped, while a profile can
    // still be built.
    const DebugInfo* info = labels.debugInfo();
    // Shared by the coverage and the profile, so both look up source files through the same
    // object.
    SourceFiles sources;
    if (info && (!options.coverage.empty() || options.keep_coverage)) {
        std::vector<std::string> missing;
        Bus& bus = console.bus();
        LineCoverage coverage = lineCoverage(
            *info, sources, recorder.runs(), [&bus](uint16_t addr) { return peek(bus, addr); },
            std::filesystem::path(options.rom).stem().string(), missing);
        if (!missing.empty()) {
            // One message covers the files that were not found: their number, the first name, and
            // ", ..." when there are more.
            report.messages += "nes-run: --coverage leaves out " + std::to_string(missing.size()) +
                               (missing.size() == 1 ? " source file" : " source files") +
                               " of the debug file that cannot be found: " + missing.front() +
                               (missing.size() > 1 ? ", ..." : "") + "\n";
        }
        // The text has to be made before the coverage is moved into the report, since the move
        // leaves nothing to be relied on in it.
        if (!options.coverage.empty())
            write("tracefile", options.coverage, lcovText(coverage));
        if (options.keep_coverage)
            report.coverage = std::move(coverage);
    }
    if (options.profile.empty() && !options.profile_summary)
        return;
    // Needs a recorder that kept the calls; runRom creates it that way when either profile option
    // is set.
    const Profile profile = buildProfile(recorder, labels, sources);
    if (!options.profile.empty())
        write("profile", options.profile, callgrindText(profile, "nes-run " + options.rom));
    if (options.profile_summary)
        report.out += profileSummary(profile, report.frames);
}

// Writes a picture the options ask for; on failure the report says so.
bool writeImage(const sf::Image& image, const std::string& path, const char* what, RunReport& report) {
    // An empty path means that the picture was not asked for and counts as success; the test order
    // keeps saveScreenshot from being called with it.
    std::string why;
    if (path.empty() || saveScreenshot(image, path, &why))
        return true;
    report.verdict = Verdict::Error;
    report.reason = std::string("cannot write ") + what + " " + path + ": " + why;
    report.messages += "nes-run: " + report.reason + "\n";
    return false;
}

// Writes the pictures one after another and stops at the first that fails; those written before it
// stay. The screenshot is the image the PPU already holds, while the three views are drawn here
// from its memory into one reused image.
bool writeImages(PPU2C02& ppu, const RunOptions& options, RunReport& report) {
    if (!writeImage(ppu.screen_image, options.screenshot, "screenshot", report))
        return false;
    sf::Image view;
    if (!options.nametables.empty()) {
        drawNameTables(ppu, view);
        if (!writeImage(view, options.nametables, "name-table view", report))
            return false;
    }
    if (!options.patterns.empty()) {
        drawPatternTables(ppu, options.palette_index, view);
        if (!writeImage(view, options.patterns, "pattern-table view", report))
            return false;
    }
    if (!options.palette.empty()) {
        drawPalette(ppu, view);
        if (!writeImage(view, options.palette, "palette view", report))
            return false;
    }
    return true;
}

// "0300: 4E 45 53" for the bytes an expectation names.
std::string bytesText(uint16_t addr, const std::vector<uint8_t>& values) {
    std::string text = hex(addr, 4) + ":";
    for (const uint8_t value : values)
        text += " " + hex(value, 2);
    return text;
}

// The expectations that do not hold, one message each.
std::vector<std::string> unmetExpectations(Bus& bus, const RunOptions& options,
                                           const std::vector<TextPattern>& texts) {
    // The screen text is built once, and just when there are patterns to match. The messages come
    // with the texts first and then the memory, in the order the options were given.
    std::vector<std::string> unmet;
    if (!texts.empty()) {
        const std::string screen = nameTableText(bus.ppu);
        for (std::size_t i = 0; i < texts.size(); i++) {
            if (!texts[i].search(screen))
                unmet.push_back("expected text " + options.expect_text[i] + " is not in name table 0");
        }
    }
    for (const RamExpectation& expected : options.expect_ram) {
        std::vector<uint8_t> found;
        for (std::size_t i = 0; i < expected.values.size(); i++)
            found.push_back(readUnshifted(bus, static_cast<uint16_t>(expected.addr + i)));
        // The whole list is compared, and the message shows both sides: with 0300=4E,45 and a zero
        // in the second byte it reads "expected 0300: 4E 45, found 0300: 4E 00".
        if (found != expected.values) {
            unmet.push_back("expected " + bytesText(expected.addr, expected.values) + ", found " +
                            bytesText(expected.addr, found));
        }
    }
    return unmet;
}

} // namespace

// Runs one ROM from options to report. The label and pattern checks come first, so bad arguments
// are reported without loading a console.
RunReport runRom(const RunOptions& given, const FrameHook& on_frame) {
    const auto started = std::chrono::steady_clock::now();
    RunReport report;
    // Used at the returns so that the time taken is filled in for failed runs too. The clock is a
    // steady one, which changes to the system time do not affect.
    auto done = [&]() -> RunReport& {
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    };

    // The locations that name labels get their addresses from the label files, which also name the
    // functions and lines of coverage and profiles.
    RunOptions options = given;
    Labels labels;
    if (!options.labels.empty()) {
        // The remaining files are still loaded after an error, so the messages cover them all; the
        // reason keeps the first.
        for (const std::string& file : options.labels) {
            for (const std::string& error : labels.load(file)) {
                report.verdict = Verdict::Error;
                report.reason = report.reason.empty() ? error : report.reason;
                report.messages += "nes-run: " + error + "\n";
            }
        }
        if (report.verdict != Verdict::Passed)
            return done();
        // The reason doubles as the error string: empty means that the labels were resolved, and
        // the run goes on. The addresses are changed in the local copy, not in the caller's
        // options.
        report.reason = resolveLabels(options, labels);
        if (!report.reason.empty()) {
            report.verdict = Verdict::BadArguments;
            report.messages = "nes-run: " + report.reason + "\n";
            return done();
        }
        if (!options.coverage.empty() && !labels.debugInfo()) {
            report.verdict = Verdict::BadArguments;
            report.reason = "--coverage needs a debug file (ld65 --dbgfile) among the --labels files";
            report.messages = "nes-run: " + report.reason + "\n";
            return done();
        }
    }

    std::optional<TextPattern> text_condition;
    std::vector<TextPattern> expected_texts;
    // Patterns are compiled once, before the run, because the text condition is matched at the end
    // of each frame.
    if (options.until.kind == UntilKind::Text)
        text_condition.emplace(options.until.pattern);
    for (const std::string& pattern : options.expect_text)
        expected_texts.emplace_back(pattern);
    // The options were checked as they were read; options made in some other way may still hold a
    // pattern that does not compile.
    std::string refused;
    if (text_condition && !text_condition->ok())
        refused = text_condition->error();
    for (const TextPattern& pattern : expected_texts) {
        // Keeps the first pattern error, with the condition's own ahead of the expectations'.
        if (refused.empty() && !pattern.ok())
            refused = pattern.error();
    }
    if (!refused.empty()) {
        report.verdict = Verdict::BadArguments;
        report.reason = "a regular expression does not compile: " + shortened(refused);
        report.messages = "nes-run: " + report.reason + "\n";
        return done();
    }

    Console console;
    // The loader prints nothing itself. Its status text reaches the report just with --verbose,
    // its errors in either case.
    const LoadResult loaded = console.loadChecked(options.rom, LoaderMessages::Quiet);
    if (options.verbose)
        report.loader = loaded.status;
    // A plain assignment loses nothing, because the steps above that put text in `messages` have
    // returned.
    report.messages = loaded.errors;
    if (!loaded.ok) {
        report.verdict = Verdict::Error;
        report.reason = loaded.errors.empty() ? "cannot load " + options.rom : firstLine(loaded.errors);
        return done();
    }
    console.initGraphics(); // headless: images only, no textures
    console.bus().ppu.setSpritesEnabled(options.sprites);
    // The reset comes before a state is loaded, since it would undo the loaded state.
    // runFramesUntil then takes the state's frame number as its starting point.
    console.reset();
    Bus& bus = console.bus();
    if (!options.load_state.empty()) {
        const std::string error = loadStateFile(console, options.load_state);
        if (!error.empty()) {
            report.verdict = Verdict::Error;
            report.reason = error;
            report.messages += "nes-run: " + error + "\n";
            return done();
        }
    }

    // Waits until the ROM and any state are in place because it reads bytes through the bus. The
    // options' own labels were resolved earlier, from the label files alone.
    if (labels.debugInfo())
        labels.resolveImports([&bus](uint16_t addr) { return peek(bus, addr); });

    TestStatus status;
    const bool protocol = options.until.kind == UntilKind::Status;
    // A coverage file without a debug file was refused above. Coverage kept for a suite is not an
    // error then: it is just not recorded.
    const bool coverage = !options.coverage.empty() || (options.keep_coverage && labels.debugInfo());
    const bool profiling = !options.profile.empty() || options.profile_summary;
    std::optional<InstructionRecorder> recorder;
    if (coverage || profiling)
        recorder.emplace(profiling);
    std::optional<OutputPorts> ports;
    if (options.output_port || options.exit_port) {
        const auto address = [](const std::optional<PortLocation>& port) {
            return port ? std::optional<uint16_t>(port->addr) : std::nullopt;
        };
        // The bus has one observer pointer. When ports and the status protocol are both in use,
        // the ports object is attached and is handed the status watcher.
        ports.emplace(address(options.output_port), address(options.exit_port), protocol ? &status : nullptr);
    }
    if (ports)
        bus.observer = &*ports;
    else if (protocol)
        bus.observer = &status;
    const RunWatch watch{recorder ? &*recorder : nullptr, ports ? &*ports : nullptr};
    // `report.frames` is the counter itself, so it is right after an early end as well, and
    // profileSummary can use it below.
    const EarlyEnd ended =
        runFramesUntil(console, options, status, text_condition ? &*text_condition : nullptr, watch, on_frame,
                       report.frames);
    // The observer points at a local object that is destroyed before the console, which was
    // declared earlier. It is detached as soon as the run is over, so the memory reads below do
    // not reach it either.
    bus.observer = nullptr;
    if (recorder) {
        // Counts the instruction under way and ends the open calls, so that the totals are
        // complete when the records are written.
        recorder->finish(bus, console.cpuCycles());
        writeRecords(console, options, labels, *recorder, report);
    }
    // A tracefile or profile that could not be written ends the run's report here, before the
    // pictures and the state file.
    if (report.verdict == Verdict::Error)
        return done();

    if (!writeImages(bus.ppu, options, report))
        return done();
    if (!options.save_state.empty()) {
        const std::string error = saveStateFile(console, options.save_state);
        if (!error.empty()) {
            report.verdict = Verdict::Error;
            report.reason = error;
            report.messages += "nes-run: " + error + "\n";
            return done();
        }
    }

    // What the program wrote to the output port comes first, ended by a newline when more follows.
    const std::string printed = ports ? ports->output() : std::string();
    // Collected apart from the program's own output so that it is known whether something follows
    // it.
    std::string results;
    if (options.text)
        results += nameTableText(bus.ppu);
    for (const RamRange& range : options.ram)
        results += ramDump(bus, range);
    if (options.oam)
        results += oamText(bus.ppu);
    results += report.out; // the profile's summary
    // An exit write takes precedence over the status protocol when both came at the same point.
    // The code is there to be read because `ended.exit` is set just after the ports reported the
    // exit.
    if (ended.exit) {
        report.result = *ports->exitCode();
    } else if (protocol && ended.until) {
        const std::string text = status.text();
        // The protocol's text gets a newline if it lacks one, so "result:" starts a line of its
        // own; empty text adds nothing.
        results += text + (text.empty() || text.back() == '\n' ? "" : "\n");
        report.result = status.status();
    }
    if (report.result) {
        results += "result: " + std::to_string(*report.result) + "\n";
        report.reason = "result " + std::to_string(*report.result);
        // Result 0 leaves the verdict at Passed, and the reason then reads "result 0".
        if (*report.result != 0)
            report.verdict = Verdict::Failed;
    }
    // The summary in `report.out` is already part of `results`, so replacing it loses nothing.
    // Output "ok" followed by a result becomes "ok", a newline, then "result: 0"; if nothing
    // follows, the program's bytes are left exactly as written.
    report.out =
        printed + (!printed.empty() && printed.back() != '\n' && !results.empty() ? "\n" : "") + results;
    if (ports && ports->cut()) {
        report.messages += "nes-run: --stdout kept the first " + std::to_string(OutputPorts::MAX_OUTPUT) +
                           " bytes and dropped the rest\n";
    }

    const bool until = options.until.kind != UntilKind::None;
    // No result is set when neither flag is, so this does not replace a Failed verdict. With both
    // conditions given the reason joins them: "frame limit 600 reached before --until status held
    // or a write to --exit 6000".
    if ((until || options.exit_port) && !ended.until && !ended.exit) {
        report.verdict = Verdict::FrameLimit;
        report.reason = "frame limit " + std::to_string(options.frames) + " reached before " +
                        (until ? "--until " + options.until.given + " held" : "") +
                        (until && options.exit_port ? " or " : "") +
                        (options.exit_port ? "a write to --exit " + exitName(*options.exit_port) : "");
        report.messages += "nes-run: " + report.reason + "\n";
    }
    // Expectations are tested however the run ended, and each unmet one gets its message. Just a
    // passed run is turned into a failure, so a failed result or the frame limit keeps its own
    // verdict and reason, and the first unmet expectation becomes the reason otherwise.
    for (const std::string& unmet : unmetExpectations(bus, options, expected_texts)) {
        report.messages += "nes-run: " + unmet + "\n";
        if (report.verdict == Verdict::Passed) {
            report.verdict = Verdict::Failed;
            report.reason = unmet;
        }
    }
    return done();
}

} // namespace nes
