/*
 * Loads test images into cartridges while capturing what the loader prints, and checks how a
 * command-line tool reports loader messages. The in-memory overload goes through a temporary file
 * to the path overload, so both take the same loading route.
 */
#include "support/load.h"

#include <gtest/gtest.h>

#include "support/ines.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/temp_file.h"

namespace test_support {

Loaded loadImage(const std::filesystem::path& rom) {
    // Must exist before the cartridge is constructed, since loading happens in the constructor and
    // its messages have to be caught.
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

void expectLoaderStatusOnlyWhenVerbose(const std::string& program, const std::vector<std::string>& args) {
    const TempFile good("good.nes", InesImage().bytes());
    InesImage mapper1;
    // The high nibble of flags6 is the low nibble of the mapper number, so 0x10 selects mapper 1.
    mapper1.flags6 = 0x10;
    const TempFile unsupported("mapper1.nes", mapper1.bytes());
    const std::string missing = good.folder().string() + "/missing.nes";
    const struct {
        const char* what;
        std::string image;
        int exit_code;
        std::string status; // the loader's status line
        std::string errors; // and its failures
    } cases[] = {
        {"a good image", good.str(), 0, "Discovered Mapper with ID: 0\n", ""},
        {"an unsupported mapper", unsupported.str(), 1, "Discovered Mapper with ID: 1\n",
         "Unsupported mapper: 1\n"},
        {"a missing file", missing, 1, "", "Failed to open ROM: " + missing + "\n"},
    };
    for (const auto& c : cases) {
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (verbose ? ", --verbose" : ""));
            std::vector<std::string> argv = args;
            argv.push_back(c.image);
            if (verbose)
                argv.push_back("--verbose");
            const ProcessResult result = runProcess(program, argv);
            EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
            // Compares the whole stream, so extra text fails too, and with --verbose the status
            // line must precede the failure.
            EXPECT_EQ(result.err, (verbose ? c.status : "") + c.errors);
        }
    }
}

} // namespace test_support
