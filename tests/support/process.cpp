/*
 * Runs programs as child processes and returns their exit status and output, either waiting
 * without a limit or giving up after one. Output goes to files in a temporary folder instead of
 * pipes, so a child that writes a lot cannot block on a full pipe while the parent waits. The
 * files are read only once the child has ended.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/child_process.h"
#include "support/temp_file.h"

namespace test_support {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input) {
    TempFile out_file("stdout.txt");
    const std::filesystem::path err_path = out_file.folder() / "stderr.txt";
    const std::filesystem::path in_path = out_file.folder() / "stdin.txt";
    // The temporary stream closes at the end of this statement, so the input is on disk before the
    // child opens it.
    std::ofstream(in_path, std::ios::binary) << input;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    ProcessResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out_file.str().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in_fd = open(in_path.c_str(), O_RDONLY);
        if (out_fd < 0 || err_fd < 0 || in_fd < 0)
            _exit(127);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // Takes the program as a path, without the PATH search that runProcessWithin() gets from
        // ChildProcess.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    result.out = readFile(out_file.path());
    result.err = readFile(err_path);
    return result;
}

std::optional<ProcessResult> runProcessWithin(const std::string& program,
                                              const std::vector<std::string>& args,
                                              std::chrono::steady_clock::duration limit) {
    TempFile out_file("stdout.txt");
    const std::filesystem::path err_path = out_file.folder() / "stderr.txt";
    // Close-on-exec drops this descriptor in the new program, while the copies dup2() makes on 1
    // and 2 stay open.
    const int out_fd = open(out_file.str().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<int> status;
    {
        // Leaving this scope ends a child that is still running, which can take about five seconds
        // beyond the limit. The status is taken before that, so a child that exits on SIGTERM
        // still counts as timed out.
        ChildProcess child(argv, std::filesystem::current_path(), out_fd, err_fd);
        status = child.waitForExit(limit);
    }
    close(out_fd);
    close(err_fd);
    if (!status)
        return std::nullopt;
    ProcessResult result;
    result.exit_code = *status;
    result.out = readFile(out_file.path());
    result.err = readFile(err_path);
    return result;
}

} // namespace test_support
