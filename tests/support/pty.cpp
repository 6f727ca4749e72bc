#include "support/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace test_support {

PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

PtyProcess::~PtyProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        close(master);
}

void PtyProcess::send(const std::string& keys) {
    std::size_t sent = 0;
    while (master >= 0 && sent < keys.size()) {
        const ssize_t n = ::write(master, keys.data() + sent, keys.size() - sent);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

bool PtyProcess::readSome(int timeout_ms) {
    pollfd fd = {master, POLLIN, 0};
    if (master < 0 || poll(&fd, 1, timeout_ms) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
        return false; // the program has ended and closed the terminal
    written.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool PtyProcess::waitFor(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        const std::size_t at = written.find(text, found_up_to);
        if (at != std::string::npos) {
            found_up_to = at + text.size();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        readSome(100);
    }
}

int PtyProcess::wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid > 0) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            pid = -1;
            while (readSome(0)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        readSome(50);
    }
    return -1;
}

} // namespace test_support
