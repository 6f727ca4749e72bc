/*
 * Adds label names to the text of the CPU's disassembler and cuts its listing to a requested
 * number of lines. disassembleLines asks the CPU for a range wide enough for the count and passes
 * each line through labelOperand, which works on the text alone and finds the operand by its
 * punctuation.
 */
#include "disassembly.h"

#include <algorithm>

#include "io/text.h"

namespace nes {

namespace {

bool hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string labelOperand(const std::string& line, const Labels& labels) {
    const std::size_t mode = line.rfind(" {");
    const std::size_t operand = line.find(": ");
    if (labels.empty() || mode == std::string::npos || operand == std::string::npos)
        return line;
    const std::string kind = line.substr(mode);
    if (kind == " {IMP}" || kind == " {IMM}")
        return line;

    // A branch shows its offset and then its target in brackets; every other mode one address.
    std::size_t dollar = kind == " {REL}" ? line.find("[$", operand) : line.find('$', operand + 2);
    if (dollar == std::string::npos || dollar > mode)
        return line;
    if (line[dollar] == '[')
        dollar++;
    std::size_t end = dollar + 1;
    while (end < mode && hexDigit(line[end]))
        end++;
    uint64_t addr = 0;
    if (!parseNumber(line.substr(dollar + 1, end - dollar - 1), 16, 0xFFFF, addr))
        return line;
    const std::string* name = labels.nameAt(static_cast<uint16_t>(addr));
    if (!name)
        return line;
    return line.substr(0, mode) + " <" + *name + ">" + kind;
}

std::vector<ListingLine> disassembleLines(Bus& bus, uint16_t addr, int count, const Labels& labels) {
    std::vector<ListingLine> lines;
    if (count <= 0)
        return lines;
    constexpr int LONGEST_INSTRUCTION = 3;
    // The sum is made in 32 bits so that it does not wrap at 16: from $FFF0 with a count of 10 it
    // is 0xFFF0 + 30 = 0x1000E, held to 0xFFFF.
    const auto stop =
        static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, addr + uint32_t(count) * LONGEST_INSTRUCTION));
    // The disassembler's reads are inspecting reads, which still shift the controller ports.
    const auto ports = bus.controller_shift;
    const auto listing = bus.cpu.disassemble(addr, stop);
    bus.controller_shift = ports;
    for (const auto& [line_addr, text] : listing) {
        // The range allows three bytes for each instruction, so shorter ones make the listing
        // longer than `count`; the surplus is dropped here.
        if (static_cast<int>(lines.size()) == count)
            break;
        lines.push_back({line_addr, labelOperand(text, labels)});
    }
    return lines;
}

} // namespace nes
