// input.nes: its NMI handler reads controller 1 through 0x4016 and moves the background by the arrows
// held. See tests/roms/input.s.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runner/runner.h"
#include "support/ppu.h"
#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using test_support::builtRom;
using test_support::RomConsole;
using test_support::SCREEN_HEIGHT;
using test_support::SCREEN_WIDTH;
using namespace test_support::rom_ram;

constexpr int HELD_FRAMES = 3;

// Position on the 512 x 480 plane of name tables.
int scrollX(const RomConsole& c) {
    return (c.ram(SCROLL_NT) & 1) * 256 + c.ram(SCROLL_X);
}
int scrollY(const RomConsole& c) {
    return ((c.ram(SCROLL_NT) >> 1) & 1) * 240 + c.ram(SCROLL_Y);
}

// Runs to the first frame with the background on (scroll 0, 0) and through it; returns its picture.
sf::Image firstPicture(RomConsole& c) {
    for (int frame = 0; frame < 10; frame++) {
        c.runToLine(0);
        const bool shown = c.ram(FRAME_COUNT) != 0;
        c.finishFrame();
        if (shown)
            return c.bus->ppu.screen_image;
    }
    ADD_FAILURE() << "the ROM never switched the background on";
    return c.bus->ppu.screen_image;
}

// Number of pixels where `moved`, seen through a view shifted by (dx, dy), differs from `before`.
int differences(const sf::Image& before, const sf::Image& moved, int dx, int dy) {
    int wrong = 0;
    for (int y = 0; y < SCREEN_HEIGHT; y++) {
        for (int x = 0; x < SCREEN_WIDTH; x++) {
            const int bx = x + dx;
            const int by = y + dy;
            if (bx >= 0 && bx < SCREEN_WIDTH && by >= 0 && by < SCREEN_HEIGHT &&
                moved.getPixel(x, y) != before.getPixel(bx, by))
                wrong++;
        }
    }
    return wrong;
}

struct Case {
    const char* name;
    uint8_t buttons;
    int dx; // pixels per frame held
    int dy;
};

constexpr std::array<Case, 7> CASES = {{
    {"Right", nes::BUTTON_RIGHT, 1, 0},
    {"Left wraps into the right-hand table", nes::BUTTON_LEFT, -1, 0},
    {"Down", nes::BUTTON_DOWN, 0, 1},
    {"Up wraps into the lower table", nes::BUTTON_UP, 0, -1},
    {"Down and Right together", nes::BUTTON_DOWN | nes::BUTTON_RIGHT, 1, 1},
    {"Left and Right cancel", nes::BUTTON_LEFT | nes::BUTTON_RIGHT, 0, 0},
    {"A, B, Select and Start do not scroll",
     nes::BUTTON_A | nes::BUTTON_B | nes::BUTTON_SELECT | nes::BUTTON_START, 0, 0},
}};

TEST(InputRom, ButtonsAreReadEachFrameAndMoveThePicture) {
    SKIP_UNLESS_EXISTS(builtRom("input.nes"));
    for (const Case& row : CASES) {
        SCOPED_TRACE(row.name);
        RomConsole c(builtRom("input.nes"));
        const sf::Image before = firstPicture(c);
        ASSERT_EQ(scrollX(c), 0);
        ASSERT_EQ(scrollY(c), 0);

        // The NMI at the end of each frame reads the buttons held during it.
        for (int frame = 1; frame <= HELD_FRAMES; frame++) {
            const int count = c.ram(FRAME_COUNT);
            c.runToLine(0);
            c.bus->controller[0] = row.buttons;
            c.finishFrame();
            EXPECT_EQ(int(c.ram(BUTTONS)), row.buttons);
            EXPECT_EQ(int(c.ram(FRAME_COUNT)), (count + 1) & 0xFF);
            EXPECT_EQ(scrollX(c), (512 + row.dx * frame) % 512);
            EXPECT_EQ(scrollY(c), (480 + row.dy * frame) % 480);
        }

        // Released: the next frame shows the moved picture and the scroll stays.
        c.runToLine(0);
        c.bus->controller[0] = 0x00;
        c.finishFrame();
        EXPECT_EQ(int(c.ram(BUTTONS)), 0x00);
        EXPECT_EQ(scrollX(c), (512 + row.dx * HELD_FRAMES) % 512);
        EXPECT_EQ(scrollY(c), (480 + row.dy * HELD_FRAMES) % 480);

        const sf::Image& after = c.bus->ppu.screen_image;
        const int dx = row.dx * HELD_FRAMES;
        const int dy = row.dy * HELD_FRAMES;
        EXPECT_EQ(differences(before, after, dx, dy), 0)
            << "not the first picture shifted by " << dx << ", " << dy;
        if (dx != 0 || dy != 0) {
            EXPECT_NE(differences(before, after, 0, 0), 0) << "the picture did not move";
            EXPECT_NE(differences(before, after, -dx, -dy), 0) << "the picture moved the wrong way";
        }
    }
}

} // namespace
