// The window program, driven as a user drives it: the real nes-emulator binary on a private Xvfb
// server, keys sent with xdotool, and every check made on screenshots of its window. The server, the
// program and the tools that drive it are in support/x_server.h and support/window_program.h.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include "console/console.h"
#include "debugger/debugger.h"
#include "io/text.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/roms.h"
#include "support/temp_file.h"
#include "support/window_program.h"
#include "support/x_server.h"
#include "symbols/labels.h"
#include "views/image_font.h"
#include "views/ppu_views.h"
#include "views/window_views.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::xTool;

constexpr auto PATIENCE = test_support::WINDOW_PATIENCE;

const fs::path FONT_FILE = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// The program most tests run: coloured columns that scroll in every frame (tests/roms/scrolling.s).
const fs::path SCROLLING_ROM = test_support::builtRom("scrolling.nes");

// ---------------------------------------------------------------------------------------------------
// Pixels

struct Rect {
    unsigned left, top, width, height;
};

// Regions of the 1000 x 500 window.
constexpr Rect PICTURE{0, 0, 512, 480};
constexpr Rect CPU_PANEL{516, 0, 484, 70};
constexpr Rect CODE_VIEW{516, 70, 484, 276};
constexpr Rect RIGHT_TEXT{516, 0, 484, 346}; // CPU panel and code view together
// A 12-pixel text item whose top is at y has its glyphs on the rows y + 3 to y + 14.
constexpr Rect CURRENT_LINE{516, 202, 484, 16};
constexpr Rect PATTERN_0{516, 348, 128, 128};
constexpr Rect PATTERN_1{648, 348, 128, 128};
constexpr Rect WHOLE{0, 0, 1000, 500};
// The mark of a breakpoint on the code view's row whose text has its top at `row`: the four pixels
// between the picture and the text, beside the glyphs.
constexpr Rect breakpointMark(unsigned row) {
    return Rect{512, row + 4, 4, 8};
}
constexpr int MARK_PIXELS = 4 * 8;

bool isBlack(sf::Color c) {
    return c.r == 0 && c.g == 0 && c.b == 0;
}
// Text is drawn blended over black, so a pure colour keeps its zero channels at every edge pixel.
bool isGreen(sf::Color c) {
    return c.g > 0 && c.r == 0 && c.b == 0;
}
bool isRed(sf::Color c) {
    return c.r > 0 && c.g == 0 && c.b == 0;
}
bool isCyan(sf::Color c) {
    return c.r == 0 && c.g > 0 && c.g == c.b;
}
bool sameRgb(sf::Color a, sf::Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

int count(const sf::Image& image, Rect r, const std::function<bool(sf::Color)>& test) {
    int n = 0;
    for (unsigned y = r.top; y < r.top + r.height; y++) {
        for (unsigned x = r.left; x < r.left + r.width; x++)
            n += test(image.getPixel(x, y)) ? 1 : 0;
    }
    return n;
}

// Pixels of region `r` of `a` that differ from the same region of `b`, shifted down by `dy` in `b`.
int differences(const sf::Image& a, const sf::Image& b, Rect r, unsigned dy = 0) {
    int n = 0;
    for (unsigned y = r.top; y < r.top + r.height; y++) {
        for (unsigned x = r.left; x < r.left + r.width; x++)
            n += sameRgb(a.getPixel(x, y), b.getPixel(x, y + dy)) ? 0 : 1;
    }
    return n;
}

// Pixels of the doubled picture that differ from the PPU's 256 x 240 screen image scaled by two.
int pictureMismatches(const sf::Image& shot, const sf::Image& screen) {
    int n = 0;
    for (unsigned y = 0; y < PICTURE.height; y++) {
        for (unsigned x = 0; x < PICTURE.width; x++)
            n += sameRgb(shot.getPixel(x, y), screen.getPixel(x / 2, y / 2)) ? 0 : 1;
    }
    return n;
}

// Pixels of a pattern-table view in the window that differ from the PPU's 128 x 128 image of it.
int patternMismatches(const sf::Image& shot, Rect where, const sf::Image& table) {
    int n = 0;
    for (unsigned y = 0; y < where.height; y++) {
        for (unsigned x = 0; x < where.width; x++)
            n += sameRgb(shot.getPixel(where.left + x, where.top + y), table.getPixel(x, y)) ? 0 : 1;
    }
    return n;
}

// The console the window shows, built from the same image file and run without a display by the same
// steps the debugger keys take.
class Reference {
  public:
    explicit Reference(const fs::path& rom_file, bool sprites = false) {
        // The loader's status line belongs to the program under test.
        console.load(rom_file.string(), nes::LoaderMessages::Quiet);
        console.initGraphics();
        bus.ppu.setSpritesEnabled(sprites);
        console.reset();
    }

    // F: to the end of the frame, then to the end of the instruction under way.
    void frameStep() { console.stepFrame(); }

    // Frames run with the first controller's buttons held.
    void runFrames(int frames, uint8_t buttons) {
        console.setButtons(0, buttons);
        for (int i = 0; i < frames; i++)
            frameStep();
    }

    const sf::Image& picture() { return bus.ppu.screen_image; }

    const sf::Image& patternTable(uint8_t i, uint8_t palette) {
        bus.ppu.getPatternTable(i, palette);
        return bus.ppu.pattern_images[i];
    }

    // The console itself, for the pictures of the extra views.
    Bus& state() { return bus; }

  private:
    nes::Console console;
    Bus& bus = console.bus();
};

// ---------------------------------------------------------------------------------------------------
// The fixture: an X server, a working directory and the program running in it

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "could not start Xvfb on any display from :90 up";
        setenv("DISPLAY", server.display.c_str(), 1);
    }

    // The image file `rom` as the working directory's nestest.nes, the font as its arial.ttf: the
    // names the program opens when it is given none.
    void putRomFile(const fs::path& rom) {
        fs::copy_file(rom, work.path(), fs::copy_options::overwrite_existing);
    }
    void putFont() { fs::copy_file(FONT_FILE, work.folder() / "arial.ttf"); }

    // The usual start: `rom` and the font put in the working directory, the program started without
    // arguments.
    void startWith(const fs::path& rom) {
        putRomFile(rom);
        putFont();
        start();
    }

    // Starts the program (with `args`), finds its window by title and waits for its first drawn frame
    // (the pattern-table views are never black, whatever the palette memory holds).
    void start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{NES_EMULATOR_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        startCommand(argv);
    }

    // The same with a whole command line: the program (a path) and its arguments.
    void startCommand(const std::vector<std::string>& argv) {
        app = std::make_unique<test_support::WindowProgram>(argv, work.folder());
        ASSERT_TRUE(app->started());

        window = app->findWindow("^NES emulator$");
        ASSERT_FALSE(window.empty()) << "no window titled \"NES emulator\" appeared";
        const sf::Image first =
            shotWhen([](const sf::Image& shot) { return count(shot, PATTERN_0, isBlack) == 0; });
        ASSERT_EQ(count(first, PATTERN_0, isBlack), 0) << "the window never showed its first frame";
    }

    // A screenshot of the main window, or of the window `id`; all black, of the main window's size,
    // when none could be taken.
    sf::Image shot() { return shot(window); }
    sf::Image shot(const std::string& id) {
        if (std::optional<sf::Image> image = test_support::screenshot(id))
            return *image;
        sf::Image black;
        black.create(WHOLE.width, WHOLE.height, sf::Color::Black);
        return black;
    }

    // Screenshots until `done` holds for one, or until PATIENCE is up; the last one either way.
    sf::Image shotWhen(const std::function<bool(const sf::Image&)>& done) { return shotWhen(window, done); }
    sf::Image shotWhen(const std::string& id, const std::function<bool(const sf::Image&)>& done) {
        const auto deadline = Clock::now() + PATIENCE;
        sf::Image image = shot(id);
        while (!done(image) && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            image = shot(id);
        }
        return image;
    }

    // A screenshot once a region has stopped changing: two in a row, half a second apart, agree there.
    sf::Image settledShot(Rect region = WHOLE) {
        sf::Image previous = shot();
        return shotWhen([&previous, region](const sf::Image& image) {
            std::this_thread::sleep_for(500ms);
            const bool same = differences(image, previous, region) == 0;
            previous = image;
            return same;
        });
    }

    void press(const std::string& key) { test_support::pressKey(window, key); }

    // Presses F `frames` times and steps the reference console alike; returns the first screenshot
    // whose picture matches the reference's (or the last one taken).
    sf::Image stepFrames(Reference& reference, int frames) {
        for (int i = 0; i < frames; i++) {
            reference.frameStep();
            press("f");
        }
        return shotWhen(
            [&](const sf::Image& shot) { return pictureMismatches(shot, reference.picture()) == 0; });
    }

    test_support::XServer server;
    test_support::TempFile work{"nestest.nes"}; // its folder is the program's working directory
    std::unique_ptr<test_support::WindowProgram> app;
    std::string window;
};

