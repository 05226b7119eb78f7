#include "platform/child_process.hpp"

#include <gtest/gtest.h>

using brisvane::platform::run_program;

TEST(ChildProcess, OutcomeAndOutputsWithoutAShell) {
    const auto ok = run_program({"sh", "-c", "echo out; echo err >&2; exit 0"});
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.output, "out\n");
    EXPECT_EQ(ok.errors, "err\n");
    EXPECT_EQ(run_program({"false"}).exit_code, 1);
    // Arguments reach the program as they are: nothing expands them.
    EXPECT_EQ(run_program({"echo", "$HOME;", "`id`"}).output, "$HOME; `id`\n");
    // No input: a reader of standard input sees its end at once.
    EXPECT_EQ(run_program({"cat"}).output, "");
    EXPECT_FALSE(run_program({"brisvane-no-such-program"}).started);
    EXPECT_FALSE(run_program({}).started);
}
