// Sprites, with sprites enabled: each line's evaluation, the sprite pixels merged with the background, the
// sprite 0 hit and overflow flags at their cycles, and OAM through the data register and the sprite
// memory transfer. Pictures are compared with support/sprite_picture, which works them out from the
// hardware's rules. With sprites off nothing here changes: the other PPU tests run without them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"
#include "support/ppu.h"
#include "support/sprite_picture.h"
#include "support/state_diff.h"

namespace {

using test_support::clocks;
using test_support::runFrame;
using test_support::runTo;

constexpr uint8_t HIDDEN_Y = 0xF0; // below the last line: the entry shows nowhere

std::shared_ptr<Cartridge> characterRam() {
    test_support::InesImage image(1, 0);
    return test_support::loadCartridge(image);
}

// A headless PPU with 8 KB of character RAM, sprites on, every OAM entry hidden.
struct SpritePpu {
    // Kept here so that tests can change chr_memory directly; the PPU reads its patterns from the
    // same cartridge object.
    std::shared_ptr<Cartridge> cart = characterRam();
    std::unique_ptr<PPU2C02> ppu = std::make_unique<PPU2C02>();

    // Tests that look at flags and OAM alone pass false and do without the images; the PPU then
    // runs but paints nothing.
    explicit SpritePpu(bool picture = true) {
        ppu->ConnectCartridge(cart);
        if (picture)
            ppu->initGraphics(nullptr);
        ppu->reset();
        ppu->setSpritesEnabled(true);
        // All 256 bytes are filled, not just the Y bytes. The overflow search and a start address
        // that is not a multiple of 4 take other bytes for Y, and these must be out of range too.
        ppu->oam.fill(HIDDEN_Y);
    }
    void sprite(int entry, uint8_t y, uint8_t tile, uint8_t attribute, uint8_t x) const {
        uint8_t* const bytes = &ppu->oam[static_cast<std::size_t>(entry) * 4];
        bytes[0] = y;
        bytes[1] = tile;
        bytes[2] = attribute;
        bytes[3] = x;
    }
    // Every row of tile `tile` of table `table` with these planes.
    void tile(int table, int tile, uint8_t plane0, uint8_t plane1) const {
        for (int row = 0; row < 8; row++) {
            cart->chr_memory.at(table * 0x1000 + tile * 16 + row) = plane0;
            cart->chr_memory.at(table * 0x1000 + tile * 16 + row + 8) = plane1;
        }
    }
    // Every name-table entry of table 0 tile `n`, attribute bytes 0.
    void background(uint8_t n) const {
        // 30 rows of 32 tile numbers are 960 bytes; the 64 attribute bytes after them are cleared
        // so that each tile uses palette 0.
        for (int i = 0; i < 960; i++)
            ppu->name_tables[0][i] = n;
        for (int i = 960; i < 1024; i++)
            ppu->name_tables[0][i] = 0x00;
    }
};

// ---- Evaluation --------------------------------------------------------------------------------------

struct EvaluationCase {
    const char* what;
    std::vector<std::pair<int, uint8_t>> bytes; // OAM bytes set, by offset; the others are HIDDEN_Y
    bool tall;
    int line;
    uint8_t start; // OAMADDR at cycle 65
    // Byte offsets into OAM, not entry numbers: 12 is entry 3. Offsets are needed because a start
    // address of 1 gives entries that begin between the usual ones.
    std::vector<uint8_t> entries;
    // True when the first entry looked at is in range, whichever it is: with a start of 8 that is
    // entry 2.
    bool sprite_zero;
    // 0 means that the flag is not raised on this line.
    uint16_t overflow_cycle; // two cycles a Y checked, eight for an entry copied, from cycle 65
};

std::vector<std::pair<int, uint8_t>> yBytes(int first_entry, int count, uint8_t y) {
    std::vector<std::pair<int, uint8_t>> bytes;
    for (int entry = first_entry; entry < first_entry + count; entry++)
        bytes.emplace_back(entry * 4, y);
    return bytes;
}

// The first list is taken by value and extended, so the caller's list is unchanged. The pairs are
// applied in order, and a repeated offset would keep its last byte.
std::vector<std::pair<int, uint8_t>> joined(std::vector<std::pair<int, uint8_t>> a,
                                            const std::vector<std::pair<int, uint8_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SpriteEvaluation, FindsTheFirstEightInRangeAndSearchesForANinthAsThe2C02Does) {
    // An entry is in range when line - Y is 0 to 7, or 0 to 15 for tall sprites: 100 - 93 = 7
    // counts and 100 - 92 = 8 does not. After eight finds, each miss moves on one entry and also
    // one byte within it. Entries 8, 9, 10 and 11 are thus tested at bytes 0, 1, 2 and 3, and
    // entry 12 at its Y again, four misses of two cycles later: 65 + 64 + 8 = 137.
    const EvaluationCase cases[] = {
        {"nothing in range", {}, false, 100, 0, {}, false, 0},
        {"an entry's Y is the line before its first row", {{0, 99}}, false, 99, 0, {0}, true, 0},
        {"8x8: Y + 8 is past the last row", {{0, 92}}, false, 100, 0, {}, false, 0},
        {"8x8: Y + 7 is the last row", {{8, 93}}, false, 100, 0, {8}, false, 0},
        {"8x16: Y + 15 is the last row", {{8, 85}}, true, 100, 0, {8}, false, 0},
        {"eight in range fill secondary OAM",
         yBytes(3, 8, 100),
         false,
         100,
         0,
         {12, 16, 20, 24, 28, 32, 36, 40},
         false,
         0},
        {"a ninth right after them sets the flag on the cycle its Y is read",
         yBytes(0, 9, 100),
         false,
         100,
         0,
         {0, 4, 8, 12, 16, 20, 24, 28},
         true,
         65 + 8 * 8},
        {"after a miss the search reads the next entry's tile byte, so a ninth there is missed",
         joined(yBytes(0, 8, 100), {{9 * 4, 100}}),
         false,
         100,
         0,
         {0, 4, 8, 12, 16, 20, 24, 28},
         true,
         0},
        {"... and a tile byte in range sets the flag",
         joined(yBytes(0, 8, 100), {{9 * 4 + 1, 100}}),
         false,
         100,
         0,
         {0, 4, 8, 12, 16, 20, 24, 28},
         true,
         65 + 8 * 8 + 2},
        {"four misses bring the search back to Y bytes",
         joined(yBytes(0, 8, 100), {{12 * 4, 100}}),
         false,
         100,
         0,
         {0, 4, 8, 12, 16, 20, 24, 28},
         true,
         65 + 8 * 8 + 4 * 2},
        {"misses before the eight cost two cycles each",
         joined(yBytes(10, 8, 100), {{18 * 4, 100}}),
         false,
         100,
         0,
         {40, 44, 48, 52, 56, 60, 64, 68},
         false,
         65 + 10 * 2 + 8 * 8},
        {"from OAMADDR 8 the earlier entries are not looked at, and entry 2 counts as sprite 0",
         yBytes(0, 3, 100),
         false,
         100,
         8,
         {8},
         true,
         0},
        {"from OAMADDR 1 the bytes after it are taken for entries",
         {{1, 100}, {0, 100}},
         false,
         100,
         1,
         {1},
         true,
         0},
    };
    for (const EvaluationCase& c : cases) {
        SCOPED_TRACE(c.what);
        SpritePpu rig;
        for (const auto& [offset, byte] : c.bytes)
            rig.ppu->oam[offset] = byte;
        // Evaluation is called directly, without clocking, so control needs no more than the
        // sprite size bit.
        rig.ppu->control = c.tall ? PPU2C02::CONTROL_TALL_SPRITES : 0x00;
        const PPU2C02::SpriteEvaluation found = rig.ppu->evaluateSprites(c.line, c.start);
        // An ASSERT, so that slots that were never filled are not compared with the expected
        // offsets.
        ASSERT_EQ(found.count, c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); i++)
            EXPECT_EQ(found.entries[i], c.entries[i]) << "slot " << i;
        EXPECT_EQ(found.sprite_zero, c.sprite_zero);
        EXPECT_EQ(found.overflow_cycle, c.overflow_cycle);
    }
}