// The long run, kept apart so that CTest can give it the soak label.
class WindowSoak : public WindowTest {};

// ---------------------------------------------------------------------------------------------------

TEST_F(WindowTest, OpensAtItsSizeWithItsTitleAndStartsPaused) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));

    const auto name = xTool({"xdotool", "getwindowname", window});
    EXPECT_EQ(name.out, "NES emulator\n");
    const sf::Image before = shot();
    EXPECT_EQ(before.getSize(), sf::Vector2u(1000, 500));

    // Paused: nothing runs, so a second later the window shows exactly the same.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(differences(shot(), before, WHOLE), 0);

    // The picture is still the one of the console just after reset.
    Reference reference(work.path());
    EXPECT_EQ(pictureMismatches(before, reference.picture()), 0);
}

TEST_F(WindowTest, CpuPanelAndCodeViewShowTheResetState) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const sf::Image image = shot();

    // Six rows of text: STATUS, PC, A, X, Y, Stack P.
    for (unsigned row = 0; row < 6; row++) {
        SCOPED_TRACE("CPU panel row " + std::to_string(row));
        const Rect band{516, 2 + row * 10 + 3, 200, 6};
        EXPECT_GT(count(image, band, [](sf::Color c) { return !isBlack(c); }), 0);
    }

    // Status 0x20 after reset: of N V - B D I Z C only the unused bit's "-" is green.
    const unsigned flag_x[8] = {64, 80, 96, 112, 128, 144, 160, 178};
    const char* const flag_names[8] = {"N", "V", "-", "B", "D", "I", "Z", "C"};
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(std::string("flag ") + flag_names[i]);
        const Rect letter{516 + flag_x[i], 2, 14, 14};
        const bool set = i == 2;
        EXPECT_EQ(count(image, letter, isGreen) > 0, set);
        EXPECT_EQ(count(image, letter, isRed) > 0, !set);
    }

    // The current instruction is the only cyan line, on the row at y = 202.
    EXPECT_GT(count(image, CURRENT_LINE, isCyan), 0);
    EXPECT_EQ(count(image, CODE_VIEW, isCyan), count(image, CURRENT_LINE, isCyan));
    // The view is filled above and below it.
    EXPECT_GT(count(image, Rect{516, 72, 484, 20}, [](sf::Color c) { return !isBlack(c); }), 0);
    EXPECT_GT(count(image, Rect{516, 322, 484, 20}, [](sf::Color c) { return !isBlack(c); }), 0);
}

TEST_F(WindowTest, FKeyAdvancesExactlyOneFrame) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));

    // The background shows from the fourth frame on and scrolls in every frame after that, so every
    // frame from the fourth on looks different from the one before.
    Reference reference(work.path());
    for (int frame = 1; frame <= 8; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const sf::Image image = stepFrames(reference, 1);
        EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    }
}

TEST_F(WindowTest, CKeyAdvancesOneInstruction) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const sf::Image before = shot();

    press("c");
    const Rect pc_row{516, 12, 200, 12};
    const sf::Image after =
        shotWhen([&](const sf::Image& shot) { return differences(shot, before, pc_row) > 0; });
    EXPECT_GT(differences(after, before, pc_row), 0);

    // SEI at the reset vector has run: the I flag turns green.
    EXPECT_GT(count(after, Rect{516 + 144, 2, 14, 14}, isGreen), 0);
    // The listing moved up by exactly one line: every row now shows what the row below it showed
    // (compared in the green channel, which white and cyan text share). The rows at the top that
    // held the tails of the first line's glyphs, and the new last line, are left out.
    int moved = 0;
    for (unsigned y = 77; y < 326; y++) {
        for (unsigned x = 516; x < 1000; x++)
            moved += after.getPixel(x, y).g == before.getPixel(x, y + 10).g ? 0 : 1;
    }
    EXPECT_EQ(moved, 0);
    EXPECT_GT(count(after, CURRENT_LINE, isCyan), 0);
}

TEST_F(WindowTest, RKeyReturnsToTheResetState) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const sf::Image at_reset = shot();

    for (int i = 0; i < 5; i++)
        press("f");
    press("c");
    const sf::Image moved = settledShot();
    ASSERT_GT(differences(moved, at_reset, RIGHT_TEXT), 0);

    press("r");
    const sf::Image again =
        shotWhen([&](const sf::Image& shot) { return differences(shot, at_reset, RIGHT_TEXT) == 0; });
    EXPECT_EQ(differences(again, at_reset, RIGHT_TEXT), 0);
}

TEST_F(WindowTest, SpaceRunsAndPauses) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const sf::Image paused = shot();

    press("space");
    // Running: the picture changes, and goes on changing as the background scrolls.
    const sf::Image first =
        shotWhen([&](const sf::Image& shot) { return differences(shot, paused, PICTURE) > 0; });
    ASSERT_GT(differences(first, paused, PICTURE), 0);
    const sf::Image later = shotWhen([&](const sf::Image& shot) {
        return differences(shot, first, PICTURE) > 0 && count(shot, PICTURE, isBlack) == 0;
    });
    EXPECT_GT(differences(later, first, PICTURE), 0);

    press("space");
    const sf::Image stopped = settledShot();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(differences(shot(), stopped, WHOLE), 0);
}

TEST_F(WindowTest, PKeyRecoloursBothPatternTablesAndNothingElse) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));

    // Let the program load its palettes.
    Reference reference(work.path());
    const sf::Image before = stepFrames(reference, 4);
    EXPECT_EQ(patternMismatches(before, PATTERN_0, reference.patternTable(0, 0)), 0);
    EXPECT_EQ(patternMismatches(before, PATTERN_1, reference.patternTable(1, 0)), 0);

    press("p");
    const sf::Image after = shotWhen([&](const sf::Image& shot) {
        return patternMismatches(shot, PATTERN_0, reference.patternTable(0, 1)) == 0 &&
               patternMismatches(shot, PATTERN_1, reference.patternTable(1, 1)) == 0;
    });
    EXPECT_EQ(patternMismatches(after, PATTERN_0, reference.patternTable(0, 1)), 0);
    EXPECT_EQ(patternMismatches(after, PATTERN_1, reference.patternTable(1, 1)), 0);
    EXPECT_GT(differences(after, before, PATTERN_0), 0);
    EXPECT_GT(differences(after, before, PATTERN_1), 0);

    // Everything outside the two views is untouched.
    EXPECT_EQ(differences(after, before, PICTURE), 0);
    EXPECT_EQ(differences(after, before, RIGHT_TEXT), 0);
    EXPECT_EQ(differences(after, before, Rect{512, 0, 4, 500}), 0);
    EXPECT_EQ(differences(after, before, Rect{516, 476, 484, 24}), 0);
    EXPECT_EQ(differences(after, before, Rect{644, 348, 4, 128}), 0);
    EXPECT_EQ(differences(after, before, Rect{776, 348, 224, 128}), 0);

    // Eight presses go round all the palettes back to the first.
    for (int i = 0; i < 7; i++)
        press("p");
    const sf::Image round =
        shotWhen([&](const sf::Image& shot) { return differences(shot, before, WHOLE) == 0; });
    EXPECT_EQ(differences(round, before, WHOLE), 0);
}

TEST_F(WindowTest, MissingFontIsReportedAndThePicturesStillShow) {
    putRomFile(SCROLLING_ROM);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(app->errors().find("Failed to load font\n"), std::string::npos);

    Reference reference(work.path());
    const sf::Image image = stepFrames(reference, 6);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    EXPECT_EQ(patternMismatches(image, PATTERN_0, reference.patternTable(0, 0)), 0);
    EXPECT_EQ(patternMismatches(image, PATTERN_1, reference.patternTable(1, 0)), 0);
    // The text items have no glyphs to show. SFML still draws each glyph of an empty font as a speck of
    // at most 2 x 2 pixels at the item's left edge, all of an item's glyphs on the same spot: 14 items in
    // the CPU panel, 27 in the code view.
    EXPECT_LE(count(image, RIGHT_TEXT, [](sf::Color c) { return !isBlack(c); }), (14 + 27) * 4);
}

