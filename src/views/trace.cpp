/*
 * Writes a nestest-style line for each instruction before it runs, and either prints a run of such
 * lines or compares them with a reference log. startTrace brings a reset console to its first
 * instruction; traceConsole and compareTrace then alternate traceLine and runInstruction, in that
 * order, because a line shows the state before its instruction. For the comparison traceFields
 * splits both lines into named fields, so that column positions do not matter. The command line's
 * options write straight into a TraceArguments through callbacks that refer to it.
 */
#include "trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include "console/inspect.h"
#include "io/text.h"

namespace nes {

namespace {

using cpu_t = CPU6502;

// Addresses whose reads have side effects (PPU registers, controller ports) are not shown.
bool inspectable(uint16_t addr) {
    return addr < 0x2000 || addr > 0x401F;
}

std::string valueAt(Bus& bus, uint16_t addr) {
    // For an address that is not read the suffix is empty, and the operand text ends with the
    // address.
    return inspectable(addr) ? " = " + hex(bus.cpuRead(addr, true), 2) : "";
}

// The two addresses are given separately because the high byte is not always at lo_addr + 1:
// pointers wrap within their page.
uint16_t word(Bus& bus, uint16_t lo_addr, uint16_t hi_addr) {
    return static_cast<uint16_t>(peek(bus, lo_addr) | peek(bus, hi_addr) << 8);
}

// The operand text of the instruction at pc, nestest style.
std::string operandText(Bus& bus, const cpu_t::INSTRUCTION& row, uint16_t pc) {
    const cpu_t& cpu = bus.cpu;
    const auto mode = row.addressing_mode;
    // Both following bytes are fetched whatever the instruction's length, and each mode below uses
    // those it needs. The casts wrap an address past 0xFFFF to 0.
    const uint8_t b1 = peek(bus, static_cast<uint16_t>(pc + 1));
    const uint8_t b2 = peek(bus, static_cast<uint16_t>(pc + 2));
    const uint16_t abs = static_cast<uint16_t>(b2 << 8 | b1);

    if (mode == &cpu_t::IMP) {
        // The shifts and rotates with implied addressing work on the accumulator, which the log
        // writes as an operand: "ASL A".
        const bool accumulator = row.operation == &cpu_t::ASL || row.operation == &cpu_t::LSR ||
                                 row.operation == &cpu_t::ROL || row.operation == &cpu_t::ROR;
        return accumulator ? "A" : "";
    }
    if (mode == &cpu_t::IMM)
        return "#$" + hex(b1, 2);
    if (mode == &cpu_t::ZP0)
        return "$" + hex(b1, 2) + valueAt(bus, b1);
    if (mode == &cpu_t::ZPX || mode == &cpu_t::ZPY) {
        const uint8_t index = mode == &cpu_t::ZPX ? cpu.x : cpu.y;
        // Zero-page indexing stays in page zero, so the sum is cut to 8 bits: $F0 with an index of
        // $20 reads $10, not $0110.
        const auto addr = static_cast<uint8_t>(b1 + index);
        return "$" + hex(b1, 2) + (mode == &cpu_t::ZPX ? ",X @ " : ",Y @ ") + hex(addr, 2) +
               valueAt(bus, addr);
    }
    // The offset is signed and counts from the next instruction: at $C010 an offset of $F7 is -9,
    // and $C010 + 2 - 9 = $C009.
    if (mode == &cpu_t::REL)
        return "$" + hex(static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(b1)), 4);
    if (mode == &cpu_t::ABS) {
        // JMP and JSR go to the address instead of reading it, so no value is shown after it.
        const bool jump = row.operation == &cpu_t::JMP || row.operation == &cpu_t::JSR;
        return "$" + hex(abs, 4) + (jump ? "" : valueAt(bus, abs));
    }
    if (mode == &cpu_t::ABX || mode == &cpu_t::ABY) {
        const uint8_t index = mode == &cpu_t::ABX ? cpu.x : cpu.y;
        // Unlike in page zero the index carries into the high byte here; only a sum past $FFFF
        // wraps, to the start of memory.
        const auto addr = static_cast<uint16_t>(abs + index);
        return "$" + hex(abs, 4) + (mode == &cpu_t::ABX ? ",X @ " : ",Y @ ") + hex(addr, 4) +
               valueAt(bus, addr);
    }
    if (mode == &cpu_t::IND) {
        // The processor does not carry into the high byte when it fetches the target: JMP ($02FF)
        // takes its low byte from $02FF and its high byte from $0200.
        const auto hi_addr = static_cast<uint16_t>((abs & 0xFF00) | ((abs + 1) & 0x00FF));
        return "($" + hex(abs, 4) + ") = " + hex(word(bus, abs, hi_addr), 4);
    }
    if (mode == &cpu_t::IZX) {
        const auto ptr = static_cast<uint8_t>(b1 + cpu.x);
        // The index is added before the pointer is read, and the pointer stays in page zero: one
        // at $FF has its high byte at $00.
        const uint16_t addr = word(bus, ptr, static_cast<uint8_t>(ptr + 1));
        return "($" + hex(b1, 2) + ",X) @ " + hex(ptr, 2) + " = " + hex(addr, 4) + valueAt(bus, addr);
    }
    // IZY
    const uint16_t base = word(bus, b1, static_cast<uint8_t>(b1 + 1));
    // Y is added after the pointer is read, and with carry: a base of $02FF and Y = 1 give $0300.
    const auto addr = static_cast<uint16_t>(base + cpu.y);
    return "($" + hex(b1, 2) + "),Y = " + hex(base, 4) + " @ " + hex(addr, 4) + valueAt(bus, addr);
}

// Follows from the addressing mode alone: one byte for implied, three for the modes with a 16-bit
// address, two for the rest. traceLine uses it to choose how many bytes to show.
int instructionLength(const cpu_t::INSTRUCTION& row) {
    const auto mode = row.addressing_mode;
    if (mode == &cpu_t::IMP)
        return 1;
    if (mode == &cpu_t::ABS || mode == &cpu_t::ABX || mode == &cpu_t::ABY || mode == &cpu_t::IND)
        return 3;
    return 2;
}

} // namespace