TEST(SpriteEvaluation, TheOverflowFlagRisesAtItsCycleAndTheLinesStartClearsBothFlags) {
    SpritePpu rig(false);
    for (int entry = 0; entry < 9; entry++)
        rig.sprite(entry, 100, 0, 0, static_cast<uint8_t>(entry * 16));
    rig.ppu->mask = 0x18;
    // runTo stops with the PPU standing at this cycle but not having done it. The eight copies
    // take cycles 65-128, so the ninth Y is read in the next call, for cycle 129.
    runTo(*rig.ppu, 100, 65 + 8 * 8);
    EXPECT_FALSE(rig.ppu->status & PPU2C02::STATUS_SPRITE_OVERFLOW) << "before the ninth Y is read";
    rig.ppu->clock();
    EXPECT_TRUE(rig.ppu->status & PPU2C02::STATUS_SPRITE_OVERFLOW) << "in the call that reads it";
    // Set by hand: this rig has blank patterns, so no hit would occur, and the clearing of both
    // flags is to be seen together.
    rig.ppu->status |= PPU2C02::STATUS_SPRITE_ZERO_HIT;
    runTo(*rig.ppu, -1, 1);
    EXPECT_EQ(rig.ppu->status & 0x60, 0x60) << "both flags stay for the rest of the frame";
    rig.ppu->clock();
    EXPECT_EQ(rig.ppu->status & 0xE0, 0x00) << "line -1 cycle 1 clears them with vertical blank";
}

