/*
 * Renders a font's printable ASCII glyphs with FreeType into coverage maps and blends them into an
 * image's bytes without a graphics context. load builds the whole set before it stores any of it,
 * so loaded() turns true only once every glyph has been rendered, and draw then works from the
 * glyphs and the ascent that load left. fallbackFontPath shares no state with the class: it asks
 * fontconfig for a file name.
 */
#include "image_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>

#include "io/file.h"

namespace nes {

namespace {

constexpr char FIRST_CHARACTER = 0x20;
constexpr char LAST_CHARACTER = 0x7E;

// FreeType gives its sizes in 26.6 fixed point; a hinted size is a whole number of pixels.
int pixels(FT_Pos size) {
    // Adding 32, half a pixel, rounds to the nearest: 12.5 pixels is 800, and (800 + 32) >> 6
    // gives 13.
    return static_cast<int>((size + 32) >> 6);
}

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

} // namespace

bool ImageFont::load(const std::string& path, unsigned pixel_size) {
    // Emptied first, so that each early return below leaves the font unloaded even when an earlier
    // load had succeeded.
    glyphs.clear();
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0)
        return false;
    // Declared before the face, so destroyed after it: FT_Done_FreeType also discards the
    // library's faces, and a face released later would be released twice.
    const std::unique_ptr<FT_LibraryRec_, LibraryCloser> library(raw_library);
    // Read through the one reader, so that a FIFO or a device is refused rather than waited on.
    InputFile file(path, FONT_FILE.max_bytes);
    // FreeType does not copy the font data, so these bytes must outlive the face, as their place
    // before it ensures.
    std::string bytes;
    if (!file.readAll(bytes))
        return false;
    FT_Face raw_face = nullptr;
    if (FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &raw_face) != 0)
        return false;
    const std::unique_ptr<FT_FaceRec_, FaceCloser> face(raw_face);
    // A width of 0 means the same as the height.
    if (FT_Set_Pixel_Sizes(face.get(), 0, pixel_size) != 0)
        return false;

    std::vector<Glyph> loaded_glyphs;
    for (char c = FIRST_CHARACTER; c <= LAST_CHARACTER; c++) {
        if (FT_Load_Char(face.get(), static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0)
            return false;
        // The face has one glyph slot, which the next FT_Load_Char overwrites, so all that is
        // needed is copied out of it.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        Glyph glyph;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(bitmap.width);
        glyph.height = static_cast<int>(bitmap.rows);
        glyph.advance = pixels(slot->advance.x);
        glyph.coverage.resize(std::size_t(bitmap.width) * bitmap.rows);
        // Anything but an 8-bit grey bitmap (a bitmap-only font's 1-bit glyphs) is left blank.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            // The pitch, the step from one row to the next, can exceed the width or be negative,
            // so the rows are copied one by one with a signed offset.
            for (unsigned row = 0; row < bitmap.rows; row++)
                std::memcpy(&glyph.coverage[std::size_t(row) * bitmap.width],
                            bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch, bitmap.width);
        }
        loaded_glyphs.push_back(std::move(glyph));
    }
    ascent = pixels(face->size->metrics.ascender);
    glyphs = std::move(loaded_glyphs);
    return true;
}

int ImageFont::draw(sf::Image& into, int x, int y, std::string_view text, sf::Color colour) const {
    if (!loaded())
        return x;
    const sf::Vector2u size = into.getSize();
    const auto width = static_cast<int>(size.x);
    const auto height = static_cast<int>(size.y);
    auto* const pixels = const_cast<sf::Uint8*>(into.getPixelsPtr());
    const int baseline = y + ascent;
    for (const char c : text) {
        const Glyph& glyph =
            glyphs[(c >= FIRST_CHARACTER && c <= LAST_CHARACTER ? c : '?') - FIRST_CHARACTER];
        for (int row = 0; row < glyph.height; row++) {
            // With y = 10 and an ascent of 12 the baseline is 22, and a glyph whose top is 9
            // starts at row 13.
            const int py = baseline - glyph.top + row;
            if (py < 0 || py >= height)
                continue;
            for (int col = 0; col < glyph.width; col++) {
                const int px = x + glyph.left + col;
                const unsigned a = glyph.coverage[std::size_t(row) * glyph.width + col];
                if (px < 0 || px >= width || a == 0)
                    continue;
                // The colour laid over what is there in proportion to the glyph's coverage.
                sf::Uint8* const p = pixels + (std::size_t(py) * size.x + px) * 4;
                // The 127 rounds the division to the nearest. Full coverage gives exactly `over`:
                // (over * 255 + 127) / 255.
                const auto blend = [a](unsigned under, unsigned over) {
                    return static_cast<sf::Uint8>((under * (255 - a) + over * a + 127) / 255);
                };
                // Only red, green and blue are blended: the image keeps its alpha, and the alpha
                // of `colour` has no effect.
                p[0] = blend(p[0], colour.r);
                p[1] = blend(p[1], colour.g);
                p[2] = blend(p[2], colour.b);
            }
        }
        x += glyph.advance;
    }
    return x;
}

std::string fallbackFontPath() {
    std::string path;
    FcConfig* const config = FcInitLoadConfigAndFonts();
    if (!config)
        return path;
    FcPattern* const pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern) {
        // Both substitutions must come before FcFontMatch, which expects a pattern completed by
        // the configuration's rules and the defaults.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* const match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            // The string belongs to `match`, so it is copied into `path` before the pattern is
            // destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                path = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}

} // namespace nes
