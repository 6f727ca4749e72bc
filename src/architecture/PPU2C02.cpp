#include "PPU2C02.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <SFML/Graphics/RenderWindow.hpp>

namespace {

constexpr uint16_t ATTRIBUTE_BASE = PPU2C02::NAME_TABLE_BASE + PPU2C02::ATTRIBUTE_OFFSET;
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
    secondary_oam.fill(0xFF);
    color_table.fill(sf::Color::Black);
    mapPages();
}

PPU2C02::~PPU2C02() = default;

// ---- CPU side ----------------------------------------------------------------------------------------

uint8_t PPU2C02::cpuRead(uint16_t addr, bool readOnly) {
    if (readOnly) {
        // Inspecting reads (the debugger's) change nothing.
        switch (addr) {
        case CONTROL: return control;
        case MASK: return mask;
        case STATUS: return status;
        default: return 0x00;
        }
    }

    uint8_t data = 0x00;
    switch (addr) {
    case STATUS: // the low bits are whatever the data buffer last held
        data = (status & 0xE0) | (read_buffer & 0x1F);
        status &= ~STATUS_VBLANK;
        write_toggle = 0;
        break;
    case OAM_DATA: data = sprites_enabled ? readOamData() : oam_bytes[oam_address]; break;
    case DATA: // delayed by one read, except for palette memory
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
    case CONTROL:
        control = data;
        temp_address.setNameTableX(control & 0x01);
        temp_address.setNameTableY((control >> 1) & 0x01);
        break;
    case MASK: mask = data; break;
    case OAM_ADDRESS: oam_address = data; break;
    case OAM_DATA: writeOamData(data); break;
    case SCROLL: // X first, then Y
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
    case ADDRESS: // high byte first, then low byte, which also moves the current address
        if (write_toggle == 0) {
            temp_address.value = static_cast<uint16_t>(((data & 0x3F) << 8) | (temp_address.value & 0x00FF));
            write_toggle = 1;
        } else {
            temp_address.value = (temp_address.value & 0xFF00) | data;
            current_address = temp_address;
            write_toggle = 0;
        }
        break;
    case DATA:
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
    clearSprites();
}

void PPU2C02::clearSprites() {
    secondary_oam.fill(0xFF);
    sprite_count = 0;
    sprite_zero_found = false;
    overflow_cycle = 0;
    sprite_line.fill(0x00);
    sprite_zero_line = false;
    sprite_zero_left = 0;
    sprite_zero_right = 0;
}

// While the PPU clears secondary OAM (cycles 1-64 of a visible line, rendering on) the data register
// reads $FF, as on the 2C02. At other times it reads the byte at OAMADDR: the evaluation's and the
// sprite fetches' own reads, which the 2C02 shows during cycles 65-320, are not modelled. Byte 2 of an
// entry (the attribute) has no bits 2-4 in the 2C02's memory, so they read 0.
uint8_t PPU2C02::readOamData() const {
    const uint16_t done = cycle - 1; // the cycle of the last call
    if (renderingEnabled() && scanline >= 0 && scanline < SCREEN_HEIGHT && done >= 1 && done <= 64)
        return 0xFF;
    const uint8_t data = oam_bytes[oam_address];
    return (oam_address & 0x03) == 2 ? data & 0xE3 : data;
}

void PPU2C02::writeOamData(uint8_t data) {
    if (!sprites_enabled) { // OAMADDR stays where it is
        oam_bytes[oam_address] = data;
        return;
    }
    // During rendering (lines -1 to 239 with rendering on) OAM is the evaluation's: the write is lost and
    // OAMADDR moves on by one entry, its low two bits kept.
    if (renderingEnabled() && renderingLine()) {
        oam_address = static_cast<uint8_t>(oam_address + 4);
        return;
    }
    oam_bytes[oam_address++] = data;
}

// ---- PPU side ----------------------------------------------------------------------------------------

void PPU2C02::ConnectCartridge(const std::shared_ptr<Cartridge>& cartridge) {
    cart = cartridge;
    mapPages();
}

void PPU2C02::mapPages() {
    constexpr uint16_t PAGE_SIZE = Cartridge::PAGE_MASK + 1;
    static_assert(sizeof pattern_tables[0] % PAGE_SIZE == 0 && sizeof name_tables[0] % PAGE_SIZE == 0);
    read_pages.fill(nullptr);
    for (uint32_t addr = 0; addr < TILE_FETCHES_END; addr += PAGE_SIZE) {
        read_pages[addr >> Cartridge::PAGE_BITS] =
            addr <= PATTERN_END ? &pattern_tables[(addr >> 12) & 1][addr & 0x0FFF] : &nameTableByte(addr);
    }
    if (cart)
        cart->mapPpuPages(read_pages);
    const auto tile_end = read_pages.begin() + (TILE_FETCHES_END >> Cartridge::PAGE_BITS);
    tile_pages = std::find(read_pages.begin(), tile_end, nullptr) == tile_end;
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

// The addresses of the eight-cycle tile fetch from the scroll address v: the name-table byte, then (see
// attributeAddress) the attribute byte, then the two pattern planes of the tile that the name-table byte
// names.
namespace {

constexpr uint16_t nameTableAddress(uint16_t v) {
    return PPU2C02::NAME_TABLE_BASE | (v & 0x0FFF);
}

// One attribute byte covers 4 x 4 tiles, two bits for each 2 x 2 quadrant: the byte at 0x23C0 + the name
// table + (coarse_y / 4) * 8 + coarse_x / 4, shifted right by 4 for the lower quadrants (coarse_y bit 1,
// bit 6 of the address) and by 2 for the right ones (coarse_x bit 1, bit 1). It is in the same 1 KB as the
// name-table byte.
// The row part (coarse_y / 4) and the column part (coarse_x / 4) are apart, for the tile loop, which looks
// up the row once for a line.
constexpr uint16_t attributeRow(uint16_t v) {
    return (ATTRIBUTE_BASE | (v & 0x0C00) | ((v >> 4) & 0x38));
}
constexpr uint16_t attributeColumn(uint16_t v) {
    return (v >> 2) & 0x07;
}
constexpr uint16_t attributeAddress(uint16_t v) {
    return attributeRow(v) | attributeColumn(v);
}

constexpr uint8_t tileAttribute(uint8_t attribute_byte, uint16_t v) {
    const int quadrant = ((v >> 4) & 0x04) | (v & 0x02);
    return (attribute_byte >> quadrant) & 0x03;
}

// Plane 0 of the tile; plane 1 is 8 bytes on, in the same 1 KB. control picks the table.
constexpr uint16_t patternAddress(uint8_t control, uint8_t tile, uint16_t v) {
    return static_cast<uint16_t>(((control & PPU2C02::CONTROL_BACKGROUND_TABLE) << 8) + (tile << 4) +
                                 ((v >> 12) & 0x07));
}
constexpr uint16_t PLANE_1 = 8;

} // namespace

[[gnu::always_inline]] inline void PPU2C02::fetchNameTableByte() {
    next_tile_index = ppuRead(nameTableAddress(current_address.value));
}

[[gnu::always_inline]] inline void PPU2C02::fetchAttributeByte() {
    const uint16_t v = current_address.value;
    next_tile_attribute = tileAttribute(ppuRead(attributeAddress(v)), v);
}

[[gnu::always_inline]] inline void PPU2C02::fetchPatternLow() {
    next_tile_plane0 = ppuRead(patternAddress(control, next_tile_index, current_address.value));
}

[[gnu::always_inline]] inline void PPU2C02::fetchPatternHigh() {
    next_tile_plane1 = ppuRead(patternAddress(control, next_tile_index, current_address.value) + PLANE_1);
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

// palette * 4 + pixel of the background pixel that the shifters hold under fine_scroll_x (lines 0-239,
// cycles 1-256); 0 with the background off.
[[gnu::always_inline]] inline uint8_t PPU2C02::backgroundIndex() const {
    // The bit 0x8000 >> fine_scroll_x of each of the four shifters. Packed as four 16-bit lanes, a shift
    // right by 15 - fine_scroll_x brings the selected bit to the bottom of each lane, at bits 0, 16, 32
    // and 48. Folding by 15 moves 16 to 1 and 48 to 33, folding by 30 moves 32 and 33 to 2 and 3; nothing
    // else lands on bits 0-3. fine_scroll_x is 0-7 (the scroll write keeps three bits); the mask only
    // keeps a stray value from shifting out of range.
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
    return index;
}

// Column c - 1 of row scanline painted in the colour of palette memory byte `entry`, 0x00-0x1F but none
// of the four that fold onto others (0x10, 0x14, 0x18, 0x1C), so palette memory is indexed directly.
[[gnu::always_inline]] inline void PPU2C02::storePixel(uint16_t c, uint8_t entry) {
    const sf::Color& colour = color_table[palette_memory[entry] & 0x3F];
    // sf::Color is the four bytes r, g, b, a in that order: the bytes sf::Image::setPixel stores.
    static_assert(sizeof(sf::Color) == 4);
    // The offset in pointer width, so it needs no widening after the arithmetic.
    std::memcpy(screen_pixels + (std::ptrdiff_t{scanline} * SCREEN_WIDTH + c - 1) * 4, &colour, 4);
}

// The background pixel of column c - 1 of row scanline (lines 0-239, cycles c = 1-256), in the colour
// GetColorFromPaletteRan gives for palettes 0-3: their bytes are 0x3F00-0x3F0F, which the cartridge
// never answers.
[[gnu::always_inline]] inline void PPU2C02::paintPixel(uint16_t c) {
    storePixel(c, backgroundIndex());
}

// ---- Sprites (with sprites on) -----------------------------------------------------------------------
//
// Each visible line evaluates at cycle 65 which sprites the next line shows (secondary OAM), and at cycle
// 257 fetches their patterns into sprite_line, which the next line's pixels merge with the background.
// Both are done at once: while rendering is on, OAM cannot change between the two (writes to it are lost
// then), and the pattern memory and the registers change only through CPU writes. The overflow flag is set
// at the cycle the evaluation reaches it, the sprite 0 hit at the pixel where it is found.

PPU2C02::SpriteEvaluation PPU2C02::evaluateSprites(int line, uint8_t start) const {
    const unsigned rows = (control & CONTROL_TALL_SPRITES) ? 16 : 8;
    const auto in_range = [line, rows](uint8_t y) { return static_cast<unsigned>(line - y) < rows; };
    SpriteEvaluation found;
    // The OAM address as the 2C02 counts it: the entry in bits 2-7, the byte in bits 0-1. Entries from
    // `start` on; past the last one the evaluation finds nothing more.
    unsigned addr = start;
    for (; addr < 256; addr += 4) {
        if (in_range(oam_bytes[addr])) {
            found.entries[found.count++] = static_cast<uint8_t>(addr);
            if (found.count == MAX_LINE_SPRITES) {
                addr += 4;
                break;
            }
        }
    }
    found.sprite_zero = found.count != 0 && found.entries[0] == start;
    // Each Y is read on an odd cycle and copied to secondary OAM on the next; an entry in range has its
    // other three bytes copied on the six cycles after.
    auto c = static_cast<uint16_t>(65 + 2 * ((addr - start) / 4) + 6 * found.count);
    // With eight found, each further entry's byte is taken for a Y: in range, it sets the overflow flag on
    // the cycle that reads it; out of range, the address moves to the next entry and, the 2C02's fault, to
    // the next byte within it too.
    while (found.count == MAX_LINE_SPRITES && addr < 256) {
        if (in_range(oam_bytes[addr])) {
            found.overflow_cycle = c;
            break;
        }
        addr = ((addr & 0xFC) + 4) | ((addr + 1) & 0x03);
        c += 2;
    }
    return found;
}

// Cycle 65 of a visible line: the evaluation for the next line, from OAMADDR (0 unless the CPU set it
// since the last line's cycle 320).
void PPU2C02::evaluateLine() {
    secondary_oam.fill(0xFF);
    sprite_count = 0;
    sprite_zero_found = false;
    overflow_cycle = 0;
    if (!renderingEnabled())
        return;
    const SpriteEvaluation found = evaluateSprites(scanline, oam_address);
    for (uint8_t slot = 0; slot < found.count; slot++)
        for (uint8_t byte = 0; byte < 4; byte++)
            secondary_oam[slot * 4 + byte] = oam_bytes[static_cast<uint8_t>(found.entries[slot] + byte)];
    sprite_count = found.count;
    sprite_zero_found = found.sprite_zero;
    overflow_cycle = found.overflow_cycle;
}

// The overflow flag, when this line's evaluation sets it on one of cycles first to last.
inline void PPU2C02::setOverflowAt(uint16_t first, uint16_t last) {
    if (overflow_cycle >= first && overflow_cycle <= last && renderingEnabled())
        status |= STATUS_SPRITE_OVERFLOW;
}

// Cycle 257 (the sprite fetches of cycles 257-320): the next line's sprite pixels from secondary OAM, a
// lower slot in front of a higher one where both are opaque. The pre-render line fetches none, so line 0
// shows no sprites.
void PPU2C02::fetchSpriteLine(bool visible) {
    clearOamAddress();
    sprite_line.fill(0x00);
    sprite_zero_line = false;
    if (!visible || !renderingEnabled())
        return;
    const bool tall = control & CONTROL_TALL_SPRITES;
    const int rows = tall ? 16 : 8;
    for (uint8_t slot = 0; slot < sprite_count; slot++) {
        const uint8_t* const sprite = &secondary_oam[std::size_t{slot} * 4];
        const uint8_t tile = sprite[1];
        const uint8_t attribute = sprite[2];
        const int left = sprite[3];
        int row = (scanline - sprite[0]) & (rows - 1);
        if (attribute & 0x80) // flipped vertically
            row = rows - 1 - row;
        // 8x16: tile bit 0 picks the pattern table, the even tile is the top half and the next one the
        // bottom half. 8x8: control bit 3 picks the table.
        const auto addr = static_cast<uint16_t>(
            tall ? ((tile & 0x01) << 12) | ((tile & 0xFE) << 4) | ((row & 0x08) << 1) | (row & 0x07)
                 : ((control & CONTROL_SPRITE_TABLE) << 9) | (tile << 4) | row);
        const uint8_t plane0 = ppuRead(addr);
        const uint8_t plane1 = ppuRead(static_cast<uint16_t>(addr + 8));
        if ((plane0 | plane1) == 0)
            continue;                           // a transparent row
        const bool mirrored = attribute & 0x40; // flipped horizontally
        const auto flags = static_cast<uint8_t>(((attribute & 0x03) << 2) | (attribute & SPRITE_BEHIND) |
                                                (slot == 0 && sprite_zero_found ? SPRITE_ZERO : 0));
        for (int j = 0; j < 8 && left + j < SCREEN_WIDTH; j++) {
            const int bit = mirrored ? j : 7 - j; // bit 7 is the leftmost pixel
            const auto value = static_cast<uint8_t>(((plane1 >> bit) & 1) << 1 | ((plane0 >> bit) & 1));
            uint8_t& pixel = sprite_line[left + j];
            if (value == 0 || pixel != 0)
                continue;
            pixel = value | flags;
            if (flags & SPRITE_ZERO) {
                if (!sprite_zero_line)
                    sprite_zero_left = static_cast<uint8_t>(left + j);
                sprite_zero_line = true;
                sprite_zero_right = static_cast<uint8_t>(left + j);
            }
        }
    }
}

// The palette memory byte that column x shows where the background pixel is `background` (palette * 4 +
// pixel): the front sprite's colour (0x10-0x1F) where it is opaque, unless it is behind the background
// and the background is opaque there; else the background's colour, and the backdrop (0x00) where both are
// transparent. The leftmost 8 columns hide the background and the sprites as mask bits 1 and 2 say. Sprite
// 0 hits where it is opaque over an opaque background, in front or behind, but never in column 255.
[[gnu::always_inline]] inline uint8_t PPU2C02::spriteEntry(uint8_t background, uint16_t x) {
    const bool left = x < 8;
    if ((background & 0x03) == 0 || (left && !(mask & MASK_BACKGROUND_LEFT)))
        background = 0;
    uint8_t sprite = sprite_line[x];
    if (!(mask & MASK_SPRITES) || (left && !(mask & MASK_SPRITES_LEFT)))
        sprite = 0;
    if (sprite == 0)
        return background;
    if (background != 0) {
        if ((sprite & SPRITE_ZERO) && x != SCREEN_WIDTH - 1)
            status |= STATUS_SPRITE_ZERO_HIT;
        if (sprite & SPRITE_BEHIND)
            return background;
    }
    return 0x10 | (sprite & 0x0F);
}

// Whether the tile of a visible line from cycle c has sprite work: sprite pixels in its columns, the
// left columns without the background, the evaluation or the overflow flag in its cycles.
[[gnu::always_inline]] inline bool PPU2C02::spriteTileWork(uint16_t c) const {
    uint64_t sprites = 0;
    std::memcpy(&sprites, &sprite_line[c - 1], sizeof sprites);
    return sprites != 0 || (c == 1 && !(mask & MASK_BACKGROUND_LEFT)) || c == 65 ||
           static_cast<uint16_t>(overflow_cycle - c) < 8;
}

// runDots' sprite work for the tile of a visible line from cycle c (columns c - 1 to c + 6): the cycles'
// evaluation and overflow flag, and the sprites merged over the background, whose indices are the nibbles
// of `indices` (the leftmost in the lowest) and whose pixels, when `pixel` is given, are painted there
// already in the background's colours. Out of line, so that the tile loop stays as compact without
// sprites as it was.
void PPU2C02::spriteTile(uint16_t c, uint32_t indices, sf::Uint8* pixel) {
    const uint16_t x = c - 1;
    if (x == 0 && !(mask & MASK_BACKGROUND_LEFT)) {
        // The leftmost 8 columns without the background: the backdrop (spriteEntry hides it there too).
        for (std::ptrdiff_t j = 0; pixel && j < 8; j++)
            std::memcpy(pixel + 4 * j, &color_table[palette_memory[0] & 0x3F], 4);
    }
    uint64_t sprites = 0;
    std::memcpy(&sprites, &sprite_line[x], sizeof sprites);
    for (uint16_t j = 0; sprites != 0 && j < 8; j++, indices >>= 4) {
        if (sprite_line[x + j] == 0)
            continue;
        const uint8_t entry = spriteEntry(static_cast<uint8_t>(indices & 0x0F), x + j);
        if (pixel && (entry & 0x10))
            std::memcpy(pixel + std::ptrdiff_t{4} * j, &color_table[palette_memory[entry] & 0x3F], 4);
    }
    if (c == 65)
        evaluateLine();
    setOverflowAt(c, c + 7);
}

// ---- The cycles of a line ----------------------------------------------------------------------------

// Lines -1 (pre-render) to 239 fetch the background. Cycles 2-257 and 321-337 shift and take one step of
// the tile fetch; after it, cycle 256 moves the scroll down a row and cycle 257 reloads the shifters and
// brings the horizontal scroll back to the left edge; 338 and 340 read a name-table byte that is never
// used. Lines 0-239 paint the pixel of column c - 1 on cycles c = 1-256, and skip line 0's cycle 0 in every
// frame. Line -1 clears the vertical blank flag at cycle 1 and copies the vertical scroll on cycles
// 280-304; lines before it, which only a caller setting scanline makes, only fetch. With sprites, lines
// 0-239 also merge them into their pixels, evaluate at cycle 65 and set the overflow flag at its cycle
// (spriteCycle); cycle 257 fetches the next line's sprites, cycles 257-320 keep OAMADDR at 0, and line -1
// clears the sprite flags with the vertical blank one.
template <bool VISIBLE> [[gnu::always_inline]] inline void PPU2C02::renderingDot() {
    // Cycles 2-255, most of the line, only fetch and paint, and cannot end the line. (The cycle is read
    // again after the fetch's calls rather than kept in a register across them: fewer instructions.)
    if (cycle >= 2 && cycle <= 255) {
        UpdateShifters();
        fetchBackground(cycle);
        if (VISIBLE)
            pixelDot(cycle);
        cycle++;
        return;
    }
    const uint16_t c = cycle;
    // Cycles 258-320 of a visible line do nothing but keep OAMADDR at 0 with sprites.
    if (VISIBLE && c >= 258 && c <= 320) {
        if (sprites_enabled) [[unlikely]]
            clearOamAddress();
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
            status &= sprites_enabled ? ~(STATUS_VBLANK | STATUS_SPRITE_ZERO_HIT | STATUS_SPRITE_OVERFLOW)
                                      : ~STATUS_VBLANK;
        if (VISIBLE && c == 1)
            pixelDot(c);
    } else if (c <= 257) {
        UpdateShifters();
        fetchBackground(c);
        if (c == 256) {
            IncrementScrollY();
            if (VISIBLE)
                pixelDot(c);
        } else {
            LoadBackgroundShifters();
            TransferAddressX();
            if (sprites_enabled) [[unlikely]]
                fetchSpriteLine(VISIBLE);
        }
    } else if (c <= 320) {
        if (!VISIBLE && scanline == -1 && c >= 280 && c <= 304)
            TransferAddressY();
        if (sprites_enabled) [[unlikely]]
            clearOamAddress();
    } else if (c <= 337) {
        UpdateShifters();
        fetchBackground(c);
    } else if (c == 338 || c == 340) {
        fetchNameTableByte();
    }
    endDot(c);
}

// The pixel of cycle c (1-256) of a visible line: the background alone, or with the sprites.
[[gnu::always_inline]] inline void PPU2C02::pixelDot(uint16_t c) {
    if (pixel_work > 0) [[likely]]
        paintPixel(c);
    else if (pixel_work < 0)
        spriteCycle(c);
}

// The sprite work of cycle c (1-256) of a visible line, after its background work: the pixel merged
// (whether or not there is a picture to paint: the sprite 0 hit needs it), the evaluation at cycle 65, the
// overflow flag at its cycle.
[[gnu::always_inline]] inline void PPU2C02::spriteCycle(uint16_t c) {
    const uint16_t x = c - 1;
    const uint8_t background = backgroundIndex();
    // Most pixels have no sprite and are not in the leftmost columns: the background or the backdrop.
    if (sprite_line[x] == 0 && x >= 8 && c != 65 && c != overflow_cycle) [[likely]] {
        if (graphics_ready)
            storePixel(c, (background & 0x03) ? background : 0);
        return;
    }
    spriteCycleWork(c, background);
}

// spriteCycle's other pixels, out of line.
void PPU2C02::spriteCycleWork(uint16_t c, uint8_t background) {
    const uint8_t entry = spriteEntry(background, c - 1);
    if (graphics_ready)
        storePixel(c, entry);
    if (c == 65)
        evaluateLine();
    setOverflowAt(c, c);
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

// Either way the sprites start afresh; switched off, their flags go too.
void PPU2C02::setSpritesEnabled(bool on) {
    sprites_enabled = on;
    clearSprites();
    if (!on)
        status &= ~(STATUS_SPRITE_ZERO_HIT | STATUS_SPRITE_OVERFLOW);
    updatePixelWork();
}

void PPU2C02::updatePixelWork() {
    pixel_work = sprites_enabled ? PIXELS_WITH_SPRITES : graphics_ready ? BACKGROUND_PIXELS : NO_PIXELS;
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

// The four shifters as the 16-bit lanes of one word, as paintPixel reads them: pattern planes 0 and 1, then
// the palette's bits 0 and 1.
constexpr uint64_t HIGH_BYTES = 0xFF00FF00FF00FF00;

// The lanes' low bytes as LoadBackgroundShifters fills them with a fetched tile.
constexpr std::array<uint64_t, 4> ATTRIBUTE_LANES = {0, uint64_t{0xFF} << 32, uint64_t{0xFF} << 48,
                                                     uint64_t{0xFF} << 32 | uint64_t{0xFF} << 48};
constexpr uint64_t loadedLanes(uint8_t plane0, uint8_t plane1, uint8_t attribute) {
    return plane0 | uint64_t{plane1} << 16 | ATTRIBUTE_LANES[attribute & 0x03];
}

// Eight pixels as eight nibbles of palette * 4 + pixel, the leftmost in the lowest: those of the lanes' low
// bytes, and those of a fetched tile (the same as the lanes it loads).
constexpr uint32_t laneIndices(uint64_t lanes) {
    return SPREAD[lanes & 0xFF] | SPREAD[(lanes >> 16) & 0xFF] << 1 | SPREAD[(lanes >> 32) & 0xFF] << 2 |
           SPREAD[(lanes >> 48) & 0xFF] << 3;
}
constexpr uint32_t tileIndices(uint8_t plane0, uint8_t plane1, uint8_t attribute) {
    return SPREAD[plane0] | SPREAD[plane1] << 1 | (attribute & 0x03) * 0x44444444u;
}
static_assert(tileIndices(0xA5, 0x3C, 2) == laneIndices(loadedLanes(0xA5, 0x3C, 2)));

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
constexpr int32_t NO_POSITION = FRAME_DOTS; // past every place of a frame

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
    uint32_t dots = std::min(dotsTo(now, VBLANK_POSITION), dotsTo(now, VBLANK_END_POSITION));
    // The sprite flags are set on lines 0-239 only, and cleared with the vertical blank flag; from line 240
    // on the end of vertical blank comes first. Only rendering evaluates and draws sprites, and the mask
    // changes only through CPU writes, which bring the PPU up to date first.
    if (sprites_enabled && renderingEnabled() && scanline < SCREEN_HEIGHT) {
        int32_t at = NO_POSITION;
        if (!(status & STATUS_SPRITE_ZERO_HIT) && (mask & MASK_BACKGROUND) && (mask & MASK_SPRITES))
            at = spriteZeroPosition();
        if (!(status & STATUS_SPRITE_OVERFLOW))
            at = std::min(at, overflowPosition());
        if (at != NO_POSITION)
            dots = std::min(dots, dotsTo(now, at));
    }
    return dots;
}

// From the place of the next call, on a line from -1 to 239, the first place in this frame where sprite 0
// may hit: a
// column where it is opaque on a line already fetched, or where it may be on a line still to be fetched
// (its columns as OAM places them, for the evaluations still to come); NO_POSITION when there is none.
// Columns 255 and the clipped ones never hit. OAM changes while the PPU is behind only on lines 240-260.
int32_t PPU2C02::spriteZeroPosition() const {
    const int line = scanline;
    const int c = cycle;
    const int first_column = (mask & MASK_BACKGROUND_LEFT) && (mask & MASK_SPRITES_LEFT) ? 0 : 8;
    static constexpr int LAST_COLUMN = SCREEN_WIDTH - 2;
    // Columns `left` to `right` of `line`, from column `from` on.
    const auto place = [first_column](int on, int left, int right, int from) {
        const int x = std::max({left, from, first_column});
        if (on < 0 || on >= SCREEN_HEIGHT || x > std::min(right, LAST_COLUMN))
            return NO_POSITION;
        return framePosition(on, x + 1);
    };
    const int rows = (control & CONTROL_TALL_SPRITES) ? 16 : 8;

    // sprite_line holds the current line up to its cycle 256 (painted from column c - 1 on), and the next
    // line from cycle 258.
    int32_t at = NO_POSITION;
    if (sprite_zero_line && line >= 0 && c <= 256)
        at = place(line, sprite_zero_left, sprite_zero_right, std::max(c, 1) - 1);
    else if (sprite_zero_line && c >= 258)
        at = place(line + 1, sprite_zero_left, sprite_zero_right, 0);
    if (at != NO_POSITION)
        return at;

    // The evaluations still to come, the first from OAMADDR and the later ones from 0 (cycles 257-320 of
    // each rendering line clear it); the one of this line may be made already.
    int evaluated = line + 1; // the first line whose evaluation is to come
    uint8_t start = c <= 320 ? 0 : oam_address;
    if (line >= 0 && c <= 257) {
        if (c > 65) {
            if (sprite_zero_found)
                at = place(line + 1, secondary_oam[3], secondary_oam[3] + 7, 0);
        } else if (static_cast<unsigned>(line - oam_bytes[oam_address]) < static_cast<unsigned>(rows)) {
            const int left = oam_bytes[static_cast<uint8_t>(oam_address + 3)];
            at = place(line + 1, left, left + 7, 0);
        }
        if (at != NO_POSITION)
            return at;
        evaluated = line + 1;
        start = 0;
    } else if (start != 0) {
        if (static_cast<unsigned>(evaluated - oam_bytes[start]) < static_cast<unsigned>(rows)) {
            const int left = oam_bytes[static_cast<uint8_t>(start + 3)];
            at = place(evaluated + 1, left, left + 7, 0);
        }
        if (at != NO_POSITION)
            return at;
        evaluated++;
    }
    // From OAMADDR 0, sprite 0 is entry 0: the evaluations of lines y to y + rows - 1 find it.
    const int y = oam_bytes[0];
    const int left = oam_bytes[3];
    const int found = std::max(y, evaluated);
    if (found > y + rows - 1)
        return NO_POSITION;
    return place(found + 1, left, left + 7, 0);
}

// From the place of the next call, on a line from -1 to 239, the place in this frame where an evaluation
// sets the overflow flag; NO_POSITION when none does.
int32_t PPU2C02::overflowPosition() const {
    const int line = scanline;
    const int c = cycle;
    // This line's evaluation is made (the call at cycle 65 is done) and sets the flag later in the line.
    if (line >= 0 && c > 65 && overflow_cycle >= c)
        return framePosition(line, overflow_cycle);
    // The evaluations still to come: the first from OAMADDR, the later ones from 0.
    int evaluated = line + 1;
    uint8_t start = c <= 320 ? 0 : oam_address;
    if (line >= 0 && c <= 65) {
        evaluated = line;
        start = oam_address;
    }
    if (evaluated >= SCREEN_HEIGHT)
        return NO_POSITION;
    if (start != 0) {
        if (const uint16_t at = evaluateSprites(evaluated, start).overflow_cycle)
            return framePosition(evaluated, at);
        evaluated++;
    }
    const OverflowForecast& forecast = overflowForecast();
    const int next = forecast.next_line[evaluated];
    return next < SCREEN_HEIGHT ? framePosition(next, forecast.cycle[next]) : NO_POSITION;
}

const PPU2C02::OverflowForecast& PPU2C02::overflowForecast() const {
    OverflowForecast& forecast = overflow_forecast;
    const bool tall = control & CONTROL_TALL_SPRITES;
    if (forecast.made && forecast.tall == tall && std::memcmp(forecast.oam.data(), oam_bytes, 256) == 0)
        return forecast;
    std::memcpy(forecast.oam.data(), oam_bytes, 256);
    forecast.tall = tall;
    forecast.made = true;
    // The search for a ninth sprite starts only once eight are found, so only lines with eight or more
    // entries in range are evaluated.
    const int rows = tall ? 16 : 8;
    std::array<uint8_t, SCREEN_HEIGHT> in_range{};
    for (std::size_t entry = 0; entry < 64; entry++) {
        const int y = forecast.oam[entry * 4];
        for (int on = y; on < y + rows && on < SCREEN_HEIGHT; on++)
            in_range[on]++;
    }
    uint8_t next = SCREEN_HEIGHT;
    forecast.next_line[SCREEN_HEIGHT] = next;
    for (int on = SCREEN_HEIGHT - 1; on >= 0; on--) {
        forecast.cycle[on] = in_range[on] >= MAX_LINE_SPRITES ? evaluateSprites(on, 0).overflow_cycle : 0;
        if (forecast.cycle[on] != 0)
            next = static_cast<uint8_t>(on);
        forecast.next_line[on] = next;
    }
    return forecast;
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
    if (scanline < -1 || scanline >= 240 || (c & 0x07) != 1 || !tile_pages)
        return 0;
    uint32_t tiles = 0;
    if ((c >= 9 && c <= 249) || (c == 1 && scanline >= 0))
        tiles = (257u - c) / TILE_CYCLES;
    else if (c == 321 || c == 329)
        tiles = (337u - c) / TILE_CYCLES;
    return std::min(tiles, dots / TILE_CYCLES);
}

// Entry b holds the pixel bytes of palette indices b & 0x0F (the left pixel, first in memory) and b >> 4,
// from palette memory 0x3F00-0x3F0F (see paintPixel and spriteEntry) and the colour table; remade when
// either changed.
const uint64_t* PPU2C02::pixelPairs() {
    uint32_t colours[16];
    for (uint8_t i = 0; i < 16; i++)
        std::memcpy(&colours[i], &color_table[palette_memory[i] & 0x3F], 4);
    // With sprites a transparent pixel shows the backdrop, 0x3F00, whatever its palette.
    if (sprites_enabled)
        colours[4] = colours[8] = colours[12] = colours[0];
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
template <bool SPRITES, bool SHOWN> void PPU2C02::fetchTiles(uint32_t tiles, const uint64_t* pairs) {
    // IncrementScrollX's test, the same for the whole run (and true with the background shown).
    const bool scrolled = SHOWN || renderingEnabled();
    const int fine_x = fine_scroll_x & 0x07;
    uint16_t c = cycle;
    const auto end = static_cast<uint16_t>(c + tiles * TILE_CYCLES);
    sf::Uint8* pixel =
        pairs ? screen_pixels + (std::ptrdiff_t{scanline} * SCREEN_WIDTH + c - 1) * 4 : nullptr;
    // With sprites the tiles of a visible line merge them, painted or not (sprite 0 hits).
    const bool sprites = SPRITES && scanline >= 0 && c <= 249;
    // The shifters, the scroll address and the fetched tile are kept in locals through the run and stored
    // at its end: nothing the loop calls but IncrementScrollY reads them. `lanes` is the shifters as the
    // last tile's cycles leave them.
    uint64_t lanes = pattern_shift_lo | uint64_t{pattern_shift_hi} << 16 | uint64_t{palette_shift_lo} << 32 |
                     uint64_t{palette_shift_hi} << 48;
    uint16_t v = current_address.value;
    uint8_t tile_index = next_tile_index;
    uint8_t tile_attribute = next_tile_attribute;
    uint8_t plane0 = next_tile_plane0;
    uint8_t plane1 = next_tile_plane1;
    // The page of the name table that v points into, which changes only with the table, and the row of its
    // attribute bytes, which changes only with the table and the line: looked up again when either does.
    const uint8_t* names = nullptr;
    const uint8_t* attributes = nullptr;
    const auto lookUpTable = [this, &v, &names, &attributes] {
        names = read_pages[nameTableAddress(v) >> Cartridge::PAGE_BITS];
        attributes = names + (attributeRow(v) & Cartridge::PAGE_MASK);
    };
    lookUpTable();
    // The pixels (laneIndices) in the shifters' high and low bytes as a tile's first cycle leaves them: pixel
    // j of the tile is bit 15 - fine_x - j of each shifter, the last 8 - fine_x pixels of the high bytes and
    // then the first fine_x of the low bytes. Cycle 1 neither shifts nor reloads; another tile's first
    // cycle shifts once, so that its high bytes hold what the low bytes held, and reloads the low bytes.
    uint32_t high = 0;
    uint32_t low = 0;
    if (SHOWN && c == 1) {
        high = laneIndices(lanes >> 8);
        low = laneIndices(lanes);
    } else if (SHOWN) {
        low = laneIndices((lanes << 1) >> 8); // the high bytes once the first cycle has shifted
    }
    for (; c != end; c += TILE_CYCLES) {
        // The first cycle shifts (UpdateShifters), then reloads each low byte with the tile fetched before
        // (LoadBackgroundShifters). A lane's top bit shifted into the next lane lands in the low byte that
        // the load replaces.
        const bool first_fetches = c != 1;
        if (first_fetches) {
            lanes = ((SHOWN ? lanes << 1 : lanes) & HIGH_BYTES) | loadedLanes(plane0, plane1, tile_attribute);
            if (SHOWN) {
                high = low;
                low = tileIndices(plane0, plane1, tile_attribute);
            }
        }
        uint32_t indices = 0; // nibble j: palette * 4 + pixel of the tile's pixel j
        if (SHOWN) {
            indices = static_cast<uint32_t>((uint64_t{low} << 32 | high) >> (4 * fine_x));
            // The other seven cycles shift; the mask drops what each lane pushed into the next.
            lanes = (lanes << (TILE_CYCLES - 1)) & 0xFF80FF80FF80FF80;
        }
        if (pairs) {
            std::memcpy(pixel, &pairs[indices & 0xFF], 8);
            std::memcpy(pixel + 8, &pairs[(indices >> 8) & 0xFF], 8);
            std::memcpy(pixel + 16, &pairs[(indices >> 16) & 0xFF], 8);
            std::memcpy(pixel + 24, &pairs[indices >> 24], 8);
        }
        if (sprites && spriteTileWork(c))
            spriteTile(c, indices, pixel);
        if (pairs)
            pixel += std::ptrdiff_t{4} * TILE_CYCLES;

        // The four reads, each pair from one page of the map (tile_pages): the name-table and attribute
        // bytes, the two pattern planes.
        if (first_fetches)
            tile_index = names[nameTableAddress(v) & Cartridge::PAGE_MASK];
        tile_attribute = tileAttribute(attributes[attributeColumn(v)], v);
        const uint16_t pattern_addr = patternAddress(control, tile_index, v);
        const uint8_t* const patterns = read_pages[pattern_addr >> Cartridge::PAGE_BITS];
        plane0 = patterns[pattern_addr & Cartridge::PAGE_MASK];
        plane1 = patterns[(pattern_addr + PLANE_1) & Cartridge::PAGE_MASK];
        if (scrolled) {
            // IncrementScrollX: coarse X from 31 carries into bit 5; taken back, the next name table instead.
            v = static_cast<uint16_t>(v + 1);
            if ((v & 0x001F) == 0) {
                v = static_cast<uint16_t>((v - 0x0020) ^ 0x0400);
                lookUpTable();
            }
        }
        if (c + TILE_CYCLES - 1 == 256) {
            current_address.value = v;
            IncrementScrollY();
            v = current_address.value;
            lookUpTable();
        }
    }
    pattern_shift_lo = static_cast<uint16_t>(lanes);
    pattern_shift_hi = static_cast<uint16_t>(lanes >> 16);
    palette_shift_lo = static_cast<uint16_t>(lanes >> 32);
    palette_shift_hi = static_cast<uint16_t>(lanes >> 48);
    current_address.value = v;
    next_tile_index = tile_index;
    next_tile_attribute = tile_attribute;
    next_tile_plane0 = plane0;
    next_tile_plane1 = plane1;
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
            const uint64_t* const painting = painted ? pairs : nullptr;
            const bool shown = mask & MASK_BACKGROUND;
            if (sprites_enabled)
                shown ? fetchTiles<true, true>(tiles, painting) : fetchTiles<true, false>(tiles, painting);
            else
                shown ? fetchTiles<false, true>(tiles, painting) : fetchTiles<false, false>(tiles, painting);
            dots -= tiles * TILE_CYCLES;
        } else if (const uint32_t idle = std::min(idleDots(c), dots)) {
            // Cycles 258-320 of a rendering line keep OAMADDR at 0.
            if (sprites_enabled && renderingLine() && c >= 258 && c <= 320)
                clearOamAddress();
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
    updatePixelWork();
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
