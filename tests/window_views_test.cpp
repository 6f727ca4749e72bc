// The window program's extra pictures, drawn without a display: text rasterised into images, the
// memory view, the PPU view and the status line.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/inspect.h"
#include "support/ines.h"
#include "support/temp_file.h"
#include "views/image_font.h"
#include "views/ppu_views.h"
#include "views/window_views.h"

namespace {

using nes::ImageFont;

const std::string FONT_FILE = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

struct Box {
    unsigned left = 0, top = 0, right = 0, bottom = 0; // right and bottom excluded
    bool empty() const { return right <= left; }
};

// The smallest box around the pixels for which `test` holds.
Box boxOf(const sf::Image& image, const std::function<bool(sf::Color)>& test) {
    Box box{image.getSize().x, image.getSize().y, 0, 0};
    for (unsigned y = 0; y < image.getSize().y; y++) {
        for (unsigned x = 0; x < image.getSize().x; x++) {
            if (test(image.getPixel(x, y))) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
    }
    return box;
}

bool notBlack(sf::Color c) {
    return c.r != 0 || c.g != 0 || c.b != 0;
}

// The pixels where two images of one size differ.
Box differing(const sf::Image& a, const sf::Image& b) {
    Box box{a.getSize().x, a.getSize().y, 0, 0};
    for (unsigned y = 0; y < a.getSize().y; y++) {
        for (unsigned x = 0; x < a.getSize().x; x++) {
            if (a.getPixel(x, y) != b.getPixel(x, y)) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
    }
    return box;
}

class ImageFontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!font.load(FONT_FILE, 12))
            GTEST_SKIP() << "font not found: " << FONT_FILE;
        canvas.create(200, 40, sf::Color::Black);
    }
    ImageFont font;
    sf::Image canvas;
};

TEST_F(ImageFontTest, DrawsInItsColourWithinTheLineAndAdvances) {
    const int end = font.draw(canvas, 10, 10, "Hello", sf::Color::Green);
    EXPECT_GT(end, 10 + 5 * 4);
    EXPECT_LT(end, 10 + 5 * 12);
    const Box box = boxOf(canvas, notBlack);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.left, 10u);
    EXPECT_LE(box.right, static_cast<unsigned>(end));
    // A 12-pixel font: capitals stand about 9 pixels high, inside the 12 rows of the line.
    EXPECT_GE(box.top, 10u);
    EXPECT_LE(box.bottom, 10u + 12);
    EXPECT_GE(box.bottom - box.top, 8u);
    // Blended over black, every pixel is a shade of the one colour, and some are the colour itself.
    bool full = false;
    for (unsigned y = 0; y < 40; y++) {
        for (unsigned x = 0; x < 200; x++) {
            const sf::Color c = canvas.getPixel(x, y);
            EXPECT_EQ(c.r, 0);
            EXPECT_EQ(c.b, 0);
            EXPECT_EQ(c.a, 255);
            full = full || c.g == 255;
        }
    }
    EXPECT_TRUE(full);
}

TEST_F(ImageFontTest, SameTextSamePixelsAndOtherBytesAsQuestionMarks) {
    sf::Image again;
    again.create(200, 40, sf::Color::Black);
    font.draw(canvas, 3, 3, "A\x01\xC3", sf::Color::White);
    font.draw(again, 3, 3, "A??", sf::Color::White);
    EXPECT_TRUE(differing(canvas, again).empty());
}

TEST_F(ImageFontTest, ClipsAtTheEdges) {
    font.draw(canvas, -5, -6, "Edge", sf::Color::White);
    font.draw(canvas, 190, 34, "Edge", sf::Color::White);
    EXPECT_FALSE(boxOf(canvas, notBlack).empty());
}

TEST(ImageFont, AFileThatIsNoFontLeavesItEmpty) {
    const test_support::TempFile file("font.ttf", {1, 2, 3});
    ImageFont font;
    EXPECT_FALSE(font.load(file.str(), 12));
    EXPECT_FALSE(font.load("/no/such/font.ttf", 12));
    EXPECT_FALSE(font.loaded());
    sf::Image canvas;
    canvas.create(50, 20, sf::Color::Black);
    EXPECT_EQ(font.draw(canvas, 4, 4, "text", sf::Color::White), 4);
    EXPECT_TRUE(boxOf(canvas, notBlack).empty());
}

