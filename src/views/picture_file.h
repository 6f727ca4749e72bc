#pragma once

#include <string>

namespace sf {
class Image;
}

namespace nes {

// The picture as the bytes of a PNG file: 8-bit RGBA, unfiltered rows, compressed with zlib.
std::string encodePng(const sf::Image& image);

// Writes the picture as a PNG file through the one file writer (io/file.h): whole or not at all, a link at
// the name replaced rather than followed. False when it could not, with the reason in `reason` if given
// ("needs a .png name", "not a regular file", or the system's words). Safe on several threads.
bool saveScreenshot(const sf::Image& image, const std::string& path, std::string* reason = nullptr);

} // namespace nes
