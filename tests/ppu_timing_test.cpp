// PPU timing and the background fetch pipeline: frame length, vertical blank and its interrupt request,
// the pre-render line, the scroll steps and the addresses of the tile fetches.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/PPU2C02.h"
#include "support/ines.h"
#include "support/ppu.h"

namespace {

using test_support::clocks;
using test_support::runFrame;
using test_support::runTo;

constexpr int FIRST_VBLANK_CALL = 82182; // line 241, cycle 1 of the first frame after reset
constexpr int FIRST_FRAME_CALLS = 89000; // the first frame has no line -1 and skips line 0's cycle 0
constexpr int FRAME_CALLS = 89341;       // 262 lines of 341 cycles, less line 0's cycle 0

TEST(PpuTiming, FrameAndVerticalBlankCountsAfterReset) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->reset();
    std::vector<int> vblank_rises, vblank_falls, frames;
    bool vblank = false;
    for (int call = 1; call <= FIRST_FRAME_CALLS + 2 * FRAME_CALLS; call++) {
        ppu->clock();
        const bool now = ppu->status & 0x80;
        if (now && !vblank)
            vblank_rises.push_back(call);
        if (!now && vblank)
            vblank_falls.push_back(call);
        vblank = now;
        if (ppu->frame_complete) {
            frames.push_back(call);
            ppu->frame_complete = false;
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{89000, 89000 + FRAME_CALLS, 89000 + 2 * FRAME_CALLS}));
    EXPECT_EQ(vblank_rises, (std::vector<int>{82182, 82182 + FRAME_CALLS, 82182 + 2 * FRAME_CALLS}));
    // Line -1 ends vertical blank at its cycle 1, the second call after frame_complete.
    EXPECT_EQ(vblank_falls, (std::vector<int>{89002, 89002 + FRAME_CALLS}));
}

TEST(PpuTiming, FrameCompleteRisesAsLineMinusOneBegins) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->reset();
    runFrame(*ppu);
    EXPECT_EQ(ppu->scanline, -1);
    EXPECT_EQ(ppu->cycle, 0);
    clocks(*ppu, 341);
    EXPECT_EQ(ppu->scanline, 0);
    EXPECT_EQ(ppu->cycle, 0);
    ppu->clock();
    EXPECT_EQ(ppu->cycle, 2) << "line 0's cycle 0 is skipped";
}

