// Arbitrary bytes read as a state file by the console that loads state files: the reader must refuse
// what is not a state file of this image, layout and version, or is damaged, and a state it takes must
// leave a console that runs. Byte 0 chooses how the rest is read:
//   bit 0 clear  the rest is the whole file;
//   bit 0 set    the rest is laid over the state bytes of a real snapshot (byte i changes byte i mod the
//                state's size), and the file made of it has every digest right, so that the reader's
//                checks of the state itself and the console running on any state it takes are reached.
// A state the reader takes is restored, run for a frame and some ticks, and must give back the same
// bytes when taken again right after it was restored.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/snapshot.h"
#include "console/state_file.h"
#include "fuzz_support.h"

namespace {

// An image with character RAM, program RAM (flags 6 bit 1) and a program of NOPs, vertical mirroring.
std::vector<uint8_t> image() {
    std::vector<uint8_t> bytes = {'N', 'E', 'S', 0x1A, 1, 0, 0x03, 0x00};
    bytes.resize(16 + 16384, 0xEA);
    bytes[16 + 0x3FFC] = 0x00; // reset vector: 0x8000
    bytes[16 + 0x3FFD] = 0x80;
    bytes[16 + 0x3FFA] = 0x00; // NMI vector: 0x8000
    bytes[16 + 0x3FFB] = 0x80;
    return bytes;
}

std::unique_ptr<nes::Console> console() {
    static fuzz_support::MemoryFile image_file;
    static const std::vector<uint8_t> bytes = image();
    image_file.write(bytes.data(), bytes.size());
    auto made = std::make_unique<nes::Console>();
    FUZZ_CHECK(made->load(image_file.path(), nes::LoaderMessages::Quiet).ok);
    made->initGraphics();
    made->reset();
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto target = console();
    const std::vector<uint8_t> rest(data + 1, data + size);
    std::vector<uint8_t> file = rest;
    if (data[0] & 0x01) {
        const nes::Snapshot real = nes::takeSnapshot(*target);
        std::vector<uint8_t> state = real.stateBytes();
        for (std::size_t i = 0; i < rest.size(); i++)
            state[i % state.size()] ^= rest[i];
        file = nes::stateFileBytes(*target, nes::Snapshot(state, real.pictureBytes()));
    }

    const nes::StateRead read = nes::readStateBytes(*target, file);
    FUZZ_CHECK(read.snapshot.has_value() == read.error.empty());
    if (!read.snapshot)
        return 0;
    FUZZ_CHECK(nes::restoreSnapshot(*target, *read.snapshot));
    const nes::Snapshot again = nes::takeSnapshot(*target);
    FUZZ_CHECK(again.stateBytes() == read.snapshot->stateBytes());
    FUZZ_CHECK(again.pictureBytes() == read.snapshot->pictureBytes());
    target->runFrame();
    for (int t = 0; t < 1000; t++)
        target->tick();
    return 0;
}
