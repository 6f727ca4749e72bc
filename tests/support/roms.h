#pragma once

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

} // namespace test_support

#define SKIP_UNLESS_EXISTS(path)                                                                             \
    do {                                                                                                     \
        if (!std::filesystem::exists(path))                                                                  \
            GTEST_SKIP() << "test ROM not found: " << (path).string();                                       \
    } while (0)