// The request is raised only when control bit 7 is set at the moment vertical blank begins.
TEST(PpuTiming, InterruptRequestOnlyWhenEnabledAsVerticalBlankBegins) {
    struct Case {
        const char* what;
        uint8_t control_at_start;
        int write_after; // calls after which control is written
        uint8_t control_written;
        bool request;
    };
    const Case cases[] = {
        {"enabled from the start", 0x80, 0, 0x80, true},
        {"never enabled", 0x00, 0, 0x00, false},
        {"enabled one call before line 241 cycle 1", 0x00, FIRST_VBLANK_CALL - 1, 0x80, true},
        {"enabled just after vertical blank began", 0x00, FIRST_VBLANK_CALL, 0x80, false},
        {"enabled late in vertical blank", 0x00, 86000, 0x80, false},
        {"disabled again before vertical blank", 0x80, 80000, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ppu = std::make_unique<PPU2C02>();
        ppu->reset();
        ppu->cpuWrite(0, c.control_at_start);
        int request_call = 0;
        for (int call = 1; call <= FIRST_FRAME_CALLS; call++) {
            if (call == c.write_after + 1)
                ppu->cpuWrite(0, c.control_written);
            ppu->clock();
            if (call == FIRST_VBLANK_CALL) {
                EXPECT_EQ(ppu->status & 0x80, 0x80) << "vertical blank begins whatever control holds";
            }
            if (ppu->nmi_pending && request_call == 0)
                request_call = call;
        }
        EXPECT_EQ(request_call, c.request ? FIRST_VBLANK_CALL : 0);
    }
}

// On line -1 the vertical scroll bits (fine_y, name_table_y, coarse_y) are copied from temp_address at
// cycles 280-304 while rendering is enabled, so each frame starts at the scroll the CPU last wrote.
TEST(PpuTiming, LineMinusOneCopiesTheVerticalScroll) {
    struct Case {
        uint8_t mask;
        uint16_t before_280; // current_address as line -1 reaches cycle 280
        uint16_t after_280;
        uint16_t line_0;
        uint16_t frame_end;
    };
    // current_address 0x2345: fine_y 2, coarse_y 26, coarse_x 5. temp_address 0x6962: fine_y 6,
    // name_table_y 1, coarse_y 11, coarse_x 2. With rendering, frame 1 moves down 240 rows from row 210
    // (into the other table, same row), line -1 moves one row more (fine_y 3) and copies coarse_x 2;
    // each line's prefetch adds 2 to coarse_x; frame 2 moves down 240 rows from row 94.
    const Case cases[] = {
        {PPU2C02::MASK_BACKGROUND, 0x3B42, 0x6962, 0x6964, 0x6164},
        {PPU2C02::MASK_SPRITES, 0x3B42, 0x6962, 0x6964, 0x6164},
        {PPU2C02::MASK_BACKGROUND | PPU2C02::MASK_SPRITES, 0x3B42, 0x6962, 0x6964, 0x6164},
        {0x00, 0x2345, 0x2345, 0x2345, 0x2345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.mask));
        auto ppu = std::make_unique<PPU2C02>();
        ppu->reset();
        test_support::setAddress(*ppu, 0x2345);
        test_support::setScroll(*ppu, 0x10, 0x5E);
        ppu->cpuWrite(0, 0x02);
        ppu->cpuWrite(1, c.mask);
        ASSERT_EQ(ppu->temp_address.value, 0x6962);

        runTo(*ppu, -1, 280);
        ppu->frame_complete = false; // raised as line -1 began
        EXPECT_EQ(ppu->current_address.value, c.before_280);
        ppu->clock();
        EXPECT_EQ(ppu->current_address.value, c.after_280);
        runTo(*ppu, 0, 0);
        EXPECT_EQ(ppu->current_address.value, c.line_0);
        runFrame(*ppu);
        EXPECT_EQ(ppu->current_address.value, c.frame_end);
    }
}

