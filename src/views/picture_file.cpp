#include "picture_file.h"

#include <mutex>
#include <sstream>

#include <SFML/Graphics/Image.hpp>
#include <SFML/System/Err.hpp>

namespace nes {

namespace {

// sf::err() is one stream for the whole process.
std::mutex png_writer_messages;

} // namespace

bool saveScreenshot(const sf::Image& image, const std::string& path) {
    const std::lock_guard<std::mutex> lock(png_writer_messages);
    std::ostringstream sfml_message;
    std::streambuf* const err = sf::err().rdbuf(sfml_message.rdbuf());
    const bool saved = image.saveToFile(path);
    sf::err().rdbuf(err);
    return saved;
}

} // namespace nes