TEST_F(WindowTest, MissingRomIsReportedAndTheWindowStillOpens) {
    putFont();
    fs::remove(work.path());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(app->errors().find("Failed to open ROM: nestest.nes\n"), std::string::npos);

    const sf::Image image = shot();
    EXPECT_EQ(image.getSize(), sf::Vector2u(1000, 500));
    EXPECT_GT(count(image, CPU_PANEL, [](sf::Color c) { return !isBlack(c); }), 0);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    press("space"); // also while running

    ASSERT_TRUE(test_support::requestClose(server.display, window));
    const std::optional<int> status = app->waitForExit(PATIENCE);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the close request";
    EXPECT_EQ(*status, 0) << app->errors();
    EXPECT_EQ(app->output(), "Discovered Mapper with ID: 0\n");
    EXPECT_EQ(app->errors().find("Failed"), std::string::npos);
}

TEST_F(WindowTest, NestestMenuMatchesTheConsole) {
    const fs::path rom = test_support::publicRom("nestest.nes");
    SKIP_UNLESS_EXISTS(rom);
    ASSERT_NO_FATAL_FAILURE(startWith(rom));

    // A real cartridge: its character memory fills the pattern tables and its menu the picture.
    Reference reference(work.path());
    const sf::Image image = stepFrames(reference, 10);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    EXPECT_GT(count(image, PICTURE, [](sf::Color c) { return !isBlack(c); }), 0);
    EXPECT_EQ(patternMismatches(image, PATTERN_0, reference.patternTable(0, 0)), 0);
    EXPECT_EQ(patternMismatches(image, PATTERN_1, reference.patternTable(1, 0)), 0);
}

TEST_F(WindowTest, HeldArrowKeyMovesTheNestestCursor) {
    const fs::path rom = test_support::publicRom("nestest.nes");
    SKIP_UNLESS_EXISTS(rom);
    ASSERT_NO_FATAL_FAILURE(startWith(rom));

    press("space");
    const sf::Image menu =
        shotWhen([](const sf::Image& shot) { return count(shot, PICTURE, isBlack) < 512 * 480; });
    const sf::Image still = settledShot(PICTURE); // the registers go on changing

    // The controller is read from the keys held at that moment, so the key goes down through the X
    // server's test extension (as from a real keyboard), not as an event sent to the window.
    ASSERT_EQ(xTool({"xdotool", "keydown", "Down"}).exit_code, 0);
    const sf::Image moved =
        shotWhen([&](const sf::Image& shot) { return differences(shot, still, PICTURE) > 0; });
    ASSERT_EQ(xTool({"xdotool", "keyup", "Down"}).exit_code, 0);

    // Only the cursor column of the menu changed.
    EXPECT_GT(differences(moved, still, PICTURE), 0);
    EXPECT_EQ(differences(moved, still, Rect{64, 0, 448, 480}), 0);
    EXPECT_GT(count(menu, PICTURE, [](sf::Color c) { return !isBlack(c); }), 0);
}

TEST_F(WindowTest, StartKeyRunsAllNestestTestsToOk) {
    const fs::path rom = test_support::publicRom("nestest.nes");
    SKIP_UNLESS_EXISTS(rom);
    ASSERT_NO_FATAL_FAILURE(startWith(rom));

    // The same run without a display: the menu, Start pressed on "Run all tests", and the menu again
    // with "OK" beside every group once all the tests have passed.
    Reference reference(work.path());
    reference.runFrames(30, 0x00);
    const sf::Image menu = reference.picture();
    reference.runFrames(5, 0x10); // Start
    reference.runFrames(120, 0x00);
    ASSERT_GT(differences(reference.picture(), menu, Rect{0, 0, 256, 240}), 0);

    press("space");
    const sf::Image before =
        shotWhen([&](const sf::Image& shot) { return pictureMismatches(shot, menu) == 0; });
    ASSERT_EQ(pictureMismatches(before, menu), 0);
    ASSERT_EQ(xTool({"xdotool", "keydown", "s"}).exit_code, 0);
    shotWhen([&](const sf::Image& shot) { return pictureMismatches(shot, menu) > 0; });
    ASSERT_EQ(xTool({"xdotool", "keyup", "s"}).exit_code, 0);
    const sf::Image done =
        shotWhen([&](const sf::Image& shot) { return pictureMismatches(shot, reference.picture()) == 0; });
    EXPECT_EQ(pictureMismatches(done, reference.picture()), 0);
}

TEST_F(WindowTest, ControllerFollowsTheKeysOnlyWhileTheWindowHasTheFocus) {
    const fs::path rom = test_support::builtRom("input.nes");
    SKIP_UNLESS_EXISTS(rom);
    ASSERT_NO_FATAL_FAILURE(startWith(rom));

    press("space");
    const sf::Image shown =
        shotWhen([](const sf::Image& shot) { return count(shot, PICTURE, isBlack) < 512 * 480; });
    ASSERT_LT(count(shown, PICTURE, isBlack), 512 * 480) << "the background never appeared";
    const sf::Image still = settledShot(PICTURE);

    // Another program has the focus: Right held on the keyboard leaves the controller at 0x00, so the
    // ROM's scroll, and with it the picture, stays where it is. (The key goes down through the X
    // server's test extension, as from a real keyboard.)
    test_support::FocusHolder other(server.display);
    ASSERT_TRUE(other.focus());
    ASSERT_EQ(xTool({"xdotool", "keydown", "Right"}).exit_code, 0);
    for (int i = 0; i < 10; i++) {
        std::this_thread::sleep_for(150ms); // about 5 frames each
        EXPECT_EQ(differences(shot(), still, PICTURE), 0) << "the picture moved while unfocused";
    }

    // The focus back on the emulator's window: the same key, still held, scrolls the picture.
    ASSERT_TRUE(other.focus(std::stoul(window)));
    const sf::Image moving =
        shotWhen([&](const sf::Image& shot) { return differences(shot, still, PICTURE) > 0; });
    ASSERT_EQ(xTool({"xdotool", "keyup", "Right"}).exit_code, 0);
    EXPECT_GT(differences(moving, still, PICTURE), 0);

    // Right moves the scroll to the right, so the background moves left by some whole number of the
    // console's pixels: each column of the picture now shows what a column further right showed.
    const sf::Image moved = settledShot(PICTURE);
    int shift = 0;
    for (unsigned dx = 1; dx < 256 && shift == 0; dx++) {
        bool same = true;
        for (unsigned y = 0; y < 240 && same; y += 3) {
            for (unsigned x = 0; x + dx < 256 && same; x++)
                same = sameRgb(moved.getPixel(2 * x, 2 * y), still.getPixel(2 * (x + dx), 2 * y));
        }
        if (same)
            shift = static_cast<int>(dx);
    }
    EXPECT_GT(shift, 0) << "the picture did not scroll to the right";
}

// The font the tests give the program, for the pictures of its extra views.
nes::ImageFont viewFont() {
    nes::ImageFont font;
    EXPECT_TRUE(font.load(FONT_FILE.string(), 12));
    return font;
}

// Pixels of a screenshot of a view window that differ from the view's picture.
int viewMismatches(const sf::Image& shot, const sf::Image& view) {
    if (shot.getSize() != view.getSize())
        return static_cast<int>(view.getSize().x * view.getSize().y);
    return differences(shot, view, Rect{0, 0, view.getSize().x, view.getSize().y});
}

