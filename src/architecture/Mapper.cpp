#include "Mapper.h"

Mapper::Mapper(uint8_t prg, uint8_t chr) : prg_banks(prg), chr_banks(chr) {}
