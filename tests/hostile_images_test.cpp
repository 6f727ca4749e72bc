// Hostile cartridge images: files that are missing, unreadable, cut short, larger in their header than
// in fact, or of a format or mapper this console does not have. Each goes through the Cartridge loader,
// whose messages and state left behind must be the documented ones, and after which the console must
// still reset and run; and through every command-line tool that loads an image, which refuses anything
// but a whole iNES image in a regular file.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"
#include "support/process.h"
#include "support/temp_file.h"

namespace {

using test_support::InesImage;
using test_support::TempFile;

constexpr std::size_t PRG_BANK = 16384;
constexpr std::size_t CHR_BANK = 8192;
constexpr int FRAMES = 3;
constexpr int FRAME_TICKS = 89341;

using namespace std::chrono_literals;

enum class Kind { MISSING, DIRECTORY, DEVICE, FILE };

// What the loader makes of a row: the documented failure states and loaded sizes.
struct Expected {
    bool opens = true; // false: "Failed to open ROM: " and the empty state
    uint8_t mapper_id = 0;
    uint8_t prg_banks = 0;
    uint8_t chr_banks = 0;
    std::size_t prg_size = 0;
    std::size_t chr_size = 0;
    Cartridge::MirrorMode mirror = Cartridge::HORIZONTAL;
    // Where rows fix them: where the CPU starts after a reset, and the value of every program byte.
    std::optional<uint16_t> reset_pc = std::nullopt;
    std::optional<uint8_t> prg_fill = std::nullopt;

