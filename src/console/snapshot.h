#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console.h"

namespace nes {

// Whether a snapshot keeps the picture as painted: its 256 x 240 RGBA bytes are most of a snapshot's
// size, and a history that replays each frame from its start paints them again.
enum class SnapshotPicture : uint8_t { Kept, Left };

// The whole console at one moment: the CPU, work RAM, the PPU (registers, latches, shifters, its
// memories, OAM, and the picture as painted unless left out), the bus (the sprite transfer, the
// controller ports and their shift registers), the cartridge's program RAM and character memory, and the
// driver's counts. Restoring it on a console with the same image and running on gives exactly the ticks
// that running on from the moment it was taken gives: the PPU is brought up to date first, and nothing
// else the console holds changes what it does next.
//
// What a snapshot leaves out is the same on every console of one image, or is not the console's: the
// header's facts (the image), the colour table and the sprites' setting (set up by the program), the
// views' images and textures, caches, the links between the parts and the bus's observer. listState in
// snapshot.cpp names every member of every part, held or left with the reason, and a test checks the
// list against the class declarations: a new member is one line there.
class Snapshot {
  public:
    Snapshot() = default;
    // Made from bytes kept elsewhere (a history's, a state file's); restoreSnapshot checks them.
    Snapshot(std::vector<uint8_t> state_bytes, std::vector<uint8_t> picture_bytes)
        : state(std::move(state_bytes)), picture(std::move(picture_bytes)) {}

    // Every member but the picture, in listState's order, each as its bytes in memory.
    const std::vector<uint8_t>& stateBytes() const { return state; }
    // The picture's RGBA bytes, row by row; empty when left out or when the console had no graphics.
    const std::vector<uint8_t>& pictureBytes() const { return picture; }
    bool empty() const { return state.empty(); }

    // The driver's counts at the moment it was taken (Console::ticks, frames) and the program counter,
    // read from the first members of the list, which stay at fixed places.
    uint64_t ticks() const;
    uint64_t frames() const;
    uint16_t pc() const;

  private:
    std::vector<uint8_t> state;
    std::vector<uint8_t> picture;
};

// Takes a snapshot of the console, bringing its PPU up to date first (which changes nothing it does).
Snapshot takeSnapshot(Console& console, SnapshotPicture picture = SnapshotPicture::Kept);

// Puts the console back as the snapshot holds it, PPU, counts and all; the picture too when the snapshot
// has one (otherwise the picture stays as it is). False, with nothing changed, when the snapshot does not
// fit this console: its size is not this cartridge's layout, a flag holds neither 0 nor 1, or it has a
// picture and the console another size of picture or none.
bool restoreSnapshot(Console& console, const Snapshot& snapshot);
// Whether restoreSnapshot would take it, changing nothing.
bool snapshotFits(Console& console, const Snapshot& snapshot);

// One member of listState's list, as a snapshot of this console holds it.
struct StateMember {
    std::string name;   // "cpu.a", "ppu.oam", "cart.chr_memory", "console.frames_ended"
    std::size_t size;   // its bytes in a snapshot; 0 for a member left out
    std::string reason; // why a member is left out; empty for one that is held
};

// Every member listState names for this console, held and left, in its order. The state file's layout
// digest is made of the names and sizes of those held.
std::vector<StateMember> stateMembers(Console& console);

// The identity of the image a console holds: SHA-256 of what the console loaded from it (the mapper
// number, the mirroring, the bank counts, whether the board has program RAM, the program memory and the
// character memory when it is ROM; a trainer and unused header bytes change nothing the console does).
// Empty without a cartridge.
std::vector<uint8_t> imageDigest(const Cartridge& cart);

// SHA-256 of bytes, for the state files.
std::vector<uint8_t> sha256(const uint8_t* data, std::size_t size);

} // namespace nes
