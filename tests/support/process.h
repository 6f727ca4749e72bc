#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exit_code = -1; // the exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell) and collects its exit status and both output streams. Its
// standard input reads `input` (nothing when it is empty).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "");

// As runProcess, with standard input from /dev/null, for a program that might hang: it runs as a
// ChildProcess and is ended when it has not exited within `limit`, and then nothing is returned.
std::optional<ProcessResult> runProcessWithin(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::steady_clock::duration limit);

} // namespace test_support
