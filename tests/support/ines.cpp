/*
 * Builds iNES images in memory and runs them on a full console, or runs bare programs from RAM
 * without a cartridge. An image is edited through its fields and poke(), then serialised by
 * bytes(), which the console writes to a temporary file and loads before resetting.
 */
#include "support/ines.h"

namespace test_support {

InesImage::InesImage(uint8_t prg_count, uint8_t chr_count, uint16_t entry)
    : prg_banks(prg_count), chr_banks(chr_count), prg(prg_count * 16384, 0xEA), chr(chr_count * 8192, 0x00) {
    if (!prg.empty()) {
        setVector(0xFFFA, entry);
        setVector(0xFFFC, entry);
        setVector(0xFFFE, entry);
    }
}

void InesImage::poke(uint16_t addr, const std::vector<uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        // One bank shows up twice in the window, so 0x8000 and 0xC000 both give index 0; with two,
        // 0xC000 gives 0x4000. With no program memory, at() throws.
        const uint32_t index = (addr + i) & (prg_banks > 1 ? 0x7FFF : 0x3FFF);
        prg.at(index) = bytes[i];
    }
}

void InesImage::setVector(uint16_t vector_addr, uint16_t target) {
    poke(vector_addr, {static_cast<uint8_t>(target & 0xFF), static_cast<uint8_t>(target >> 8)});
}

std::vector<uint8_t> InesImage::bytes() const {
    std::vector<uint8_t> out = {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, flags7,
                                0,   0,   0,   0,    0,         0,         0,      0};
    if (flags6 & 0x04)
        out.insert(out.end(), trainer.begin(), trainer.end());
    out.insert(out.end(), prg.begin(), prg.end());
    out.insert(out.end(), chr.begin(), chr.end());
    return out;
}

Console::Console(const InesImage& image) : file("rom.nes", image.bytes()), bus(&driver.bus()) {
    cart = driver.load(file.str(), nes::LoaderMessages::Quiet).cart;
    driver.reset();
}

void Console::step() {
    if (bus->cpu.complete())
        driver.runInstruction();
    else
        driver.finishInstruction();
}

void Console::runFrames(int frames) {
    for (int i = 0; i < frames; i++)
        driver.runFrame();
}

std::unique_ptr<Bus> ramConsole(const std::vector<uint8_t>& program, uint16_t origin) {
    auto bus = std::make_unique<Bus>();
    for (std::size_t i = 0; i < program.size(); i++)
        bus->ram[(origin + i) & 0x07FF] = program[i];
    // Reset comes first, so the pc and cycle count set next replace whatever it left there.
    bus->cpu.reset();
    bus->cpu.pc = origin;
    bus->cpu.cycles = 0;
    return bus;
}

int runInstruction(Bus& bus) {
    int cycles = 0;
    // The CPU is already complete on entry, so it must be clocked before the test.
    do {
        bus.cpu.clock();
        cycles++;
    } while (!bus.cpu.complete());
    return cycles;
}

} // namespace test_support