    bool hasMapper() const { return opens && mapper_id == 0; }
};

struct HostileImage {
    const char* what;
    Kind kind;
    std::vector<uint8_t> bytes;
    Expected expected;
    // Why the tools refuse it, after "cannot load PATH: " (after "cannot read PATH: " for what is not a
    // regular file); empty when they load it.
    std::string refused = "";
};

std::vector<uint8_t> header(uint8_t prg_banks, uint8_t chr_banks, uint8_t flags6 = 0x00,
                            uint8_t flags7 = 0x00) {
    return {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, flags7, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The iNES header read as the format defines it, for bytes nobody chose.
Expected fromHeader(const std::vector<uint8_t>& bytes) {
    Expected e;
    e.mapper_id = static_cast<uint8_t>((bytes[7] & 0xF0) | (bytes[6] >> 4));
    e.prg_banks = bytes[4];
    e.chr_banks = bytes[5];
    e.prg_size = e.prg_banks * PRG_BANK;
    e.chr_size = e.chr_banks == 0 ? CHR_BANK : e.chr_banks * CHR_BANK;
    e.mirror = (bytes[6] & 0x01) ? Cartridge::VERTICAL : Cartridge::HORIZONTAL;
    return e;
}

std::vector<uint8_t> randomBytes(std::size_t size) {
    std::mt19937 generator(20261222); // mt19937's output is fixed by the standard, so the file is too
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

std::vector<HostileImage> hostileImages() {
    const Expected empty_state{.opens = false, .reset_pc = 0x0000};
    // A file shorter than the header reads the missing header bytes as 0x00: mapper 0, no program
    // memory, and 8 KB of character RAM.
    const Expected no_header{.prg_size = 0, .chr_size = CHR_BANK, .reset_pc = 0x0000};

    InesImage chr_ram(1, 0);
    InesImage nes2(1, 1);
    nes2.flags7 = 0x08; // byte 7 bits 2-3 = 2 marks the later format revision
    std::vector<uint8_t> nes2_bytes = nes2.bytes();
    nes2_bytes[9] = 0x01; // that revision's upper bits of the program size: not read by this loader
    InesImage foreign(1, 1);
    foreign.flags6 = 0x10;
    foreign.flags7 = 0x40;
    std::vector<uint8_t> cut_header = header(1, 1, 0x01);
    cut_header.pop_back();
    const std::vector<uint8_t> random = randomBytes(40000);

    const std::string not_ines = "not an iNES image";
    // The first 100 bytes of an image with one bank of each: 16 + 16,384 + 8,192 bytes in all.
    const std::vector<uint8_t> first_100 = header(1, 1) + std::vector<uint8_t>(84, 0xEA);
    const std::vector<uint8_t> identification = {'N', 'E', 'S', 0x1A};

    return {
        {"missing file", Kind::MISSING, {}, empty_state},
        {"a directory", Kind::DIRECTORY, {}, empty_state, "not a regular file"},
        // /dev/null opens and reads as an empty file: no header at all.
        {"a device, /dev/null", Kind::DEVICE, {}, no_header, "not a regular file"},
        {"empty file", Kind::FILE, {}, no_header, not_ines},
        {"1 byte", Kind::FILE, {'N'}, no_header, not_ines},
        {"the identification alone", Kind::FILE, identification, no_header,
         "file ends early: the header is 16 bytes, the file has 4"},
        {"15 bytes: the header without its last byte",
         Kind::FILE,
         cut_header,
         {.prg_banks = 1,
          .chr_banks = 1,
          .prg_size = PRG_BANK,
          .chr_size = CHR_BANK,
          .mirror = Cartridge::VERTICAL,
          .reset_pc = 0x0000},
         "file ends early: the header is 16 bytes, the file has 15"},
        {"the first 100 bytes of an image",
         Kind::FILE,
         first_100,
         {.prg_banks = 1, .chr_banks = 1, .prg_size = PRG_BANK, .chr_size = CHR_BANK, .reset_pc = 0x0000},
         "file ends early: the header gives 24,592 bytes, the file has 100"},
        // 16 + 255 x 16,384 + 8,192 bytes.
        {"255 program banks declared, no data",
         Kind::FILE,
         header(255, 1),
         {.prg_banks = 255,
          .chr_banks = 1,
          .prg_size = 255 * PRG_BANK,
          .chr_size = CHR_BANK,
          .reset_pc = 0x0000,
          .prg_fill = 0x00},
         "file ends early: the header gives 4,186,128 bytes, the file has 16"},
        // The trainer is skipped, never loaded: none of its 0xAA bytes reaches program memory. 16 + 512 +
        // 16,384 + 8,192 bytes.
        {"trainer flag, file ends inside the trainer",
         Kind::FILE,
         header(1, 1, 0x04) + std::vector<uint8_t>(100, 0xAA),
         {.prg_banks = 1,
          .chr_banks = 1,
          .prg_size = PRG_BANK,
          .chr_size = CHR_BANK,
          .reset_pc = 0x0000,
          .prg_fill = 0x00},
         "file ends early: the header gives 25,104 bytes, the file has 116"},
        // Mapper 0 claims 0x8000-0xFFFF, but there is no memory behind it, so the vector reads 0x00.
        {"0 program banks",
         Kind::FILE,
         header(0, 1) + std::vector<uint8_t>(CHR_BANK, 0x55),
         {.prg_banks = 0, .chr_banks = 1, .prg_size = 0, .chr_size = CHR_BANK, .reset_pc = 0x0000}},
        {"0 character banks",
         Kind::FILE,
         chr_ram.bytes(),
         {.prg_banks = 1, .chr_banks = 0, .prg_size = PRG_BANK, .chr_size = CHR_BANK, .reset_pc = 0x8000}},
        {"unsupported mapper 65",
         Kind::FILE,
         foreign.bytes(),
         {.mapper_id = 65,
          .prg_banks = 1,
          .chr_banks = 1,
          .prg_size = PRG_BANK,
          .chr_size = CHR_BANK,
          .reset_pc = 0x0000}},
        {"later-format header (NES 2.0)",
         Kind::FILE,
         nes2_bytes,
         {.prg_banks = 1, .chr_banks = 1, .prg_size = PRG_BANK, .chr_size = CHR_BANK, .reset_pc = 0x8000}},
        {"random bytes", Kind::FILE, random, fromHeader(random), not_ines},
    };
}

// One row's file, in a temporary folder of its own (the device is the system's own).
struct RowFile {
    explicit RowFile(const HostileImage& row) : file("image.nes") {
        if (row.kind == Kind::DIRECTORY)
            std::filesystem::create_directory(file.path());
        else if (row.kind == Kind::FILE)
            file.write(row.bytes);
        path = row.kind == Kind::DEVICE ? "/dev/null" : file.str();
    }
    TempFile file;
    std::string path;
};

std::string expectedOut(const Expected& e) {
    return e.opens ? "Discovered Mapper with ID: " + std::to_string(e.mapper_id) + "\n" : "";
}

std::string expectedErr(const Expected& e, const std::string& path) {
    if (!e.opens)
        return "Failed to open ROM: " + path + "\n";
    return e.mapper_id != 0 ? "Unsupported mapper: " + std::to_string(e.mapper_id) + "\n" : "";
}

// Every command-line tool that loads an image, with arguments that make it run briefly; the image's
// path is appended. `loaded` is the exit status once the image has loaded: a run that asks for the
// test-status protocol's verdict of a ROM that never reports reaches its frame limit. nes-debug reads its
// commands from standard input, which is empty.
struct Tool {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    int loaded = 0;
};

const std::vector<Tool>& tools() {
    static const std::vector<Tool> list = {
        {"nes-trace", NES_TRACE_PATH, {"--count", "200", "--verbose"}},
        {"nes-run", NES_RUN_PATH, {"--frames", "3", "--text", "--verbose"}},
        {"nes-run with verdicts",
         NES_RUN_PATH,
         {"--frames", "3", "--until", "status", "--oam", "--expect-ram", "0000=00", "--verbose"},
         4},
        {"nes-run stopping at an address",
         NES_RUN_PATH,
         {"--frames", "3", "--until", "ram:0000!=00", "--verbose"},
         4},
        {"nes-debug", NES_DEBUG_PATH, {"--verbose"}},
    };
    return list;
}

TEST(HostileImages, LoaderReportsAndLeavesTheDocumentedState) {
    for (const HostileImage& row : hostileImages()) {
        SCOPED_TRACE(row.what);
        const RowFile file(row);
        const Expected& e = row.expected;
        const test_support::Loaded loaded = test_support::loadImage(file.path);
        const Cartridge& cart = *loaded.cart;

        EXPECT_EQ(loaded.out, expectedOut(e));
        EXPECT_EQ(loaded.err, expectedErr(e, file.path));
        EXPECT_EQ(cart.mapper_id, e.mapper_id);
        EXPECT_EQ(cart.prg_banks, e.prg_banks);
        EXPECT_EQ(cart.chr_banks, e.chr_banks);
        EXPECT_EQ(cart.prg_memory.size(), e.opens ? e.prg_size : 0);
        EXPECT_EQ(cart.chr_memory.size(), e.opens ? e.chr_size : 0);
        EXPECT_EQ(cart.mapper != nullptr, e.hasMapper());
        EXPECT_EQ(cart.mirror, e.mirror);
        if (e.prg_fill) {
            EXPECT_TRUE(std::all_of(cart.prg_memory.begin(), cart.prg_memory.end(),
                                    [&](uint8_t b) { return b == *e.prg_fill; }));
        }
    }
}

TEST(HostileImages, ConsoleStillResetsAndRuns) {
    for (const HostileImage& row : hostileImages()) {
        SCOPED_TRACE(row.what);
        const RowFile file(row);
        const test_support::Loaded loaded = test_support::loadImage(file.path);

        nes::Console console;
        console.insert(loaded.cart);
        console.initGraphics();
        console.reset();
        Bus& bus = console.bus();
        if (row.expected.reset_pc) {
            EXPECT_EQ(bus.cpu.pc, *row.expected.reset_pc);
        }
        // Without program memory behind it, the cartridge's range reads as nothing at all.
        if (loaded.cart->prg_memory.empty() || !loaded.cart->mapper) {
            EXPECT_EQ(bus.cpuRead(0x8000), 0x00);
        }

        for (int frame = 0; frame < FRAMES; frame++) {
            const uint64_t start = console.ticks();
            console.runFrame();
            EXPECT_LE(console.ticks() - start, FRAME_TICKS) << "frame " << frame;
        }
    }
}

// The tools refuse what is not a whole iNES image with exit status 1 and the reason, before the loader
// sees it; what they take, they load as the loader does.
TEST(HostileImages, ToolsRefuseWhatIsNotAWholeImage) {
    for (const Tool& tool : tools()) {
        for (const HostileImage& row : hostileImages()) {
            SCOPED_TRACE(std::string(tool.name) + ": " + row.what);
            const RowFile file(row);
            const Expected& e = row.expected;
            std::vector<std::string> args = tool.args;
            args.push_back(file.path);

            const test_support::ProcessResult result = test_support::runProcess(tool.path, args);
            EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
            if (!row.refused.empty()) {
                const bool unreadable = row.kind == Kind::DIRECTORY || row.kind == Kind::DEVICE;
                const std::string message =
                    (unreadable ? "cannot read " : "cannot load ") + file.path + ": " + row.refused + "\n";
                EXPECT_EQ(result.exit_code, 1);
                EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
                EXPECT_EQ(result.err.find("Discovered Mapper"), std::string::npos) << result.err;
                EXPECT_EQ(result.out, "");
                continue;
            }
            // With --verbose a tool may send the loader's status line to either stream; the failures go to
            // standard error.
            EXPECT_EQ(result.exit_code, e.hasMapper() ? tool.loaded : 1);
            EXPECT_NE((result.out + result.err).find(expectedOut(e)), std::string::npos);
            EXPECT_NE(result.err.find(expectedErr(e, file.path)), std::string::npos) << result.err;
            if (!e.hasMapper()) {
                EXPECT_EQ(result.out, "");
            }
        }
    }
}

// A FIFO given as the image would block an ordinary open until something writes to it. The tools open
// without waiting and refuse it; each runs as a child process that is ended if it hangs.
TEST(HostileImages, ToolsDoNotWaitForAFifo) {
    const TempFile fifo("image.nes");
    ASSERT_EQ(mkfifo(fifo.str().c_str(), 0600), 0);
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        std::vector<std::string> args = tool.args;
        args.push_back(fifo.str());
        const auto result = test_support::runProcessWithin(tool.path, args, 20s);
        ASSERT_TRUE(result) << "still waiting after 20 seconds";
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_NE(result->err.find("cannot read " + fifo.str() + ": not a regular file\n"), std::string::npos)
            << result->err;
    }
}

} // namespace
