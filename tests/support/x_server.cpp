#include "support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

// Xlib defines macros (None, Status, Bool, ...) that clash with C++ names, so it comes last.
#include <X11/Xlib.h>

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An advisory lock on a file, held until this goes away (or the process ends).
class FileLock {
  public:
    explicit FileLock(const fs::path& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~FileLock() {
        if (fd >= 0)
            close(fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd >= 0; }

  private:
    int fd;
};

namespace {

fs::path lockFile(const std::string& name) {
    return "/tmp/.X" + name + "-lock";
}

pid_t lockOwner(const std::string& name) {
    std::ifstream lock(lockFile(name));
    pid_t owner = 0;
    return lock >> owner ? owner : 0;
}

// A display is in use while its lock file names a live process; Xvfb itself takes over a stale one.
bool inUse(const std::string& name) {
    if (!fs::exists(lockFile(name)))
        return false;
    const pid_t owner = lockOwner(name);
    return owner <= 0 || kill(owner, 0) == 0 || errno == EPERM;
}

bool serving(ChildProcess& server, const std::string& name) {
    const auto deadline = Clock::now() + WINDOW_PATIENCE;
    while (server.running() && Clock::now() < deadline) {
        if (lockOwner(name) == server.id()) {
            if (Display* connection = XOpenDisplay((":" + name).c_str())) {
                XCloseDisplay(connection);
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false; // it gave up on this display (another server has it) or never came up
}

} // namespace

XServer::XServer() {
    for (int number = 90; number < 190; number++) {
        const std::string name = std::to_string(number);
        auto claim =
            std::make_unique<FileLock>(fs::temp_directory_path() / ("nes-window-test-" + name + ".lock"));
        if (!claim->held() || inUse(name))
            continue;
        auto server = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", ":" + name, "-nolisten",
                                                                              "tcp", "-noreset", "-screen",
                                                                              "0", "1280x1024x24"},
                                                     "/", -1, -1);
        if (serving(*server, name)) {
            number_claim = std::move(claim);
            process = std::move(server);
            display = ":" + name;
            return;
        }
    }
}

// The server ends before its number is released: the members go in the reverse order of their
// declaration.
XServer::~XServer() = default;

bool requestClose(const std::string& display, const std::string& window_id) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    const ::Window window = std::stoul(window_id);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(connection, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(connection);
    return sent;
}

struct FocusHolder::Connection {
    Display* display = nullptr;
    ::Window own_window = 0;
};

FocusHolder::FocusHolder(const std::string& display)
    : connection(std::make_unique<Connection>(Connection{XOpenDisplay(display.c_str())})) {
    Display* const x = connection->display;
    if (!x)
        return;
    const int screen = DefaultScreen(x);
    // Below the emulator's window, which the server centres on its 1280 x 1024 screen.
    connection->own_window = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 900, 100, 100, 0,
                                                 BlackPixel(x, screen), WhitePixel(x, screen));
    XSelectInput(x, connection->own_window, StructureNotifyMask);
    XMapWindow(x, connection->own_window);
    XEvent event{};
    do {
        XWindowEvent(x, connection->own_window, StructureNotifyMask, &event);
    } while (event.type != MapNotify); // a window takes the focus only once it is viewable
}

FocusHolder::~FocusHolder() {
    if (connection->display) {
        XDestroyWindow(connection->display, connection->own_window);
        XCloseDisplay(connection->display);
    }
}

bool FocusHolder::focus(unsigned long target) {
    Display* const x = connection->display;
    if (!x)
        return false;
    if (target == 0)
        target = connection->own_window;
    XSetInputFocus(x, target, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(x, &focused, &revert);
    return focused == target;
}

} // namespace test_support
