#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Image.hpp>

namespace nes {

// A font rasterised once into grey-level glyphs, for text drawn straight into images: the debugger's
// views need no display, so they cannot use the window's own text drawing, which works on textures.
// Holds the printable ASCII characters, 0x20-0x7E.
class ImageFont {
  public:
    // Loads a TrueType (or any FreeType) font file at a height of `pixel_size` pixels; false when the
    // file cannot be read as a font, and then the font stays empty and draws nothing.
    bool load(const std::string& path, unsigned pixel_size);
    bool loaded() const { return !glyphs.empty(); }

    // Draws `text` with the top of its line at (x, y), blended over the image and clipped to it; any
    // character outside 0x20-0x7E is drawn as '?'. Returns the x where the next character would go.
    int draw(sf::Image& into, int x, int y, std::string_view text, sf::Color colour) const;

  private:
    struct Glyph {
        int left = 0;  // from the pen position to the bitmap's left edge
        int top = 0;   // from the bitmap's top edge down to the baseline
        int width = 0; // bitmap size
        int height = 0;
        int advance = 0;               // to the next pen position
        std::vector<uint8_t> coverage; // width x height, 0 (none) to 255 (full)
    };

    std::vector<Glyph> glyphs; // for 0x20 to 0x7E
    int ascent = 0;            // from the top of the line to the baseline
};

// The file of the system's usual sans-serif font, as fontconfig chooses it, for text that must show
// even when the font the user named could not be loaded; empty when the system has no font.
std::string fallbackFontPath();

} // namespace nes
