// State files (src/console/state_file.h): a console saved and loaded into another is the same console and
// runs on the same; a file that is not one, of another version, of another image, of another layout or
// damaged is refused with its reason and changes nothing.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/snapshot.h"
#include "console/state_file.h"
#include "io/text.h"
#include "support/ines.h"
#include "support/roms.h"
#include "support/state_diff.h"
#include "support/temp_file.h"

namespace {

using nes::Console;
using test_support::InesImage;
using test_support::TempFile;

// The order matters: the image is loaded first, then the graphics are set up, then the console is
// reset. Two calls with the same image must give equal consoles, since the tests below compare one
// against another.
std::unique_ptr<Console> loaded(const std::filesystem::path& image) {
    auto console = std::make_unique<Console>();
    console->load(image.string(), nes::LoaderMessages::Quiet);
    console->initGraphics();
    console->reset();
    return console;
}

// The text goes through char, and each byte is converted to uint8_t modulo 256, so bytes from 0x80
// up keep their bit pattern.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    const std::string text = test_support::readFile(path);
    return {text.begin(), text.end()};
}

// An empty result means equal. The two counters are compared here because firstDifference is given
// just the buses.
std::string difference(const Console& a, const Console& b) {
    if (a.ticks() != b.ticks() || a.frames() != b.frames())
        return "counts differ";
    return test_support::firstDifference(a.bus(), b.bus());
}

