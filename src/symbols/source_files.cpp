/*
 * Finds the text of a debug file's source file on disk and remembers the outcome, hit or miss.
 * find looks in `found`, then in `missing`, and only then tries the paths from candidates in
 * order, keeping the first that can be read. A text once found stays as it was read, while
 * addDirectory forgets the misses so that they are tried again.
 */
#include "source_files.h"

#include <filesystem>
#include <fstream>

namespace nes {

namespace {

std::string keyOf(const DebugInfo& info, const std::string& recorded) {
    return info.path() + '\n' + recorded;
}

bool readLines(const std::string& path, std::vector<std::string>& lines) {
    std::error_code error;
    // An ifstream can open a folder on some systems, so anything but a regular file is refused
    // first.
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

} // namespace

void SourceFiles::addDirectory(const std::string& dir) {
    folders.insert(folders.begin(), dir);
    missing.clear(); // a file not found before may be there
}

std::vector<std::string> SourceFiles::candidates(const DebugInfo& info, const std::string& recorded) const {
    namespace fs = std::filesystem;
    const fs::path name(recorded);
    const fs::path base = name.filename();
    const fs::path beside = fs::path(info.path()).parent_path();
    std::vector<std::string> paths;
    for (const std::string& folder : folders) {
        // Appending an absolute name would drop the folder and give the recorded path itself,
        // ahead of its turn.
        if (name.is_relative())
            paths.push_back((fs::path(folder) / name).string());
        paths.push_back((fs::path(folder) / base).string());
    }
    paths.push_back(recorded);
    if (name.is_relative())
        paths.push_back((beside / name).string());
    paths.push_back((beside / base).string());
    return paths;
}

const SourceText* SourceFiles::find(const DebugInfo& info, uint32_t file) {
    const DebugInfo::File* record = info.file(file);
    if (!record)
        return nullptr;
    const std::string key = keyOf(info, record->name);
    if (const auto known = found.find(key); known != found.end())
        return &known->second;
    if (missing.count(key))
        return nullptr;
    for (const std::string& path : candidates(info, record->name)) {
        SourceText text;
        if (readLines(path, text.lines)) {
            text.path = path;
            // Elements of a std::map stay in place while others are added, so pointers handed out
            // earlier remain valid.
            return &(found[key] = std::move(text));
        }
    }
    missing.insert(key);
    return nullptr;
}

bool SourceFiles::firstMiss(const DebugInfo& info, uint32_t file) {
    const DebugInfo::File* record = info.file(file);
    if (!record || find(info, file))
        return false;
    // addDirectory leaves `warned` alone, so a file searched for again and still not found is not
    // reported twice.
    return warned.insert(keyOf(info, record->name)).second;
}

} // namespace nes
