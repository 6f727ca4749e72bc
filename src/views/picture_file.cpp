/*
 * Builds a PNG file in memory and hands it to the file writer. encodePng puts a filter byte before
 * each row of pixels, compresses all the rows as one zlib stream, and wraps the result in the
 * chunks IHDR, IDAT and IEND, in the order the format requires. saveScreenshot looks at the name
 * first, so a refused name costs no encoding.
 */
#include "picture_file.h"

#include <zlib.h>

#include <array>
#include <cctype>
#include <cstdint>

#include <SFML/Graphics/Image.hpp>

#include "io/file.h"

namespace nes {

namespace {

constexpr std::array<uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t BIT_DEPTH = 8;
constexpr uint8_t COLOUR_RGBA = 6;
constexpr uint8_t FILTER_NONE = 0;

// The most significant byte goes first, as PNG stores its numbers: 256 becomes 00 00 01 00.
void put32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// A chunk: its length, its type, its data, and the CRC of type and data.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // The type and data are joined because the CRC runs over both; the length before them is not
    // part of it.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

bool hasPngName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // A name of only ".png" has four characters and is refused: something must stand before the
    // extension.
    if (name.size() <= 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png";
}

} // namespace

std::string encodePng(const sf::Image& image) {
    const sf::Vector2u size = image.getSize();
    const std::size_t row_bytes = std::size_t{size.x} * 4;
    std::string rows;
    rows.reserve((row_bytes + 1) * size.y);
    const auto* pixels = reinterpret_cast<const char*>(image.getPixelsPtr());
    for (std::size_t y = 0; y < size.y; y++) {
        rows += static_cast<char>(FILTER_NONE);
        rows.append(pixels + y * row_bytes, row_bytes);
    }
    // compressBound gives the largest size the output can need. compress2 takes packed_size as the
    // room available and sets it to the length written, to which the string is then cut.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
              reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
              Z_DEFAULT_COMPRESSION);
    packed.resize(packed_size);

    std::string header;
    put32(header, size.x);
    put32(header, size.y);
    header += static_cast<char>(BIT_DEPTH);
    header += static_cast<char>(COLOUR_RGBA);
    header += std::string(3, '\0'); // deflate, adaptive filtering, no interlace

    std::string png(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

bool saveScreenshot(const sf::Image& image, const std::string& path, std::string* reason) {
    std::string why = hasPngName(path) ? writeFile(path, encodePng(image)) : "needs a .png name";
    if (reason)
        *reason = why;
    return why.empty();
}

} // namespace nes
