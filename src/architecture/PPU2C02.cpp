#include "PPU2C02.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <SFML/Graphics/RenderWindow.hpp>

namespace {

constexpr uint16_t NAME_TABLE_BASE = 0x2000;
constexpr uint16_t ATTRIBUTE_BASE = 0x23C0;
constexpr uint16_t PALETTE_BASE = 0x3F00;

constexpr uint8_t CONTROL_INCREMENT_32 = 0x04;
constexpr uint8_t CONTROL_BACKGROUND_TABLE = 0x10;
constexpr uint8_t CONTROL_NMI = 0x80;
constexpr uint8_t MASK_BACKGROUND = 0x08;
constexpr uint8_t STATUS_VBLANK = 0x80;

constexpr int SCREEN_WIDTH = 256;
constexpr int SCREEN_HEIGHT = 240;
constexpr int PATTERN_SIZE = 128;

// The 64 system colours, 0xRRGGBB.
constexpr uint32_t SYSTEM_COLOURS[64] = {
    0x545454, 0x001E74, 0x081090, 0x300088, 0x440064, 0x5C0030, 0x540400, 0x3C1800, 0x202A00, 0x083A00,
    0x004000, 0x003C00, 0x00323C, 0x000000, 0x000000, 0x000000, 0x989698, 0x084CC4, 0x3032EC, 0x5C1EE4,
    0x8814B0, 0xA01464, 0x982220, 0x783C00, 0x545A00, 0x287200, 0x087C00, 0x007628, 0x006678, 0x000000,
    0x000000, 0x000000, 0xECEEEC, 0x4C9AEC, 0x787CEC, 0xB062EC, 0xE454EC, 0xEC58B4, 0xEC6A64, 0xD48820,
    0xA0AA00, 0x74C400, 0x4CD020, 0x38CC6C, 0x38B4CC, 0x3C3C3C, 0x000000, 0x000000, 0xECEEEC, 0xA8CCEC,
    0xBCBCEC, 0xD4B2EC, 0xECAEEC, 0xECAED4, 0xECB4B0, 0xE4C490, 0xCCD278, 0xB4DE78, 0xA8E290, 0x98E2B4,
    0xA0D6E4, 0xA0A2A0, 0x000000, 0x000000,
};

} // namespace

PPU2C02::PPU2C02() : oam_bytes(oam.data()) {
    color_table.fill(sf::Color::Black);
}

PPU2C02::~PPU2C02() = default;

// ---- CPU side ----------------------------------------------------------------------------------------

uint8_t PPU2C02::cpuRead(uint16_t addr, bool readOnly) {
    if (readOnly) {
        // Inspecting reads (the debugger's) change nothing.
        switch (addr) {
        case 0: return control;
        case 1: return mask;
        case 2: return status;
        default: return 0x00;
        }
    }

    uint8_t data = 0x00;
    switch (addr) {
    case 2: // status: the low bits are whatever the data buffer last held
        data = (status & 0xE0) | (read_buffer & 0x1F);
        status &= ~STATUS_VBLANK;
        write_toggle = 0;
        break;
    case 4: // OAM data
        data = oam_bytes[oam_address];
        break;
    case 7: // data: delayed by one read, except for palette memory
        data = read_buffer;
        read_buffer = ppuRead(current_address.value);
        if (current_address.value > 0x3EFF)
            data = read_buffer;
        current_address.value += (control & CONTROL_INCREMENT_32) ? 32 : 1;
        break;
    default: break;
    }
    return data;
}

void PPU2C02::cpuWrite(uint16_t addr, uint8_t data) {
    switch (addr) {
    case 0: // control
        control = data;
        temp_address.setNameTableX(control & 0x01);
        temp_address.setNameTableY((control >> 1) & 0x01);
        break;
    case 1: mask = data; break;
    case 3: oam_address = data; break;
    case 4: oam_bytes[oam_address] = data; break;
    case 5: // scroll: X first, then Y
        if (write_toggle == 0) {
            fine_scroll_x = data & 0x07;
            temp_address.setCoarseX(data >> 3);
            write_toggle = 1;
        } else {
            temp_address.setFineY(data & 0x07);
            temp_address.setCoarseY(data >> 3);
            write_toggle = 0;
        }
        break;
    case 6: // address: high byte first, then low byte, which also moves the current address
        if (write_toggle == 0) {
            temp_address.value = static_cast<uint16_t>(((data & 0x3F) << 8) | (temp_address.value & 0x00FF));
            write_toggle = 1;
        } else {
            temp_address.value = (temp_address.value & 0xFF00) | data;
            current_address = temp_address;
            write_toggle = 0;
        }
        break;
    case 7: // data
        ppuWrite(current_address.value, data);
        current_address.value += (control & CONTROL_INCREMENT_32) ? 32 : 1;
        break;
    default: break;
    }
}

