#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "Cartridge.h"

namespace sf {
class RenderWindow;
}

// The 2C02 picture processing unit: eight CPU-visible registers, its own 14-bit address space, line and
// cycle timing with the vertical-blank interrupt, and the background pipeline that paints one pixel a
// cycle. Sprites are kept in OAM but never drawn.
class PPU2C02 {
  public:
    PPU2C02();
    ~PPU2C02();
    PPU2C02(const PPU2C02&) = delete; // the sprites point at textures inside this object
    PPU2C02& operator=(const PPU2C02&) = delete;

    // The "loopy" address: during rendering the scroll position, otherwise the data-register address.
    //   bits 0-4 coarse_x, 5-9 coarse_y, 10 name_table_x, 11 name_table_y, 12-14 fine_y
    struct loopy_register {
        uint16_t value = 0x0000;

        uint16_t coarse_x() const { return value & 0x001F; }
        uint16_t coarse_y() const { return (value >> 5) & 0x001F; }
        uint16_t name_table_x() const { return (value >> 10) & 0x0001; }
        uint16_t name_table_y() const { return (value >> 11) & 0x0001; }
        uint16_t fine_y() const { return (value >> 12) & 0x0007; }

        void setCoarseX(uint16_t v) { setField(0, 0x001F, v); }
        void setCoarseY(uint16_t v) { setField(5, 0x001F, v); }
        void setNameTableX(uint16_t v) { setField(10, 0x0001, v); }
        void setNameTableY(uint16_t v) { setField(11, 0x0001, v); }
        void setFineY(uint16_t v) { setField(12, 0x0007, v); }

      private:
        void setField(int shift, uint16_t mask, uint16_t v) {
            value = static_cast<uint16_t>((value & ~(mask << shift)) | ((v & mask) << shift));
        }
    };

    std::shared_ptr<Cartridge> cart;
    int16_t scanline = 0;
    uint16_t cycle = 0;
    uint8_t status = 0x00;
    uint8_t mask = 0x00;
    uint8_t control = 0x00;
    uint8_t write_toggle = 0;
    uint8_t read_buffer = 0x00;
    loopy_register current_address;
    loopy_register temp_address;
    uint8_t fine_scroll_x = 0;
    uint8_t next_tile_index = 0x00;
    uint8_t next_tile_attribute = 0x00;
    uint8_t next_tile_plane0 = 0x00;
    uint8_t next_tile_plane1 = 0x00;
    uint16_t pattern_shift_lo = 0x0000;
    uint16_t pattern_shift_hi = 0x0000;
    uint16_t palette_shift_lo = 0x0000;
    uint16_t palette_shift_hi = 0x0000;
    std::array<uint8_t, 256> oam{};
    uint8_t name_tables[2][1024] = {};
    uint8_t palette_memory[32] = {};
    uint8_t pattern_tables[2][4096] = {};
    bool nmi_pending = false;
    uint8_t* oam_bytes = nullptr;
    uint8_t oam_address = 0x00;
    bool frame_complete = false;
    std::array<sf::Color, 64> color_table;
    sf::RenderWindow* window = nullptr;
    // A texture needs a graphics context from the moment it is constructed, so the textures are made by
    // initGraphics, and only when it is given a window.
    sf::Image screen_image;
    std::optional<sf::Texture> screen_texture;
    sf::Sprite screen_sprite;
    sf::Image name_table_images[2];
    std::optional<sf::Texture> name_table_textures[2];
    sf::Sprite name_table_sprites[2];
    sf::Image pattern_images[2];
    std::optional<sf::Texture> pattern_textures[2];
    sf::Sprite pattern_sprites[2];

    // CPU side: register is 0-7 (the bus masks the address).
    uint8_t cpuRead(uint16_t addr, bool readOnly);
    void cpuWrite(uint16_t addr, uint8_t data);

    // PPU side: the 14-bit address space of pattern tables, name tables and palette.
    uint8_t ppuRead(uint16_t addr, bool readOnly = false) {
        (void)readOnly; // no PPU-side read has a side effect
        uint8_t data = 0x00;
        addr &= ADDRESS_MASK;
        if (cart && cart->ppuRead(addr, data))
            return data;
        if (addr <= PATTERN_END)
            return pattern_tables[(addr >> 12) & 1][addr & 0x0FFF];
        if (addr <= NAME_TABLE_END)
            return nameTableByte(addr);
        return paletteByte(addr);
    }
    void ppuWrite(uint16_t addr, uint8_t data);