std::string traceLine(Bus& bus, uint64_t cpu_cycles) {
    bus.catchUpPpu(); // the line shows the PPU's line and cycle
    const cpu_t& cpu = bus.cpu;
    const uint16_t pc = cpu.pc;
    const cpu_t::INSTRUCTION& row = cpu.opcode_table[peek(bus, pc)];

    std::string bytes;
    for (int i = 0; i < instructionLength(row); i++)
        bytes += (i ? " " : "") + hex(peek(bus, static_cast<uint16_t>(pc + i)), 2);

    std::string text = row.mnemonic;
    const std::string operand = operandText(bus, row, pc);
    if (!operand.empty())
        text += " " + operand;

    // PHP's byte less B: the live bits 4 and 5 mean nothing to the processor.
    const auto status = static_cast<uint8_t>((cpu.status | cpu_t::U) & ~cpu_t::B);

    // The bytes in a column of 10 and the disassembly in one of 32, as the reference log has them.
    char line[192];
    // The widths are minimums: a disassembly longer than 32 characters pushes the registers to the
    // right and is not cut. snprintf holds the whole line to 191 characters.
    std::snprintf(line, sizeof line,
                  "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%llu", pc,
                  bytes.c_str(), text.c_str(), cpu.a, cpu.x, cpu.y, status, cpu.sp, bus.ppu.scanline,
                  bus.ppu.cycle, static_cast<unsigned long long>(cpu_cycles));
    return line;
}

namespace {

// The reference log starts as if the reset sequence had just finished: 7 cycles spent, I set.
constexpr uint8_t START_STATUS = 0x24;
constexpr uint8_t START_CYCLES = 7;

// Brings a console that has been reset to the first traced instruction.
void startTrace(Console& console, const TraceOptions& options) {
    Bus& bus = console.bus();
    // Without a start address the program counter, status and cycles stay as the reset left them.
    // With one all three are replaced, so that the trace does not depend on the reset vector.
    if (options.start_pc) {
        bus.cpu.pc = *options.start_pc;
        bus.cpu.status = START_STATUS;
        bus.cpu.cycles = START_CYCLES;
    }
    // Must come before the first traceLine, so that the reset's cycles are already in the cycle
    // count and the PPU's position.
    console.finishInstruction();
}

} // namespace

uint64_t traceConsole(Console& console, const TraceOptions& options, std::ostream& out) {
    startTrace(console, options);
    Bus& bus = console.bus();
    uint64_t lines = 0;
    // Each line is taken before its instruction runs, so after the loop the console stands at the
    // first instruction not printed. A count of 0 prints nothing but still runs startTrace.
    for (; lines < options.count; lines++) {
        out << traceLine(bus, console.cpuCycles()) << '\n';
        console.runInstruction();
    }
    return lines;
}

namespace {

// Indexed by TraceField's values, and --ignore turns a position here back into a TraceField, so
// the order must be the enumeration's.
constexpr std::array<const char*, TRACE_FIELD_COUNT> FIELD_NAMES = {"PC", "BYTES", "DISASM", "A",   "X",
                                                                    "Y",  "P",     "SP",     "PPU", "CYC"};
// The register fields' keys, A to CYC, each after a space.
constexpr std::array<const char*, 7> REGISTER_KEYS = {" A:", " X:", " Y:", " P:", " SP:", " PPU:", " CYC:"};
// Key k belongs to field FIRST_REGISTER + k, so the register fields must follow one another in
// TraceField in the order of REGISTER_KEYS.
constexpr std::size_t FIRST_REGISTER = static_cast<std::size_t>(TraceField::A);
constexpr int MAX_BYTES = 3;

// Blank text gives an empty string. Otherwise there is a last character to find as well as a
// first, and the spaces between them stay.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Two hexadecimal digits in either case. A three-letter mnemonic fails on its length, which is how
// traceFields sees where the bytes end.
bool isByteWord(const std::string& word) {
    return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]));
}

} // namespace

