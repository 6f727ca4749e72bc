// Snapshots of the whole console (src/console/snapshot.h): restored on another console of the same image
// and run on, ticked or the fast way, they give the ticks that running on gives, member by member and
// pixel by pixel; what does not fit is refused with nothing changed; and the list of members a snapshot
// holds or leaves names every data member the console's classes declare.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/snapshot.h"
#include "support/ines.h"
#include "support/roms.h"
#include "support/state_diff.h"
#include "support/temp_file.h"

namespace {

using nes::Console;

// The sprite test ROMs run with the PPU's sprites on (the tools' --sprites), the others as the tools run
// them by default.
bool withSprites(const std::filesystem::path& image) {
    const std::string name = image.filename().string();
    return name.find("sprite") != std::string::npos;
}

std::unique_ptr<Console> loaded(const std::filesystem::path& image) {
    auto console = std::make_unique<Console>();
    console->load(image.string(), nes::LoaderMessages::Quiet);
    console->initGraphics();
    console->bus().ppu.setSpritesEnabled(withSprites(image));
    console->reset();
    return console;
}

// Differences in the driver's counts, which state_diff (a comparison of the bus) leaves to the caller.
std::string countsDifference(const Console& a, const Console& b) {
    if (a.ticks() != b.ticks())
        return "ticks: " + std::to_string(a.ticks()) + " / " + std::to_string(b.ticks());
    if (a.frames() != b.frames())
        return "frames: " + std::to_string(a.frames()) + " / " + std::to_string(b.frames());
    return "";
}

std::string difference(const Console& a, const Console& b) {
    const std::string counts = countsDifference(a, b);
    return counts.empty() ? test_support::firstDifference(a.bus(), b.bus()) : counts;
}

// Where a snapshot is taken: ticked up to a point of one kind, reached from reset.
struct Moment {
    const char* kind;
    // Ticks the console (one master tick at a time) until it is at such a point; false if none came.
    std::function<bool(Console&, std::mt19937&)> reach;
};

constexpr int SEARCH_FRAMES = 8;
constexpr uint64_t FRAME_TICKS = 89341;

// Ticks until `holds`, within SEARCH_FRAMES frames.
bool tickUntil(Console& console, const std::function<bool(const Bus&)>& holds) {
    for (uint64_t t = 0; t < SEARCH_FRAMES * FRAME_TICKS; t++) {
        console.tick();
        if (holds(console.bus()))
            return true;
    }
    return false;
}

const Moment MOMENTS[] = {
    {"mid-instruction",
     [](Console& c, std::mt19937& rng) {
         const uint64_t skip = rng() % (2 * FRAME_TICKS);
         for (uint64_t t = 0; t < skip; t++)
             c.tick();
         return tickUntil(c, [](const Bus& bus) { return bus.cpu.cycles > 1 && !bus.dma_active; });
     }},
    {"mid-DMA",
     [](Console& c, std::mt19937& rng) {
         const uint32_t into = rng() % 1000;
         uint32_t seen = 0;
         return tickUntil(c, [&](const Bus& bus) { return bus.dma_active && seen++ == into; });
     }},
    {"mid-line",
     [](Console& c, std::mt19937& rng) {
         const int16_t line = static_cast<int16_t>(rng() % 240);
         const uint16_t dot = static_cast<uint16_t>(2 + rng() % 250);
         return tickUntil(c,
                          [&](const Bus& bus) { return bus.ppu.scanline == line && bus.ppu.cycle == dot; });
     }},
    {"in vertical blank, the interrupt raised",
     [](Console& c, std::mt19937&) {
         c.runFrame();
         return tickUntil(c, [](const Bus& bus) { return bus.ppu.scanline == 241 && bus.ppu.cycle == 2; });
     }},
    {"on a line with sprites in range (sprites on)",
     [](Console& c, std::mt19937& rng) {
         const uint16_t dot = static_cast<uint16_t>(2 + rng() % 250);
         return tickUntil(c, [&](const Bus& bus) {
             return bus.ppu.spritesEnabled() && bus.ppu.sprite_count > 0 && bus.ppu.cycle == dot;
         });
     }},
    {"anywhere",
     [](Console& c, std::mt19937& rng) {
         const uint64_t skip = rng() % (3 * FRAME_TICKS);
         for (uint64_t t = 0; t < skip; t++)
             c.tick();
         return true;
     }},
};

// Another console of the image, moved far from `reference`'s state: other frames, other buttons, bytes
// written everywhere a program can write.
std::unique_ptr<Console> scribbled(const std::filesystem::path& image, std::mt19937& rng) {
    auto console = loaded(image);
    console->setButtons(0, static_cast<uint8_t>(rng()));
    console->setButtons(1, static_cast<uint8_t>(rng()));
    const int frames = 1 + static_cast<int>(rng() % 5);
    for (int f = 0; f < frames; f++)
        console->runFrame();
    Bus& bus = console->bus();
    for (uint8_t& byte : bus.ram)
        byte = static_cast<uint8_t>(rng());
    for (uint8_t& byte : bus.ppu.oam)
        byte = static_cast<uint8_t>(rng());
    for (uint8_t& byte : bus.cart->chr_memory)
        byte = static_cast<uint8_t>(rng());
    for (uint8_t& byte : bus.cart->prg_ram)
        byte = static_cast<uint8_t>(rng());
    bus.cpu.a = static_cast<uint8_t>(rng());
    bus.ppu.control = static_cast<uint8_t>(rng() & 0x7F);
    return console;
}

// Runs both consoles on the same way and compares them after each step; `how` names the way.
void runOnTogether(Console& a, Console& b, bool ticked, const std::string& how) {
    for (int step = 0; step < 3; step++) {
        SCOPED_TRACE(how + ", step " + std::to_string(step));
        for (Console* console : {&a, &b}) {
            console->setButtons(0, static_cast<uint8_t>(0x11 * step));
            if (ticked) {
                for (int t = 0; t < 20000; t++)
                    console->tick();
                console->tickFrame();
            } else {
                int points = 0;
                console->runUntil([&points, step] { return ++points > 500 * (step + 1); }, 1);
                console->runFrame();
            }
        }
        ASSERT_EQ(difference(a, b), "");
    }
}

void checkImage(const std::filesystem::path& image, uint32_t seed, bool needs_dma) {
    std::mt19937 rng(seed);
    int reached = 0;
    int with_sprites = 0;
    for (const Moment& moment : MOMENTS) {
        SCOPED_TRACE(moment.kind);
        const auto reference = loaded(image);
        // The sprite ROMs show their sprites once their start-up is done.
        for (int f = 0; f < (withSprites(image) ? 8 : 0); f++)
            reference->runFrame();
        const bool sprite_moment = std::string(moment.kind).find("sprites") != std::string::npos;
        if (sprite_moment && !withSprites(image))
            continue;
        if (!moment.reach(*reference, rng)) {
            EXPECT_TRUE(std::string(moment.kind) == "mid-DMA" && !needs_dma) << "never came";
            continue;
        }
        reached++;
        const PPU2C02& ppu = reference->bus().ppu;
        const bool sprites_in_use = ppu.sprite_count > 0 ||
                                    std::any_of(ppu.sprite_line.begin(), ppu.sprite_line.end(),
                                                [](uint8_t pixel) { return pixel != 0; }) ||
                                    std::any_of(ppu.secondary_oam.begin(), ppu.secondary_oam.end(),
                                                [](uint8_t byte) { return byte != 0xFF; });
        with_sprites += sprites_in_use ? 1 : 0;
        const nes::Snapshot snapshot = nes::takeSnapshot(*reference);
        EXPECT_EQ(snapshot.ticks(), reference->ticks());
        EXPECT_EQ(snapshot.frames(), reference->frames());
        EXPECT_EQ(snapshot.pc(), reference->bus().cpu.pc);

        // Restored on a console of the same image whose every member was elsewhere, and on the one it was
        // taken of after that ran on: each is the console the snapshot was taken of.
        const auto fast = scribbled(image, rng);
        const auto ticked = scribbled(image, rng);
        ASSERT_NE(difference(*reference, *fast), "");
        ASSERT_TRUE(nes::restoreSnapshot(*fast, snapshot));
        ASSERT_TRUE(nes::restoreSnapshot(*ticked, snapshot));
        ASSERT_EQ(difference(*reference, *fast), "") << "restored";

        // Then run on: the reference ticked, one copy the fast way, one ticked.
        runOnTogether(*reference, *ticked, true, "ticked");
        ASSERT_TRUE(nes::restoreSnapshot(*ticked, snapshot));
        runOnTogether(*fast, *ticked, false, "the fast way");
        // The reference, put back by its own snapshot after running on, runs the same again.
        ASSERT_TRUE(nes::restoreSnapshot(*reference, snapshot));
        ASSERT_TRUE(nes::restoreSnapshot(*ticked, snapshot));
        runOnTogether(*reference, *ticked, false, "the reference restored");
    }
    EXPECT_GE(reached, 4);
    // With sprites on, the sprite members were in use at some snapshot: sprites found or drawn.
    if (withSprites(image)) {
        EXPECT_GT(with_sprites, 0);
    }
}

std::vector<std::filesystem::path> imagesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".nes")
            images.push_back(entry.path());
    std::sort(images.begin(), images.end());
    return images;
}

