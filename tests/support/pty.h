#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// A program running on a pseudo-terminal of its own, as at a user's terminal: what is sent arrives as
// typed keys (a 0x03 byte is Ctrl-C, which the terminal turns into SIGINT), and everything it writes is
// collected. The program is killed when this goes away, if it is still running.
class PtyProcess {
  public:
    PtyProcess(const std::string& program, const std::vector<std::string>& args);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    void send(const std::string& keys);
    // Reads until `text` appears after what earlier calls found, or `seconds` pass; true when it did.
    bool waitFor(const std::string& text, int seconds = 20);
    // Waits for the program to end; its exit status, or -1 when it did not exit normally in time.
    int wait(int seconds = 20);
    // Everything it has written so far.
    const std::string& output() const { return written; }

  private:
    bool readSome(int timeout_ms);

    pid_t pid = -1;
    int master = -1;
    std::string written;
    std::size_t found_up_to = 0;
};

} // namespace test_support
