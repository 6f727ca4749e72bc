// Many PPU cycles at once: runDots against as many calls of clock, from PPU states picked at random, and
// dotsUntilSignal against the cycles the interrupt and the frame's end really take.
#include <cstdint>
#include <memory>
#include <random>

#include <gtest/gtest.h>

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

TEST(PpuCatchUp, RunDotsDoesWhatAsManyClocksDo) {
    for (uint32_t seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto cart = randomCharacters(seed);
        auto stepped = randomPpu(seed, cart);
        auto caught_up = randomPpu(seed, cart);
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

} // namespace