void PPU2C02::reset() {
    fine_scroll_x = 0;
    write_toggle = 0;
    read_buffer = 0;
    scanline = 0;
    cycle = 0;
    next_tile_index = 0;
    next_tile_attribute = 0;
    next_tile_plane0 = 0;
    next_tile_plane1 = 0;
    pattern_shift_lo = 0;
    pattern_shift_hi = 0;
    palette_shift_lo = 0;
    palette_shift_hi = 0;
    status = 0;
    mask = 0;
    control = 0;
    current_address.value = 0;
    temp_address.value = 0;
}

// ---- PPU side ----------------------------------------------------------------------------------------

void PPU2C02::ConnectCartridge(const std::shared_ptr<Cartridge>& cartridge) {
    cart = cartridge;
}

void PPU2C02::ppuWrite(uint16_t addr, uint8_t data) {
    addr &= ADDRESS_MASK;
    if (cart && cart->ppuWrite(addr, data))
        return;
    if (addr <= PATTERN_END)
        pattern_tables[(addr >> 12) & 1][addr & 0x0FFF] = data;
    else if (addr <= NAME_TABLE_END)
        nameTableByte(addr) = data;
    else
        paletteByte(addr) = data;
}

// ---- Timing and the background pipeline --------------------------------------------------------------

void PPU2C02::IncrementScrollX() {
    if (!renderingEnabled())
        return;
    if (current_address.coarse_x() == 31) {
        current_address.setCoarseX(0);
        current_address.setNameTableX(~current_address.name_table_x());
    } else {
        current_address.setCoarseX(current_address.coarse_x() + 1);
    }
}

// Row 29 is the last of a name table, so it wraps into the next table; rows 30 and 31 (attribute bytes
// read as tiles) wrap without switching tables.
void PPU2C02::IncrementScrollY() {
    if (!renderingEnabled())
        return;
    if (current_address.fine_y() < 7) {
        current_address.setFineY(current_address.fine_y() + 1);
        return;
    }
    current_address.setFineY(0);
    if (current_address.coarse_y() == 29) {
        current_address.setCoarseY(0);
        current_address.setNameTableY(~current_address.name_table_y());
    } else if (current_address.coarse_y() == 31) {
        current_address.setCoarseY(0);
    } else {
        current_address.setCoarseY(current_address.coarse_y() + 1);
    }
}

void PPU2C02::TransferAddressX() {
    if (!renderingEnabled())
        return;
    current_address.setNameTableX(temp_address.name_table_x());
    current_address.setCoarseX(temp_address.coarse_x());
}

void PPU2C02::TransferAddressY() {
    if (!renderingEnabled())
        return;
    current_address.setFineY(temp_address.fine_y());
    current_address.setNameTableY(temp_address.name_table_y());
    current_address.setCoarseY(temp_address.coarse_y());
}

inline void PPU2C02::LoadBackgroundShifters() {
    pattern_shift_lo = (pattern_shift_lo & 0xFF00) | next_tile_plane0;
    pattern_shift_hi = (pattern_shift_hi & 0xFF00) | next_tile_plane1;
    palette_shift_lo = (palette_shift_lo & 0xFF00) | ((next_tile_attribute & 0x01) ? 0xFF : 0x00);
    palette_shift_hi = (palette_shift_hi & 0xFF00) | ((next_tile_attribute & 0x02) ? 0xFF : 0x00);
}

inline void PPU2C02::UpdateShifters() {
    if (!(mask & MASK_BACKGROUND))
        return;
    pattern_shift_lo <<= 1;
    pattern_shift_hi <<= 1;
    palette_shift_lo <<= 1;
    palette_shift_hi <<= 1;
}

// The four reads of the eight-cycle tile fetch: name table, attribute, pattern plane 0, pattern plane 1.
[[gnu::always_inline]] inline void PPU2C02::fetchNameTableByte() {
    next_tile_index = ppuRead(NAME_TABLE_BASE | (current_address.value & 0x0FFF));
}

