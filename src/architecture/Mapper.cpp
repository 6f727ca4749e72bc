/*
 * Keeps the bank counts and RAM flag that derived mappers consult.
 */
#include "Mapper.h"

Mapper::Mapper(uint8_t prg, uint8_t chr, bool prg_ram)
    : prg_banks(prg), chr_banks(chr), has_prg_ram(prg_ram) {}
