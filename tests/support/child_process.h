#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A child process in a process group of its own, running `argv` (looked up on the PATH) in `workdir`
// with its standard input from /dev/null and its standard output and error into `out_fd` and `err_fd`
// (to /dev/null where one is negative; the caller keeps and closes its own descriptors). The whole
// group is ended when this goes away, and the kernel kills the child as well should the test process
// die first.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& workdir, int out_fd,
                 int err_fd);
    // Asks the group to end (SIGTERM), so that an X server removes its lock file, and kills it (SIGKILL)
    // if it has not ended five seconds later.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    bool running();

    // The exit status once the process has ended (-1 when a signal ended it), or nothing if it is
    // still running when `limit` is up.
    std::optional<int> waitForExit(std::chrono::steady_clock::duration limit);

  private:
    void reap(int options);

    pid_t pid = -1;
    std::optional<int> status;
};

} // namespace test_support