TEST(PpuTiming, VerticalScrollCopyEndsAtCycle304) {
    struct Case {
        uint16_t write_at; // line -1 cycle before which the CPU writes a new scroll
        uint16_t fine_y, coarse_y;
    };
    const Case cases[] = {{304, 3, 5}, {305, 6, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scroll written before cycle " << c.write_at);
        auto ppu = std::make_unique<PPU2C02>();
        ppu->reset();
        test_support::setScroll(*ppu, 0x10, 0x5E); // row 94: coarse_y 11, fine_y 6
        ppu->cpuWrite(1, PPU2C02::MASK_BACKGROUND);
        runTo(*ppu, -1, c.write_at);
        test_support::setScroll(*ppu, 0x10, 0x2B); // row 43: coarse_y 5, fine_y 3
        runTo(*ppu, -1, 320);
        EXPECT_EQ(ppu->current_address.fine_y(), c.fine_y);
        EXPECT_EQ(ppu->current_address.coarse_y(), c.coarse_y);
    }
}

// One call at a chosen place in a visible line, starting from a chosen current_address.
PPU2C02::loopy_register stepAt(uint16_t cycle, uint16_t value, uint8_t mask) {
    auto ppu = std::make_unique<PPU2C02>();
    ppu->reset();
    ppu->cpuWrite(1, mask);
    ppu->scanline = 10;
    ppu->cycle = cycle;
    ppu->current_address.value = value;
    ppu->clock();
    return ppu->current_address;
}

TEST(PpuTiming, HorizontalScrollStepWrapsIntoTheNextNameTable) {
    struct Case {
        uint16_t coarse_x, name_table_x, next_coarse_x, next_name_table_x;
    };
    const Case cases[] = {{0, 0, 1, 0}, {30, 0, 31, 0}, {31, 0, 0, 1}, {31, 1, 0, 0}, {17, 1, 18, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coarse_x " << c.coarse_x << ", name_table_x " << c.name_table_x);
        // fine_y 5, name_table_y 1, coarse_y 9 stay as they are.
        const auto start = static_cast<uint16_t>(0x5920 | c.name_table_x << 10 | c.coarse_x);
        const auto next =
            stepAt(8, start, PPU2C02::MASK_BACKGROUND); // cycle 8 ends a tile: the coarse_x step
        EXPECT_EQ(next.coarse_x(), c.next_coarse_x);
        EXPECT_EQ(next.name_table_x(), c.next_name_table_x);
        EXPECT_EQ(next.value & 0x7BE0, 0x5920);
        EXPECT_EQ(stepAt(8, start, PPU2C02::MASK_SPRITES).value, next.value) << "show sprites also moves";
        EXPECT_EQ(stepAt(8, start, 0x00).value, start) << "rendering disabled";
    }
}

TEST(PpuTiming, VerticalScrollStepWrapsAfterRow29) {
    struct Case {
        const char* what;
        uint16_t fine_y, coarse_y, name_table_y;
        uint16_t next_fine_y, next_coarse_y, next_name_table_y;
    };
    const Case cases[] = {
        {"pixel row inside a tile", 3, 5, 0, 4, 5, 0},
        {"last pixel row: next tile row", 7, 5, 0, 0, 6, 0},
        {"row 29 wraps into the other table", 7, 29, 0, 0, 0, 1},
        {"row 29 wraps back", 7, 29, 1, 0, 0, 0},
        {"row 30 steps to 31", 7, 30, 0, 0, 31, 0},
        {"row 31 wraps without a table switch", 7, 31, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start =
            static_cast<uint16_t>(c.fine_y << 12 | c.name_table_y << 11 | c.coarse_y << 5 | 0x0004);
        // Cycle 256 ends the last tile of the line (coarse_x step) and then moves one pixel row down.
        const auto next = stepAt(256, start, PPU2C02::MASK_BACKGROUND);
        EXPECT_EQ(next.fine_y(), c.next_fine_y);
        EXPECT_EQ(next.coarse_y(), c.next_coarse_y);
        EXPECT_EQ(next.name_table_y(), c.next_name_table_y);
        EXPECT_EQ(next.coarse_x(), 5);
        EXPECT_EQ(stepAt(256, start, PPU2C02::MASK_SPRITES).value, next.value) << "show sprites also moves";
        EXPECT_EQ(stepAt(256, start, 0x00).value, start) << "rendering disabled";
    }
}

// Cycles 9-16 fetch one tile for the current address: name table byte, attribute byte (two bits chosen
// by the 2 x 2 tile quadrant), then the two pattern planes of the row fine_y. With mask 0 the address
// stays put, and cycle 17 still loads what was fetched into the low bytes of the shifters.
TEST(PpuTiming, TileFetchesReadTheNameAttributeAndPatternBytes) {
    struct Case {
        const char* what;
        uint16_t address;
        uint8_t control;
        uint16_t name_addr, attribute_addr;
        uint8_t palette; // the quadrant's two bits of attribute byte 0xE4: quadrant n holds n
    };
    const Case cases[] = {
        {"table 3, row 2, column 31: bits 6-7", 0x2C5F, 0x00, 0x2C5F, 0x2FC7, 3},
        {"column 0, row 0: bits 0-1", 0x0000, 0x00, 0x2000, 0x23C0, 0},
        {"column 2, row 0: bits 2-3", 0x0002, 0x00, 0x2002, 0x23C0, 1},
        {"column 0, row 2: bits 4-5", 0x0040, 0x00, 0x2040, 0x23C0, 2},
        {"column 2, row 2: bits 6-7", 0x0042, 0x00, 0x2042, 0x23C0, 3},
        {"table 1, row 3, column 5, fine_y 5, patterns at 0x1000", 0x5465, 0x10, 0x2465, 0x27C1, 2},
        {"table 2, row 30, column 29, fine_y 7", 0x7BDD, 0x00, 0x2BDD, 0x2BFF, 2},
    };
    constexpr uint8_t TILE = 0x12;
    for (const Cartridge::MirrorMode mirror : {Cartridge::HORIZONTAL, Cartridge::VERTICAL}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (mirror == Cartridge::VERTICAL ? ", vertical" : ", horizontal"));
            test_support::InesImage image(1, 0); // character RAM
            image.flags6 = mirror == Cartridge::VERTICAL ? 0x01 : 0x00;
            auto ppu = std::make_unique<PPU2C02>();
            ppu->ConnectCartridge(test_support::loadCartridge(image));
            ppu->reset();

            // Every other name and attribute byte holds 0x1B: another tile, and quadrant n holding 3 - n.
            for (uint16_t addr = 0x2000; addr < 0x3000; addr++)
                ppu->ppuWrite(addr, 0x1B);
            ppu->ppuWrite(c.name_addr, TILE);
            ppu->ppuWrite(c.attribute_addr, 0xE4);
            for (uint16_t row = 0; row < 8; row++) {
                ppu->ppuWrite(TILE * 16 + row, static_cast<uint8_t>(0x10 + row));
                ppu->ppuWrite(TILE * 16 + row + 8, static_cast<uint8_t>(0x20 + row));
                ppu->ppuWrite(0x1000 + TILE * 16 + row, static_cast<uint8_t>(0x90 + row));
                ppu->ppuWrite(0x1000 + TILE * 16 + row + 8, static_cast<uint8_t>(0xA0 + row));
            }

            ppu->cpuWrite(0, c.control);
            ppu->scanline = 3;
            ppu->cycle = 9;
            ppu->current_address.value = c.address;
            clocks(*ppu, 8);

            const auto fine_y = static_cast<uint8_t>(c.address >> 12 & 0x07);
            const uint8_t plane0 = static_cast<uint8_t>(((c.control & 0x10) ? 0x90 : 0x10) + fine_y);
            const uint8_t plane1 = static_cast<uint8_t>(((c.control & 0x10) ? 0xA0 : 0x20) + fine_y);
            EXPECT_EQ(ppu->next_tile_index, TILE);
            EXPECT_EQ(ppu->next_tile_attribute, c.palette);
            EXPECT_EQ(ppu->next_tile_plane0, plane0);
            EXPECT_EQ(ppu->next_tile_plane1, plane1);

            ppu->clock(); // cycle 17
            EXPECT_EQ(ppu->pattern_shift_lo & 0x00FF, plane0);
            EXPECT_EQ(ppu->pattern_shift_hi & 0x00FF, plane1);
            EXPECT_EQ(ppu->palette_shift_lo & 0x00FF, (c.palette & 1) ? 0xFF : 0x00);
            EXPECT_EQ(ppu->palette_shift_hi & 0x00FF, (c.palette & 2) ? 0xFF : 0x00);
            EXPECT_EQ(ppu->current_address.value, c.address);
        }
    }
}

// Without the background shown the shifters do not move; only their low bytes are refilled.
TEST(PpuTiming, ShiftersMoveOnlyWithTheBackgroundShown) {
    struct Case {
        uint8_t mask;
        bool shifts;
    };
    const Case cases[] = {{0x00, false}, {PPU2C02::MASK_SPRITES, false}, {PPU2C02::MASK_BACKGROUND, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << int(c.mask));
        auto ppu = std::make_unique<PPU2C02>();
        ppu->reset();
        ppu->cpuWrite(1, c.mask);
        ppu->pattern_shift_lo = 0xA500;
        ppu->pattern_shift_hi = 0x5A00;
        ppu->palette_shift_lo = 0xC300;
        ppu->palette_shift_hi = 0x3C00;
        ppu->scanline = 3;
        ppu->cycle = 2;
        ppu->clock();
        if (c.shifts) {
            EXPECT_EQ(ppu->pattern_shift_lo, 0x4A00);
            EXPECT_EQ(ppu->pattern_shift_hi, 0xB400);
            EXPECT_EQ(ppu->palette_shift_lo, 0x8600);
            EXPECT_EQ(ppu->palette_shift_hi, 0x7800);
        } else {
            EXPECT_EQ(ppu->pattern_shift_lo, 0xA500);
            EXPECT_EQ(ppu->pattern_shift_hi, 0x5A00);
            EXPECT_EQ(ppu->palette_shift_lo, 0xC300);
            EXPECT_EQ(ppu->palette_shift_hi, 0x3C00);
        }
        runFrame(*ppu);
        if (!c.shifts) {
            EXPECT_EQ(ppu->pattern_shift_lo & 0xFF00, 0xA500) << "a whole frame without shifting";
            EXPECT_EQ(ppu->palette_shift_hi & 0xFF00, 0x3C00);
        }
    }
}

} // namespace