TEST(SpriteEvaluation, NeedsRenderingOn) {
    SpritePpu rig(false);
    for (int entry = 0; entry < 9; entry++)
        rig.sprite(entry, 100, 0, 0, 0);
    rig.ppu->mask = 0x00;
    runTo(*rig.ppu, 101, 0);
    EXPECT_EQ(rig.ppu->sprite_count, 0);
    EXPECT_EQ(rig.ppu->status & PPU2C02::STATUS_SPRITE_OVERFLOW, 0);
}

// ---- The picture -------------------------------------------------------------------------------------

// Colour table indices with different colours, for palette memory.
constexpr uint8_t DISTINCT_COLOURS[32] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                          0x0C, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                                          0x1B, 0x1C, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// A scene of sprites over a background, set up in a PPU and described for the expected picture: random
// sparse patterns (transparent pixels everywhere), tile numbers and palettes by formula, and sprites that
// show each rule: flips, palettes, priorities, overlaps, the right and left edges, line 0, nine on one
// line.
struct Scene {
    SpritePpu rig;
    test_support::SpriteScene expected;

    Scene(uint8_t control, uint8_t mask) {
        // The generator and its seed are fixed, so two Scenes built with the same arguments are
        // equal, which the comparison of ticked and fast PPUs depends on.
        std::mt19937 rng(7);
        for (uint8_t& byte : rig.cart->chr_memory)
            byte = static_cast<uint8_t>(rng() & rng());
        for (int row = 0; row < 30; row++)
            for (int col = 0; col < 32; col++)
                rig.ppu->name_tables[0][row * 32 + col] = tileAt(col, row);
        for (int i = 0; i < 64; i++)
            rig.ppu->name_tables[0][960 + i] = static_cast<uint8_t>(i * 37);
        // Stored directly so that all 32 bytes stay distinct. Through ppuWrite, the byte for
        // 0x3F10 would land on 0x3F00 and the backdrop would change.
        for (int i = 0; i < 32; i++)
            rig.ppu->palette_memory[i] = DISTINCT_COLOURS[i];
        struct Entry {
            uint8_t y, tile, attribute, x;
        };
        const Entry entries[] = {
            {30, 0x11, 0x00, 40},  {32, 0x12, 0x01, 44},  {50, 0x13, 0x42, 80},  {50, 0x13, 0x83, 100},
            {50, 0x13, 0xC0, 120}, {50, 0x14, 0x21, 140}, {60, 0x15, 0x20, 160}, {61, 0x16, 0x03, 162},
            {80, 0x17, 0x02, 252}, {90, 0x18, 0x01, 2},   {239, 0x19, 0x00, 60}, {0, 0x1A, 0x03, 200},
        };
        // The twelve entries above take slots 0-11, so the nine below are 12-20. The order is part
        // of the scene: where sprites overlap, the lower slot wins, and slot 0 is the one that can
        // hit.
        int n = 0;
        for (const Entry& e : entries)
            rig.sprite(n++, e.y, e.tile, e.attribute, e.x);
        for (int i = 0; i < 9; i++) // nine on lines 121-128: the ninth (entry 20) does not show
            rig.sprite(n++, 120, static_cast<uint8_t>(0x20 + i), static_cast<uint8_t>(i & 3),
                       static_cast<uint8_t>(10 + 20 * i));
        rig.ppu->control = control;
        rig.ppu->mask = mask;

        // Snapshots, taken once the scene is complete. A later change to the PPU's patterns or OAM
        // would not reach the expected picture.
        expected.patterns = rig.cart->chr_memory;
        expected.oam = rig.ppu->oam;
        expected.control = control;
        expected.mask = mask;
        // The function holds this, so a Scene must stay where it was built and must not be moved;
        // the tests keep theirs as local variables.
        expected.background = [this](int x, int y) { return backgroundAt(x, y); };
    }

