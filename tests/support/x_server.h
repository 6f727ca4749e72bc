#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace test_support {

// How long the window tests wait for a server or a program to show something before they give up. A
// safety net for a hung or crashed program, never a measure of speed: the checks only look at what the
// windows show. Generous: CI machines may have two cores busy with other tests.
constexpr std::chrono::seconds WINDOW_PATIENCE{30};

class FileLock;

// A private X server: Xvfb with one 1280 x 1024 screen of 24-bit colour on the first free display from
// :90 up, ended with this object. Test processes running side by side also claim a number with a file
// lock (nes-window-test-N.lock in the temporary folder) before they try it, since two servers started
// on one number at the same moment can both get past the X lock file. The server is ready once the X
// lock file names our Xvfb and a client can connect.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    std::string display; // ":90" and so on; empty when no display could be started

  private:
    std::unique_ptr<FileLock> number_claim; // released only after the server has gone
    std::unique_ptr<ChildProcess> process;
};

// Asks the window `window_id` (a decimal X window id, as xdotool prints it) on `display` to close as a
// window manager does: the WM_DELETE_WINDOW protocol message, which the program receives as an ordinary
// close request. (xdotool's windowclose destroys the window instead.) False when the message could not
// be sent.
bool requestClose(const std::string& display, const std::string& window_id);

// A second X client with a small window of its own, which takes the input focus as another program
// that the user switches to would. Without a window manager the focus goes where a client sets it. Its
// window is mapped (and so able to take the focus) once the constructor returns.
class FocusHolder {
  public:
    explicit FocusHolder(const std::string& display);
    ~FocusHolder();
    FocusHolder(const FocusHolder&) = delete;
    FocusHolder& operator=(const FocusHolder&) = delete;

    // Gives the focus to the window `target` (this client's own window when 0); true once the server
    // has it so.
    bool focus(unsigned long target = 0);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace test_support
