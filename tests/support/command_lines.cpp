/*
 * Runs a program once per table entry and compares its exit status and output through non-fatal
 * expectations, so a failing case does not stop later ones.
 */
#include "support/command_lines.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace test_support {

void expectCommandLines(const std::string& program, const std::vector<CommandLineCase>& cases) {
    for (const CommandLineCase& c : cases) {
        // Adds the case's reason to failure messages within this iteration.
        SCOPED_TRACE(c.why);
        const ProcessResult result = runProcess(program, c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

std::string usageError(const std::string& program, const std::string& message, const std::string& usage) {
    return program + ": " + message + "\n" + usage;
}

} // namespace test_support