// One attribute byte covers 4 x 4 tiles, two bits for each 2 x 2 quadrant: the byte at 0x23C0 + the name
// table + (coarse_y / 4) * 8 + coarse_x / 4, shifted right by 4 for the lower quadrants (coarse_y bit 1,
// bit 6 of the address) and by 2 for the right ones (coarse_x bit 1, bit 1).
[[gnu::always_inline]] inline void PPU2C02::fetchAttributeByte() {
    const uint16_t v = current_address.value;
    const uint8_t attribute = ppuRead(ATTRIBUTE_BASE | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 0x07));
    const int quadrant = ((v >> 4) & 0x04) | (v & 0x02);
    next_tile_attribute = (attribute >> quadrant) & 0x03;
}

[[gnu::always_inline]] inline void PPU2C02::fetchPatternLow() {
    next_tile_plane0 = ppuRead(static_cast<uint16_t>(((control & CONTROL_BACKGROUND_TABLE) << 8) +
                                                     (next_tile_index << 4) + current_address.fine_y()));
}

[[gnu::always_inline]] inline void PPU2C02::fetchPatternHigh() {
    next_tile_plane1 = ppuRead(static_cast<uint16_t>(((control & CONTROL_BACKGROUND_TABLE) << 8) +
                                                     (next_tile_index << 4) + current_address.fine_y() + 8));
}

// One step of the eight-cycle tile fetch at cycle c (2 and up). Forced inline here and in paintPixel:
// clock runs once per PPU cycle, and as calls their register saves and restores cost about as much as
// their bodies.
[[gnu::always_inline]] inline void PPU2C02::fetchBackground(uint16_t c) {
    // c - 1 is positive, so its remainder is its low three bits.
    switch ((c - 1) & 0x07) {
    case 0:
        LoadBackgroundShifters();
        fetchNameTableByte();
        break;
    case 2: fetchAttributeByte(); break;
    case 4: fetchPatternLow(); break;
    case 6: fetchPatternHigh(); break;
    case 7: IncrementScrollX(); break;
    default: break;
    }
}

// The background pixel of column c - 1 of row scanline (lines 0-239, cycles c = 1-256).
[[gnu::always_inline]] inline void PPU2C02::paintPixel(uint16_t c) {
    // palette * 4 + pixel: the bit 0x8000 >> fine_scroll_x of each of the four shifters. Packed as four
    // 16-bit lanes, a shift right by 15 - fine_scroll_x brings the selected bit to the bottom of each lane,
    // at bits 0, 16, 32 and 48. Folding by 15 moves 16 to 1 and 48 to 33, folding by 30 moves 32 and 33
    // to 2 and 3; nothing else lands on bits 0-3. fine_scroll_x is 0-7 (the scroll write keeps three
    // bits); the mask only keeps a stray value from shifting out of range.
    uint8_t index = 0;
    if (mask & MASK_BACKGROUND) {
        const uint64_t lanes = pattern_shift_lo | static_cast<uint64_t>(pattern_shift_hi) << 16 |
                               static_cast<uint64_t>(palette_shift_lo) << 32 |
                               static_cast<uint64_t>(palette_shift_hi) << 48;
        uint64_t bits = (lanes >> (15 - (fine_scroll_x & 0x07))) & 0x0001000100010001;
        bits |= bits >> 15;
        bits |= bits >> 30;
        index = static_cast<uint8_t>(bits & 0x0F);
    }
    // GetColorFromPaletteRan for palettes 0-3: their bytes are 0x3F00-0x3F0F, which the cartridge never
    // answers and which no mirror folds, so palette memory is indexed directly.
    const sf::Color& colour = color_table[palette_memory[index] & 0x3F];
    // sf::Color is the four bytes r, g, b, a in that order: the bytes sf::Image::setPixel stores.
    static_assert(sizeof(sf::Color) == 4);
    // The offset in pointer width, so it needs no widening after the arithmetic.
    std::memcpy(screen_pixels + (std::ptrdiff_t{scanline} * SCREEN_WIDTH + c - 1) * 4, &colour, 4);
}

