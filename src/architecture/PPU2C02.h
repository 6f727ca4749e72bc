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
// cycle. Sprites are kept in OAM, and drawn only with sprites on (setSpritesEnabled): then each line's
// sprites are evaluated and fetched as the 2C02 does it, and merged with the background pixel by pixel, with
// the sprite 0 hit and the sprite overflow flags.
class PPU2C02 {
  public:
    PPU2C02();
    ~PPU2C02();
    PPU2C02(const PPU2C02&) = delete; // the sprites point at textures inside this object
    PPU2C02& operator=(const PPU2C02&) = delete;

    // The eight registers the CPU sees at 0x2000-0x2007 (and every eight bytes up to 0x3FFF), by number.
    enum Register : uint16_t {
        CONTROL = 0,
        MASK = 1,
        STATUS = 2,
        OAM_ADDRESS = 3,
        OAM_DATA = 4,
        SCROLL = 5,
        ADDRESS = 6,
        DATA = 7,
    };
    // The register bits the PPU acts on; the others are stored and change nothing.
    static constexpr uint8_t CONTROL_INCREMENT_32 = 0x04;     // the data address steps by 32, else by 1
    static constexpr uint8_t CONTROL_SPRITE_TABLE = 0x08;     // 8x8 sprite tiles at 0x1000, else 0x0000
    static constexpr uint8_t CONTROL_BACKGROUND_TABLE = 0x10; // background tiles at 0x1000, else 0x0000
    static constexpr uint8_t CONTROL_TALL_SPRITES = 0x20;     // 8x16 sprites, else 8x8
    static constexpr uint8_t CONTROL_NMI = 0x80;              // interrupt when vertical blank begins
    // With sprites on: the background and the sprites in the leftmost 8 columns.
    static constexpr uint8_t MASK_BACKGROUND_LEFT = 0x02;
    static constexpr uint8_t MASK_SPRITES_LEFT = 0x04;
    static constexpr uint8_t MASK_BACKGROUND = 0x08; // show the background
    // Show sprites: lets the scroll move, and with sprites on shows the sprites.
    static constexpr uint8_t MASK_SPRITES = 0x10;
    static constexpr uint8_t STATUS_SPRITE_OVERFLOW = 0x20; // set only with sprites on
    static constexpr uint8_t STATUS_SPRITE_ZERO_HIT = 0x40; // set only with sprites on
    static constexpr uint8_t STATUS_VBLANK = 0x80;

    // A byte of sprite_line: 0 where no sprite pixel is opaque, else the front sprite's pixel value
    // (bits 0-1, never 0) and palette less 4 (bits 2-3, palettes 4-7), with these two flags.
    static constexpr uint8_t SPRITE_BEHIND = 0x20; // the sprite is behind the background (attribute bit 5)
    static constexpr uint8_t SPRITE_ZERO = 0x40;   // the pixel is sprite 0's (the first entry evaluated)
    static constexpr std::size_t MAX_LINE_SPRITES = 8;

    // What the evaluation of one line finds among the 64 OAM entries, for the line after it.
    struct SpriteEvaluation {
        uint8_t count = 0;                               // sprites in range, at most 8
        std::array<uint8_t, MAX_LINE_SPRITES> entries{}; // their OAM byte offsets, in OAM order
        bool sprite_zero = false;                        // the first entry evaluated is among them
        uint16_t overflow_cycle = 0;                     // the cycle that sets the overflow flag; 0: none
    };