TEST(ImageFont, TheSystemHasAFallbackThatLoads) {
    const std::string path = nes::fallbackFontPath();
    ASSERT_FALSE(path.empty()) << "fontconfig found no font";
    ImageFont font;
    EXPECT_TRUE(font.load(path, 12)) << path;
}

// A console on an image whose program never runs: the tests write its memory themselves.
class MemoryViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!font.load(FONT_FILE, 12))
            GTEST_SKIP() << "font not found: " << FONT_FILE;
    }
    test_support::Console console{test_support::InesImage{}};
    Bus& bus = *console.bus;
    ImageFont font;
    nes::MemoryView view;
};

TEST_F(MemoryViewTest, AByteShowsInItsRowOnly) {
    const sf::Image before = view.draw(bus, font);
    ASSERT_EQ(before.getSize(), sf::Vector2u(nes::MemoryView::WIDTH, nes::MemoryView::HEIGHT));
    bus.ram[0x0025] = 0x41; // row 2, column 5: "41" and 'A'
    const sf::Image row2 = view.draw(bus, font);
    const Box changed = differing(before, row2);
    ASSERT_FALSE(changed.empty());
    // Below the header and the rows 0000 and 0010 (14 pixels a line), within row 0020's line.
    EXPECT_GE(changed.top, 6u + 3 * 14);
    EXPECT_LE(changed.bottom, 6u + 4 * 14);
    // Both the hexadecimal and the ASCII column changed: the change spans most of the width.
    EXPECT_GT(changed.right - changed.left, nes::MemoryView::WIDTH / 2);

    bus.ram[0x0025] = 0x00;
    EXPECT_TRUE(differing(before, view.draw(bus, font)).empty());
}

TEST_F(MemoryViewTest, TheMirrorsOfWorkRamShowTheSameBytes) {
    for (unsigned i = 0; i < 256; i++)
        bus.ram[i] = static_cast<uint8_t>(i * 3);
    const sf::Image at0000 = view.draw(bus, font);
    view.scroll(0x0800 / 16);
    ASSERT_EQ(view.first(), 0x0800);
    const sf::Image at0800 = view.draw(bus, font);
    // Only the address column differs.
    const Box changed = differing(at0000, at0800);
    ASSERT_FALSE(changed.empty());
    EXPECT_LT(changed.right, 48u);
}

// The cartridge RAM of an image that asks for it shows like work RAM: the same bytes, the same rows.
TEST_F(MemoryViewTest, CartridgeRamShowsLikeWorkRam) {
    test_support::InesImage image;
    image.flags6 = 0x02; // RAM at 0x6000-0x7FFF
    test_support::Console with_ram(image);
    Bus& ram_bus = *with_ram.bus;
    for (unsigned i = 0; i < 256; i++) {
        bus.ram[i] = static_cast<uint8_t>(i * 3);
        ram_bus.cpuWrite(static_cast<uint16_t>(0x7000 + i), static_cast<uint8_t>(i * 3));
    }
    const sf::Image work_ram = view.draw(bus, font);
    nes::MemoryView cartridge_view;
    cartridge_view.scroll(0x7000 / 16);
    ASSERT_EQ(cartridge_view.first(), 0x7000);
    const sf::Image cartridge_ram = cartridge_view.draw(ram_bus, font);
    // Only the address column differs.
    const Box changed = differing(work_ram, cartridge_ram);
    ASSERT_FALSE(changed.empty());
    EXPECT_LT(changed.right, 48u);
}

TEST_F(MemoryViewTest, ScrollingStaysInTheAddressSpace) {
    const struct {
        int rows;
        uint16_t first;
    } steps[] = {{-1, 0x0000},     {16, 0x0100}, {1, 0x0110},   {-2, 0x00F0},
                 {0x1000, 0xFF00}, {1, 0xFF00},  {-16, 0xFE00}, {-0x1000, 0x0000}};
    for (const auto& step : steps) {
        view.scroll(step.rows);
        EXPECT_EQ(view.first(), step.first) << "after " << step.rows;
    }
}