// Lines -1 (pre-render) to 239 fetch the background. Cycles 2-257 and 321-337 shift and take one step of
// the tile fetch; after it, cycle 256 moves the scroll down a row and cycle 257 reloads the shifters and
// brings the horizontal scroll back to the left edge; 338 and 340 read a name-table byte that is never
// used. Lines 0-239 paint the pixel of column c - 1 on cycles c = 1-256, and skip line 0's cycle 0 in every
// frame. Line -1 clears the vertical blank flag at cycle 1 and copies the vertical scroll on cycles
// 280-304; lines before it, which only a caller setting scanline makes, only fetch.
template <bool VISIBLE> [[gnu::always_inline]] inline void PPU2C02::renderingDot() {
    // Cycles 2-255, most of the line, only fetch and paint, and cannot end the line. (The cycle is read
    // again after the fetch's calls rather than kept in a register across them: fewer instructions.)
    if (cycle >= 2 && cycle <= 255) {
        UpdateShifters();
        fetchBackground(cycle);
        if (VISIBLE && graphics_ready)
            paintPixel(cycle);
        cycle++;
        return;
    }
    const uint16_t c = cycle;
    // Cycles 258-320 of a visible line do nothing.
    if (VISIBLE && c >= 258 && c <= 320) {
        cycle = c + 1;
        return;
    }
    renderingEdgeDot<VISIBLE>(c);
}

template <bool VISIBLE> [[gnu::always_inline]] inline void PPU2C02::renderingEdgeDot(uint16_t c) {
    if (c <= 1) {
        if (VISIBLE && c == 0 && scanline == 0)
            c = 1;
        if (!VISIBLE && c == 1 && scanline == -1)
            status &= ~STATUS_VBLANK;
        if (VISIBLE && c == 1 && graphics_ready)
            paintPixel(c);
    } else if (c <= 257) {
        UpdateShifters();
        fetchBackground(c);
        if (c == 256) {
            IncrementScrollY();
            if (VISIBLE && graphics_ready)
                paintPixel(c);
        } else {
            LoadBackgroundShifters();
            TransferAddressX();
        }
    } else if (c <= 320) {
        if (!VISIBLE && scanline == -1 && c >= 280 && c <= 304)
            TransferAddressY();
    } else if (c <= 337) {
        UpdateShifters();
        fetchBackground(c);
    } else if (c == 338 || c == 340) {
        fetchNameTableByte();
    }
    endDot(c);
}

// The step to the next cycle from cycle c; cycle 340 ends the line, and line 260 the frame.
[[gnu::always_inline]] inline void PPU2C02::endDot(uint16_t c) {
    cycle = c + 1;
    if (cycle >= 341)
        endLine();
}

void PPU2C02::endLine() {
    cycle = 0;
    scanline++;
    if (scanline >= 261) {
        scanline = -1;
        frame_complete = true;
    }
}

// Line 240 (post-render) and lines 241-260 (vertical blank, and any line past them) fetch and paint
// nothing; vertical blank begins at cycle 1 of line 241.
[[gnu::always_inline]] inline void PPU2C02::blankDot() {
    const uint16_t c = cycle;
    if (scanline == 241 && c == 1) {
        status |= STATUS_VBLANK;
        if (control & CONTROL_NMI)
            nmi_pending = true;
    }
    endDot(c);
}

// clock's work, inlined into both of its users: clock, which the bus calls every tick, and runDots.
[[gnu::always_inline]] inline void PPU2C02::dot() {
    if (scanline >= 0 && scanline < 240)
        renderingDot<true>();
    else if (scanline < 0)
        renderingDot<false>();
    else
        blankDot();
}

void PPU2C02::clock() {
    dot();
}

// ---- Many cycles at once ------------------------------------------------------------------------------
//
// runDots does what as many calls of clock do. Whole tiles of a rendering line (eight cycles from a fetch
// step 0: 9-256 and 321-336, and 1-256 on a visible line) are done at once, and so are the stretches where
// a line only counts; every other cycle is done as clock does it. Nothing a tile reads can change during
// the run: the registers and palette memory change only through CPU writes, which are not made while it
// runs.

