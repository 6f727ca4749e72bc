#include "support/window_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/x_server.h"

namespace test_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessResult xTool(const std::vector<std::string>& args) {
    return runProcess("/usr/bin/env", args);
}

std::string visibleWindow(const std::string& pattern) {
    const auto found = xTool({"xdotool", "search", "--onlyvisible", "--name", pattern});
    if (found.exit_code != 0 || found.out.empty())
        return "";
    return found.out.substr(0, found.out.find('\n'));
}

bool waitUntilNoWindow(const std::string& pattern) {
    const auto deadline = Clock::now() + WINDOW_PATIENCE;
    while (!visibleWindow(pattern).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return visibleWindow(pattern).empty();
}

std::optional<sf::Image> screenshot(const std::string& id) {
    const TempFile file("window.png");
    const auto result = xTool({"import", "-window", id, "png24:" + file.str()});
    sf::Image image;
    if (result.exit_code != 0 || !image.loadFromFile(file.str()))
        return std::nullopt;
    return image;
}

void pressKey(const std::string& id, const std::string& key) {
    const auto result = xTool({"xdotool", "key", "--window", id, key});
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

void moveWindow(const std::string& id, int x, int y) {
    const auto result = xTool({"xdotool", "windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

WindowProgram::WindowProgram(const std::vector<std::string>& argv, const std::filesystem::path& workdir) {
    const char* const asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);

    const int out_fd = open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd >= 0 && err_fd >= 0)
        process = std::make_unique<ChildProcess>(argv, workdir, out_fd, err_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
}

std::string WindowProgram::findWindow(const std::string& pattern) {
    const auto deadline = Clock::now() + WINDOW_PATIENCE;
    while (Clock::now() < deadline) {
        EXPECT_TRUE(running()) << "the program ended early; its errors:\n" << errors();
        if (!running())
            return "";
        const std::string found = visibleWindow(pattern);
        if (!found.empty())
            return found;
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

} // namespace test_support
