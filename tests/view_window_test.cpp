// Where a view window opens: beside the main window, on the screen, clear of the other view.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/view_window.h"

namespace {

using nes::ScreenRect;

constexpr ScreenRect SCREEN{0, 0, 1280, 1024};
constexpr ScreenRect WIDE{0, 0, 1920, 1080};
const sf::Vector2u PPU_VIEW{840, 520};
const sf::Vector2u MEMORY_VIEW{572, 250};

TEST(ViewPosition, BesideTheMainWindowWhereThereIsRoom) {
    const struct {
        const char* why;
        ScreenRect screen;
        ScreenRect main;
        sf::Vector2u size;
        std::vector<ScreenRect> others;
        sf::Vector2i expected;
    } cases[] = {
        {"below, lined up with its left edge", SCREEN, {0, 0, 1000, 500}, PPU_VIEW, {}, {0, 500}},
        {"right: no room below", WIDE, {0, 300, 1000, 500}, PPU_VIEW, {}, {1000, 300}},
        {"above: no room below or right", SCREEN, {0, 524, 1000, 500}, PPU_VIEW, {}, {0, 4}},
        {"left: room on no other side", WIDE, {880, 300, 1000, 500}, PPU_VIEW, {}, {40, 300}},
        {"below, after the other view", WIDE, {0, 0, 1000, 500}, PPU_VIEW, {{0, 500, 572, 250}}, {572, 500}},
        // Nowhere clear of both: below the main window it would cover 132 x 250 pixels of the PPU view
        // (moved left onto the screen), lined up with the PPU view's bottom edge 132 x 246 (moved up).
        {"over the other view when nothing else is clear of the main window",
         SCREEN,
         {0, 0, 1000, 500},
         MEMORY_VIEW,
         {{0, 500, 840, 520}},
         {1280 - 572, 1024 - 250}},
        // Centred on the screen, the main window leaves room on no side. Below it, moved up onto the
        // screen, the view covers 258 of its rows, 840 pixels wide; as much as above it, less than on
        // either side (500 rows, 700 pixels wide).
        {"where it covers the least of the main window",
         SCREEN,
         {140, 262, 1000, 500},
         PPU_VIEW,
         {},
         {140, 504}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(nes::viewPosition(c.screen, c.main, c.size, c.others), c.expected);
    }
}

} // namespace
