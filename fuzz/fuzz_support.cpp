/*
 * Holds a memfd open for the object's lifetime, since the path names that descriptor; a failed
 * create, write or check prints to stderr and aborts.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

MemoryFile::MemoryFile() : fd(memfd_create("rom.nes", 0)) {
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    name = "/proc/self/fd/" + std::to_string(fd);
}

MemoryFile::~MemoryFile() {
    close(fd);
}

void MemoryFile::write(const uint8_t* data, std::size_t size) {
    // Emptied first, so a shorter input keeps no tail of a longer earlier one; a partial write
    // counts as failure.
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("memory file");
        std::abort();
    }
}

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz_support
