#include "support/state_diff.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace test_support {

namespace {

std::string hexValue(uint64_t value, int digits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int i = digits - 1; i >= 0; i--)
        text += DIGITS[(value >> (4 * i)) & 0x0F];
    return text;
}

// Collects the first difference; later comparisons are skipped once one is found.
class Differences {
  public:
    const std::string& first() const { return found; }

    // Names are built only for the difference found: the comparisons run after every frame of long runs.
    template <typename T> void value(const char* name, const T& a, const T& b) {
        if (found.empty() && a != b) {
            const int digits = static_cast<int>(2 * sizeof(T));
            found = std::string(name) + ": " + hexValue(static_cast<uint64_t>(a), digits) + " / " +
                    hexValue(static_cast<uint64_t>(b), digits);
        }
    }

    void flag(const char* name, bool a, bool b) {
        if (found.empty() && a != b)
            found = std::string(name) + ": " + (a ? "true" : "false") + " / " + (b ? "true" : "false");
    }

    void bytes(const char* name, const uint8_t* a, const uint8_t* b, std::size_t size) {
        // An empty memory (a cartridge without program RAM) has no bytes to compare, nor pointers to them.
        if (!found.empty() || size == 0 || std::memcmp(a, b, size) == 0)
            return;
        std::size_t at = 0;
        while (a[at] == b[at])
            at++;
        found = std::string(name) + "[" + hexValue(at, size > 0x10000 ? 6 : 4) + "]: " + hexValue(a[at], 2) +
                " / " + hexValue(b[at], 2);
    }

    void bytes(const char* name, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (found.empty() && a.size() != b.size())
            found =
                std::string(name) + ".size(): " + std::to_string(a.size()) + " / " + std::to_string(b.size());
        else
            bytes(name, a.data(), b.data(), a.size());
    }

    // The pixels' RGBA bytes, row by row.
    void image(const char* name, const sf::Image& a, const sf::Image& b) {
        if (found.empty() && a.getSize() != b.getSize()) {
            found = std::string(name) + " size: " + std::to_string(a.getSize().x) + "x" +
                    std::to_string(a.getSize().y) + " / " + std::to_string(b.getSize().x) + "x" +
                    std::to_string(b.getSize().y);
            return;
        }
        const std::size_t size = std::size_t{a.getSize().x} * a.getSize().y * 4;
        if (size > 0)
            bytes(name, a.getPixelsPtr(), b.getPixelsPtr(), size);
    }

  private:
    std::string found;
};

void comparePpus(Differences& d, const PPU2C02& a, const PPU2C02& b) {
    d.value("ppu.scanline", static_cast<uint16_t>(a.scanline), static_cast<uint16_t>(b.scanline));
    d.value("ppu.cycle", a.cycle, b.cycle);
    d.value("ppu.status", a.status, b.status);
    d.value("ppu.mask", a.mask, b.mask);
    d.value("ppu.control", a.control, b.control);
    d.value("ppu.write_toggle", a.write_toggle, b.write_toggle);
    d.value("ppu.read_buffer", a.read_buffer, b.read_buffer);
    d.value("ppu.current_address", a.current_address.value, b.current_address.value);
    d.value("ppu.temp_address", a.temp_address.value, b.temp_address.value);
    d.value("ppu.fine_scroll_x", a.fine_scroll_x, b.fine_scroll_x);
    d.value("ppu.next_tile_index", a.next_tile_index, b.next_tile_index);
    d.value("ppu.next_tile_attribute", a.next_tile_attribute, b.next_tile_attribute);
    d.value("ppu.next_tile_plane0", a.next_tile_plane0, b.next_tile_plane0);
    d.value("ppu.next_tile_plane1", a.next_tile_plane1, b.next_tile_plane1);
    d.value("ppu.pattern_shift_lo", a.pattern_shift_lo, b.pattern_shift_lo);
    d.value("ppu.pattern_shift_hi", a.pattern_shift_hi, b.pattern_shift_hi);
    d.value("ppu.palette_shift_lo", a.palette_shift_lo, b.palette_shift_lo);
    d.value("ppu.palette_shift_hi", a.palette_shift_hi, b.palette_shift_hi);
    d.flag("ppu.nmi_pending", a.nmi_pending, b.nmi_pending);
    d.flag("ppu.frame_complete", a.frame_complete, b.frame_complete);
    d.value("ppu.oam_address", a.oam_address, b.oam_address);
    // oam_bytes points into the PPU's own OAM: compared as the place it points at.
    d.value("ppu.oam_bytes (offset in oam)", a.oam_bytes - a.oam.data(), b.oam_bytes - b.oam.data());
    d.bytes("ppu.oam", a.oam.data(), b.oam.data(), a.oam.size());
    d.flag("ppu.spritesEnabled()", a.spritesEnabled(), b.spritesEnabled());
    d.bytes("ppu.secondary_oam", a.secondary_oam.data(), b.secondary_oam.data(), a.secondary_oam.size());
    d.value("ppu.sprite_count", a.sprite_count, b.sprite_count);
    d.flag("ppu.sprite_zero_found", a.sprite_zero_found, b.sprite_zero_found);
    d.value("ppu.overflow_cycle", a.overflow_cycle, b.overflow_cycle);
    d.bytes("ppu.sprite_line", a.sprite_line.data(), b.sprite_line.data(), a.sprite_line.size());
    d.flag("ppu.sprite_zero_line", a.sprite_zero_line, b.sprite_zero_line);
    d.value("ppu.sprite_zero_left", a.sprite_zero_left, b.sprite_zero_left);
    d.value("ppu.sprite_zero_right", a.sprite_zero_right, b.sprite_zero_right);
    d.bytes("ppu.name_tables", &a.name_tables[0][0], &b.name_tables[0][0], sizeof a.name_tables);
    d.bytes("ppu.palette_memory", a.palette_memory, b.palette_memory, sizeof a.palette_memory);
    d.bytes("ppu.pattern_tables", &a.pattern_tables[0][0], &b.pattern_tables[0][0], sizeof a.pattern_tables);
    static_assert(sizeof(sf::Color) == 4); // r, g, b, a
    d.bytes("ppu.color_table (bytes)", &a.color_table[0].r, &b.color_table[0].r, sizeof a.color_table);
    d.flag("ppu.window", a.window != nullptr, b.window != nullptr);
    d.flag("ppu.cart", a.cart != nullptr, b.cart != nullptr);
    d.image("ppu.screen_image", a.screen_image, b.screen_image);
    d.image("ppu.name_table_images[0]", a.name_table_images[0], b.name_table_images[0]);
    d.image("ppu.name_table_images[1]", a.name_table_images[1], b.name_table_images[1]);
    d.image("ppu.pattern_images[0]", a.pattern_images[0], b.pattern_images[0]);
    d.image("ppu.pattern_images[1]", a.pattern_images[1], b.pattern_images[1]);
}

