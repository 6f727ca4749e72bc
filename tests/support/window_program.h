#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SFML/Graphics/Image.hpp>

#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_file.h"

// A program with windows, driven from outside as a user drives it, on the X display named in $DISPLAY
// (a test_support::XServer's): keys and mouse buttons through xdotool, screenshots through ImageMagick's
// import. Window ids are decimal X window ids, as xdotool prints them.

namespace test_support {

// Runs a tool found on the PATH (xdotool, import) against the display in $DISPLAY.
ProcessResult xTool(const std::vector<std::string>& args);

// The id of the first visible window whose title matches `pattern` (a regular expression, as xdotool
// search --name takes it), or empty when there is none.
std::string visibleWindow(const std::string& pattern);

// Waits until no visible window's title matches `pattern`; false if one still does after
// WINDOW_PATIENCE.
bool waitUntilNoWindow(const std::string& pattern);

// A screenshot of the window `id`, or nothing when it could not be taken. (A part of a window that
// another one covers comes out black: the server keeps no copy of it.)
std::optional<sf::Image> screenshot(const std::string& id);

// A key press and release (an X key name: "space", "f", "Next") sent to the window `id`; the test
// fails, with xdotool's message, when it cannot be sent.
void pressKey(const std::string& id, const std::string& key);

// Moves the window `id` so that its top-left corner is at (x, y) on the screen, and waits until it is
// there; the test fails, with xdotool's message, when it cannot be moved.
void moveWindow(const std::string& id, int x, int y);

// A program under test, started in a working folder of the test's choice; its standard output and
// standard error go to files of its own, read back by output() and errors(). The program ends with this
// object (see ChildProcess).
class WindowProgram {
  public:
    // Starts `argv` (its program looked up on the PATH, or a path) in `workdir`. Adds detect_leaks=0 to
    // ASAN_OPTIONS in this process's environment, which the program inherits: in a sanitizer build, the
    // GL driver that a window loads and unloads again leaves a few allocations behind at exit; the
    // console's own code is leak-checked by the other tests.
    WindowProgram(const std::vector<std::string>& argv, const std::filesystem::path& workdir);

    bool started() const { return process && process->started(); }
    bool running() { return process && process->running(); }
    std::optional<int> waitForExit(std::chrono::steady_clock::duration limit) {
        return process ? process->waitForExit(limit) : std::nullopt;
    }

    // What the program has written so far to its standard output and its standard error.
    std::string output() const { return readFile(out_path()); }
    std::string errors() const { return readFile(err_path()); }

    // The id of the program's visible window whose title matches `pattern`, or empty if none appears
    // within WINDOW_PATIENCE; the test fails, showing the program's errors, if it ends first.
    std::string findWindow(const std::string& pattern);

  private:
    std::filesystem::path out_path() const { return logs.folder() / "stdout.txt"; }
    std::filesystem::path err_path() const { return logs.folder() / "stderr.txt"; }

    TempFile logs{"stdout.txt"};
    std::unique_ptr<ChildProcess> process; // ends before its logs are removed
};

} // namespace test_support
