// Many PPU cycles at once: runDots against as many calls of clock, from PPU states picked at random (with
// sprites on too), dotsUntilSignal against the cycles the interrupt and the frame's end really take, and
// dotsUntilStatusChange with sprites against the calls that really set their flags.
#include <cstdint>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "architecture/Mapper.h"
#include "architecture/PPU2C02.h"
#include "support/ines.h"
#include "support/ppu.h"
#include "support/state_diff.h"

namespace {

constexpr uint32_t FRAME_DOTS = 89341; // 262 lines of 341 cycles, less line 0's cycle 0

std::shared_ptr<Cartridge> characterRam(bool vertical) {
    test_support::InesImage image(1, 0);
    image.flags6 = vertical ? 0x01 : 0x00;
    return test_support::loadCartridge(image);
}

// A headless PPU in a state drawn from `seed`: the same seed gives the same state.
std::unique_ptr<PPU2C02> randomPpu(uint32_t seed, const std::shared_ptr<Cartridge>& cart) {
    std::mt19937 rng(seed);
    const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto byte = [&rng] { return static_cast<uint8_t>(rng()); };

    auto ppu = std::make_unique<PPU2C02>();
    ppu->ConnectCartridge(cart);
    ppu->initGraphics(nullptr);
    ppu->reset();
    for (auto& table : ppu->name_tables)
        for (uint8_t& b : table)
            b = byte();
    for (uint8_t& b : ppu->palette_memory)
        b = byte();

    // Mostly the normal course of a frame; now and then a line or cycle only a caller can set.
    ppu->scanline = static_cast<int16_t>(below(16) == 0 ? -4 + static_cast<int>(below(270))
                                                        : -1 + static_cast<int>(below(262)));
    ppu->cycle = static_cast<uint16_t>(below(16) == 0 ? below(346) : below(341));
    static constexpr uint8_t MASKS[] = {0x00, 0x08, 0x10, 0x18, 0x1E, 0x0A};
    ppu->mask = below(8) == 0 ? byte() : MASKS[below(std::size(MASKS))];
    ppu->control = byte();
    ppu->status = byte() & 0xE0;
    ppu->fine_scroll_x = static_cast<uint8_t>(below(8));
    ppu->current_address.value = static_cast<uint16_t>(rng() & 0x7FFF);
    ppu->temp_address.value = static_cast<uint16_t>(rng() & 0x7FFF);
    ppu->next_tile_index = byte();
    ppu->next_tile_attribute = static_cast<uint8_t>(below(4));
    ppu->next_tile_plane0 = byte();
    ppu->next_tile_plane1 = byte();
    ppu->pattern_shift_lo = static_cast<uint16_t>(rng());
    ppu->pattern_shift_hi = static_cast<uint16_t>(rng());
    ppu->palette_shift_lo = static_cast<uint16_t>(rng());
    ppu->palette_shift_hi = static_cast<uint16_t>(rng());
    ppu->frame_complete = below(8) == 0;
    return ppu;
}

std::shared_ptr<Cartridge> randomCharacters(uint32_t seed) {
    std::mt19937 rng(seed);
    auto cart = characterRam(rng() % 2 == 0);
    for (uint8_t& b : cart->chr_memory)
        b = static_cast<uint8_t>(rng());
    return cart;
}

// Random OAM for sprites: the Y bytes mostly in a band of lines, so that lines hold eight or more.
void randomSprites(PPU2C02& ppu, uint32_t seed) {
    std::mt19937 rng(seed * 31 + 7);
    const int band = static_cast<int>(rng() % 200);
    for (std::size_t i = 0; i < ppu.oam.size(); i++)
        ppu.oam[i] = static_cast<uint8_t>(i % 4 == 0 && rng() % 4 != 0 ? band + rng() % 24 : rng());
    ppu.setSpritesEnabled(true);
}

// Character RAM answered everywhere but 0x0200-0x03FF, the second half of the first 1 KB page, which the
// PPU's own pattern memory answers then: a page answered in part, which runDots reads address by address.
class PartPageMapper final : public Mapper {
  public:
    PartPageMapper() : Mapper(1, 0) {}
    bool cpuMapRead(uint16_t addr, uint32_t& mapped_addr) override {
        if (addr < 0x8000)
            return false;
        mapped_addr = addr & 0x3FFF;
        return true;
    }
    bool cpuMapWrite(uint16_t addr, uint32_t& mapped_addr) override { return cpuMapRead(addr, mapped_addr); }
    bool ppuMapRead(uint16_t addr, uint32_t& mapped_addr) override {
        if (addr > 0x1FFF || (addr >= 0x0200 && addr <= 0x03FF))
            return false;
        mapped_addr = addr;
        return true;
    }
    bool ppuMapWrite(uint16_t addr, uint32_t& mapped_addr) override { return ppuMapRead(addr, mapped_addr); }
};

void runDotsAgainstClocks(uint32_t first_seed, uint32_t last_seed, bool sprites, bool page_in_part = false) {
    for (uint32_t seed = first_seed; seed <= last_seed; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto cart = randomCharacters(seed);
        if (page_in_part)
            cart->mapper = std::make_shared<PartPageMapper>();
        auto stepped = randomPpu(seed, cart);
        auto caught_up = randomPpu(seed, cart);
        if (sprites) {
            randomSprites(*stepped, seed);
            randomSprites(*caught_up, seed);
        }
        ASSERT_EQ(test_support::firstDifference(*stepped, *caught_up), "");

        // Runs of a few cycles (partial tiles), of whole lines and of up to two frames, one after another.
        std::mt19937 rng(std::mt19937::result_type{seed} * 7919);
        for (int run = 0; run < 6; run++) {
            static constexpr uint32_t LONGEST[] = {12, 400, 3 * 341, 2 * FRAME_DOTS};
            const uint32_t dots = 1 + static_cast<uint32_t>(rng() % LONGEST[rng() % std::size(LONGEST)]);
            SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(dots) + " cycles from line " +
                         std::to_string(stepped->scanline) + " cycle " + std::to_string(stepped->cycle));
            test_support::clocks(*stepped, static_cast<int>(dots));
            caught_up->runDots(dots);
            ASSERT_EQ(test_support::firstDifference(*stepped, *caught_up), "");
        }
    }
}