// The digest of the FIPS 180-2 example message "abc".
TEST(StateFile, Sha256OfTheStandardExample) {
    // The letters are spelled out so that sizeof gives 3. A string literal would add its closing
    // zero and change the digest.
    const uint8_t abc[] = {'a', 'b', 'c'};
    const std::vector<uint8_t> digest = nes::sha256(abc, sizeof abc);
    std::string text;
    for (const uint8_t byte : digest)
        text += nes::hex(byte, 2);
    EXPECT_EQ(text, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// Saved in the middle of a frame and of an instruction, loaded into a console just reset: the same
// console, picture and counts included, and both run on alike.
TEST(StateFile, SavedAndLoadedIsTheSameConsole) {
    const std::filesystem::path rom = test_support::builtRom("demo.nes");
    const auto saved = loaded(rom);
    // The restored console gets no such call, so whatever effect the button has on the program
    // must reach it through the state file.
    saved->setButtons(0, 0x01);
    for (int f = 0; f < 5; f++)
        saved->runFrame();
    for (int t = 0; t < 40000; t++)
        saved->tick();
    const TempFile state("demo.state");
    ASSERT_EQ(nes::saveStateFile(*saved, state.str()), "");

    const auto restored = loaded(rom);
    // This guards the check after the load: if the fresh console already equalled the saved one, a
    // load that did nothing would pass.
    ASSERT_NE(difference(*saved, *restored), "");
    ASSERT_EQ(nes::loadStateFile(*restored, state.str()), "");
    ASSERT_EQ(difference(*saved, *restored), "");
    // Comparing after each frame names the first one that parts. State that the comparison does
    // not see would show up here once it affects a later frame.
    for (int f = 0; f < 10; f++) {
        saved->runFrame();
        restored->runFrame();
        ASSERT_EQ(difference(*saved, *restored), "") << "frame " << f;
    }
}

// nes-debug's set patches the console's copy of the program: the state holds the patched bytes, and the
// image is still the one inserted.
TEST(StateFile, APatchedProgramIsPartOfTheState) {
    const std::filesystem::path rom = test_support::builtRom("debug.nes");
    const auto patched = loaded(rom);
    ASSERT_TRUE(patched->bus().cart->patchProgram(0xC000, 0x4C));
    const TempFile state("patched.state");
    ASSERT_EQ(nes::saveStateFile(*patched, state.str()), "");
    const auto restored = loaded(rom);
    ASSERT_EQ(nes::loadStateFile(*restored, state.str()), "");
    // In this image CPU address 0xC000 is the first program byte, hence index 0. The restored
    // console was loaded from the untouched image, so the patch has to come from the state.
    EXPECT_EQ(restored->bus().cart->prg_memory[0], 0x4C);
    EXPECT_EQ(difference(*patched, *restored), "");
}

TEST(StateFile, RefusedWithTheReasonAndNothingChanged) {
    const std::filesystem::path rom = test_support::builtRom("debug.nes");
    const TempFile other_rom("other.nes", InesImage().bytes());
    const auto source = loaded(rom);
    source->runFrame();
    // The state is built in memory rather than saved, so that the cases can alter single bytes of
    // it before it reaches a file.
    const std::vector<uint8_t> good = nes::stateFileBytes(*source, nes::takeSnapshot(*source));
    // A complete state of a different image: what is wrong with it is the image it belongs to, not
    // its form.
    const auto other = loaded(other_rom.path());
    const std::vector<uint8_t> other_image = nes::stateFileBytes(*other, nes::takeSnapshot(*other));

    // Works on a fresh copy of the good bytes, so the cases do not add up. Where the original byte
    // is not known beforehand, the cases derive the new one from it with ^ or + 1, which makes it
    // sure to differ.
    const auto changed = [&good](std::size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The cases below change the layout digest at offset 44 and a state length at 76, so 60 bytes
    // end between the two.
    std::vector<uint8_t> header_only(good.begin(), good.begin() + 60);
    std::vector<uint8_t> one_short(good.begin(), good.end() - 1);
    std::vector<uint8_t> too_large = good;
    // One byte over the limit. It is not among the cases, because it is refused while being read,
    // with a message of another form.
    too_large.resize(nes::MAX_STATE_FILE_SIZE + 1);

    // The layout of the header is the one state_file.h documents.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // What follows the file's path and ": " in the message. A changed byte at 12 or 44 must
        // give the image or layout reason, not the one for damage.
        std::string reason;
    } cases[] = {
        {"empty", {}, "not a state file"},
        {"an iNES image", fileBytes(rom), "not a state file"},
        {"a magic with one letter changed", changed(3, 'Z'), "not a state file"},
        {"cut short in its header", header_only, "damaged: cut short in its header"},
        {"format version 2", changed(8, 2), "state format version 2, and this program reads version 1"},
        {"a byte short", one_short, "damaged: its lengths do not add up to its size"},
        {"a state length changed", changed(76, static_cast<uint8_t>(good[76] + 1)),
         "damaged: its lengths do not add up to its size"},
        {"a byte of the state changed",
         changed(nes::STATE_HEADER_SIZE + 30, good[nes::STATE_HEADER_SIZE + 30] ^ 1),
         "damaged: its contents do not match their digest"},
        {"a byte of the picture changed", changed(good.size() - 2, good[good.size() - 2] ^ 0x80),
         "damaged: its contents do not match their digest"},
        {"another image's", other_image, "made for another image"},
        {"an image digest changed", changed(12, good[12] ^ 1), "made for another image"},
        {"a layout digest changed", changed(44, good[44] ^ 1),
         "made by a build whose console holds other members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFile file("refused.state", c.bytes);
        // A fresh console for each case, so that a change left by one refused load cannot hide in
        // the next.
        const auto console = loaded(rom);
        console->runFrame();
        // One tick past the frame, so the console is in a state that a reload or reset would
        // disturb. The twin takes the same steps but never sees the file.
        console->tick();
        const auto twin = loaded(rom);
        twin->runFrame();
        twin->tick();
        EXPECT_EQ(nes::loadStateFile(*console, file.str()), file.str() + ": " + c.reason);
        EXPECT_EQ(difference(*console, *twin), "");
    }

    // Read as every input is: a regular file, within the limit.
    const TempFile folder("a-folder");
    // The TempFile supplies the name, and this makes a folder of it.
    std::filesystem::create_directory(folder.path());
    const TempFile large("large.state", too_large);
    const auto console = loaded(rom);
    EXPECT_EQ(nes::loadStateFile(*console, folder.str() + "/missing.state"),
              "cannot read " + folder.str() + "/missing.state: No such file or directory");
    EXPECT_EQ(nes::loadStateFile(*console, folder.str()),
              "cannot read " + folder.str() + ": not a regular file");
    EXPECT_EQ(nes::loadStateFile(*console, large.str()),
              "cannot read " + large.str() + ": larger than 4 MiB");
    // This console has not run, so a newly loaded one serves as its twin after the three refusals.
    EXPECT_EQ(difference(*console, *loaded(rom)), "");
}

TEST(StateFile, SaveReportsAFileItCannotWrite) {
    const auto console = loaded(test_support::builtRom("ok.nes"));
    // The error comes back as text, just as an empty string stands for success in the tests above.
    EXPECT_EQ(nes::saveStateFile(*console, "/nonexistent-folder/x.state"),
              "cannot write /nonexistent-folder/x.state: No such file or directory");
}

} // namespace
