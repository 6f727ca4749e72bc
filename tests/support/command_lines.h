#pragma once

#include <string>
#include <vector>

namespace test_support {

// A program run with a command line, and what it must do.
struct CommandLineCase {
    std::string why;
    std::vector<std::string> args;
    int exit_code = 0;
    std::string out; // standard output, exactly
    std::string err; // text standard error must hold ("" checks nothing)
};

// Runs `program` with each case's arguments and checks its exit status and output.
void expectCommandLines(const std::string& program, const std::vector<CommandLineCase>& cases);

// What a program writes on standard error for a bad argument: "PROGRAM: MESSAGE", then the usage.
std::string usageError(const std::string& program, const std::string& message, const std::string& usage);

} // namespace test_support