TEST_F(WindowTest, MKeyOpensTheMemoryViewWhichScrollsAndFollowsTheConsole) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const nes::ImageFont font = viewFont();
    Reference reference(work.path());
    stepFrames(reference, 5); // the scroll and the frame count in page 0 have started moving
    const sf::Image before = shot();

    press("m");
    const std::string memory = app->findWindow("^NES emulator: memory$");
    ASSERT_FALSE(memory.empty()) << "no memory window appeared";
    // Side by side, so that neither covers the other.
    test_support::moveWindow(window, 0, 0);
    test_support::moveWindow(memory, 0, 520);

    nes::MemoryView view;
    const auto showsView = [&](const sf::Image& shot) {
        return viewMismatches(shot, view.draw(reference.state(), font)) == 0;
    };
    EXPECT_EQ(viewMismatches(shotWhen(memory, showsView), view.draw(reference.state(), font)), 0)
        << "the view from 0x0000";
    EXPECT_EQ(differences(shot(), before, WHOLE), 0) << "the main window changed";

    // Each step of the console shows in the view.
    reference.frameStep();
    press("f");
    EXPECT_EQ(viewMismatches(shotWhen(memory, showsView), view.draw(reference.state(), font)), 0)
        << "the view after one more frame";

    // Page Down, the wheel (one row a notch: button 5 towards the end, 4 back) and Page Up.
    const struct {
        const char* name;
        std::vector<std::string> action;
        int rows;
        uint16_t first;
    } scrolls[] = {
        {"Page Down", {"key", "--window", memory, "Next"}, 16, 0x0100},
        {"wheel down", {"click", "--window", memory, "5"}, 1, 0x0110},
        {"wheel up twice", {"click", "--repeat", "2", "--window", memory, "4"}, -2, 0x00F0},
        {"Page Up", {"key", "--window", memory, "Prior"}, -16, 0x0000},
        {"Page Up at the start", {"key", "--window", memory, "Prior"}, -16, 0x0000},
    };
    for (const auto& scroll : scrolls) {
        SCOPED_TRACE(scroll.name);
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), scroll.action.begin(), scroll.action.end());
        ASSERT_EQ(xTool(command).exit_code, 0);
        view.scroll(scroll.rows);
        ASSERT_EQ(view.first(), scroll.first);
        EXPECT_EQ(viewMismatches(shotWhen(memory, showsView), view.draw(reference.state(), font)), 0);
    }

    // M again closes the view; the emulator goes on.
    press("m");
    EXPECT_TRUE(test_support::waitUntilNoWindow("^NES emulator: memory$"));
    EXPECT_TRUE(app->running());
    const sf::Image after = stepFrames(reference, 1);
    EXPECT_EQ(pictureMismatches(after, reference.picture()), 0);
}

// Any address is a few keys away: 0 to 7 the start of each 8 KB, Shift with Page Up or Down 4 KB, Home
// and End either end.
TEST_F(WindowTest, MemoryViewReachesAnyAddressInAFewKeys) {
    ASSERT_NO_FATAL_FAILURE(startWith(SCROLLING_ROM));
    const nes::ImageFont font = viewFont();
    Reference reference(work.path());
    press("m");
    const std::string memory = app->findWindow("^NES emulator: memory$");
    ASSERT_FALSE(memory.empty()) << "no memory window appeared";
    test_support::moveWindow(window, 0, 0);
    test_support::moveWindow(memory, 0, 520);

    nes::MemoryView view;
    const struct {
        const char* key;
        uint16_t first;
    } keys[] = {
        {"6", 0xC000},                            // program memory from 0xC000
        {"shift+Next", 0xD000},                   // 4 KB on
        {"Next", 0xD100},                         // a screenful, as before
        {"shift+Prior", 0xD000},                  // back to the start of the block
        {"shift+Prior", 0xC000}, {"End", 0xFF00}, // the last screenful, with the vectors
        {"shift+Next", 0xFF00},  {"1", 0x2000},   // the PPU's registers
        {"Home", 0x0000},        {"shift+Prior", 0x0000}, {"7", 0xE000},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.key);
        test_support::pressKey(memory, key.key);
        view.moveTo(key.first);
        const sf::Image& expected = view.draw(reference.state(), font);
        EXPECT_EQ(viewMismatches(
                      shotWhen(memory, [&](const sf::Image& s) { return viewMismatches(s, expected) == 0; }),
                      expected),
                  0);
    }
}

TEST_F(WindowTest, VKeyOpensThePpuViewOfTheConsole) {
    ASSERT_NO_FATAL_FAILURE(startWith(test_support::builtRom("ppu_view.nes")));
    const nes::ImageFont font = viewFont();
    Reference reference(work.path());
    stepFrames(reference, 8); // past the sprite transfer, the name tables and the scroll

    press("v");
    const std::string ppu = app->findWindow("^NES emulator: PPU$");
    ASSERT_FALSE(ppu.empty()) << "no PPU window appeared";
    test_support::moveWindow(window, 0, 0);
    test_support::moveWindow(ppu, 0, 500);

    nes::PpuView view;
    const sf::Image& expected = view.draw(reference.state().ppu, font);
    ASSERT_EQ(expected.getSize(), sf::Vector2u(nes::PpuView::WIDTH, nes::PpuView::HEIGHT));
    const sf::Image shown =
        shotWhen(ppu, [&](const sf::Image& shot) { return viewMismatches(shot, expected) == 0; });
    EXPECT_EQ(viewMismatches(shown, expected), 0);
    // The outline of the visible window is where the program put the scroll, on the plane of the four
    // name tables: its top-left corner, and a point of its top edge.
    const uint16_t table = test_support::romSymbol("ppu_view.nes", "SCROLL_TABLE");
    const unsigned x = 256u * (table & 1u) + test_support::romSymbol("ppu_view.nes", "SCROLL_X");
    const unsigned y = 240u * (table >> 1u) + test_support::romSymbol("ppu_view.nes", "SCROLL_Y");
    EXPECT_TRUE(sameRgb(shown.getPixel(x, y), nes::VIEW_OUTLINE));
    EXPECT_TRUE(sameRgb(shown.getPixel(x + 100, y), nes::VIEW_OUTLINE));

    // Its close button closes the view and nothing else.
    ASSERT_TRUE(test_support::requestClose(server.display, ppu));
    EXPECT_TRUE(test_support::waitUntilNoWindow("^NES emulator: PPU$"));
    EXPECT_TRUE(app->running());
    const sf::Image after = stepFrames(reference, 1);
    EXPECT_EQ(pictureMismatches(after, reference.picture()), 0);

    // V opens it again, on the state of now.
    press("v");
    const std::string again = app->findWindow("^NES emulator: PPU$");
    ASSERT_FALSE(again.empty());
    test_support::moveWindow(again, 0, 500);
    const sf::Image& now = view.draw(reference.state().ppu, font);
    EXPECT_EQ(
        viewMismatches(shotWhen(again, [&](const sf::Image& shot) { return viewMismatches(shot, now) == 0; }),
                       now),
        0);
}

// A view opens beside the main window, not over it: with the main window in the top-left corner of the
// 1280 x 1024 screen, there is room below it for either view. The main window looks the same whatever
// views are open, down to its pattern tables and the status line (here a label file's error).
TEST_F(WindowTest, ViewsOpenBesideTheMainWindowWhichLooksTheSame) {
    putRomFile(test_support::builtRom("ppu_view.nes"));
    putFont();
    ASSERT_NO_FATAL_FAILURE(start({"--labels", "missing.labels"}));
    test_support::moveWindow(window, 0, 0);
    const nes::ImageFont font = viewFont();
    Reference reference(work.path());
    stepFrames(reference, 8); // past the sprite transfer, the name tables and the scroll
    const sf::Image closed = settledShot();
    ASSERT_GT(count(closed, Rect{0, 482, 1000, 16}, [](sf::Color c) { return !isBlack(c); }), 0)
        << "the status line says nothing";

    nes::MemoryView memory_view;
    nes::PpuView ppu_view;
    const struct {
        const char* key;
        const char* title;
        std::function<const sf::Image&()> picture;
    } views[] = {
        {"v", "^NES emulator: PPU$",
         [&]() -> const sf::Image& { return ppu_view.draw(reference.state().ppu, font); }},
        {"m", "^NES emulator: memory$",
         [&]() -> const sf::Image& { return memory_view.draw(reference.state(), font); }},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.title);
        press(view.key);
        const std::string id = app->findWindow(view.title);
        ASSERT_FALSE(id.empty());
        // All of the view is on the screen, and nothing covers it.
        const sf::Image& expected = view.picture();
        EXPECT_EQ(
            viewMismatches(shotWhen(id, [&](const sf::Image& s) { return viewMismatches(s, expected) == 0; }),
                           expected),
            0);
        const auto unchanged = [&](const sf::Image& s) { return differences(s, closed, WHOLE) == 0; };
        EXPECT_EQ(differences(shotWhen(unchanged), closed, WHOLE), 0) << "the main window changed";
        press(view.key);
        EXPECT_TRUE(test_support::waitUntilNoWindow(view.title));
    }

    // Both at once: the second goes beside the main window too (over the first, if it must).
    press("v");
    ASSERT_FALSE(app->findWindow(views[0].title).empty());
    press("m");
    ASSERT_FALSE(app->findWindow(views[1].title).empty());
    const auto unchanged = [&](const sf::Image& s) { return differences(s, closed, WHOLE) == 0; };
    EXPECT_EQ(differences(shotWhen(unchanged), closed, WHOLE), 0) << "the main window changed";
}