namespace {

// Nibble j of SPREAD[b] holds bit 7 - j of b: a pattern byte's eight pixels, the leftmost in nibble 0.
constexpr std::array<uint32_t, 256> SPREAD = [] {
    std::array<uint32_t, 256> spread{};
    for (uint32_t b = 0; b < 256; b++)
        for (uint32_t j = 0; j < 8; j++)
            spread[b] |= ((b >> (7 - j)) & 1) << (4 * j);
    return spread;
}();

constexpr uint16_t TILE_CYCLES = 8;
constexpr int32_t FRAME_DOTS = 89341;

// A cycle's place in the frame, counted from line -1 cycle 0; line 0 has no cycle 0, so its cycles 0 and 1
// are the same place (both calls do cycle 1's work). Lines -1 to 260, cycles 0-340.
constexpr int32_t framePosition(int32_t line, int32_t c) {
    if (line < 0)
        return c;
    if (line == 0)
        return 340 + (c == 0 ? 1 : c);
    return 681 + (line - 1) * 341 + c;
}

constexpr int32_t VBLANK_POSITION = framePosition(241, 1);
constexpr int32_t VBLANK_END_POSITION = framePosition(-1, 1);
constexpr int32_t LAST_POSITION = framePosition(260, 340);
static_assert(LAST_POSITION == FRAME_DOTS - 1);

// Calls of clock from place `from` up to and including the call at place `to`.
constexpr uint32_t dotsTo(int32_t from, int32_t to) {
    return static_cast<uint32_t>((to >= from ? to - from : to + FRAME_DOTS - from) + 1);
}

} // namespace

uint32_t PPU2C02::dotsUntilSignal() const {
    // Raised already (the next tick's end sees it), or off the normal course of a frame, where each call
    // is looked at on its own.
    if (nmi_pending || frame_complete || scanline < -1 || scanline > 260 || cycle > 340)
        return 1;
    const int32_t now = framePosition(scanline, cycle);
    uint32_t dots = dotsTo(now, LAST_POSITION);
    if (control & CONTROL_NMI)
        dots = std::min(dots, dotsTo(now, VBLANK_POSITION));
    return dots;
}

uint32_t PPU2C02::dotsUntilStatusChange() const {
    if (scanline < -1 || scanline > 260 || cycle > 340)
        return 1;
    const int32_t now = framePosition(scanline, cycle);
    return std::min(dotsTo(now, VBLANK_POSITION), dotsTo(now, VBLANK_END_POSITION));
}

// The cycles from c on in which the line only counts, or 0 when cycle c does something.
uint32_t PPU2C02::idleDots(uint16_t c) const {
    if (scanline >= 240) {
        if (scanline == 241 && c <= 1)
            return 0;
        return c <= 339 ? 340u - c : 0u;
    }
    if (c == 0)
        return scanline == 0 ? 0 : 1; // line 0 does cycle 1's work on it
    if (c < 258 || c > 320)
        return 0;
    if (scanline == -1) {
        // the vertical scroll copy on 280-304
        if (c < 280)
            return 280u - c;
        return c > 304 ? 321u - c : 0u;
    }
    return scanline >= 0 ? 321u - c : 0u;
}

// The whole tiles from cycle c on that a run of `dots` cycles holds: on a rendering line, from a cycle whose
// fetch step is 0 (9, 17, ... 249, 321 or 329), up to cycle 256 or 336; on a visible line also from cycle 1,
// the tile that neither shifts nor fetches on its first cycle.
uint32_t PPU2C02::wholeTiles(uint16_t c, uint32_t dots) const {
    if (scanline < -1 || scanline >= 240 || (c & 0x07) != 1)
        return 0;
    uint32_t tiles = 0;
    if ((c >= 9 && c <= 249) || (c == 1 && scanline >= 0))
        tiles = (257u - c) / TILE_CYCLES;
    else if (c == 321 || c == 329)
        tiles = (337u - c) / TILE_CYCLES;
    return std::min(tiles, dots / TILE_CYCLES);
}

// Entry b holds the pixel bytes of palette indices b & 0x0F (the left pixel, first in memory) and b >> 4,
// from palette memory 0x3F00-0x3F0F (see paintPixel) and the colour table; remade when either changed.
const uint64_t* PPU2C02::pixelPairs() {
    uint32_t colours[16];
    for (uint8_t i = 0; i < 16; i++)
        std::memcpy(&colours[i], &color_table[palette_memory[i] & 0x3F], 4);
    if (std::memcmp(colours, pair_colours.data(), sizeof colours) != 0) {
        std::memcpy(pair_colours.data(), colours, sizeof colours);
        static_assert(std::endian::native == std::endian::little, "the left pixel is the low half");
        for (uint32_t b = 0; b < 256; b++)
            pixel_pairs[b] = colours[b & 0x0F] | uint64_t{colours[b >> 4]} << 32;
    }
    return pixel_pairs.data();
}

