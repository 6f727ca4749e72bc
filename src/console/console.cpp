#include "console.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "io/file.h"
#include "io/text.h"
#include "snapshot.h"

namespace nes {

namespace {

std::mutex loader_streams;

constexpr std::array<char, 4> INES_IDENTIFICATION = {'N', 'E', 'S', 0x1A};
constexpr std::size_t HEADER_SIZE = 16;
constexpr uint64_t TRAINER_SIZE = 512;
constexpr uint64_t PRG_BANK_SIZE = 16384;
constexpr uint64_t CHR_BANK_SIZE = 8192;

// Runs the cartridge loader on `open_path`, with its messages kept in the result.
LoadResult runLoader(const std::string& open_path) {
    LoadResult result;
    {
        const std::lock_guard<std::mutex> lock(loader_streams);
        std::ostringstream out;
        std::ostringstream err;
        std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
        result.cart = std::make_shared<Cartridge>(open_path);
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
        result.status = out.str();
        result.errors = err.str();
    }
    result.ok = result.cart->mapper != nullptr;
    return result;
}

void showMessages(const LoadResult& result, LoaderMessages messages) {
    switch (messages) {
    case LoaderMessages::Quiet: break;
    case LoaderMessages::ToStderr: std::cerr << result.status << result.errors << std::flush; break;
    case LoaderMessages::Failures: std::cerr << result.errors << std::flush; break;
    case LoaderMessages::AsIs:
        std::cout << result.status << std::flush;
        std::cerr << result.errors;
        break;
    }
}

} // namespace

LoadResult loadCartridge(const std::string& path, LoaderMessages messages) {
    LoadResult result = runLoader(path);
    showMessages(result, messages);
    return result;
}

std::string imageProblem(std::string_view start, uint64_t size) {
    if (start.substr(0, INES_IDENTIFICATION.size()) !=
        std::string_view(INES_IDENTIFICATION.data(), INES_IDENTIFICATION.size()))
        return "not an iNES image";
    if (size < HEADER_SIZE)
        return "file ends early: the header is " + thousands(HEADER_SIZE) + " bytes, the file has " +
               thousands(size);
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(start[i]); };
    const uint64_t needed = HEADER_SIZE + ((byte(6) & 0x04) ? TRAINER_SIZE : 0) + byte(4) * PRG_BANK_SIZE +
                            byte(5) * CHR_BANK_SIZE;
    if (size < needed)
        return "file ends early: the header gives " + thousands(needed) + " bytes, the file has " +
               thousands(size);
    return "";
}

LoadResult loadCheckedCartridge(const std::string& path, LoaderMessages messages, ImageCheck check) {
    LoadResult result;
    const InputFile file(path, IMAGE_FILE.max_bytes);
    if (!file.ok()) {
        // The loader's words for a file it cannot open; it is not asked, since it would open the name
        // again, and what is there by then might be a FIFO.
        result.errors = (file.openRefused() ? "Failed to open ROM: " + path : file.message()) + "\n";
        showMessages(result, messages);
        return result;
    }
    std::array<char, HEADER_SIZE> start{};
    ssize_t got = 0;
    do {
        got = pread(file.descriptor(), start.data(), start.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        result.errors = "cannot read " + path + ": " + std::system_category().message(errno) + "\n";
        showMessages(result, messages);
        return result;
    }
    const std::string problem =
        imageProblem(std::string_view(start.data(), static_cast<std::size_t>(got)), file.size());
    if (!problem.empty() && check == ImageCheck::Refuse) {
        result.errors = "cannot load " + path + ": " + problem + "\n";
        showMessages(result, messages);
        return result;
    }

    // The loader opens the descriptor's own file again, not the name.
    const std::string open_path = "/proc/self/fd/" + std::to_string(file.descriptor());
    result = runLoader(open_path);
    for (std::size_t at = result.errors.find(open_path); at != std::string::npos;
         at = result.errors.find(open_path, at + path.size()))
        result.errors.replace(at, open_path.size(), path);
    if (!problem.empty())
        result.errors = "cannot load " + path + ": " + problem + "\n" + result.errors;
    showMessages(result, messages);
    return result;
}

Console::Console() : own_bus(std::make_unique<Bus>()), driven_bus(own_bus.get()) {}

Console::Console(Bus& bus) : driven_bus(&bus) {}

LoadResult Console::load(const std::string& path, LoaderMessages messages) {
    LoadResult result = loadCartridge(path, messages);
    insert(result.cart);
    return result;
}

LoadResult Console::loadChecked(const std::string& path, LoaderMessages messages) {
    LoadResult result = loadCheckedCartridge(path, messages, ImageCheck::Refuse);
    if (result.cart)
        insert(result.cart);
    return result;
}

void Console::insert(const std::shared_ptr<Cartridge>& cart) {
    driven_bus->insertCartridge(cart);
    image_digest = cart ? imageDigest(*cart) : std::vector<uint8_t>{};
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

// Flattened, so that the whole tick (the bus's, the PPU's and the CPU's clock and the reads) is compiled
// into this loop whatever the rest of the program calls: as a call, each tick saved and restored
// registers, and the compiler's choice changed with the size of code far away.
[[gnu::flatten]] void Console::tickFrame() {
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