TEST(PpuCatchUp, RunDotsDoesWhatAsManyClocksDo) {
    runDotsAgainstClocks(1, 300, false);
}

TEST(PpuCatchUp, RunDotsDoesWhatAsManyClocksDoWithSprites) {
    runDotsAgainstClocks(1, 150, true);
}

TEST(PpuCatchUp, RunDotsDoesWhatAsManyClocksDoWithACharacterPageAnsweredInPart) {
    runDotsAgainstClocks(1, 60, false, true);
}

TEST(PpuCatchUp, RunDotsWithoutImagesPaintsNothing) {
    const auto cart = randomCharacters(5);
    PPU2C02 stepped;
    PPU2C02 caught_up;
    for (PPU2C02* ppu : {&stepped, &caught_up}) {
        ppu->ConnectCartridge(cart);
        ppu->reset();
        ppu->mask = 0x18;
    }
    test_support::clocks(stepped, static_cast<int>(FRAME_DOTS) + 1000);
    caught_up.runDots(FRAME_DOTS + 1000);
    EXPECT_EQ(test_support::firstDifference(stepped, caught_up), "");
}

struct SignalCase {
    const char* what;
    int16_t line;
    uint16_t cycle;
    bool interrupt; // control bit 7
    uint32_t dots;  // from the frame's layout: lines -1 to 260 of 341 cycles, line 0 without its cycle 0
};

