#pragma once

#include <string>

namespace sf {
class Image;
}

namespace nes {

// Writes the picture as a PNG file; false when the file could not be written. SFML's own message is
// kept back so that the caller can report the failure in its own words. Threads take turns.
bool saveScreenshot(const sf::Image& image, const std::string& path);

} // namespace nes
