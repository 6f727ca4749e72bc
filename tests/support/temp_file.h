#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A file (or directory) in a fresh temporary folder, removed with the folder when this goes away.
class TempFile {
  public:
    explicit TempFile(const std::string& name = "file.bin");
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const std::vector<uint8_t>& bytes) const;
    const std::filesystem::path& path() const { return file; }
    const std::filesystem::path& folder() const { return dir; }
    std::string str() const { return file.string(); }

  private:
    std::filesystem::path dir;
    std::filesystem::path file;
};

// The whole content of a file, as bytes in a string; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace test_support
