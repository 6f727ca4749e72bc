#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "snapshot.h"

namespace nes {

// A state file holds one snapshot of a console, with its picture, and what it belongs to. All numbers
// are little-endian:
//   0   8 bytes   the magic "NESSTATE"
//   8   4 bytes   the format version, STATE_FORMAT_VERSION
//   12  32 bytes  the image's digest (imageDigest)
//   44  32 bytes  the layout's digest: SHA-256 of the held members' names and sizes ("cpu.a 1\n" ...)
//   76  8 bytes   the length of the state bytes
//   84  8 bytes   the length of the picture bytes
//   92  32 bytes  SHA-256 of the state bytes followed by the picture bytes
//   124           the state bytes, then the picture bytes (Snapshot)
// A file that is not one, of another format version, of another image, of a build whose console holds
// other members, or damaged, is refused with the reason, and the console is left as it was.
constexpr uint32_t STATE_FORMAT_VERSION = 1;
constexpr std::size_t STATE_HEADER_SIZE = 124;
// No state file is larger: the state is a few tens of kilobytes and the picture 240 KB. A larger file is
// refused before it is read.
constexpr std::size_t MAX_STATE_FILE_SIZE = std::size_t{4} * 1024 * 1024;

// The file's bytes for a snapshot of this console.
std::vector<uint8_t> stateFileBytes(Console& console, const Snapshot& snapshot);

// A state file's bytes read for this console: the snapshot when every check holds, else the reason
// ("not a state file", "made for another image", ...).
struct StateRead {
    std::optional<Snapshot> snapshot;
    std::string error;
};
StateRead readStateBytes(Console& console, const std::vector<uint8_t>& bytes);

// Writes the console's state, picture included, to `path` (whole or not at all, as io's OutputFile
// writes): empty when done, else why not ("cannot write PATH: REASON").
std::string saveStateFile(Console& console, const std::string& path);
// Reads the state file at `path` for this console, changing nothing: the snapshot, or why not ("cannot
// read PATH: not a regular file", "game.state: made for another image"). It is read as io's InputFile
// reads: a regular file only, opened without blocking, at most MAX_STATE_FILE_SIZE.
StateRead readStateFile(Console& console, const std::string& path);
// Reads the state file at `path` and restores the console from it: empty when done, else why not (the
// console unchanged).
std::string loadStateFile(Console& console, const std::string& path);

} // namespace nes
