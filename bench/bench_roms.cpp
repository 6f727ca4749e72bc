#include "bench_roms.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <unistd.h>

#include "console.h"

namespace nes_bench {

namespace {

constexpr uint16_t PRG_ORIGIN = 0x8000;
constexpr std::size_t PRG_SIZE = 16384;
constexpr std::size_t CHR_SIZE = 8192;

// A few lines of 6502 machine code, assembled by hand into one program bank.
struct Code {
    std::vector<uint8_t> bytes;

    uint16_t here() const { return static_cast<uint16_t>(PRG_ORIGIN + bytes.size()); }
    void emit(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void absolute(uint8_t opcode, uint16_t addr) {
        emit({opcode, static_cast<uint8_t>(addr & 0xFF), static_cast<uint8_t>(addr >> 8)});
    }
    // A relative branch to `target`, counted from the byte after the two-byte instruction.
    void branch(uint8_t opcode, uint16_t target) {
        emit({opcode, static_cast<uint8_t>(target - (here() + 2))});
    }
};

constexpr uint8_t LDA_IMM = 0xA9, LDX_IMM = 0xA2, LDY_IMM = 0xA0, LDA_ZP = 0xA5, LDA_ABX = 0xBD;
constexpr uint8_t STA_ABS = 0x8D, STX_ABS = 0x8E, BIT_ABS = 0x2C, INC_ZP = 0xE6, CPX_IMM = 0xE0;
constexpr uint8_t INX = 0xE8, DEY = 0x88, TXS = 0x9A, SEI = 0x78, CLD = 0xD8, RTI = 0x40;
constexpr uint8_t BPL = 0x10, BNE = 0xD0, JMP_ABS = 0x4C;

constexpr uint16_t PPUCTRL = 0x2000, PPUMASK = 0x2001, PPUSTATUS = 0x2002, PPUSCROLL = 0x2005;
constexpr uint16_t PPUADDR = 0x2006, PPUDATA = 0x2007;

constexpr uint8_t PALETTE[32] = {
    0x0F, 0x01, 0x11, 0x21, 0x0F, 0x06, 0x16, 0x26, 0x0F, 0x09, 0x19, 0x29, 0x0F, 0x02, 0x12, 0x32,
    0x0F, 0x04, 0x14, 0x24, 0x0F, 0x07, 0x17, 0x27, 0x0F, 0x0A, 0x1A, 0x2A, 0x0F, 0x0C, 0x1C, 0x3C,
};

} // namespace

std::unique_ptr<nes_tools::Console> loadConsole(const std::string& path) {
    // The loader's status line would repeat for every run of a benchmark; a failed load shows as no
    // console to the caller instead.
    auto console = std::make_unique<nes_tools::Console>();
    if (!console->load(path, nes_tools::LoaderMessages::Quiet).ok)
        return nullptr;
    console->initGraphics();
    console->reset();
    return console;
}

std::string nestestPath() {
    return (std::filesystem::path(NES_TEST_ROMS_DIR) / "nestest.nes").string();
}

std::unique_ptr<nes_tools::Console> loadScrollingPicture(std::string& source) {
    const std::filesystem::path built = std::filesystem::path(NES_BUILT_ROMS_DIR) / "picture.nes";
    if (std::filesystem::exists(built)) {
        source = built.string();
        return loadConsole(source);
    }
    source = "built-in scrolling picture";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("nes-bench-picture-" + std::to_string(getpid()) + ".nes");
    {
        const std::vector<uint8_t> image = scrollingPictureImage();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    auto console = loadConsole(file.string());
    std::filesystem::remove(file);
    return console;
}

std::vector<uint8_t> scrollingPictureImage() {
    Code code;
    code.emit({SEI, CLD, LDX_IMM, 0xFF, TXS});

    // The PPU takes two vertical blanks to warm up.
    for (int i = 0; i < 2; i++) {
        const uint16_t wait = code.here();
        code.absolute(BIT_ABS, PPUSTATUS);
        code.branch(BPL, wait);
    }

    // All 32 palette bytes from the table after the program.
    code.emit({LDA_IMM, 0x3F});
    code.absolute(STA_ABS, PPUADDR);
    code.emit({LDA_IMM, 0x00});
    code.absolute(STA_ABS, PPUADDR);
    code.emit({LDX_IMM, 0x00});
    const uint16_t palette_loop = code.here();
    const std::size_t palette_operand = code.bytes.size() + 1;
    code.absolute(LDA_ABX, 0x0000); // patched below with the table's address
    code.absolute(STA_ABS, PPUDATA);
    code.emit({INX, CPX_IMM, 0x20});
    code.branch(BNE, palette_loop);

    // 2 KB from 0x2000: both physical name tables with their attribute bytes, tile n at byte n mod 256.
    code.emit({LDA_IMM, 0x20});
    code.absolute(STA_ABS, PPUADDR);
    code.emit({LDA_IMM, 0x00});
    code.absolute(STA_ABS, PPUADDR);
    code.emit({LDY_IMM, 0x08, LDX_IMM, 0x00});
    const uint16_t fill_loop = code.here();
    code.absolute(STX_ABS, PPUDATA);
    code.emit({INX});
    code.branch(BNE, fill_loop);
    code.emit({DEY});
    code.branch(BNE, fill_loop);

    // Interrupt at vertical blank, background on (also in the leftmost eight pixels).
    code.emit({LDA_IMM, 0x80});
    code.absolute(STA_ABS, PPUCTRL);
    code.emit({LDA_IMM, 0x0A});
    code.absolute(STA_ABS, PPUMASK);
    const uint16_t idle = code.here();
    code.absolute(JMP_ABS, idle);

    // Every frame: one more pixel of scroll in X and in Y.
    const uint16_t nmi = code.here();
    code.emit({INC_ZP, 0x00, LDA_ZP, 0x00});
    code.absolute(STA_ABS, PPUSCROLL);
    code.absolute(STA_ABS, PPUSCROLL);
    code.emit({RTI});

    const uint16_t palette_table = code.here();
    code.bytes[palette_operand] = static_cast<uint8_t>(palette_table & 0xFF);
    code.bytes[palette_operand + 1] = static_cast<uint8_t>(palette_table >> 8);
    code.bytes.insert(code.bytes.end(), std::begin(PALETTE), std::end(PALETTE));

    std::vector<uint8_t> prg(PRG_SIZE, 0xEA);
    std::copy(code.bytes.begin(), code.bytes.end(), prg.begin());
    auto vector = [&](uint16_t at, uint16_t target) {
        prg[at - 0xC000] = static_cast<uint8_t>(target & 0xFF);
        prg[at - 0xC000 + 1] = static_cast<uint8_t>(target >> 8);
    };
    vector(0xFFFA, nmi);
    vector(0xFFFC, PRG_ORIGIN);
    vector(0xFFFE, PRG_ORIGIN);

    // Character ROM with a different bit pattern in every tile row.
    std::vector<uint8_t> chr(CHR_SIZE);
    for (std::size_t i = 0; i < chr.size(); i++)
        chr[i] = static_cast<uint8_t>(i * 7 + (i >> 4));

    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 1, 1, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    image.insert(image.end(), prg.begin(), prg.end());
    image.insert(image.end(), chr.begin(), chr.end());
    return image;
}

uint32_t pictureDigest(const nes_tools::Console& console) {
    const sf::Image& picture = console.bus().ppu.screen_image;
    uint32_t digest = 2166136261u;
    const sf::Uint8* pixels = picture.getPixelsPtr();
    for (std::size_t i = 0; i < std::size_t{picture.getSize().x} * picture.getSize().y * 4; i++)
        digest = (digest ^ pixels[i]) * 16777619u;
    return digest;
}

} // namespace nes_bench
