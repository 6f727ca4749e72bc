#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// A public test ROM from the shared folder; the test skips, naming the file, when it is not there.
inline std::filesystem::path publicRom(const std::string& name) {
    return std::filesystem::path(NES_TEST_ROMS_DIR) / name;
}

// A ROM assembled from tests/roms/ at build time.
inline std::filesystem::path builtRom(const std::string& name) {
    return std::filesystem::path(NES_BUILT_ROMS_DIR) / name;
}

// A name of a ROM assembled from tests/roms/ ("ok.nes"): the address of one of its labels, or the value
// of one of its constants (its RAM variables among them), as its source defines it. Read from the
// ld65 debug file beside the image; a name it lacks fails the test and gives 0.
uint16_t romSymbol(const std::string& rom, const std::string& name);

} // namespace test_support

#define SKIP_UNLESS_EXISTS(path)                                                                             \
    do {                                                                                                     \
        if (!std::filesystem::exists(path))                                                                  \
            GTEST_SKIP() << "test ROM not found: " << (path).string();                                       \
    } while (0)
