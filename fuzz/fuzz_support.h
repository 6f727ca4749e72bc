#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

// A file held in memory under a name the cartridge loader can open (/proc/self/fd/N). Every run
// rewrites it, so fuzzing never touches the disk and leaves nothing behind.
class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void write(const uint8_t* data, std::size_t size);
    const std::string& path() const { return name; }

  private:
    int fd = -1;
    std::string name;
};

// A broken promise of the emulator: reported, then abort() so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, const char* file, int line);

} // namespace fuzz_support

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzz_support::fail(#condition, __FILE__, __LINE__);                                              \
    } while (0)