// Vertical blank starts with the call at line 241 cycle 1, 82,523 calls after line -1 cycle 0; the frame
// ends with the call at line 260 cycle 340, the 89,341st.
constexpr SignalCase SIGNAL_CASES[] = {
    {"frame start, interrupt on", -1, 0, true, 82523},
    {"frame start, interrupt off", -1, 0, false, 89341},
    {"line 0 cycle 0 is cycle 1's call", 0, 0, true, 82523 - 341},
    {"line 0 cycle 1", 0, 1, true, 82523 - 341},
    {"line 0 cycle 2", 0, 2, true, 82523 - 342},
    {"the interrupt's own call", 241, 1, true, 1},
    {"just past it: the frame's end comes first", 241, 2, true, 89341 - 82523},
    {"the frame's last call", 260, 340, true, 1},
    {"line 240", 240, 0, false, 89341 - 82180},
};

TEST(PpuCatchUp, DotsUntilSignalCountsToTheInterruptAndTheFrameEnd) {
    for (const SignalCase& row : SIGNAL_CASES) {
        SCOPED_TRACE(row.what);
        PPU2C02 ppu;
        ppu.reset();
        ppu.scanline = row.line;
        ppu.cycle = row.cycle;
        ppu.control = row.interrupt ? 0x80 : 0x00;
        EXPECT_EQ(ppu.dotsUntilSignal(), row.dots);
        test_support::clocks(ppu, static_cast<int>(row.dots) - 1);
        EXPECT_FALSE(ppu.nmi_pending || ppu.frame_complete) << "raised a call early";
        ppu.clock();
        EXPECT_TRUE(ppu.nmi_pending || ppu.frame_complete) << "not raised by the call counted";
    }
}

TEST(PpuCatchUp, DotsUntilSignalIsOneOffTheNormalCourseOrWithASignalRaised) {
    PPU2C02 ppu;
    ppu.reset();
    ppu.scanline = 270;
    EXPECT_EQ(ppu.dotsUntilSignal(), 1u);
    ppu.scanline = -3;
    EXPECT_EQ(ppu.dotsUntilSignal(), 1u);
    ppu.scanline = 10;
    ppu.cycle = 341;
    EXPECT_EQ(ppu.dotsUntilSignal(), 1u);
    ppu.cycle = 10;
    ppu.nmi_pending = true;
    EXPECT_EQ(ppu.dotsUntilSignal(), 1u);
    ppu.nmi_pending = false;
    ppu.frame_complete = true;
    EXPECT_EQ(ppu.dotsUntilSignal(), 1u);
}

// ---- dotsUntilStatusChange with sprites --------------------------------------------------------------

// A PPU in the normal course of a frame after a reset, with sprites on, random OAM (many on some lines)
// and patterns, its background opaque in places, both layers shown.
std::unique_ptr<PPU2C02> spritePpu(uint32_t seed, const std::shared_ptr<Cartridge>& cart) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->ConnectCartridge(cart);
    ppu->reset();
    std::mt19937 rng(seed);
    for (auto& table : ppu->name_tables)
        for (uint8_t& b : table)
            b = static_cast<uint8_t>(rng());
    randomSprites(*ppu, seed);
    static constexpr uint8_t MASKS[] = {0x1E, 0x18, 0x1A, 0x1C, 0x10, 0x08};
    ppu->mask = MASKS[seed % std::size(MASKS)];
    ppu->control = static_cast<uint8_t>(rng() & 0x38); // either sprite table and height, either background
    test_support::clocks(*ppu, static_cast<int>(rng() % FRAME_DOTS));
    return ppu;
}

TEST(PpuCatchUp, DotsUntilStatusChangeWithSpritesIsNeverLate) {
    for (uint32_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto ppu = spritePpu(seed, randomCharacters(seed));
        for (uint32_t run = 0; run < 2 * FRAME_DOTS;) {
            const uint32_t dots = ppu->dotsUntilStatusChange();
            SCOPED_TRACE("from line " + std::to_string(ppu->scanline) + " cycle " +
                         std::to_string(ppu->cycle) + ", " + std::to_string(dots) + " calls");
            const uint8_t status = ppu->status;
            for (uint32_t call = 1; call < dots; call++) {
                ppu->clock();
                ASSERT_EQ(ppu->status, status) << "changed in call " << call;
            }
            ppu->clock();
            ppu->frame_complete = false;
            run += dots;
        }
    }
}