    // The PPU's address space: pattern tables from 0x0000, the name tables (each with its attribute
    // bytes at 0x3C0) from 0x2000, palette memory from 0x3F00.
    static constexpr uint16_t NAME_TABLE_BASE = 0x2000;
    static constexpr uint16_t ATTRIBUTE_OFFSET = 0x03C0;
    static constexpr uint16_t PALETTE_BASE = 0x3F00;
    static constexpr int SCREEN_WIDTH = 256;
    static constexpr int SCREEN_HEIGHT = 240;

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
        void setField(int shift, uint16_t bits, uint16_t v) {
            value = static_cast<uint16_t>((value & ~(bits << shift)) | ((v & bits) << shift));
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

    // Secondary OAM: the sprites the current line's evaluation (cycle 65) found for the next line, with
    // sprite_count of them used and $FF in the rest; sprite_zero_found when the first is sprite 0, and
    // overflow_cycle the cycle of this line that sets the overflow flag (0: none).
    std::array<uint8_t, 4 * MAX_LINE_SPRITES> secondary_oam{};
    uint8_t sprite_count = 0;
    bool sprite_zero_found = false;
    uint16_t overflow_cycle = 0;
    // The pixels of the sprites fetched at cycle 257 from secondary OAM, one byte a column (see
    // SPRITE_BEHIND): until cycle 257 of a line those of the line itself, from then on those of the next.
    // sprite_zero_line when sprite 0 has opaque pixels in it, from column sprite_zero_left to
    // sprite_zero_right.
    std::array<uint8_t, SCREEN_WIDTH> sprite_line{};
    bool sprite_zero_line = false;
    uint8_t sprite_zero_left = 0;
    uint8_t sprite_zero_right = 0;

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
    // blank begins (line 241 cycle 1) or ends (line -1 cycle 1), and with sprites on where the
    // sprite overflow flag is set or sprite 0 may hit (a column where sprite 0 is opaque). 1 off the
    // normal course of a frame.
    uint32_t dotsUntilStatusChange() const;
    void reset();

    // Sprites are evaluated and drawn only while this is on (the tools' --sprites); while it is off the
    // sprite members keep the values reset gives them and the PPU draws the background alone, as it
    // always did.
    void setSpritesEnabled(bool on);
    bool spritesEnabled() const { return sprites_enabled; }

    // A write of the OAM data register, where OAMADDR points. With sprites on (which also sends the
    // sprite memory transfer's writes here) it steps OAMADDR, and while the PPU renders it writes nothing
    // and steps OAMADDR by 4; without, OAMADDR stays.
    void writeOamData(uint8_t data);
    // With sprites on: true on lines 240-260, where the PPU neither reads OAM nor moves OAMADDR again
    // before the frame ends, so OAM may be written while the PPU is behind.
    bool oamUntouchedUntilFrameEnd() const { return scanline >= 240 && scanline <= 260; }
    // The evaluation the PPU makes on `line` (for line + 1) from OAM byte `start`, as the 2C02 makes it:
    // the entries in order, each Y checked on two cycles from cycle 65 and an entry in range copied in
    // eight, up to 8; then the search for a ninth with the hardware's faulty step.
    SpriteEvaluation evaluateSprites(int line, uint8_t start) const;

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
    void pixelDot(uint16_t c);
    void spriteCycle(uint16_t c);
    [[gnu::noinline]] void spriteCycleWork(uint16_t c, uint8_t background);
    void blankDot();
    void endDot(uint16_t c);
    void endLine();
    uint32_t idleDots(uint16_t c) const;
    uint32_t wholeTiles(uint16_t c, uint32_t dots) const;
    const uint64_t* pixelPairs();
    template <bool SPRITES, bool SHOWN> void fetchTiles(uint32_t tiles, const uint64_t* pairs);

    // Sprites (sprites on).
    void clearSprites();
    bool renderingLine() const { return scanline >= -1 && scanline < SCREEN_HEIGHT; }
    uint8_t readOamData() const;
    void evaluateLine();
    void setOverflowAt(uint16_t first, uint16_t last);
    void fetchSpriteLine(bool visible);
    void clearOamAddress() {
        if (renderingEnabled())
            oam_address = 0x00;
    }
    uint8_t spriteEntry(uint8_t background, uint16_t x);
    bool spriteTileWork(uint16_t c) const;
    [[gnu::noinline]] void spriteTile(uint16_t c, uint32_t indices, sf::Uint8* pixel);
    int32_t spriteZeroPosition() const;
    int32_t overflowPosition() const;

    bool renderingEnabled() const { return mask & (MASK_BACKGROUND | MASK_SPRITES); }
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

    uint8_t backgroundIndex() const;
    void storePixel(uint16_t c, uint8_t entry);
    void paintPixel(uint16_t c);

    // What runDots' tile fetches read, by page (see Cartridge::mapPpuPages): pattern memory and the name
    // tables as the cartridge wires them, up to TILE_FETCHES_END, then what the cartridge answers there.
    // Made when a cartridge is connected. tile_pages: every one of those pages is in the map; false only
    // where the cartridge answers one in part, and then runDots does its tiles a cycle at a time.
    static constexpr uint16_t TILE_FETCHES_END = NAME_TABLE_BASE + 0x1000; // the name tables' first 4 KB
    void mapPages();
    Cartridge::PpuPages read_pages{};
    bool tile_pages = false;

    bool graphics_ready = false; // the images exist, so clock may paint
    bool sprites_enabled = false;
    // What a visible cycle does for its pixel, from the two above: nothing (no picture, no sprites), paint
    // the background alone, or merge the sprites (painted only with a picture: the sprite 0 hit needs the
    // pixel either way). One signed byte, so that the common case is one test.
    static constexpr int8_t NO_PIXELS = 0;
    static constexpr int8_t BACKGROUND_PIXELS = 1;
    static constexpr int8_t PIXELS_WITH_SPRITES = -1;
    int8_t pixel_work = NO_PIXELS;
    void updatePixelWork();
    // screen_image's RGBA bytes, written by clock without a library call per pixel. The image is sized
    // once by initGraphics and never resized, so the pointer stays valid.
    sf::Uint8* screen_pixels = nullptr;
    // What runDots paints tiles with (pixelPairs): pairs of pixel bytes, and the 16 colours they were made
    // from. Only a copy of what palette memory and the colour table say.
    std::array<uint64_t, 256> pixel_pairs{};
    std::array<uint32_t, 16> pair_colours{};

    // Where the evaluation of each line from OAM byte 0 sets the overflow flag, for dotsUntilStatusChange:
    // only a copy of what OAM and the sprite height say, remade when either differs from the copy.
    struct OverflowForecast {
        std::array<uint8_t, 256> oam{};
        bool tall = false;
        bool made = false;
        // For each line, the first line from it on whose evaluation sets the flag (SCREEN_HEIGHT: none),
        // and the cycle on that line.
        std::array<uint8_t, SCREEN_HEIGHT + 1> next_line{};
        std::array<uint16_t, SCREEN_HEIGHT> cycle{};
    };
    const OverflowForecast& overflowForecast() const;
    mutable OverflowForecast overflow_forecast;
};
