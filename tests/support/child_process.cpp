#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace test_support {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& workdir,
                           int out_fd, int err_fd) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || chdir(workdir.c_str()) != 0)
            _exit(127);
        dup2(null_fd, 0);
        dup2(out_fd >= 0 ? out_fd : null_fd, 1);
        dup2(err_fd >= 0 ? err_fd : null_fd, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid); // also from this side, so the group exists before kill() may need it
}

ChildProcess::~ChildProcess() {
    if (pid <= 0 || status)
        return;
    kill(-pid, SIGTERM);
    if (!waitForExit(5s)) {
        kill(-pid, SIGKILL);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
}

bool ChildProcess::running() {
    reap(WNOHANG);
    return pid > 0 && !status;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return status;
}

void ChildProcess::reap(int options) {
    if (pid <= 0 || status)
        return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) != 0 || info.si_pid != pid)
        return;
    // Until it is reaped the ended process keeps its group id taken, so this reaches only what it left
    // behind in its own group.
    kill(-pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace test_support
