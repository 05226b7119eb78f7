/*
 * Checks that boost_memory's second action reports whatever the installed clipboard clearer
 * returns, and that clearing the clipboard with no clearer installed fails.
 */
#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

#include "commands/optimizer.hpp"

using namespace brisvane;

TEST(Clipboard, BoostReportsTheClearersOutcome) {
    int calls = 0;
    platform::set_clipboard_clearer([&] {
        ++calls;
        return true;
    });
    EXPECT_TRUE(commands::boost_memory().actions[1].success);
    platform::set_clipboard_clearer([&] {
        ++calls;
        return false;  // another program holds the clipboard
    });
    const auto r = commands::boost_memory();
    EXPECT_FALSE(r.actions[1].success);
    // Each boost_memory call reaches the installed clearer exactly once.
    EXPECT_EQ(calls, 2);
    platform::set_clipboard_clearer(nullptr);
    EXPECT_FALSE(platform::clear_clipboard());
}
