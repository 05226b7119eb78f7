#include "platform/child_process.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tree_fixture.hpp"

using brisvane::platform::run_program;
namespace fixture = brisvane::tree_fixture;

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
    // Only bare names of the system's programs: no path, however it is spelled.
    for (const char* name : {"/bin/true", "./true", "../bin/true", "", ".", ".."}) {
        EXPECT_FALSE(run_program({name}).started) << name;
    }
}

// A program named like the DNS step's, planted in the working folder, with PATH unset or naming
// that folder: the boost never runs it (/run is hidden, so a real resolvectl reaches no resolver).
TEST(ChildProcess, DnsStepNeverRunsAProgramFromTheWorkingFolder) {
    if (!fixture::is_root()) GTEST_SKIP() << "needs root for a mount namespace";
    fixture::TempTree tree;
    const std::string home = tree.folder("home");
    const std::string work = tree.folder("work");
    const std::string marker = tree / "ran";
    const std::string planted = work + "/resolvectl";
    std::ofstream(planted) << "#!/bin/sh\necho ran > " << marker << "\nexit 0\n";
    ::chmod(planted.c_str(), 0755);

    auto without_path = fixture::fixture_env(home);
    std::erase_if(without_path, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
    auto dot_path = without_path;
    dot_path.push_back("PATH=.");
    for (const auto& env : {without_path, dot_path}) {
        const auto results = fixture::run_isolated([&](std::vector<std::string>& out) {
            if (::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 || ::chdir(work.c_str()) != 0) return;
            const auto o = fixture::invoke("boost_memory", "{}", env);
            out = {std::to_string(o.status), o.out};
        });
        ASSERT_TRUE(results && results->size() == 2);
        ASSERT_EQ((*results)[0], "0") << (*results)[1];
        const auto boost = nlohmann::json::parse((*results)[1]);
        EXPECT_EQ(boost["actions"][0]["action"], "DNS Cache Cleared");
        EXPECT_EQ(boost["actions"][0]["success"], false);
        EXPECT_FALSE(fixture::exists(marker));
    }
}
