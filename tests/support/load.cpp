#include "support/load.h"

#include "support/ines.h"
#include "support/streams.h"
#include "support/temp_file.h"

namespace test_support {

Loaded loadImage(const std::filesystem::path& rom) {
    const CapturedStreams streams;
    auto cart = std::make_shared<Cartridge>(rom.string());
    return {cart, streams.out(), streams.err()};
}

Loaded loadImage(const InesImage& image) {
    const TempFile file("rom.nes", image.bytes());
    return loadImage(file.path());
}

std::shared_ptr<Cartridge> loadCartridge(const InesImage& image) {
    return loadImage(image).cart;
}

} // namespace test_support
