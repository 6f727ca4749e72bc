#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "architecture/Bus.h"
#include "console/console.h"
#include "support/load.h"
#include "support/temp_file.h"

namespace test_support {

// An iNES image built in memory. Program memory is filled with NOP (0xEA), and the reset, NMI and IRQ
// vectors point at `entry` unless the test writes them.
struct InesImage {
    uint8_t prg_banks = 1;
    uint8_t chr_banks = 1;
    uint8_t flags6 = 0x00;
    uint8_t flags7 = 0x00;
    std::vector<uint8_t> trainer; // written when flags6 bit 2 is set
    std::vector<uint8_t> prg;
    std::vector<uint8_t> chr;

    InesImage(uint8_t prg_banks = 1, uint8_t chr_banks = 1, uint16_t entry = 0x8000);

    // Places bytes at a CPU address in 0x8000-0xFFFF (as mapper 0 shows it).
    void poke(uint16_t addr, const std::vector<uint8_t>& bytes);
    void setVector(uint16_t vector_addr, uint16_t target);
    std::vector<uint8_t> bytes() const;
};

// A console built around an image: the image is written to a temporary file, loaded, inserted and reset.
struct Console {
    explicit Console(const InesImage& image);
    TempFile file;
    nes::Console driver;
    std::shared_ptr<Cartridge> cart;
    Bus* const bus; // the driver's console

    // Between instructions: runs the next one. Inside one: finishes it. Stops between instructions.
    void step();
    void runFrames(int frames);
};

// A console with no cartridge: a program poked into RAM at `origin`, pc set there, ready to run.
std::unique_ptr<Bus> ramConsole(const std::vector<uint8_t>& program, uint16_t origin = 0x0200);

// Runs one whole instruction on a console that is between instructions; returns its CPU cycles.
int runInstruction(Bus& bus);

} // namespace test_support