    // The cast wraps at 256: column 31, row 29 gives 217 + 377 = 594, which is tile 82.
    static uint8_t tileAt(int col, int row) { return static_cast<uint8_t>(col * 7 + row * 13); }

    // Scroll 0, 0 and pattern table 0: the background pixel as the name table and attribute bytes say.
    uint8_t backgroundAt(int x, int y) const {
        const int col = x / 8;
        const int row = y / 8;
        const std::size_t addr = std::size_t{tileAt(col, row)} * 16 + y % 8;
        const int bit = 7 - x % 8;
        const int value = ((expected.patterns[addr] >> bit) & 1) | ((expected.patterns[addr + 8] >> bit) & 1)
                                                                       << 1;
        const uint8_t attribute = rig.ppu->name_tables[0][960 + row / 4 * 8 + col / 4];
        // Twice (row & 2) plus (col & 2) is the shift, 0, 2, 4 or 6. Column 2, row 2 gives 4 + 2 =
        // 6, the bottom right quadrant in bits 6-7.
        const int palette = (attribute >> ((row & 2) * 2 + (col & 2))) & 3;
        return static_cast<uint8_t>(palette * 4 + value);
    }

    // Empty when the picture is the expected one; else where the first difference is.
    std::string pictureDifference() const {
        int wrong = 0;
        std::string first;
        for (int y = 0; y < PPU2C02::SCREEN_HEIGHT; y++) {
            for (int x = 0; x < PPU2C02::SCREEN_WIDTH; x++) {
                const uint8_t entry = test_support::expectedEntry(expected, x, y);
                const sf::Color want = rig.ppu->color_table[DISTINCT_COLOURS[entry]];
                // wrong rises on each differing pixel, but the text is made for the first one
                // alone, when wrong was still 0.
                if (rig.ppu->screen_image.getPixel(x, y) != want && wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) +
                            "), expected palette entry " + std::to_string(entry);
            }
        }
        return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, the first at " + first;
    }
};

struct PictureCase {
    const char* what;
    uint8_t control;
    uint8_t mask;
};

// In the mask, 0x02 and 0x04 show the left eight columns of background and sprites, 0x08 and 0x10
// turn the two on; 0x1C therefore lacks the left background. Control bit 3 picks the table for 8x8
// sprites, while 8x16 sprites take it from bit 0 of the tile number, so 0x20 and 0x28 must look
// the same.
constexpr PictureCase PICTURE_CASES[] = {
    {"8x8 from table 1, everything shown", 0x08, 0x1E},
    {"8x8 from table 0", 0x00, 0x1E},
    {"8x16", 0x20, 0x1E},
    {"8x16, control bit 3 left out", 0x28, 0x1E},
    {"left columns hidden for both", 0x08, 0x18},
    {"left columns hidden for the background only", 0x08, 0x1C},
    {"left columns hidden for the sprites only", 0x08, 0x1A},
    {"background off", 0x08, 0x16},
    {"sprites off", 0x08, 0x0E},
};

