#include "console.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

namespace nes {

namespace {

std::mutex loader_streams;

} // namespace

LoadResult loadCartridge(const std::string& path, LoaderMessages messages) {
    LoadResult result;
    {
        const std::lock_guard<std::mutex> lock(loader_streams);
        std::ostringstream out;
        std::ostringstream err;
        std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
        result.cart = std::make_shared<Cartridge>(path);
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
        result.status = out.str();
        result.errors = err.str();
    }
    result.ok = result.cart->mapper != nullptr;

    switch (messages) {
    case LoaderMessages::Quiet: break;
    case LoaderMessages::ToStderr: std::cerr << result.status << result.errors << std::flush; break;
    case LoaderMessages::Failures: std::cerr << result.errors << std::flush; break;
    case LoaderMessages::AsIs:
        std::cout << result.status << std::flush;
        std::cerr << result.errors;
        break;
    }
    return result;
}

Console::Console() : own_bus(std::make_unique<Bus>()), driven_bus(own_bus.get()) {}

Console::Console(Bus& bus) : driven_bus(&bus) {}

LoadResult Console::load(const std::string& path, LoaderMessages messages) {
    LoadResult result = loadCartridge(path, messages);
    insert(result.cart);
    return result;
}

void Console::insert(const std::shared_ptr<Cartridge>& cart) {
    driven_bus->insertCartridge(cart);
}

void Console::initGraphics(sf::RenderWindow* window) {
    driven_bus->ppu.initGraphics(window);
}

void Console::reset() {
    driven_bus->reset();
    ticks_counted = 0;
    tick_count_counted = driven_bus->tick_count;
    frames_ended = 0;
}

// A CPU cycle is every tick whose count (32 bits, from 0 at reset) is a multiple of three. The count
// wraps at 2^32, which is not a multiple of three, so each wrap holds ceil(2^32 / 3) of them.
uint64_t Console::cpuCycles() const {
    constexpr uint64_t CYCLES_PER_WRAP = ((uint64_t{1} << 32) + 2) / 3;
    const uint64_t t = ticks();
    return (t >> 32) * CYCLES_PER_WRAP + ((t & 0xFFFFFFFF) + 2) / 3;
}

void Console::runFrame() {
    Bus& bus = *driven_bus;
    while ((bus.runBehind(false) & Bus::FRAME_END) == 0) {
    }
    endFrame();
}

void Console::tickFrame() {
    Bus& bus = *driven_bus;
    do {
        bus.clock();
    } while (!bus.ppu.frame_complete);
    endFrame();
}

void Console::stepFrame() {
    Bus& bus = *driven_bus;
    do {
        bus.clock();
    } while (!bus.ppu.frame_complete);
    do {
        bus.clock();
    } while (!bus.cpu.complete());
    endFrame();
}

void Console::stepInstruction() {
    Bus& bus = *driven_bus;
    do {
        bus.clock();
    } while (!bus.cpu.complete());
    do {
        bus.clock();
    } while (bus.cpu.complete());
    countTicks();
}

void Console::finishInstruction() {
    runUntil([] { return true; });
}

void Console::runInstruction() {
    bool begun = false;
    runUntil([&begun] { return std::exchange(begun, true); });
}

} // namespace nes