// The strip below the picture where the status line goes.
constexpr Rect STATUS_STRIP{0, 482, 1000, 16};

// Pixels of the status strip that differ from the status line drawn without a display.
int statusMismatches(const sf::Image& shot, const nes::ImageFont& font, const std::string& failures,
                     const std::string& stop) {
    sf::Image line;
    nes::drawStatusLine(font, failures, stop, line);
    int n = 0;
    for (unsigned y = 0; y < STATUS_STRIP.height; y++) {
        for (unsigned x = 0; x < STATUS_STRIP.width; x++)
            n += sameRgb(shot.getPixel(x, STATUS_STRIP.top + y), line.getPixel(x, y)) ? 0 : 1;
    }
    return n;
}

TEST_F(WindowTest, RunsARomGivenByPathWithAFontGivenByPath) {
    // Neither nestest.nes nor arial.ttf in the working directory.
    fs::remove(work.path());
    ASSERT_NO_FATAL_FAILURE(start({SCROLLING_ROM.string(), "--font", FONT_FILE.string()}));

    Reference reference(SCROLLING_ROM);
    const sf::Image image = stepFrames(reference, 6);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    EXPECT_GT(count(image, CPU_PANEL, [](sf::Color c) { return !isBlack(c); }), 0);
    EXPECT_GT(count(image, CURRENT_LINE, isCyan), 0);
    EXPECT_EQ(count(image, STATUS_STRIP, isBlack), static_cast<int>(STATUS_STRIP.width * STATUS_STRIP.height))
        << "nothing to report, so the status strip stays black";
    EXPECT_EQ(app->output(), "Discovered Mapper with ID: 0\n");
    EXPECT_EQ(app->errors().find("Failed"), std::string::npos);
}

// sprites.nes draws sprites over its background (tests/roms/sprites.s): with --sprites the window shows
// the picture of a console with sprites on, which is not the one without them.
TEST_F(WindowTest, SpritesShowInThePictureWithTheOption) {
    const fs::path rom = test_support::builtRom("sprites.nes");
    ASSERT_NO_FATAL_FAILURE(start({rom.string(), "--font", FONT_FILE.string(), "--sprites"}));
    Reference reference(rom, true);
    Reference background_only(rom);
    const sf::Image image = stepFrames(reference, 8);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    background_only.runFrames(8, 0x00);
    EXPECT_GT(pictureMismatches(image, background_only.picture()), 0);
}

TEST_F(WindowTest, StatusLineSaysWhichRomFailedToOpen) {
    putFont();
    const nes::ImageFont font = viewFont();
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {"the default name", {}, "nestest.nes"},
        {"a name given", {"missing/game.nes"}, "missing/game.nes"},
    };
    fs::remove(work.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_NO_FATAL_FAILURE(start(c.args));
        const std::string message = "Failed to open ROM: " + c.name;
        EXPECT_NE(app->errors().find(message + "\n"), std::string::npos);
        const sf::Image image =
            shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, message, "") == 0; });
        EXPECT_EQ(statusMismatches(image, font, message, ""), 0);
        app.reset();
        window.clear();
    }
}

// The window program checks the image as the tools do and says what is wrong in the status line; it
// then loads an image that is cut short all the same, as its loader does, and never opens a FIFO (the
// loader would wait on it for ever).
TEST_F(WindowTest, StatusLineSaysWhyAnImageIsNotWholeOrNotAFile) {
    putFont();
    const nes::ImageFont font = viewFont();
    // The first 100 bytes of an image with one bank of each, 16 + 16,384 + 8,192 bytes in all.
    std::vector<uint8_t> short_image = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    short_image.resize(100, 0xEA);
    std::ofstream(work.folder() / "short.nes", std::ios::binary)
        .write(reinterpret_cast<const char*>(short_image.data()),
               static_cast<std::streamsize>(short_image.size()));
    ASSERT_EQ(mkfifo((work.folder() / "fifo.nes").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string rom;
        std::string message;
        std::string output; // the loader's status line, when it loads the image
    } cases[] = {
        {"cut short", "short.nes",
         "cannot load short.nes: file ends early: the header gives 24,592 bytes, the file has 100",
         "Discovered Mapper with ID: 0\n"},
        {"a FIFO", "fifo.nes", "cannot read fifo.nes: not a regular file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start({c.rom}));
        EXPECT_NE(app->errors().find(c.message + "\n"), std::string::npos) << app->errors();
        const sf::Image image =
            shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, c.message, "") == 0; });
        EXPECT_EQ(statusMismatches(image, font, c.message, ""), 0);
        EXPECT_EQ(app->output(), c.output);
        app.reset();
        window.clear();
    }
}

TEST_F(WindowTest, StatusLineSaysTheFontFailedInAFontThatLoads) {
    putRomFile(SCROLLING_ROM);
    ASSERT_NO_FATAL_FAILURE(start({"--font", "no-such-font.ttf"}));
    EXPECT_NE(app->errors().find("Failed to load font\n"), std::string::npos);

    nes::ImageFont fallback;
    ASSERT_TRUE(fallback.load(nes::fallbackFontPath(), 12));
    const sf::Image image = shotWhen([&](const sf::Image& shot) {
        return statusMismatches(shot, fallback, "Failed to load font", "") == 0;
    });
    EXPECT_EQ(statusMismatches(image, fallback, "Failed to load font", ""), 0);
    // The text items of the CPU panel and code view still have no glyphs (specks of at most 2 x 2).
    EXPECT_LE(count(image, RIGHT_TEXT, [](sf::Color c) { return !isBlack(c); }), (14 + 27) * 4);
}