// The keys that reach far: a region's start (moveTo), a 4 KB step (jumpBlocks), either end.
TEST_F(MemoryViewTest, JumpsReachAnyBlockAndStayInTheAddressSpace) {
    const struct {
        const char* why;
        std::function<void(nes::MemoryView&)> move;
        uint16_t first;
    } steps[] = {
        {"a region's start", [](nes::MemoryView& v) { v.moveTo(0xC000); }, 0xC000},
        {"a block on", [](nes::MemoryView& v) { v.jumpBlocks(1); }, 0xD000},
        {"a row in", [](nes::MemoryView& v) { v.scroll(1); }, 0xD010},
        {"back to the start of its block", [](nes::MemoryView& v) { v.jumpBlocks(-1); }, 0xD000},
        {"a block back", [](nes::MemoryView& v) { v.jumpBlocks(-1); }, 0xC000},
        {"a row in again", [](nes::MemoryView& v) { v.scroll(1); }, 0xC010},
        {"on to the next block", [](nes::MemoryView& v) { v.jumpBlocks(1); }, 0xD000},
        {"past the end: the last screenful", [](nes::MemoryView& v) { v.jumpBlocks(3); }, 0xFF00},
        {"from the last screenful back", [](nes::MemoryView& v) { v.jumpBlocks(-1); }, 0xF000},
        {"before the start", [](nes::MemoryView& v) { v.jumpBlocks(-16); }, 0x0000},
        {"an address inside a row", [](nes::MemoryView& v) { v.moveTo(0x0123); }, 0x0120},
        {"beyond the last screenful", [](nes::MemoryView& v) { v.moveTo(0xFFF0); }, 0xFF00},
    };
    for (const auto& step : steps) {
        step.move(view);
        EXPECT_EQ(view.first(), step.first) << step.why;
    }
}

TEST_F(MemoryViewTest, ReadsChangeNothing) {
    bus.ppu.status = 0x80; // in vertical blank: a read of 0x2002 would clear it
    bus.ppu.write_toggle = 1;
    bus.controller[0] = 0xA5;
    bus.cpuWrite(0x4016, 1); // strobe: the shift register loads the buttons
    bus.cpuWrite(0x4016, 0);
    const auto ports = bus.controller_shift;
    view.scroll(0x2000 / 16);
    view.draw(bus, font);
    view.scroll(0x2000 / 16); // 0x4000 to 0x40FF, the ports among them
    ASSERT_EQ(view.first(), 0x4000);
    view.draw(bus, font);
    EXPECT_EQ(bus.ppu.status, 0x80);
    EXPECT_EQ(bus.ppu.write_toggle, 1);
    EXPECT_EQ(bus.controller_shift, ports);
    EXPECT_EQ(nes::peek(bus, 0x2002) & 0x80, 0x80);
    EXPECT_EQ(bus.ppu.status, 0x80);
}

class PpuViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!font.load(FONT_FILE, 12))
            GTEST_SKIP() << "font not found: " << FONT_FILE;
        for (uint16_t i = 0; i < 32; i++)
            ppu.ppuWrite(static_cast<uint16_t>(0x3F00 + i), static_cast<uint8_t>(i + 1));
        for (uint16_t addr = 0x2000; addr < 0x3000; addr++)
            ppu.ppuWrite(addr, static_cast<uint8_t>(addr));
    }
    test_support::Console console{test_support::InesImage{}};
    PPU2C02& ppu = console.bus->ppu;
    ImageFont font;
    nes::PpuView view;
};

