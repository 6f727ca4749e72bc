#include "support/temp_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

TempFile::TempFile(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nes-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    dir = pattern;
    file = dir / name;
}

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes) : TempFile(name) {
    write(bytes);
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void TempFile::write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace test_support