// `tiles` times eight cycles of a rendering line from a cycle whose fetch step is 0 (see wholeTiles),
// painting them when `pairs` (pixelPairs) is given: the same as as many calls of clock. Within a tile the
// shifters' work is done before the reads, which do not touch them, and every read uses the scroll address
// as it is before the tile's last cycle moves it one tile right (and cycle 256 one row down).
void PPU2C02::fetchTiles(uint32_t tiles, const uint64_t* pairs) {
    const bool shown = mask & MASK_BACKGROUND;
    // Pixel j of a tile is bit 15 - fine_scroll_x - j of each shifter as the tile's first cycle leaves it.
    const int shift = 8 - (fine_scroll_x & 0x07);
    uint16_t c = cycle;
    sf::Uint8* pixel =
        pairs ? screen_pixels + (std::ptrdiff_t{scanline} * SCREEN_WIDTH + c - 1) * 4 : nullptr;
    for (uint32_t tile = 0; tile < tiles; tile++) {
        // The four shifters as the 16-bit lanes of one word, as paintPixel reads them.
        uint64_t lanes = pattern_shift_lo | uint64_t{pattern_shift_hi} << 16 |
                         uint64_t{palette_shift_lo} << 32 | uint64_t{palette_shift_hi} << 48;
        // The first cycle shifts (UpdateShifters), then reloads each low byte with the tile fetched before
        // (LoadBackgroundShifters); cycle 1 does neither. A lane's top bit shifted into the next lane lands
        // in the low byte that the load replaces.
        const bool first_fetches = c != 1;
        if (first_fetches) {
            if (shown)
                lanes <<= 1;
            lanes = (lanes & 0xFF00FF00FF00FF00) | next_tile_plane0 | uint64_t{next_tile_plane1} << 16 |
                    ((next_tile_attribute & 0x01) ? uint64_t{0xFF} << 32 : 0) |
                    ((next_tile_attribute & 0x02) ? uint64_t{0xFF} << 48 : 0);
        }
        uint32_t indices = 0; // nibble j: palette * 4 + pixel of the tile's pixel j
        if (shown) {
            const uint64_t bytes = lanes >> shift; // each lane's eight pixel bits in its low byte
            indices = SPREAD[bytes & 0xFF] | SPREAD[(bytes >> 16) & 0xFF] << 1 |
                      SPREAD[(bytes >> 32) & 0xFF] << 2 | SPREAD[(bytes >> 48) & 0xFF] << 3;
            // The other seven cycles shift; the mask drops what each lane pushed into the next.
            lanes = (lanes << (TILE_CYCLES - 1)) & 0xFF80FF80FF80FF80;
        }
        pattern_shift_lo = static_cast<uint16_t>(lanes);
        pattern_shift_hi = static_cast<uint16_t>(lanes >> 16);
        palette_shift_lo = static_cast<uint16_t>(lanes >> 32);
        palette_shift_hi = static_cast<uint16_t>(lanes >> 48);
        if (pairs) {
            std::memcpy(pixel, &pairs[indices & 0xFF], 8);
            std::memcpy(pixel + 8, &pairs[(indices >> 8) & 0xFF], 8);
            std::memcpy(pixel + 16, &pairs[(indices >> 16) & 0xFF], 8);
            std::memcpy(pixel + 24, &pairs[indices >> 24], 8);
            pixel += std::ptrdiff_t{4} * TILE_CYCLES;
        }

        if (first_fetches)
            fetchNameTableByte();
        fetchAttributeByte();
        fetchPatternLow();
        fetchPatternHigh();
        IncrementScrollX();
        if (c + TILE_CYCLES - 1 == 256)
            IncrementScrollY();
        c += TILE_CYCLES;
    }
    cycle = c;
}

void PPU2C02::runDots(uint32_t dots) {
    const uint64_t* pairs = nullptr; // looked up for the first painted tile
    while (dots > 0) {
        const uint16_t c = cycle;
        if (const uint32_t tiles = wholeTiles(c, dots)) {
            const bool painted = scanline >= 0 && c <= 249 && graphics_ready;
            if (painted && !pairs)
                pairs = pixelPairs();
            fetchTiles(tiles, painted ? pairs : nullptr);
            dots -= tiles * TILE_CYCLES;
        } else if (const uint32_t idle = std::min(idleDots(c), dots)) {
            cycle = static_cast<uint16_t>(c + idle);
            dots -= idle;
        } else {
            dot();
            dots--;
        }
    }
}