TEST(SpritePicture, MatchesTheHardwaresRulesTickedAndTheFastWay) {
    for (const PictureCase& c : PICTURE_CASES) {
        SCOPED_TRACE(c.what);
        Scene ticked(c.control, c.mask);
        Scene fast(c.control, c.mask);
        // The first frame after a reset has no line -1; the second is whole.
        for (int frame = 0; frame < 2; frame++) {
            runFrame(*ticked.rig.ppu);
            // The fast way: one runDots call covers as many dots as dotsUntilSignal reports, where
            // the ticked PPU gets there call by call.
            fast.rig.ppu->runDots(fast.rig.ppu->dotsUntilSignal());
            // Lowered by hand, or the flag would still be up in the next frame and in the
            // comparison below.
            fast.rig.ppu->frame_complete = false;
        }
        EXPECT_EQ(ticked.pictureDifference(), "");
        // The rules are checked on the ticked PPU; the fast one is then held to the ticked one's
        // state, so both checks are needed to cover the fast way.
        EXPECT_EQ(test_support::firstDifference(*ticked.rig.ppu, *fast.rig.ppu), "");
    }
}

TEST(SpritePicture, SpriteZeroHitsInTheCallThatPaintsItsPixel) {
    for (const PictureCase& c : PICTURE_CASES) {
        SCOPED_TRACE(c.what);
        Scene scene(c.control, c.mask);
        // The short first frame is run off, leaving the PPU ahead of line -1. That line clears a
        // hit left by this frame, so the flag seen below belongs to the second one.
        runFrame(*scene.rig.ppu);
        const std::optional<test_support::HitPlace> hit = test_support::expectedHit(scene.expected);
        PPU2C02& ppu = *scene.rig.ppu;
        // No hit is expected when, for example, background or sprites are off; then the flag must
        // still be down at the end of a whole frame.
        if (!hit) {
            runFrame(ppu);
            EXPECT_EQ(ppu.status & PPU2C02::STATUS_SPRITE_ZERO_HIT, 0);
            continue;
        }
        // Column x is painted at cycle x + 1, and runTo stops before doing that cycle. The flag
        // must therefore be down here and up after one more call.
        runTo(ppu, static_cast<int16_t>(hit->y), static_cast<uint16_t>(hit->x + 1));
        EXPECT_EQ(ppu.status & PPU2C02::STATUS_SPRITE_ZERO_HIT, 0) << "before the pixel";
        ppu.clock();
        EXPECT_NE(ppu.status & PPU2C02::STATUS_SPRITE_ZERO_HIT, 0)
            << "at (" << hit->x << ", " << hit->y << ")";
    }
}

