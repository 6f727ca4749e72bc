/*
 * Readies consoles for the benchmark programs and fingerprints what they draw. A runner turns its
 * argument into a path with romPath, passes that to loadConsole, checks the result for null, runs
 * its frames and hands the console to pictureDigest.
 */
#include "bench_roms.h"

#include <filesystem>

#include "console/console.h"

namespace nes_bench {

std::unique_ptr<nes::Console> loadConsole(const std::string& path) {
    // The loader's status line would repeat for every run of a benchmark; a failed load shows as no
    // console to the caller instead.
    auto console = std::make_unique<nes::Console>();
    if (!console->load(path, nes::LoaderMessages::Quiet).ok)
        return nullptr;
    console->initGraphics();
    console->reset();
    return console;
}

std::string nestestPath() {
    return (std::filesystem::path(NES_TEST_ROMS_DIR) / "nestest.nes").string();
}

std::string picturePath() {
    return (std::filesystem::path(NES_BUILT_ROMS_DIR) / "picture.nes").string();
}

std::string manySpritesPath() {
    return (std::filesystem::path(NES_BUILT_ROMS_DIR) / "many_sprites.nes").string();
}

std::string romPath(const std::string& argument) {
    if (argument == "--picture")
        return picturePath();
    return argument == "--many-sprites" ? manySpritesPath() : argument;
}

uint32_t pictureDigest(const nes::Console& console) {
    const sf::Image& picture = console.bus().ppu.screen_image;
    uint32_t digest = 2166136261u;
    const sf::Uint8* pixels = picture.getPixelsPtr();
    // Four bytes a pixel (RGBA), hashed in order. The XOR comes before the multiply and the
    // product wraps at 32 bits; changing either gives digests that no longer match earlier ones.
    for (std::size_t i = 0; i < std::size_t{picture.getSize().x} * picture.getSize().y * 4; i++)
        digest = (digest ^ pixels[i]) * 16777619u;
    return digest;
}

} // namespace nes_bench
