#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "architecture/Bus.h"
#include "symbols/labels.h"

namespace nes {

// Adds the name of the address an instruction's operand gives to a line in CPU6502::disassemble's
// format, just before the addressing mode:
//   "$C000: JSR $C123 {ABS}"           -> "$C000: JSR $C123 <init> {ABS}"
//   "$C010: BNE $F7 [$C009] {REL}"     -> "$C010: BNE $F7 [$C009] <loop> {REL}"
// Immediate and implied operands, and addresses without a label, leave the line exactly as it is.
std::string labelOperand(const std::string& line, const Labels& labels);

struct ListingLine {
    uint16_t addr = 0;
    std::string text; // CPU6502::disassemble's line with labelOperand applied
};

// Up to `count` instructions from `addr` (fewer at the end of the address space), read without side
// effects.
std::vector<ListingLine> disassembleLines(Bus& bus, uint16_t addr, int count, const Labels& labels);

} // namespace nes