void compareCartridges(Differences& d, const Cartridge& a, const Cartridge& b) {
    d.value("cart.mapper_id", a.mapper_id, b.mapper_id);
    d.value("cart.prg_banks", a.prg_banks, b.prg_banks);
    d.value("cart.chr_banks", a.chr_banks, b.chr_banks);
    d.value("cart.mirror", static_cast<uint8_t>(a.mirror), static_cast<uint8_t>(b.mirror));
    d.flag("cart.mapper", a.mapper != nullptr, b.mapper != nullptr);
    d.bytes("cart.prg_memory", a.prg_memory, b.prg_memory);
    d.bytes("cart.chr_memory", a.chr_memory, b.chr_memory);
    d.bytes("cart.prg_ram", a.prg_ram, b.prg_ram);
}

} // namespace

std::string firstDifference(const PPU2C02& a, const PPU2C02& b) {
    Differences d;
    comparePpus(d, a, b);
    return d.first();
}

std::string firstDifference(const Bus& a, const Bus& b) {
    Differences d;
    d.value("tick_count", a.tick_count, b.tick_count);
    d.value("ppuBehind()", a.ppuBehind(), b.ppuBehind());
    d.value("controller[0]", a.controller[0], b.controller[0]);
    d.value("controller[1]", a.controller[1], b.controller[1]);
    d.value("controller_shift[0]", a.controller_shift[0], b.controller_shift[0]);
    d.value("controller_shift[1]", a.controller_shift[1], b.controller_shift[1]);
    d.value("dma_page", a.dma_page, b.dma_page);
    d.value("dma_offset", a.dma_offset, b.dma_offset);
    d.value("dma_byte", a.dma_byte, b.dma_byte);
    d.flag("dma_active", a.dma_active, b.dma_active);
    d.flag("dma_wait", a.dma_wait, b.dma_wait);
    d.flag("observer", a.observer != nullptr, b.observer != nullptr);
    d.bytes("ram", a.ram.data(), b.ram.data(), a.ram.size());

    d.value("cpu.a", a.cpu.a, b.cpu.a);
    d.value("cpu.x", a.cpu.x, b.cpu.x);
    d.value("cpu.y", a.cpu.y, b.cpu.y);
    d.value("cpu.sp", a.cpu.sp, b.cpu.sp);
    d.value("cpu.pc", a.cpu.pc, b.cpu.pc);
    d.value("cpu.status", a.cpu.status, b.cpu.status);
    d.value("cpu.fetched", a.cpu.fetched, b.cpu.fetched);
    d.value("cpu.effective_addr", a.cpu.effective_addr, b.cpu.effective_addr);
    d.value("cpu.branch_offset", a.cpu.branch_offset, b.cpu.branch_offset);
    d.value("cpu.opcode", a.cpu.opcode, b.cpu.opcode);
    d.value("cpu.cycles", a.cpu.cycles, b.cpu.cycles);

    comparePpus(d, a.ppu, b.ppu);
    d.flag("cart", a.cart != nullptr, b.cart != nullptr);
    if (a.cart && b.cart)
        compareCartridges(d, *a.cart, *b.cart);
    return d.first();
}

} // namespace test_support
