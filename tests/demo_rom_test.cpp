// demo.nes, the window program's default ROM: it starts, paints its titled, coloured screen and
// scrolls it with the arrows. See tests/roms/demo.s.
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "runner/runner.h"
#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using test_support::builtRom;
using test_support::RomConsole;
using namespace test_support::rom_ram;

std::set<uint32_t> coloursOf(const sf::Image& image) {
    std::set<uint32_t> colours;
    for (unsigned y = 0; y < image.getSize().y; y++)
        for (unsigned x = 0; x < image.getSize().x; x++)
            colours.insert(image.getPixel(x, y).toInteger());
    return colours;
}

TEST(DemoRom, PaintsAColouredScreenAndScrollsWithTheArrows) {
    SKIP_UNLESS_EXISTS(builtRom("demo.nes"));
    RomConsole c(builtRom("demo.nes"));
    for (int frame = 0; frame < 60; frame++)
        c.finishFrame();
    EXPECT_GT(int(c.ram(FRAME_COUNT)), 50) << "the NMI handler is not running every frame";
    const sf::Image title = c.bus->ppu.screen_image;
    // Dark blue, white text, and bands in the four palettes.
    EXPECT_GE(coloursOf(title).size(), 8u);

    c.runToLine(0);
    c.bus->controller[0] = nes::BUTTON_RIGHT;
    c.finishFrame();
    c.bus->controller[0] = 0x00;
    EXPECT_EQ(int(c.ram(SCROLL_X)), 2) << "Right moves two pixels a frame";
    c.finishFrame();
    bool moved = false;
    for (unsigned y = 0; y < 240 && !moved; y++)
        for (unsigned x = 0; x < 256 && !moved; x++)
            moved = c.bus->ppu.screen_image.getPixel(x, y) != title.getPixel(x, y);
    EXPECT_TRUE(moved) << "the picture did not scroll";
}

} // namespace