// A font that is a FIFO is refused, not waited on: the window opens and says the font failed.
TEST_F(WindowTest, AFontThatIsAFifoIsRefused) {
    putRomFile(SCROLLING_ROM);
    ASSERT_EQ(mkfifo((work.folder() / "font.ttf").c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(start({"--font", "font.ttf"}));
    EXPECT_NE(app->errors().find("Failed to load font\n"), std::string::npos);
    nes::ImageFont fallback;
    ASSERT_TRUE(fallback.load(nes::fallbackFontPath(), 12));
    const sf::Image image = shotWhen([&](const sf::Image& shot) {
        return statusMismatches(shot, fallback, "Failed to load font", "") == 0;
    });
    EXPECT_EQ(statusMismatches(image, fallback, "Failed to load font", ""), 0);
}

// debug.nes and its labels, for the debugger's keys and arguments.
struct DebugRom {
    fs::path rom = test_support::builtRom("debug.nes");
    fs::path label_file = test_support::builtRom("debug.labels");
    nes::Labels labels;

    bool load() {
        return fs::exists(rom) && fs::exists(label_file) && labels.load(label_file.string()).empty();
    }
    uint16_t at(const std::string& name) const { return labels.find(name).value_or(0); }
    std::string text(uint16_t addr) const { return nes::addressText(addr, labels); }
};

#define LOAD_DEBUG_ROM(debug)                                                                                \
    DebugRom debug;                                                                                          \
    SKIP_UNLESS_EXISTS(debug.rom);                                                                           \
    ASSERT_TRUE(debug.load()) << "labels of " << debug.label_file

constexpr int STRIP_PIXELS = static_cast<int>(STATUS_STRIP.width * STATUS_STRIP.height);

TEST_F(WindowTest, BreakAtALabelPausesThereWhenRunningAndSaysSo) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    const uint16_t target = debug.at("add_counter");
    ASSERT_NE(target, 0);

    // By label, with the labels in the code view; then by address, without them.
    ASSERT_NO_FATAL_FAILURE(
        start({debug.rom.string(), "--labels", debug.label_file.string(), "--break", "add_counter"}));
    EXPECT_EQ(count(shot(), STATUS_STRIP, isBlack), STRIP_PIXELS) << "nothing has stopped the console yet";
    press("space");
    const std::string stop = "Breakpoint 1 at " + debug.text(target);
    ASSERT_EQ(stop, "Breakpoint 1 at $" + nes::hex(target, 4) + " <add_counter>");
    const sf::Image labelled =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", stop) == 0; });
    EXPECT_EQ(statusMismatches(labelled, font, "", stop), 0);
    // Paused there: nothing changes any more.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(differences(shot(), labelled, WHOLE), 0);
    EXPECT_GT(count(labelled, CURRENT_LINE, isCyan), 0);
    app.reset();
    window.clear();

    ASSERT_NO_FATAL_FAILURE(start({debug.rom.string(), "--break", "$" + nes::hex(target, 4)}));
    press("space");
    const std::string plain_stop = "Breakpoint 1 at $" + nes::hex(target, 4);
    const sf::Image plain =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", plain_stop) == 0; });
    EXPECT_EQ(statusMismatches(plain, font, "", plain_stop), 0);

    // The same console state: the same registers and flags, and the same current instruction, which
    // reads `total` at $0000 and so shows its name only with the labels loaded.
    EXPECT_EQ(differences(plain, labelled, CPU_PANEL), 0);
    EXPECT_GT(differences(plain, labelled, CURRENT_LINE), 0);
}

TEST_F(WindowTest, GBNAndOStopStepAndReportOnTheDebugRom) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    ASSERT_NO_FATAL_FAILURE(
        start({debug.rom.string(), "--labels", debug.label_file.string(), "--break", "update"}));

    const uint16_t update = debug.at("update");
    // update: INC counter (3 bytes), JSR add_counter (3 bytes), then `added`: RTS.
    const uint16_t call = static_cast<uint16_t>(update + 3);
    ASSERT_EQ(debug.at("added"), update + 6);
    const struct {
        const char* key;
        std::string stop;
    } steps[] = {
        {"g", "Breakpoint 1 at " + debug.text(update)},
        {"n", "Stepped to " + debug.text(call)},        // over INC: the next instruction
        {"b", "Breakpoint 2 at " + debug.text(call)},   // a breakpoint there; nothing runs
        {"g", "Breakpoint 1 at " + debug.text(update)}, // round the main loop once
        {"g", "Breakpoint 2 at " + debug.text(call)},
        {"n", "Stepped to " + debug.text(debug.at("added"))},           // over the JSR
        {"o", "Stepped to " + debug.text(debug.at("store_copy"))},      // out of update, back in the caller
        {"b", "Breakpoint 3 at " + debug.text(debug.at("store_copy"))}, // breakpoint 3 ...
        {"b", "Deleted breakpoint 3"},                                  // ... and gone again
        {"g", "Breakpoint 1 at " + debug.text(update)},
        {"g", "Breakpoint 2 at " + debug.text(call)},
        {"g", "Breakpoint 1 at " + debug.text(update)}, // not at store_copy
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " -> " + step.stop);
        press(step.key);
        const sf::Image image =
            shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", step.stop) == 0; });
        ASSERT_EQ(statusMismatches(image, font, "", step.stop), 0);
    }

    // Breakpoint 2, one instruction below the current one, shows in red in the code view; the current
    // instruction (breakpoint 1's) stays cyan.
    // (Rows of 10 pixels, glyphs 3 to 14 pixels below the top of their row: the bands below leave out
    // where two rows' glyphs meet.)
    const sf::Image now = shot();
    EXPECT_GT(count(now, Rect{516, 217, 484, 10}, isRed), 0);
    EXPECT_GT(count(now, Rect{516, 205, 484, 10}, isCyan), 0);
    EXPECT_EQ(count(now, Rect{516, 205, 484, 10}, isRed), 0);
    // Both carry the red mark in the margin left of the text, the current line too; the line above,
    // without a breakpoint, none.
    EXPECT_EQ(count(now, breakpointMark(202), isRed), MARK_PIXELS) << "the current line";
    EXPECT_EQ(count(now, breakpointMark(212), isRed), MARK_PIXELS) << "the line below";
    EXPECT_EQ(count(now, breakpointMark(192), isBlack), MARK_PIXELS) << "the line above";
}

// With a debug file, L shows the source lines around pc in the code view: the current line in cyan in
// the middle row, where the disassembly has the current instruction, a line with a breakpoint in red;
// L again, the disassembly as before. The status line names the source line of the stop.
TEST_F(WindowTest, LKeyShowsTheSourceLinesAroundPc) {
    const fs::path rom = test_support::builtRom("scopes.nes");
    SKIP_UNLESS_EXISTS(rom);
    putFont();
    const nes::ImageFont font = viewFont();
    // scopes.s: first's LDX #3, then the line of the label @loop (no code), then its DEX.
    ASSERT_NO_FATAL_FAILURE(start({rom.string(), "--labels", test_support::builtRom("scopes.dbg").string(),
                                   "--break", "first", "--break", "first::@loop"}));
    std::ifstream source(std::string(NES_ROM_SOURCES_DIR) + "/scopes.s");
    int number = 0;
    int ldx = 0;
    for (std::string line; std::getline(source, line) && !ldx;) {
        number++;
        if (line == "    ldx #3")
            ldx = number;
    }
    ASSERT_NE(ldx, 0);
    press("space");
    const std::string stop = "Breakpoint 1 at $" +
                             nes::hex(test_support::romSymbol("scopes.nes", "first"), 4) +
                             " <first>, scopes.s:" + std::to_string(ldx);
    const sf::Image disassembly =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", stop) == 0; });
    ASSERT_EQ(statusMismatches(disassembly, font, "", stop), 0);

    press("l");
    const sf::Image lines =
        shotWhen([&](const sf::Image& shot) { return differences(shot, disassembly, CODE_VIEW) > 0; });
    EXPECT_GT(differences(lines, disassembly, CODE_VIEW), 0);
    EXPECT_GT(count(lines, CURRENT_LINE, isCyan), 0);
    EXPECT_EQ(count(lines, CODE_VIEW, isCyan), count(lines, CURRENT_LINE, isCyan));
    // (Rows of 10 pixels, glyphs 3 to 14 pixels below the top of their row, as in the disassembly.)
    EXPECT_EQ(count(lines, Rect{516, 213, 484, 12}, isRed), 0); // the label's line
    EXPECT_GT(count(lines, Rect{516, 227, 484, 10}, isRed), 0); // DEX, breakpoint 2
    EXPECT_EQ(differences(lines, disassembly, CPU_PANEL), 0);
    EXPECT_EQ(statusMismatches(lines, font, "", stop), 0);

    press("l");
    const sf::Image back =
        shotWhen([&](const sf::Image& shot) { return differences(shot, disassembly, WHOLE) == 0; });
    EXPECT_EQ(differences(back, disassembly, WHOLE), 0);
}

TEST_F(WindowTest, OWhereNothingReturnsStopsAfterTwoSecondsOfConsoleTime) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    ASSERT_NO_FATAL_FAILURE(
        start({debug.rom.string(), "--labels", debug.label_file.string(), "--break", "store_copy"}));
    const std::string at_break = "Breakpoint 1 at " + debug.text(debug.at("store_copy"));
    press("g");
    shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", at_break) == 0; });

    // Without the breakpoint (B takes it away again), stepping out of the main loop, which never
    // returns, would run for ever: the step gives up where it is, and the window goes on answering. The
    // status line says so; where it stopped, the test does not know, so only the words before the
    // address are compared.
    press("b");
    press("o");
    const std::string words = "Step given up at ";
    sf::Image expected;
    nes::drawStatusLine(font, "", words, expected);
    sf::Image scratch(expected);
    const auto words_end = static_cast<unsigned>(font.draw(scratch, 4, 0, words, sf::Color::White));
    const auto interrupted = [&](const sf::Image& shot) {
        int n = 0;
        for (unsigned y = 0; y < STATUS_STRIP.height; y++) {
            for (unsigned x = 0; x < words_end; x++)
                n += sameRgb(shot.getPixel(x, STATUS_STRIP.top + y), expected.getPixel(x, y)) ? 0 : 1;
        }
        return n == 0 && count(shot, Rect{words_end, STATUS_STRIP.top, 200, STATUS_STRIP.height},
                               [](sf::Color c) { return !isBlack(c); }) > 0;
    };
    EXPECT_TRUE(interrupted(shotWhen(interrupted))) << "no \"Step given up at $...\" in the status line";

    const sf::Image stopped = settledShot();
    press("f");
    const sf::Image stepped =
        shotWhen([&](const sf::Image& shot) { return differences(shot, stopped, CPU_PANEL) > 0; });
    EXPECT_GT(differences(stepped, stopped, CPU_PANEL), 0);
    EXPECT_EQ(count(stepped, STATUS_STRIP, isBlack), STRIP_PIXELS) << "F clears the status line";
}