// Sprite 0's tile has its left column opaque and the background tile is opaque everywhere, so sprite 0
// at column 40, Y 50 hits at column 40 of line 51; eight more entries on the same lines make the
// evaluation of line 50 set the overflow flag at cycle 65 + 8 * 8. The look-ahead is exact for both.
TEST(PpuCatchUp, DotsUntilStatusChangeCountsToTheSpriteFlags) {
    struct Case {
        const char* what;
        int others;   // entries besides sprite 0 on lines 51-58
        uint8_t mask; // both shown, or the background hidden (no hit)
        int16_t line;
        uint16_t cycle;
        uint8_t status_bit;
    };
    const Case cases[] = {
        {"the hit, from line -1", 0, 0x1E, -1, 2, PPU2C02::STATUS_SPRITE_ZERO_HIT},
        {"the hit, before line 50 evaluates", 0, 0x1E, 50, 30, PPU2C02::STATUS_SPRITE_ZERO_HIT},
        {"the hit, line 51 evaluated", 0, 0x1E, 50, 100, PPU2C02::STATUS_SPRITE_ZERO_HIT},
        {"the hit, line 51 fetched", 0, 0x1E, 50, 300, PPU2C02::STATUS_SPRITE_ZERO_HIT},
        {"the hit, on its line", 0, 0x1E, 51, 20, PPU2C02::STATUS_SPRITE_ZERO_HIT},
        {"the overflow, from line -1", 8, 0x10, -1, 2, PPU2C02::STATUS_SPRITE_OVERFLOW},
        {"the overflow, on its line", 8, 0x10, 50, 100, PPU2C02::STATUS_SPRITE_OVERFLOW},
        {"no flag: the end of vertical blank", 0, 0x10, 100, 0, PPU2C02::STATUS_VBLANK},
    };
    test_support::InesImage image(1, 0);
    const auto cart = test_support::loadCartridge(image);
    for (int row = 0; row < 8; row++) {
        cart->chr_memory[0x0010 + row] = 0xFF; // tile 1 of table 0: opaque
        cart->chr_memory[0x0020 + row] = 0x80; // tile 2: its left column
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PPU2C02 ppu;
        ppu.ConnectCartridge(cart);
        ppu.reset();
        ppu.setSpritesEnabled(true);
        for (uint8_t& b : ppu.name_tables[0])
            b = 1;
        ppu.oam.fill(0xF0);
        for (int entry = 0; entry <= c.others; entry++) {
            ppu.oam[entry * 4] = 50;
            ppu.oam[entry * 4 + 1] = 2;
            ppu.oam[entry * 4 + 2] = 0x00;
            ppu.oam[entry * 4 + 3] = static_cast<uint8_t>(40 + 16 * entry);
        }
        ppu.mask = c.mask;
        test_support::runTo(ppu, c.line, c.cycle);
        if (c.status_bit == PPU2C02::STATUS_VBLANK)
            test_support::runTo(ppu, 241, 2); // vertical blank begun, its end to come
        else
            ppu.status &= static_cast<uint8_t>(~c.status_bit); // set in the frame before
        const uint32_t dots = ppu.dotsUntilStatusChange();
        test_support::clocks(ppu, static_cast<int>(dots) - 1);
        EXPECT_EQ(ppu.status & c.status_bit, c.status_bit == PPU2C02::STATUS_VBLANK ? c.status_bit : 0)
            << "a call early";
        ppu.clock();
        EXPECT_EQ(ppu.status & c.status_bit, c.status_bit == PPU2C02::STATUS_VBLANK ? 0 : c.status_bit)
            << "not in the call counted";
    }
}

} // namespace