TEST(Snapshot, AssembledTestRomsRestoreExactlyAtAnyTick) {
    const auto images = imagesIn(test_support::builtRom(""));
    ASSERT_FALSE(images.empty());
    uint32_t seed = 1;
    for (const auto& image : images) {
        SCOPED_TRACE(image.filename().string());
        // debug.nes sends a page to OAM in every vertical blank (tests/roms/debug.s).
        checkImage(image, seed++, image.filename() == "debug.nes");
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Snapshot, SharedTestRomsRestoreExactlyAtAnyTick) {
    const std::filesystem::path folder = test_support::publicRom("");
    SKIP_UNLESS_EXISTS(folder);
    const auto images = imagesIn(folder);
    ASSERT_FALSE(images.empty());
    uint32_t seed = 100;
    for (const auto& image : images) {
        SCOPED_TRACE(image.filename().string());
        checkImage(image, seed++, false);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// A snapshot that does not fit is refused, and the console keeps every member.
TEST(Snapshot, RestoreRefusesWhatDoesNotFitAndChangesNothing) {
    test_support::InesImage one_bank;
    test_support::InesImage two_banks(1, 2);
    const test_support::TempFile one_file("one.nes", one_bank.bytes());
    const test_support::TempFile two_file("two.nes", two_banks.bytes());
    const auto console = loaded(one_file.path());
    console->runFrame();
    const auto twin = loaded(one_file.path());
    twin->runFrame();
    const auto other = loaded(two_file.path());
    const auto no_graphics = std::make_unique<Console>();
    no_graphics->load(one_file.str(), nes::LoaderMessages::Quiet);
    no_graphics->reset();

    const nes::Snapshot good = nes::takeSnapshot(*loaded(one_file.path()));
    std::vector<uint8_t> bad_flag = good.stateBytes();
    std::size_t flag_at = 0;
    for (const nes::StateMember& member : nes::stateMembers(*console)) {
        if (member.name == "bus.dma_active")
            break;
        flag_at += member.size;
    }
    bad_flag[flag_at] = 2;
    std::vector<uint8_t> short_state(good.stateBytes().begin(), good.stateBytes().end() - 1);
    std::vector<uint8_t> long_state = good.stateBytes();
    long_state.push_back(0);
    std::vector<uint8_t> small_picture(good.pictureBytes().begin(), good.pictureBytes().end() - 4);

    struct Case {
        const char* what;
        nes::Snapshot snapshot;
    } cases[] = {
        {"of an image with other character memory", nes::takeSnapshot(*other)},
        {"a flag that is neither 0 nor 1", nes::Snapshot(bad_flag, good.pictureBytes())},
        {"a byte short", nes::Snapshot(short_state, good.pictureBytes())},
        {"a byte long", nes::Snapshot(long_state, good.pictureBytes())},
        {"a picture of another size", nes::Snapshot(good.stateBytes(), small_picture)},
        {"nothing", nes::Snapshot()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(nes::snapshotFits(*console, c.snapshot));
        EXPECT_FALSE(nes::restoreSnapshot(*console, c.snapshot));
        EXPECT_EQ(difference(*console, *twin), "");
    }
    SCOPED_TRACE("a picture on a console without graphics");
    EXPECT_FALSE(nes::restoreSnapshot(*no_graphics, good));
    // Without its picture it fits, and the picture is left as it is.
    const nes::Snapshot no_picture = nes::takeSnapshot(*loaded(one_file.path()), nes::SnapshotPicture::Left);
    EXPECT_TRUE(no_picture.pictureBytes().empty());
    EXPECT_TRUE(nes::restoreSnapshot(*no_graphics, no_picture));
    const std::vector<uint8_t> picture_before(console->bus().ppu.screen_image.getPixelsPtr(),
                                              console->bus().ppu.screen_image.getPixelsPtr() + 256 * 240 * 4);
    ASSERT_TRUE(nes::restoreSnapshot(*console, no_picture));
    EXPECT_EQ(console->frames(), 0u);
    EXPECT_TRUE(std::equal(picture_before.begin(), picture_before.end(),
                           console->bus().ppu.screen_image.getPixelsPtr()));
}

// ---- Every member listed --------------------------------------------------------------------------

// The text of a header without its comments.
std::string withoutComments(const std::filesystem::path& header) {
    std::ifstream in(header);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string source = whole.str();
    std::string text;
    for (std::size_t i = 0; i < source.size(); i++) {
        if (source.compare(i, 2, "//") == 0) {
            i = std::min(source.find('\n', i), source.size()) - 1;
        } else if (source.compare(i, 2, "/*") == 0) {
            i = std::min(source.find("*/", i), source.size()) + 1;
        } else {
            text += source[i];
        }
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The data members a class declares in its header: the names of the declarations directly in its body
// (not in nested types, not functions, not static ones). The headers declare one member a statement.
std::vector<std::string> declaredMembers(const std::filesystem::path& header, const std::string& class_name) {
    const std::string text = withoutComments(header);
    const std::size_t start = text.find("\nclass " + class_name + " ");
    EXPECT_NE(start, std::string::npos) << class_name << " in " << header;
    if (start == std::string::npos)
        return {};

    // The index just past the brace that closes the one at `open`.
    const auto pastBlock = [&text](std::size_t open) {
        int depth = 0;
        for (std::size_t i = open; i < text.size(); i++) {
            depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
            if (depth == 0)
                return i + 1;
        }
        return text.size();
    };
    const auto declared = [](std::string statement) -> std::string {
        for (const std::string access : {"public:", "private:", "protected:"}) {
            for (std::size_t p; (p = statement.find(access)) != std::string::npos;)
                statement.erase(p, access.size());
        }
        statement = trimmed(statement);
        for (const std::string skip :
             {"using ", "friend ", "static ", "enum ", "struct ", "class ", "template"}) {
            if (statement.rfind(skip, 0) == 0)
                return "";
        }
        // A function has its parameter list before any initializer.
        const std::size_t init = std::min(statement.find('='), statement.find('{'));
        if (statement.empty() || statement.find('(') < init ||
            statement.find("operator") != std::string::npos)
            return "";
        std::string declarator = trimmed(statement.substr(0, std::min(init, statement.find('['))));
        std::size_t begin = declarator.size();
        while (begin > 0 && (std::isalnum(static_cast<unsigned char>(declarator[begin - 1])) ||
                             declarator[begin - 1] == '_'))
            begin--;
        return declarator.substr(begin);
    };

    std::vector<std::string> members;
    std::string statement;
    for (std::size_t at = text.find('{', start) + 1; at < text.size() && text[at] != '}';) {
        const char c = text[at];
        if (c == '{') {
            const std::string head = trimmed(statement);
            const std::size_t end = pastBlock(at);
            if (head.find('(') != std::string::npos) {
                statement.clear(); // a function's body
            } else if (declared(head).empty()) {
                at = text.find(';', end); // a nested type, up to its semicolon
                statement.clear();
                if (at == std::string::npos)
                    break;
                at++;
                continue;
            } else {
                statement += "{}"; // a member's initializer
            }
            at = end;
            continue;
        }
        if (c == ';') {
            if (const std::string name = declared(statement); !name.empty())
                members.push_back(name);
            statement.clear();
        } else {
            statement += c;
        }
        at++;
    }
    return members;
}

TEST(Snapshot, ListsEveryMemberOfTheConsolesClasses) {
    const std::filesystem::path source = NES_SOURCE_DIR;
    struct Class {
        const char* header;
        const char* name;
        const char* prefix;
    } classes[] = {
        {"src/architecture/Bus.h", "Bus", "bus."},
        {"src/architecture/CPU6502.h", "CPU6502", "cpu."},
        {"src/architecture/PPU2C02.h", "PPU2C02", "ppu."},
        {"src/architecture/Cartridge.h", "Cartridge", "cart."},
        {"src/architecture/Mapper.h", "Mapper", "mapper."},
        {"src/architecture/Mapper_000.h", "Mapper_000", "mapper."},
        {"src/console/console.h", "Console", "console."},
    };
    const test_support::TempFile image("image.nes", test_support::InesImage().bytes());
    const auto console = loaded(image.path());
    std::set<std::string> listed;
    for (const nes::StateMember& member : nes::stateMembers(*console)) {
        EXPECT_TRUE(listed.insert(member.name).second) << member.name << " listed twice";
        // Held, with its size (0 for a memory the cartridge lacks), or left with the reason.
        EXPECT_TRUE(member.reason.empty() || member.size == 0) << member.name;
    }
    std::set<std::string> declared;
    for (const Class& c : classes) {
        SCOPED_TRACE(c.header);
        for (const std::string& name : declaredMembers(source / c.header, c.name)) {
            declared.insert(c.prefix + name);
            EXPECT_TRUE(listed.count(c.prefix + name))
                << c.name << "::" << name
                << " is neither held nor left by listState (src/console/snapshot.cpp)";
        }
    }
    for (const std::string& name : listed)
        EXPECT_TRUE(declared.count(name)) << name << " is listed but declared nowhere";
    // The parse itself, on members of each kind the headers have.
    for (const char* name :
         {"bus.ram", "bus.ppu_behind", "cpu.opcode_table", "ppu.name_tables", "ppu.window",
          "ppu.pair_colours", "ppu.current_address", "cart.mirror", "console.frames_ended"})
        EXPECT_TRUE(declared.count(name)) << name;
    EXPECT_FALSE(declared.count("ppu.value")) << "a nested type's member";
    EXPECT_FALSE(declared.count("cpu.mnemonic")) << "a nested type's member";
}

// Snapshot reads its counts and pc from the first members of the list.
TEST(Snapshot, FirstMembersAreTheCounts) {
    const test_support::TempFile image("image.nes", test_support::InesImage().bytes());
    const auto console = loaded(image.path());
    const std::vector<nes::StateMember> members = nes::stateMembers(*console);
    const char* first[] = {"console.ticks_counted", "console.tick_count_counted", "console.frames_ended",
                           "bus.tick_count", "cpu.pc"};
    const std::size_t sizes[] = {8, 4, 8, 4, 2};
    ASSERT_GE(members.size(), std::size(first));
    for (std::size_t i = 0; i < std::size(first); i++) {
        EXPECT_EQ(members[i].name, first[i]);
        EXPECT_EQ(members[i].size, sizes[i]);
    }
}

} // namespace
