#include "PPU2C02.h"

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

// One step of the eight-cycle tile fetch: name table, attribute, pattern plane 0, pattern plane 1.
// Forced inline here and in paintPixel: clock runs once per PPU cycle, and as calls their register saves
// and restores cost about as much as their bodies.
[[gnu::always_inline]] inline void PPU2C02::fetchBackground() {
    const uint16_t v = current_address.value;
    // Called for cycles 2 and up only, so cycle - 1 is positive and its remainder is its low three bits.
    switch ((cycle - 1) & 0x07) {
    case 0:
        LoadBackgroundShifters();
        next_tile_index = ppuRead(NAME_TABLE_BASE | (v & 0x0FFF));
        break;
    case 2: {
        // One attribute byte covers 4 x 4 tiles, two bits for each 2 x 2 quadrant.
        uint8_t attribute = ppuRead(
            ATTRIBUTE_BASE | (current_address.name_table_y() << 11) | (current_address.name_table_x() << 10) |
            ((current_address.coarse_y() >> 2) << 3) | (current_address.coarse_x() >> 2));
        if (current_address.coarse_y() & 0x02)
            attribute >>= 4;
        if (current_address.coarse_x() & 0x02)
            attribute >>= 2;
        next_tile_attribute = attribute & 0x03;
        break;
    }
    case 4:
        next_tile_plane0 = ppuRead(static_cast<uint16_t>(((control & CONTROL_BACKGROUND_TABLE) << 8) +
                                                         (next_tile_index << 4) + current_address.fine_y()));
        break;
    case 6:
        next_tile_plane1 =
            ppuRead(static_cast<uint16_t>(((control & CONTROL_BACKGROUND_TABLE) << 8) +
                                          (next_tile_index << 4) + current_address.fine_y() + 8));
        break;
    case 7: IncrementScrollX(); break;
    default: break;
    }
}

// One pixel of the background at column cycle - 1 of row scanline (lines 0-239, cycles 1-256).
[[gnu::always_inline]] inline void PPU2C02::paintPixel() {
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
    std::memcpy(screen_pixels + (std::ptrdiff_t{scanline} * SCREEN_WIDTH + cycle - 1) * 4, &colour, 4);
}

void PPU2C02::clock() {
    if (scanline >= 0 && scanline < 240) {
        // The bulk of a visible line, cycles 2-255, has none of the line's special cycles: shift, fetch
        // and paint, and the cycle cannot reach the end of the line.
        if (cycle >= 2 && cycle <= 255) {
            UpdateShifters();
            fetchBackground();
            if (graphics_ready)
                paintPixel();
            cycle++;
            return;
        }
        // Cycles 258-320 only count.
        if (cycle >= 258 && cycle <= 320) {
            cycle++;
            return;
        }
    } else if (scanline >= 240 && cycle <= 339 && !(scanline == 241 && cycle == 1)) {
        // Lines 240-260 fetch and paint nothing; apart from the start of vertical blank they only count,
        // and up to cycle 339 the count cannot reach the end of the line.
        cycle++;
        return;
    }
    // Everything else takes the general path.

    // Lines -1 (pre-render) to 239 run the fetch pipeline; only lines 0-239 are painted.
    if (scanline < 240) {
        if (scanline == 0 && cycle == 0)
            cycle = 1; // line 0's cycle 0 is skipped in every frame
        if (scanline == -1 && cycle == 1)
            status &= ~STATUS_VBLANK;
        if ((cycle >= 2 && cycle <= 257) || (cycle >= 321 && cycle <= 337)) {
            UpdateShifters();
            fetchBackground();
        }
        if (cycle == 256)
            IncrementScrollY();
        if (cycle == 257) {
            LoadBackgroundShifters();
            TransferAddressX();
        }
        if (cycle == 338 || cycle == 340)
            next_tile_index = ppuRead(NAME_TABLE_BASE | (current_address.value & 0x0FFF));
        if (scanline == -1 && cycle >= 280 && cycle <= 304)
            TransferAddressY();
    }

    if (scanline == 241 && cycle == 1) {
        status |= STATUS_VBLANK;
        if (control & CONTROL_NMI)
            nmi_pending = true;
    }

    if (graphics_ready && scanline >= 0 && scanline < 240 && cycle >= 1 && cycle <= 256)
        paintPixel();

    cycle++;
    if (cycle >= 341) {
        cycle = 0;
        scanline++;
        if (scanline >= 261) {
            scanline = -1;
            frame_complete = true;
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
                        std::memcpy(pixels + (y * PATTERN_SIZE + x) * 4,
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