TEST_F(PpuViewTest, NameTablesAndPaletteAsTheirOwnPictures) {
    const sf::Image shown = view.draw(ppu, font);
    ASSERT_EQ(shown.getSize(), sf::Vector2u(nes::PpuView::WIDTH, nes::PpuView::HEIGHT));
    sf::Image tables;
    nes::drawNameTables(ppu, tables);
    sf::Image palette;
    nes::drawPalette(ppu, palette);
    for (unsigned y = 0; y < tables.getSize().y; y++) {
        for (unsigned x = 0; x < tables.getSize().x; x++)
            ASSERT_EQ(shown.getPixel(x, y), tables.getPixel(x, y)) << x << ", " << y;
    }
    for (unsigned y = 0; y < palette.getSize().y; y++) {
        for (unsigned x = 0; x < palette.getSize().x; x++)
            ASSERT_EQ(shown.getPixel(x, 484 + y), palette.getPixel(x, y)) << x << ", " << y;
    }
}

TEST_F(PpuViewTest, EachOamByteShowsInItsRowOfTheTable) {
    const sf::Image before = view.draw(ppu, font);
    // Entry 0 is the first row of the left-hand column, entry 33 the second of the right-hand one.
    const struct {
        unsigned byte;
        unsigned row;
        bool right;
    } cases[] = {{0, 0, false}, {3, 0, false}, {33 * 4 + 1, 1, true}, {63 * 4 + 2, 31, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("OAM byte " + std::to_string(c.byte));
        ppu.oam[c.byte] = 0xB7;
        const Box changed = differing(before, view.draw(ppu, font));
        ppu.oam[c.byte] = 0x00;
        ASSERT_FALSE(changed.empty());
        EXPECT_GE(changed.top, 6u + (c.row + 1) * 14);
        EXPECT_LE(changed.bottom, 6u + (c.row + 2) * 14);
        EXPECT_GE(changed.left, c.right ? 512u + 8 + 164 : 512u + 8);
        EXPECT_LE(changed.right, c.right ? nes::PpuView::WIDTH : 512u + 8 + 164);
    }
    EXPECT_TRUE(differing(before, view.draw(ppu, font)).empty());
}

// Entry 5 at Y 99 is drawn on lines 100-107: with sprites on, its row is marked while the PPU is on
// one of them, and nothing else changes.
TEST_F(PpuViewTest, WithSpritesTheEntriesOfTheCurrentLineAreMarked) {
    ppu.oam.fill(0xF0);
    ppu.oam[5 * 4] = 99;
    ppu.scanline = 100;
    const sf::Image plain = view.draw(ppu, font);
    ppu.setSpritesEnabled(true);
    const Box changed = differing(plain, view.draw(ppu, font));
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.top, 6u + 6 * 14);
    EXPECT_LE(changed.bottom, 6u + 7 * 14);
    EXPECT_GE(changed.left, 512u + 8);
    EXPECT_LE(changed.right, 512u + 8 + 164);
    ppu.scanline = 108;
    EXPECT_TRUE(differing(plain, view.draw(ppu, font)).empty()) << "past its last line";
}

TEST(StatusLine, FailuresInRedThenTheStopInWhite) {
    ImageFont font;
    if (!font.load(FONT_FILE, 12))
        GTEST_SKIP() << "font not found: " << FONT_FILE;
    sf::Image line;
    nes::drawStatusLine(font, "", "", line);
    ASSERT_EQ(line.getSize(), sf::Vector2u(nes::STATUS_LINE_WIDTH, nes::STATUS_LINE_HEIGHT));
    EXPECT_TRUE(boxOf(line, notBlack).empty());

    nes::drawStatusLine(font, "Failed to load font", "Breakpoint 1 at $C123", line);
    const Box red = boxOf(line, [](sf::Color c) { return c.r > 0 && c.g == 0 && c.b == 0; });
    const Box white = boxOf(line, [](sf::Color c) { return c.r > 0 && c.r == c.g && c.g == c.b; });
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(white.empty());
    EXPECT_LT(red.right, white.left);
    // Capitals and descenders fit in the strip with a blank row left at its top and at its bottom.
    sf::Image tall;
    nes::drawStatusLine(font, "", "Hgjpqy", tall);
    const Box text = boxOf(tall, notBlack);
    EXPECT_GT(text.top, 0u);
    EXPECT_LT(text.bottom, nes::STATUS_LINE_HEIGHT);
}

} // namespace
