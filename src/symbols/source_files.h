#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "debug_info.h"

namespace nes {

// The text of a source file that a debug file names.
struct SourceText {
    std::string path;               // where it was found
    std::vector<std::string> lines; // without their line ends; line N is lines[N - 1]
};

// Finds and keeps the source files of debug files. A file is looked for in the folders given with
// addDirectory (the last one given first), under the name the debug file records and under its last
// part; then by the recorded name as it is (from the working folder, or absolute), from the debug file's
// folder, and by its last part beside the debug file.
class SourceFiles {
  public:
    void addDirectory(const std::string& dir);
    // The folders given, the last one first.
    const std::vector<std::string>& directories() const { return folders; }

    // The text of the file `file` of `info`; nullptr when it is found nowhere.
    const SourceText* find(const DebugInfo& info, uint32_t file);
    // True the first time it is asked about a file that cannot be found (to warn once), false after.
    bool firstMiss(const DebugInfo& info, uint32_t file);

  private:
    std::vector<std::string> candidates(const DebugInfo& info, const std::string& recorded) const;

    std::vector<std::string> folders;
    std::map<std::string, SourceText> found; // by the debug file's path and the recorded name
    std::set<std::string> missing;
    std::set<std::string> warned;
};

} // namespace nes
