/*
 * Turns a snapshot into the bytes of a state file and back, and moves those bytes to and from
 * disk. The file is a fixed-size header followed by the content, which is the state bytes and then
 * the picture bytes. Reading goes through a chain of checks, where later ones rely on what earlier
 * ones established, and gives either a snapshot or an error. The console is changed by
 * loadStateFile alone, once the checks have passed.
 */
#include "state_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "io/file.h"

namespace nes {

namespace {

constexpr char MAGIC[8] = {'N', 'E', 'S', 'S', 'T', 'A', 'T', 'E'};
constexpr std::size_t DIGEST_SIZE = 32;
// The places add up field by field: 8 of magic, 4 of version to 12, two digests of 32 to 44 and
// 76, two lengths of 8 to 84 and 92, and the last digest to 124. stateFileBytes appends in this
// order without using these constants, so the two must change together.
constexpr std::size_t VERSION_AT = 8;
constexpr std::size_t IMAGE_AT = 12;
constexpr std::size_t LAYOUT_AT = 44;
constexpr std::size_t STATE_SIZE_AT = 76;
constexpr std::size_t PICTURE_SIZE_AT = 84;
constexpr std::size_t CONTENT_DIGEST_AT = 92;
static_assert(CONTENT_DIGEST_AT + DIGEST_SIZE == STATE_HEADER_SIZE);

// Low byte first, whatever the machine: 300 in 4 bytes becomes 0x2C 0x01 0x00 0x00. Bits above the
// given width are dropped.
void putNumber(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts from the highest byte, so the shifts undo putNumber. The caller must know that at + size
// lies inside bytes.
uint64_t number(const std::vector<uint8_t>& bytes, std::size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | bytes[at + i];
    return value;
}

void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// An empty expected compares equal to anything, so a digest that may be missing has to be tested
// for that first. The bytes from at on must be at least as many as expected.
bool sameBytes(const std::vector<uint8_t>& bytes, std::size_t at, const std::vector<uint8_t>& expected) {
    return std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Hashes one line for each held member, such as "cpu.pc 2". The sizes of the cartridge memories
// are in it, so it depends on the inserted cartridge as well as on the build.
std::vector<uint8_t> layoutDigest(Console& console) {
    std::string layout;
    for (const StateMember& member : stateMembers(console)) {
        if (member.reason.empty())
            layout += member.name + " " + std::to_string(member.size) + "\n";
    }
    return sha256(reinterpret_cast<const uint8_t*>(layout.data()), layout.size());
}

} // namespace

std::vector<uint8_t> stateFileBytes(Console& console, const Snapshot& snapshot) {
    std::vector<uint8_t> content = snapshot.stateBytes();
    putBytes(content, snapshot.pictureBytes());

    std::vector<uint8_t> out(std::begin(MAGIC), std::end(MAGIC));
    putNumber(out, STATE_FORMAT_VERSION, 4);
    const std::vector<uint8_t>& image = console.insertedImageDigest();
    // An empty digest would add no bytes and shift the fields after it, so 32 zero bytes fill its
    // place.
    putBytes(out, image.empty() ? std::vector<uint8_t>(DIGEST_SIZE) : image);
    putBytes(out, layoutDigest(console));
    putNumber(out, snapshot.stateBytes().size(), 8);
    putNumber(out, snapshot.pictureBytes().size(), 8);
    putBytes(out, sha256(content.data(), content.size()));
    putBytes(out, content);
    return out;
}

StateRead readStateBytes(Console& console, const std::vector<uint8_t>& bytes) {
    StateRead read;
    if (bytes.size() < sizeof MAGIC || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) {
        read.error = "not a state file";
        return read;
    }
    if (bytes.size() < STATE_HEADER_SIZE) {
        read.error = "damaged: cut short in its header";
        return read;
    }
    const uint64_t version = number(bytes, VERSION_AT, 4);
    if (version != STATE_FORMAT_VERSION) {
        read.error = "state format version " + std::to_string(version) + ", and this program reads version " +
                     std::to_string(STATE_FORMAT_VERSION);
        return read;
    }
    const uint64_t state_size = number(bytes, STATE_SIZE_AT, 8);
    const uint64_t picture_size = number(bytes, PICTURE_SIZE_AT, 8);
    const uint64_t content_size = bytes.size() - STATE_HEADER_SIZE;
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum of two
    // 64-bit lengths that could overflow. With 100 bytes of content and a state of 60, the picture
    // must be exactly 40.
    if (state_size > content_size || picture_size != content_size - state_size) {
        read.error = "damaged: its lengths do not add up to its size";
        return read;
    }
    const std::vector<uint8_t> content(bytes.begin() + STATE_HEADER_SIZE, bytes.end());
    if (!sameBytes(bytes, CONTENT_DIGEST_AT, sha256(content.data(), content.size()))) {
        read.error = "damaged: its contents do not match their digest";
        return read;
    }
    if (console.insertedImageDigest().empty() || !sameBytes(bytes, IMAGE_AT, console.insertedImageDigest())) {
        read.error = "made for another image";
        return read;
    }
    if (!sameBytes(bytes, LAYOUT_AT, layoutDigest(console))) {
        read.error = "made by a build whose console holds other members";
        return read;
    }
    const auto picture_start = content.begin() + static_cast<std::ptrdiff_t>(state_size);
    Snapshot snapshot({content.begin(), picture_start}, {picture_start, content.end()});
    // The layout digest vouches for the members' sizes, not for the values of the flags, the
    // length given for the state or the picture's size against this console's.
    if (!snapshotFits(console, snapshot)) {
        read.error = "damaged: its state does not fit this console";
        return read;
    }
    read.snapshot = std::move(snapshot);
    return read;
}

std::string saveStateFile(Console& console, const std::string& path) {
    const std::vector<uint8_t> bytes = stateFileBytes(console, takeSnapshot(console));
    const std::string reason =
        writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return reason.empty() ? "" : "cannot write " + path + ": " + reason;
}

StateRead readStateFile(Console& console, const std::string& path) {
    StateRead read;
    InputFile file(path, MAX_STATE_FILE_SIZE);
    std::string bytes;
    if (!file.readAll(bytes)) {
        read.error = file.message();
        return read;
    }
    read = readStateBytes(console, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (!read.snapshot)
        read.error = path + ": " + read.error;
    return read;
}

std::string loadStateFile(Console& console, const std::string& path) {
    const StateRead read = readStateFile(console, path);
    // The result can be ignored: readStateBytes has returned a snapshot that snapshotFits
    // accepted, and the console has not run since.
    if (read.snapshot)
        restoreSnapshot(console, *read.snapshot);
    return read.error;
}

} // namespace nes