const char* traceFieldName(TraceField field) {
    return FIELD_NAMES[static_cast<std::size_t>(field)];
}

// Works in two passes: the register keys first, because the first one found marks where the
// disassembly ends, then the words before it. A part that is missing leaves its field empty.
std::array<std::string, TRACE_FIELD_COUNT> traceFields(const std::string& line) {
    std::array<std::string, TRACE_FIELD_COUNT> fields;
    auto field = [&](TraceField f) -> std::string& { return fields[static_cast<std::size_t>(f)]; };

    // The register fields, each up to the next key found.
    std::size_t registers = line.size();
    std::size_t from = 0;
    std::size_t value_start = std::string::npos;
    std::size_t value_field = 0;
    // The keys are looked for in order, each after the one before. A missing key is skipped
    // without moving `from`, so the later ones are still found. The leading space keeps " P:" from
    // matching inside " SP:".
    for (std::size_t k = 0; k < REGISTER_KEYS.size(); k++) {
        const std::size_t at = line.find(REGISTER_KEYS[k], from);
        if (at == std::string::npos)
            continue;
        // A value is known only when the next key is found: in " A:00 X:01" the A field is filled
        // with "00" once " X:" is reached. The last value is filled after the loop.
        if (value_start != std::string::npos)
            fields[value_field] = trim(line.substr(value_start, at - value_start));
        else
            registers = at;
        value_start = at + std::char_traits<char>::length(REGISTER_KEYS[k]);
        value_field = FIRST_REGISTER + k;
        from = value_start;
    }
    if (value_start != std::string::npos)
        fields[value_field] = trim(line.substr(value_start));

    // PC, the bytes and the disassembly before them, word by word.
    const std::string head = line.substr(0, registers);
    std::size_t pos = 0;
    auto nextWord = [&]() {
        const std::size_t start = head.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            return std::string();
        // The last word has no blank after it; min then turns npos into the end of the text.
        const std::size_t end = std::min(head.find_first_of(" \t", start), head.size());
        pos = end;
        return head.substr(start, end - start);
    };
    field(TraceField::PC) = nextWord();
    std::string& bytes = field(TraceField::BYTES);
    // For "C72D  EA  NOP" the word EA is taken as a byte; NOP is not one, so `pos` goes back to
    // before it and the disassembly starts there.
    for (int i = 0; i < MAX_BYTES; i++) {
        const std::size_t before = pos;
        const std::string word = nextWord();
        if (!isByteWord(word)) {
            pos = before;
            break;
        }
        bytes += (bytes.empty() ? "" : " ") + word;
    }
    field(TraceField::DISASM) = trim(head.substr(pos));
    return fields;
}

TraceComparison compareTrace(Console& console, const TraceOptions& options,
                             const std::vector<std::string>& reference,
                             const std::vector<TraceField>& ignored) {
    startTrace(console, options);
    Bus& bus = console.bus();
    TraceComparison result;
    // The comparison ends with the shorter of the two, the count asked for or the log, and an
    // empty log compares nothing.
    const uint64_t lines = std::min<uint64_t>(options.count, reference.size());
    for (; result.compared < lines; result.compared++) {
        const std::string ours = traceLine(bus, console.cpuCycles());
        const std::string& theirs = reference[result.compared];
        const auto our_fields = traceFields(ours);
        const auto their_fields = traceFields(theirs);
        std::vector<TraceField> differing;
        for (std::size_t f = 0; f < TRACE_FIELD_COUNT; f++) {
            const auto field = static_cast<TraceField>(f);
            // Fields are compared as text, so "0a" and "0A" differ, as does a field that only one
            // of the lines has.
            if (our_fields[f] != their_fields[f] &&
                std::find(ignored.begin(), ignored.end(), field) == ignored.end())
                differing.push_back(field);
        }
        if (!differing.empty()) {
            result.compared++;
            result.difference = TraceDifference{result.compared, differing, theirs, ours};
            return result;
        }
        // Reached only when the lines agree; after a difference the console is left just before
        // the instruction that differs.
        console.runInstruction();
    }
    return result;
}