// Sprite 0 as a single opaque pixel (its tile's top-left one) over a background opaque everywhere but
// where a row says otherwise.
TEST(SpritePicture, SpriteZeroHitRules) {
    struct Case {
        const char* what;
        uint8_t x;
        uint8_t attribute;
        uint8_t mask;
        bool background_opaque;
        bool hits;
    };
    // Priority affects what is seen and not the hit, so the sprite behind the background still
    // hits. The left-column cases need both layers visible at the pixel: hiding either one at
    // column 3 prevents the hit, while column 8 is already outside the hidden part.
    const Case cases[] = {
        {"in front of an opaque background", 100, 0x00, 0x1E, true, true},
        {"behind it: hidden, but it hits", 100, 0x20, 0x1E, true, true},
        {"over a transparent background", 100, 0x00, 0x1E, false, false},
        {"column 255 never hits", 255, 0x00, 0x1E, true, false},
        {"column 254 does", 254, 0x00, 0x1E, true, true},
        {"column 3, left columns shown", 3, 0x00, 0x1E, true, true},
        {"column 3, left background hidden", 3, 0x00, 0x1C, true, false},
        {"column 3, left sprites hidden", 3, 0x00, 0x1A, true, false},
        {"column 8, left columns hidden", 8, 0x00, 0x18, true, true},
        {"background off", 100, 0x00, 0x16, true, false},
        {"sprites off", 100, 0x00, 0x0E, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpritePpu rig(false);
        // Plane 0 at 0xFF makes each pixel value 1, opaque; at 0x00 the whole background is
        // transparent.
        rig.tile(0, 1, c.background_opaque ? 0xFF : 0x00, 0x00);
        rig.background(1);
        // All rows are cleared first, then a single bit is set. With just one opaque pixel there
        // is one call in which a hit can happen.
        rig.tile(1, 2, 0x00, 0x00);
        rig.cart->chr_memory.at(0x1000 + 2 * 16) = 0x80; // tile 2's top-left pixel, value 1
        rig.sprite(0, 50, 2, c.attribute, c.x);
        // Sprites take table 1 and the background stays on table 0, so the two tiles cannot
        // disturb each other.
        rig.ppu->control = PPU2C02::CONTROL_SPRITE_TABLE;
        rig.ppu->mask = c.mask;
        runFrame(*rig.ppu);
        runTo(*rig.ppu, 51, static_cast<uint16_t>(c.x + 1));
        EXPECT_EQ(rig.ppu->status & PPU2C02::STATUS_SPRITE_ZERO_HIT, 0);
        rig.ppu->clock();
        EXPECT_EQ((rig.ppu->status & PPU2C02::STATUS_SPRITE_ZERO_HIT) != 0, c.hits);
    }
}

// ---- OAM through the data register and the transfer --------------------------------------------------

TEST(SpriteOam, DataWritesStepTheAddressAndReadsDoNot) {
    SpritePpu rig(false);
    PPU2C02& ppu = *rig.ppu;
    // The line is set directly instead of running there; outside rendering, writes to OAM go
    // through.
    ppu.scanline = 245; // vertical blank
    ppu.cpuWrite(PPU2C02::OAM_ADDRESS, 0xFF);
    // Starting at 0xFF, the three bytes go to 0xFF, 0x00 and 0x01, and the address ends at 2. This
    // needs sprites enabled, which SpritePpu does; a PPU without them keeps the address.
    for (uint8_t byte : {0x11, 0x22, 0x33})
        ppu.cpuWrite(PPU2C02::OAM_DATA, byte);
    EXPECT_EQ(ppu.oam[0xFF], 0x11);
    EXPECT_EQ(ppu.oam[0x00], 0x22) << "the address wraps";
    EXPECT_EQ(ppu.oam[0x01], 0x33);
    EXPECT_EQ(ppu.oam_address, 0x02);

    ppu.cpuWrite(PPU2C02::OAM_ADDRESS, 0xFF);
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0x11);
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0x11) << "reads leave the address";
    EXPECT_EQ(ppu.oam_address, 0xFF);
}

TEST(SpriteOam, AttributeBytesReadWithoutBitsTwoToFour) {
    SpritePpu rig(false);
    rig.ppu->scanline = 245;
    // Stored straight into OAM, so the missing bits can only come from the read. Byte 6 is the
    // attribute of entry 1 (6 = 4 + 2) and reads as 0xFF & 0xE3 = 0xE3; byte 7, its x, reads
    // whole.
    rig.ppu->oam[6] = 0xFF;
    rig.ppu->oam[7] = 0xFF;
    rig.ppu->cpuWrite(PPU2C02::OAM_ADDRESS, 6);
    EXPECT_EQ(rig.ppu->cpuRead(PPU2C02::OAM_DATA, false), 0xE3);
    rig.ppu->cpuWrite(PPU2C02::OAM_ADDRESS, 7);
    EXPECT_EQ(rig.ppu->cpuRead(PPU2C02::OAM_DATA, false), 0xFF);
}

TEST(SpriteOam, DuringRenderingWritesAreLostAndStepAnEntry) {
    struct Case {
        const char* what;
        int16_t line;
        uint8_t mask;
        bool written;
    };
    // Rendering needs both a line from -1 to 239 and a layer turned on. The last two cases each
    // lack one of these, so their writes go through.
    const Case cases[] = {
        {"visible line, rendering on", 50, 0x18, false},
        {"line -1, rendering on", -1, 0x08, false},
        {"visible line, rendering off", 50, 0x00, true},
        {"vertical blank, rendering on", 250, 0x18, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpritePpu rig(false);
        PPU2C02& ppu = *rig.ppu;
        ppu.mask = c.mask;
        ppu.scanline = c.line;
        ppu.cycle = 100;
        // Not a multiple of 4, which tells the two steps apart: a stored byte moves it by 1 to
        // 0x12, a lost one by a whole entry to 0x15, keeping the offset within the entry.
        ppu.oam_address = 0x11;
        ppu.cpuWrite(PPU2C02::OAM_DATA, 0x5A);
        // The byte was HIDDEN_Y before, so finding 0x5A there can come only from this write.
        EXPECT_EQ(ppu.oam[0x11] == 0x5A, c.written);
        EXPECT_EQ(ppu.oam_address, c.written ? 0x12 : 0x15);
    }
}

TEST(SpriteOam, ReadsFFWhileSecondaryOamIsCleared) {
    SpritePpu rig(false);
    PPU2C02& ppu = *rig.ppu;
    // An offset divisible by 4, so the read is not affected by the attribute mask.
    ppu.oam[0x20] = 0x42;
    ppu.mask = 0x18;
    runTo(ppu, 10, 1);
    ppu.oam_address = 0x20; // after the line before has cleared it
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0x42) << "before cycle 1";
    ppu.clock();
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0xFF) << "after cycle 1";
    // Standing at cycle 65 means cycle 64 is the last one done; the next call does 65, and reads
    // return the OAM byte again.
    runTo(ppu, 10, 65);
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0xFF) << "after cycle 64";
    ppu.clock();
    EXPECT_EQ(ppu.cpuRead(PPU2C02::OAM_DATA, false), 0x42) << "after cycle 65";
}

