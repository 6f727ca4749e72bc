#include "support/sprite_picture.h"

namespace test_support {

namespace {

struct SpritePixel {
    int entry = -1; // the OAM entry, -1 where no sprite is opaque
    uint8_t value = 0;
    uint8_t attribute = 0;
};

int spriteRows(const SpriteScene& scene) {
    return (scene.control & 0x20) ? 16 : 8;
}

// The front sprite pixel at (x, y): the first of the line's eight sprites that is opaque there.
SpritePixel frontSprite(const SpriteScene& scene, int x, int y) {
    const int rows = spriteRows(scene);
    int shown = 0;
    for (int entry = 0; entry < 64 && shown < 8 && y > 0; entry++) {
        const uint8_t* const sprite = &scene.oam[static_cast<std::size_t>(entry) * 4];
        int row = y - 1 - sprite[0];
        if (row < 0 || row >= rows)
            continue;
        shown++;
        const int column = x - sprite[3];
        if (column < 0 || column > 7)
            continue;
        const uint8_t attribute = sprite[2];
        if (attribute & 0x80)
            row = rows - 1 - row;
        int tile = sprite[1];
        int table = (scene.control & 0x08) ? 1 : 0;
        if (rows == 16) {
            table = tile & 1;
            tile = (tile & 0xFE) + row / 8;
            row %= 8;
        }
        const int bit = (attribute & 0x40) ? column : 7 - column;
        const std::size_t addr = static_cast<std::size_t>(table * 0x1000 + tile * 16 + row);
        const int value = ((scene.patterns.at(addr) >> bit) & 1) | ((scene.patterns.at(addr + 8) >> bit) & 1)
                                                                       << 1;
        if (value != 0)
            return {entry, static_cast<uint8_t>(value), attribute};
    }
    return {};
}

uint8_t shownBackground(const SpriteScene& scene, int x, int y) {
    if (!(scene.mask & 0x08) || (x < 8 && !(scene.mask & 0x02)))
        return 0;
    const uint8_t index = scene.background(x, y);
    return (index & 3) ? index : 0;
}

SpritePixel shownSprite(const SpriteScene& scene, int x, int y) {
    if (!(scene.mask & 0x10) || (x < 8 && !(scene.mask & 0x04)))
        return {};
    return frontSprite(scene, x, y);
}

} // namespace

uint8_t expectedEntry(const SpriteScene& scene, int x, int y) {
    const uint8_t background = shownBackground(scene, x, y);
    const SpritePixel sprite = shownSprite(scene, x, y);
    if (sprite.entry < 0 || (background != 0 && (sprite.attribute & 0x20)))
        return background;
    return static_cast<uint8_t>(0x10 + (sprite.attribute & 3) * 4 + sprite.value);
}

std::optional<HitPlace> expectedHit(const SpriteScene& scene) {
    for (int y = 1; y < 240; y++)
        for (int x = 0; x < 255; x++)
            if (shownSprite(scene, x, y).entry == 0 && shownBackground(scene, x, y) != 0)
                return HitPlace{x, y};
    return std::nullopt;
}

} // namespace test_support