// ---- Colours and pictures ----------------------------------------------------------------------------

void PPU2C02::initGraphics(sf::RenderWindow* target) {
    window = target;
    for (std::size_t n = 0; n < color_table.size(); n++) {
        const uint32_t rgb = SYSTEM_COLOURS[n];
        color_table[n] = sf::Color(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
    }

    // Textures need a graphics context; without a window only the images are made.
    const bool textures = target != nullptr;
    screen_image.create(SCREEN_WIDTH, SCREEN_HEIGHT, sf::Color::Black);
    // The image owns its bytes; SFML only offers them read-only.
    screen_pixels = const_cast<sf::Uint8*>(screen_image.getPixelsPtr());
    if (textures) {
        screen_texture.emplace().create(SCREEN_WIDTH, SCREEN_HEIGHT);
        screen_sprite.setTexture(*screen_texture);
    }
    for (int i = 0; i < 2; i++) {
        name_table_images[i].create(SCREEN_WIDTH, SCREEN_HEIGHT, sf::Color::Black);
        pattern_images[i].create(PATTERN_SIZE, PATTERN_SIZE, sf::Color::Black);
        if (textures) {
            name_table_textures[i].emplace().create(SCREEN_WIDTH, SCREEN_HEIGHT);
            name_table_sprites[i].setTexture(*name_table_textures[i]);
            pattern_textures[i].emplace().create(PATTERN_SIZE, PATTERN_SIZE);
            pattern_sprites[i].setTexture(*pattern_textures[i]);
        }
    }
    graphics_ready = true;
}

// A palette byte of 0x40 or more names the colour of its low six bits.
sf::Color& PPU2C02::GetColorFromPaletteRan(uint8_t palette, uint8_t pixel) {
    const auto addr = static_cast<uint16_t>((PALETTE_BASE + palette * 4 + pixel) & ADDRESS_MASK);
    // The cartridge never answers palette addresses, so they are read from palette memory directly.
    const uint8_t entry = addr >= PALETTE_BASE ? paletteByte(addr) : ppuRead(addr);
    return color_table[entry & 0x3F];
}

sf::Sprite& PPU2C02::getScreen() {
    if (screen_texture)
        screen_texture->update(screen_image);
    return screen_sprite;
}

sf::Sprite& PPU2C02::getNameTable(uint8_t i) {
    i &= 1;
    if (name_table_textures[i])
        name_table_textures[i]->update(name_table_images[i]);
    return name_table_sprites[i];
}

// Tile n of a table sits at column (n mod 16) x 8, row (n div 16) x 8; bit 7 of each plane byte is the
// tile's leftmost pixel, plane 0 gives bit 0 of the pixel value and plane 1 bit 1.
sf::Sprite& PPU2C02::getPatternTable(uint8_t i, uint8_t palette) {
    i &= 1;
    if (graphics_ready) {
        // Pixels are stored as sf::Image::setPixel stores them (see paintPixel), without a call each.
        sf::Uint8* const pixels = const_cast<sf::Uint8*>(pattern_images[i].getPixelsPtr());
        for (uint16_t tile_y = 0; tile_y < 16; tile_y++) {
            for (uint16_t tile_x = 0; tile_x < 16; tile_x++) {
                const uint16_t offset = tile_y * 256 + tile_x * 16;
                for (uint16_t row = 0; row < 8; row++) {
                    uint8_t plane0 = ppuRead(i * 0x1000 + offset + row);
                    uint8_t plane1 = ppuRead(i * 0x1000 + offset + row + 8);
                    for (uint16_t col = 0; col < 8; col++) {
                        const uint8_t pixel = static_cast<uint8_t>(((plane1 & 0x01) << 1) | (plane0 & 0x01));
                        plane0 >>= 1;
                        plane1 >>= 1;
                        const int x = tile_x * 8 + (7 - col);
                        const int y = tile_y * 8 + row;
                        std::memcpy(pixels + (std::ptrdiff_t{y} * PATTERN_SIZE + x) * 4,
                                    &GetColorFromPaletteRan(palette, pixel), 4);
                    }
                }
            }
        }
    }
    if (pattern_textures[i])
        pattern_textures[i]->update(pattern_images[i]);
    return pattern_sprites[i];
}