TEST(SpriteOam, AddressIsZeroAfterEachOfCycles257To320) {
    for (const int16_t line : {int16_t{-1}, int16_t{0}, int16_t{120}, int16_t{239}}) {
        SCOPED_TRACE("line " + std::to_string(line));
        SpritePpu rig(false);
        PPU2C02& ppu = *rig.ppu;
        // Sprites alone count as rendering for this, with the background off.
        ppu.mask = 0x10;
        runTo(ppu, line, 257);
        // A value other than 0 is put back before each check, so that the 0 read afterwards must
        // have come from the cycles just run.
        ppu.oam_address = 0x40;
        ppu.clock();
        EXPECT_EQ(ppu.oam_address, 0x00) << "cycle 257";
        ppu.cpuWrite(PPU2C02::OAM_ADDRESS, 0x40);
        runTo(ppu, line, 320);
        EXPECT_EQ(ppu.oam_address, 0x00) << "cycles up to 319";
        ppu.cpuWrite(PPU2C02::OAM_ADDRESS, 0x40);
        ppu.clock();
        EXPECT_EQ(ppu.oam_address, 0x00) << "cycle 320";
        ppu.cpuWrite(PPU2C02::OAM_ADDRESS, 0x40);
        ppu.clock();
        EXPECT_EQ(ppu.oam_address, 0x40) << "cycle 321 leaves it";
    }
    SpritePpu off(false);
    off.ppu->mask = 0x00;
    runTo(*off.ppu, 10, 257);
    off.ppu->oam_address = 0x40;
    // From cycle 257, 64 calls cover 257-320, the whole range that would clear the address if
    // rendering were on.
    clocks(*off.ppu, 64);
    EXPECT_EQ(off.ppu->oam_address, 0x40) << "with rendering off";
}

// LDA #$02, STA $4014 from RAM at $0600, with page 2 holding a pattern and OAMADDR set first.
TEST(SpriteOam, TheTransferWritesFromOamAddressThroughTheDataRegister) {
    // The program sits at 0x0600, clear of page 2, which holds the bytes to transfer.
    auto bus = test_support::ramConsole({0xA9, 0x02, 0x8D, 0x14, 0x40, 0xEA}, 0x0600);
    bus->ppu.setSpritesEnabled(true);
    bus->ppu.scanline = 241;
    for (int i = 0; i < 256; i++)
        bus->ram[0x0200 + i] = static_cast<uint8_t>(i * 5 + 1);
    bus->cpuWrite(0x2003, 0x04);
    // Two loops: the first lets the CPU run until its store starts the transfer, the second runs
    // until the transfer is over. Checking earlier would find OAM partly filled.
    while (!bus->dma_active)
        bus->clock();
    while (bus->dma_active)
        bus->clock();
    // The transfer starts at OAMADDR 4 and wraps: page byte 251 goes to 0xFF and byte 252 to 0x00.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(bus->ppu.oam[(i + 4) & 0xFF], static_cast<uint8_t>(i * 5 + 1)) << "page byte " << i;
    EXPECT_EQ(bus->ppu.oam_address, 0x04) << "256 steps bring OAMADDR round";
}

} // namespace