TEST_F(WindowTest, WatchStopsAfterEachWriteAndSaysWhatWasWritten) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    ASSERT_NO_FATAL_FAILURE(
        start({debug.rom.string(), "--labels", debug.label_file.string(), "--watch", "counter"}));

    // The same watch on the same image without a display: the reset code's clearing of RAM writes 0,
    // then `update` increments the counter to 1, 2, ...
    nes::Console headless;
    headless.load(debug.rom.string(), nes::LoaderMessages::Quiet);
    headless.reset();
    nes::Debugger reference(headless);
    reference.labels() = debug.labels;
    reference.addWatchpoint(nes::WatchKind::Write, debug.at("counter"));

    for (int write = 0; write < 4; write++) {
        SCOPED_TRACE("write " + std::to_string(write));
        const std::string stop = nes::describeStop(reference.continueRunning(), debug.labels);
        if (write > 0) {
            EXPECT_EQ(stop, "Watch: write $0" + std::to_string(write) + " to " +
                                debug.text(debug.at("counter")) + " at " + debug.text(debug.at("update")));
        }
        press(write == 0 ? "space" : "g");
        const sf::Image image =
            shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", stop) == 0; });
        EXPECT_EQ(statusMismatches(image, font, "", stop), 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// An editor attached through the Debug Adapter Protocol (--dap-port): Microsoft's protocol client, in
// tests/dap/window_attach.js, drives the session and announces each step; the test looks at the window
// between them and gives the go-ahead for the next.

class WindowDap : public WindowTest {
  protected:
    // The port the program says it serves on standard error, once it has said so.
    std::string servedPort() {
        const std::string said = "nes-emulator: debug adapter on 127.0.0.1:";
        const auto deadline = Clock::now() + PATIENCE;
        while (Clock::now() < deadline) {
            const std::string errors = app->errors();
            const std::size_t at = errors.find(said);
            const std::size_t end = at == std::string::npos ? at : errors.find('\n', at);
            if (end != std::string::npos)
                return errors.substr(at + said.size(), end - at - said.size());
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }
    // Starts the client on `port`; its announcements go to a file.
    void startClient(const std::string& port) {
        fs::create_directories(signals);
        client_out = std::make_unique<test_support::TempFile>("client.txt");
        client_err = std::make_unique<test_support::TempFile>("client-errors.txt");
        out_fd = ::open(client_out->str().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        err_fd = ::open(client_err->str().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        client = std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{"env", "NES_DAP_PORT=" + port, "NES_DAP_SIGNALS=" + signals.string(),
                                     std::string("NES_BUILT_ROMS_DIR=") + NES_BUILT_ROMS_DIR, NES_NODE_PATH,
                                     std::string(NES_DAP_TESTS_DIR) + "/window_attach.js"},
            work.folder(), out_fd, err_fd);
    }
    void TearDown() override {
        client.reset();
        for (const int fd : {out_fd, err_fd}) {
            if (fd >= 0)
                ::close(fd);
        }
        fs::remove_all(signals);
    }
    // Waits for the client's announcement that begins with `step`; the line, or "" if it never came.
    std::string announced(const std::string& step) {
        const auto deadline = Clock::now() + PATIENCE;
        while (Clock::now() < deadline) {
            std::istringstream lines(test_support::readFile(client_out->path()));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(step, 0) == 0)
                    return line;
            }
            if (!client->running())
                break;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the client never said \"" << step
                      << "\": " << test_support::readFile(client_err->path());
        return "";
    }
    void goAhead(const std::string& step) { std::ofstream(signals / step) << step << '\n'; }
    // Two screenshots a second apart differ in the CPU panel: the console runs.
    bool runs() {
        const sf::Image before = shot();
        return differences(shotWhen([&](const sf::Image& image) {
                               return differences(image, before, CPU_PANEL) > 0;
                           }),
                           before, CPU_PANEL) > 0;
    }

    fs::path signals = fs::temp_directory_path() / ("nes-dap-signals-" + std::to_string(::getpid()));
    std::unique_ptr<test_support::TempFile> client_out;
    std::unique_ptr<test_support::TempFile> client_err;
    int out_fd = -1;
    int err_fd = -1;
    std::unique_ptr<test_support::ChildProcess> client;
};

TEST_F(WindowDap, PauseStopsThePictureContinueRunsItOnAndTheStatusLineNamesTheStop) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    ASSERT_NO_FATAL_FAILURE(start(
        {debug.rom.string(), "--labels", debug.label_file.string(), "--history", "30", "--dap-port", "0"}));
    const std::string port = servedPort();
    ASSERT_FALSE(port.empty()) << app->errors();
    startClient(port);

    ASSERT_FALSE(announced("running").empty());
    EXPECT_TRUE(runs()) << "continue from the editor runs the console";
    goAhead("pause");

    // Paused where the client says, and the status line says so; then nothing changes.
    const std::string paused = announced("paused ");
    ASSERT_FALSE(paused.empty());
    const auto pc = static_cast<uint16_t>(std::stoi(paused.substr(7)));
    const std::string stop = "Interrupted at " + debug.text(pc);
    const sf::Image at_pause =
        shotWhen([&](const sf::Image& image) { return statusMismatches(image, font, "", stop) == 0; });
    EXPECT_EQ(statusMismatches(at_pause, font, "", stop), 0) << stop;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(differences(shot(), at_pause, WHOLE), 0) << "paused: the window stands still";
    goAhead("continue");

    ASSERT_FALSE(announced("running again").empty());
    EXPECT_TRUE(runs());
    EXPECT_EQ(count(shot(), STATUS_STRIP, isBlack), STRIP_PIXELS) << "continue clears the status line";
    goAhead("break");

    // A breakpoint the editor set stops the running window, which names it.
    ASSERT_FALSE(announced("breakpoint").empty());
    const std::string at_break = "Breakpoint 1 at " + debug.text(debug.at("update"));
    const sf::Image stopped =
        shotWhen([&](const sf::Image& image) { return statusMismatches(image, font, "", at_break) == 0; });
    EXPECT_EQ(statusMismatches(stopped, font, "", at_break), 0) << at_break;
    goAhead("back");

    // Step Back from the editor goes back through the window's history, and the status line says so.
    ASSERT_FALSE(announced("stepped back ").empty());
    const std::string back = "Stepped back to " + debug.text(debug.at("main_loop"));
    const sf::Image stepped_back =
        shotWhen([&](const sf::Image& image) { return statusMismatches(image, font, "", back) == 0; });
    EXPECT_EQ(statusMismatches(stepped_back, font, "", back), 0) << back;
    goAhead("disconnect");

    // The editor gone, the window runs on without its breakpoint.
    ASSERT_FALSE(announced("disconnected").empty());
    EXPECT_EQ(client->waitForExit(PATIENCE), 0) << test_support::readFile(client_err->path());
    EXPECT_TRUE(runs()) << "the window runs on after the editor disconnects";
    EXPECT_TRUE(app->running());
}

TEST_F(WindowDap, APortInUseEndsTheProgramWithTheReason) {
    putRomFile(SCROLLING_ROM);
    putFont();
    ASSERT_NO_FATAL_FAILURE(start({"--dap-port", "0"}));
    const std::string port = servedPort();
    ASSERT_FALSE(port.empty());
    const test_support::ProcessResult second =
        test_support::runProcess(NES_EMULATOR_PATH, {SCROLLING_ROM.string(), "--dap-port", port});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("nes-emulator: cannot listen on 127.0.0.1:" + port + ": "), std::string::npos)
        << second.err;
}

TEST_F(WindowTest, LabelFileThatFailsToLoadShowsInTheStatusLine) {
    putRomFile(SCROLLING_ROM);
    putFont();
    const nes::ImageFont font = viewFont();
    ASSERT_NO_FATAL_FAILURE(start({"--labels", "missing.labels"}));
    const std::vector<std::string> expected = nes::Labels().load("missing.labels");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_NE(app->errors().find(expected.front() + "\n"), std::string::npos);
    const sf::Image image = shotWhen(
        [&](const sf::Image& shot) { return statusMismatches(shot, font, expected.front(), "") == 0; });
    EXPECT_EQ(statusMismatches(image, font, expected.front(), ""), 0);
}

// Backspace steps back one instruction when a history is kept: the registers of one C before, and the
// status line says where. debug.nes begins with SEI, CLD, LDX #$FF (two bytes), TXS (tests/roms/common.inc).
TEST_F(WindowTest, BackspaceStepsBackOneInstructionWithAHistory) {
    LOAD_DEBUG_ROM(debug);
    putFont();
    const nes::ImageFont font = viewFont();
    const uint16_t reset = debug.at("reset");
    ASSERT_NO_FATAL_FAILURE(
        start({debug.rom.string(), "--labels", debug.label_file.string(), "--history", "30"}));

    const sf::Image at_start = settledShot(CPU_PANEL);
    press("c"); // SEI
    press("c"); // CLD
    shotWhen([&](const sf::Image& shot) {
        return differences(shot, at_start, CPU_PANEL) > 0 &&
               count(shot, Rect{516, 10, 200, 12}, [](sf::Color c) { return !isBlack(c); }) > 0;
    });
    const sf::Image settled_two = settledShot(CPU_PANEL);
    press("c"); // LDX #$FF: X changes
    shotWhen([&](const sf::Image& shot) { return differences(shot, settled_two, CPU_PANEL) > 0; });
    press("BackSpace");
    const std::string back = "Stepped back to $" + nes::hex(static_cast<uint16_t>(reset + 2), 4);
    const sf::Image stepped =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", back) == 0; });
    EXPECT_EQ(statusMismatches(stepped, font, "", back), 0);
    EXPECT_EQ(differences(stepped, settled_two, CPU_PANEL), 0) << "the registers after the second C";

    // Back to the oldest point, and once more.
    press("BackSpace");
    press("BackSpace");
    press("BackSpace");
    const std::string oldest = "No more reverse-execution history.";
    const sf::Image none =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", oldest) == 0; });
    EXPECT_EQ(statusMismatches(none, font, "", oldest), 0);
}

TEST_F(WindowTest, BackspaceWithoutAHistorySaysSo) {
    startWith(SCROLLING_ROM);
    const nes::ImageFont font = viewFont();
    const sf::Image before = settledShot(PICTURE);
    press("BackSpace");
    const std::string words = "No history to step back into (--history)";
    const sf::Image image =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", words) == 0; });
    EXPECT_EQ(statusMismatches(image, font, "", words), 0);
    EXPECT_EQ(differences(image, before, PICTURE), 0);
}

// F5 writes the state to the file of --state, F9 puts it back: the picture of then, whatever ran since.
TEST_F(WindowTest, F5SavesAndF9LoadsTheState) {
    putRomFile(SCROLLING_ROM);
    putFont();
    const nes::ImageFont font = viewFont();
    const fs::path state = work.folder() / "saved.state";
    ASSERT_NO_FATAL_FAILURE(start({"--state", state.string()}));

    Reference reference(SCROLLING_ROM);
    const sf::Image five = stepFrames(reference, 5);
    ASSERT_EQ(pictureMismatches(five, reference.picture()), 0);
    const sf::Image saved_picture = reference.picture();
    press("F5");
    const std::string saved = "State saved to " + state.string();
    EXPECT_EQ(statusMismatches(shotWhen([&](const sf::Image& shot) {
                                   return statusMismatches(shot, font, "", saved) == 0;
                               }),
                               font, "", saved),
              0);
    EXPECT_TRUE(fs::exists(state));

    const sf::Image nine = stepFrames(reference, 4);
    ASSERT_EQ(pictureMismatches(nine, reference.picture()), 0);
    ASSERT_GT(pictureMismatches(nine, saved_picture), 0) << "the columns scroll";
    press("F9");
    const std::string loaded = "State loaded from " + state.string();
    const sf::Image back = shotWhen([&](const sf::Image& shot) {
        return statusMismatches(shot, font, "", loaded) == 0 && pictureMismatches(shot, saved_picture) == 0;
    });
    EXPECT_EQ(statusMismatches(back, font, "", loaded), 0);
    EXPECT_EQ(pictureMismatches(back, saved_picture), 0);
    EXPECT_EQ(differences(back, five, CPU_PANEL), 0);

    // A file that is not a state is refused, and nothing changes.
    std::ofstream(state) << "not a state";
    press("F9");
    const std::string refused = "State not loaded: " + state.string() + ": not a state file";
    const sf::Image still =
        shotWhen([&](const sf::Image& shot) { return statusMismatches(shot, font, "", refused) == 0; });
    EXPECT_EQ(statusMismatches(still, font, "", refused), 0);
    EXPECT_EQ(pictureMismatches(still, saved_picture), 0);
}

// The command line alone: no window opens for help or for a mistake.
TEST(WindowArguments, HelpPrintsUsageAndExitsZero) {
    const auto result = test_support::runProcess(NES_EMULATOR_PATH, {"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.rfind("usage: nes-emulator [ROM]", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(WindowArguments, BadArgumentsPrintUsageAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                         {"a.nes", "b.nes"},
                                                         {"--font"},
                                                         {"--font", "a.ttf", "--font", "b.ttf"},
                                                         {"--break"},
                                                         {"--break", "no_such_label"},
                                                         {"--watch", "$0300:0"},
                                                         {"--labels", "missing.labels", "--break", "main"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const auto result = test_support::runProcess(NES_EMULATOR_PATH, args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find("usage: nes-emulator [ROM]"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// ---------------------------------------------------------------------------------------------------
// The desktop menu's entry, as `cmake --install` put it under NES_INSTALLED_PREFIX

const fs::path INSTALLED = NES_INSTALLED_PREFIX;

// The entry's Exec line as a desktop runs it: the program found under the prefix (as on the PATH), and
// %f the file the entry is asked to open, or nothing when started from the menu.
std::vector<std::string> desktopCommand(const std::string& file) {
    const std::string entry = test_support::readFile(INSTALLED / "share/applications/nes-emulator.desktop");
    const std::size_t exec = entry.find("\nExec=");
    if (exec == std::string::npos)
        return {};
    const std::size_t start = exec + 6;
    std::istringstream words(entry.substr(start, entry.find('\n', start) - start));
    std::vector<std::string> argv;
    for (std::string word; words >> word;) {
        if (argv.empty())
            argv.push_back((INSTALLED / "bin" / word).string());
        else if (word == "%f") {
            if (!file.empty())
                argv.push_back(file);
        } else
            argv.push_back(word);
    }
    return argv;
}

class DesktopEntry : public WindowTest {};

TEST_F(DesktopEntry, FromTheMenuOpensTheInstalledDemoRomWithLiberationSans) {
    // The working directory holds no nestest.nes and no arial.ttf.
    fs::remove(work.path());
    const std::vector<std::string> command = desktopCommand("");
    ASSERT_FALSE(command.empty()) << "no Exec line in the installed desktop entry";
    ASSERT_NO_FATAL_FAILURE(startCommand(command));

    Reference reference(INSTALLED / "share/nes-emulator/demo.nes");
    const sf::Image image = stepFrames(reference, 4);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    // The font loaded: the CPU panel has its text, and nothing is reported.
    EXPECT_GT(count(image, CPU_PANEL, [](sf::Color c) { return !isBlack(c); }), 0);
    EXPECT_EQ(count(image, STATUS_STRIP, isBlack), STRIP_PIXELS) << app->errors();
    EXPECT_EQ(app->errors().find("Failed"), std::string::npos) << app->errors();
}

TEST_F(DesktopEntry, OpensTheFileItIsGiven) {
    fs::remove(work.path());
    const std::vector<std::string> command = desktopCommand(SCROLLING_ROM.string());
    ASSERT_FALSE(command.empty()) << "no Exec line in the installed desktop entry";
    ASSERT_NO_FATAL_FAILURE(startCommand(command));

    Reference reference(SCROLLING_ROM);
    const sf::Image image = stepFrames(reference, 4);
    EXPECT_EQ(pictureMismatches(image, reference.picture()), 0);
    EXPECT_EQ(count(image, STATUS_STRIP, isBlack), STRIP_PIXELS) << app->errors();
    EXPECT_EQ(app->errors().find("Failed"), std::string::npos) << app->errors();
}

} // namespace

// A minute of running with the demo ROM (registered under the soak label): the program keeps up,
// the picture keeps moving, and a close request still ends it cleanly.
TEST_F(WindowSoak, RunsAMinuteAndClosesCleanly) {
    const fs::path demo = test_support::builtRom("demo.nes");
    SKIP_UNLESS_EXISTS(demo);
    ASSERT_NO_FATAL_FAILURE(startWith(demo));
    press("space");

    const auto end = Clock::now() + 60s;
    sf::Image previous = shot();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(10s);
        ASSERT_TRUE(app->running()) << "the program ended while running; its errors:\n" << app->errors();
        previous = shot();
    }
    EXPECT_EQ(count(previous, PATTERN_0, isBlack), 0) << "the window stopped drawing";

    ASSERT_TRUE(test_support::requestClose(server.display, window));
    const std::optional<int> status = app->waitForExit(PATIENCE);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the close request";
    EXPECT_EQ(*status, 0) << app->errors();
    EXPECT_EQ(app->errors().find("Failed"), std::string::npos);
}
