/*
 * Turns arbitrary input bytes into a loadable iNES image and picks controller bytes out of the
 * same input. Both functions share one layout, a board byte, then controller bytes, then the
 * program, and accept inputs that end early by using zeros for what is absent.
 */
#include "support/program_image.h"

#include <algorithm>

namespace test_support {

namespace {

constexpr std::size_t CONTROLLER_BYTES = std::size_t{2} * PROGRAM_INPUT_FRAMES;
constexpr std::size_t PAYLOAD = 1 + CONTROLLER_BYTES;
constexpr std::size_t PRG_BANK_SIZE = 16384;
constexpr std::size_t CHR_BANK_SIZE = 8192;
constexpr std::size_t VECTORS_SIZE = 6; // NMI, reset and IRQ at the top of the program window

} // namespace

std::vector<uint8_t> programImage(const uint8_t* data, std::size_t size) {
    // A board byte of 0x27, for example, gives two program banks, one character bank and flags6
    // 0x03.
    const uint8_t board = size > 0 ? data[0] : 0x00;
    const uint8_t prg_banks = (board & 0x01) ? 2 : 1;
    const uint8_t chr_banks = (board & 0x02) ? 1 : 0;
    const uint8_t mirroring = (board & 0x04) ? 0x01 : 0x00;
    const uint8_t prg_ram = (board & 0x20) ? 0x02 : 0x00;
    const uint8_t flags6 = mirroring | prg_ram;

    std::vector<uint8_t> prg(prg_banks * PRG_BANK_SIZE, 0x00);
    // Clamping keeps the pointer within the input or at its end: 3 bytes give data + 3 and a
    // program size of 0.
    const uint8_t* const program = data + std::min(size, PAYLOAD);
    const std::size_t program_size = size > PAYLOAD ? size - PAYLOAD : 0;
    std::copy_n(program, std::min(program_size, prg.size()), prg.begin());
    if (program_size < prg.size() - VECTORS_SIZE) {
        const uint8_t entry[VECTORS_SIZE] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
        std::copy_n(entry, VECTORS_SIZE, prg.end() - VECTORS_SIZE);
    }

    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, prg_banks, chr_banks, flags6, 0,
                                  0,   0,   0,   0,    0,         0,         0,      0};
    image.insert(image.end(), prg.begin(), prg.end());
    if (chr_banks > 0) {
        std::vector<uint8_t> chr(CHR_BANK_SIZE, 0x00);
        std::copy_n(program, std::min(program_size, chr.size()), chr.begin());
        image.insert(image.end(), chr.begin(), chr.end());
    }
    return image;
}

uint8_t programButtons(const uint8_t* data, std::size_t size, int frame, int port) {
    // Frame 1, port 1 gives index 4, the last controller byte. A frame of 2 would read program
    // bytes, so callers must stay in range.
    const std::size_t at = 1 + 2 * static_cast<std::size_t>(frame) + static_cast<std::size_t>(port);
    return at < size ? data[at] : 0x00;
}

} // namespace test_support