    void ConnectCartridge(const std::shared_ptr<Cartridge>& cartridge);
    void clock();
    // The same as `dots` calls of clock, with whole tiles and the stretches where a line only counts done
    // at once. For catching up with the CPU: it makes no CPU access.
    void runDots(uint32_t dots);
    // How many calls of clock, the next one counted, until one that may raise nmi_pending or
    // frame_complete: exact on the normal course of a frame (lines -1 to 260, cycles 0-340), 1 off it, and
    // 1 while either is raised already. The interrupt follows control as it is now.
    uint32_t dotsUntilSignal() const;
    // How many calls of clock, the next one counted, until one that may change status: where vertical
    // blank begins (line 241 cycle 1) or ends (line -1 cycle 1). 1 off the normal course of a frame.
    uint32_t dotsUntilStatusChange() const;
    void reset();

    // Builds the colours and images. Textures are made only for a real window: with nullptr nothing here
    // needs a display, and the picture is read from screen_image.
    void initGraphics(sf::RenderWindow* target);
    sf::Color& GetColorFromPaletteRan(uint8_t palette, uint8_t pixel);
    sf::Sprite& getScreen();
    sf::Sprite& getNameTable(uint8_t i);
    sf::Sprite& getPatternTable(uint8_t i, uint8_t palette);

  private:
    static constexpr uint16_t ADDRESS_MASK = 0x3FFF; // the PPU bus is 14 bits wide
    static constexpr uint16_t PATTERN_END = 0x1FFF;
    static constexpr uint16_t NAME_TABLE_END = 0x3EFF;

    void IncrementScrollX();
    void IncrementScrollY();
    void TransferAddressX();
    void TransferAddressY();
    void LoadBackgroundShifters();
    void UpdateShifters();
    void fetchNameTableByte();
    void fetchAttributeByte();
    void fetchPatternLow();
    void fetchPatternHigh();
    void fetchBackground(uint16_t c);

    // One cycle of each kind of line, and the step to the next cycle and line.
    void dot();
    template <bool VISIBLE> void renderingDot();
    template <bool VISIBLE> void renderingEdgeDot(uint16_t c);
    void blankDot();
    void endDot(uint16_t c);
    void endLine();
    uint32_t idleDots(uint16_t c) const;
    uint32_t wholeTiles(uint16_t c, uint32_t dots) const;
    const uint64_t* pixelPairs();
    void fetchTiles(uint32_t tiles, const uint64_t* pairs);

    bool renderingEnabled() const { return mask & 0x18; }
    // 0x3F10, 0x3F14, 0x3F18 and 0x3F1C are the same bytes as 0x3F00, 0x3F04, 0x3F08 and 0x3F0C.
    uint8_t& paletteByte(uint16_t addr) {
        addr &= 0x001F;
        if ((addr & 0x0013) == 0x0010)
            addr &= 0x000F;
        return palette_memory[addr];
    }
    // Two physical tables fill the four logical ones as the cartridge wires them.
    uint8_t& nameTableByte(uint16_t addr) {
        addr &= 0x0FFF;
        const uint16_t quarter = addr >> 10;
        const bool vertical = cart && cart->mirror == Cartridge::VERTICAL;
        const uint16_t table = vertical ? (quarter & 1) : (quarter >> 1);
        return name_tables[table][addr & 0x03FF];
    }

    void paintPixel(uint16_t c);

    bool graphics_ready = false; // the images exist, so clock may paint
    // screen_image's RGBA bytes, written by clock without a library call per pixel. The image is sized
    // once by initGraphics and never resized, so the pointer stays valid.
    sf::Uint8* screen_pixels = nullptr;
    // What runDots paints tiles with (pixelPairs): pairs of pixel bytes, and the 16 colours they were made
    // from. Only a copy of what palette memory and the colour table say.
    std::array<uint64_t, 256> pixel_pairs{};
    std::array<uint32_t, 16> pair_colours{};
};