// The callbacks keep references to `into`, which must therefore outlive the returned CommandLine.
// A callback returns an empty string to accept its value, or the message to show.
CommandLine traceCommandLine(TraceArguments& into) {
    CommandLine line(
        "nes-trace",
        "Resets the console with the iNES image ROM and prints, before each instruction runs, its\n"
        "address, bytes, disassembly, the registers, the PPU's line and cycle and the CPU cycle count.\n"
        "P shows the status as PHP pushes it without B: bit 5 set, bit 4 clear.\n",
        "Exit status: 0 done (with --compare: every compared line agrees), 1 the image or the log could\n"
        "not be read (or the log is empty), 2 bad arguments, 3 a line differs.\n");
    line.operand({.name = "ROM",
                  .take = [&into](const std::string& rom) -> std::string {
                      // An empty name is refused below, so a ROM that is not empty here means that
                      // one has already been given.
                      if (!into.rom.empty())
                          return "one ROM only";
                      if (rom.empty())
                          return "the ROM name is empty";
                      into.rom = rom;
                      return "";
                  },
                  .required = true});
    line.option({.names = "--pc",
                 .value = "HEX",
                 .help =
                     "start at this address instead of the reset vector, with status 0x24, once the 7 cycles "
                     "of the reset sequence have passed (nestest's automated mode starts at C000)",
                 .take = [&into](const std::string& text) -> std::string {
                     uint64_t value = 0;
                     // The limit of 0xFFFF makes the narrowing to 16 bits below lossless.
                     if (!parseNumber(text, 16, 0xFFFF, value))
                         return "--pc takes a hexadecimal address from 0 to FFFF";
                     into.options.start_pc = static_cast<uint16_t>(value);
                     return "";
                 }});
    line.option({.names = "--count",
                 .value = "N",
                 .help = "trace N instructions (default 10000; with --compare, the log's lines)",
                 .take = [&into](const std::string& text) -> std::string {
                     uint64_t value = 0;
                     if (!parseNumber(text, 10, UINT64_MAX, value))
                         return "--count takes a whole number";
                     into.options.count = value;
                     // Lets a typed count be told from the default, even when both are 10000.
                     into.count_given = true;
                     return "";
                 }});
    line.option({.names = "--compare",
                 .value = "LOG",
                 .help =
                     "compare the trace with LOG line by line instead of printing it, and print the first "
                     "line that differs: '<' the log's, '>' ours",
                 .take = keepText(into.compare, "--compare takes the name of a log")});
    line.option({.names = "--ignore",
                 .value = "FIELD,...",
                 .help =
                     "leave these fields out of the comparison: PC BYTES DISASM A X Y P SP PPU CYC (spaces "
                     "between fields are never compared)",
                 .take = [&into](const std::string& text) -> std::string {
                     constexpr const char* refused =
                         "--ignore takes field names joined with ',': PC BYTES DISASM A X Y P SP PPU CYC";
                     std::istringstream names(text);
                     std::string name;
                     bool any = false;
                     // An empty name from a leading or doubled comma matches no field and is
                     // refused. A trailing comma yields no further name, so it is checked after
                     // the loop.
                     while (std::getline(names, name, ',')) {
                         std::transform(name.begin(), name.end(), name.begin(),
                                        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                         const auto known = std::find_if(FIELD_NAMES.begin(), FIELD_NAMES.end(),
                                                         [&](const char* n) { return name == n; });
                         if (known == FIELD_NAMES.end())
                             return refused;
                         // A name given twice is stored twice, which changes nothing: compareTrace
                         // only asks whether a field is in the list.
                         into.ignored.push_back(static_cast<TraceField>(known - FIELD_NAMES.begin()));
                         any = true;
                     }
                     // `any` is tested first because text.back() needs text that is not empty;
                     // empty text yields no name and stops there.
                     if (!any || text.back() == ',')
                         return refused;
                     return "";
                 },
                 .needs = "--compare"});
    line.option({.names = "--verbose",
                 .help = "also print the loader's \"Discovered Mapper with ID: N\" on standard error (its "
                         "failures are always printed)",
                 .take = setFlag(into.verbose)});
    return line;
}

TraceArguments parseTraceArguments(const std::vector<std::string>& args) {
    TraceArguments result;
    CommandLine line = traceCommandLine(result);
    // Fills `result` through the callbacks while it runs, so the ROM and the options are in place
    // when it returns.
    const CommandLineResult parsed = line.parse(args);
    result.help = parsed.help;
    result.version = parsed.version;
    result.error = parsed.error;
    // Help, version and an earlier error return before the check for a ROM, so that a missing ROM
    // does not replace them.
    if (result.help || result.version || !result.error.empty())
        return result;
    if (result.rom.empty())
        result.error = "no ROM given";
    return result;
}

std::string traceUsage() {
    // traceCommandLine needs something to refer to; nothing is parsed here, so no callback writes
    // to it.
    TraceArguments unused;
    return traceCommandLine(unused).usage();
}

std::string traceHelp() {
    TraceArguments unused;
    return traceCommandLine(unused).help();
}

} // namespace nes
