/*
 * Drives the command dispatcher through a test table whose commands record what they see in
 * globals: the thread they ran on, whether quick calls overlapped, their order, and whether two
 * task calls met. Each call gets a TestResponder that writes into one indexed slot of Answers, and
 * the tests wait on Answers with a 30-second cap. Every call must be answered once, and quick
 * commands must run one at a time, in arrival order, off the caller's thread. Task commands may
 * run side by side, and errors come back as rejections. Rows that read their text are tried first,
 * and destroying the dispatcher abandons running and queued calls.
 */
#include "lib/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/args.hpp"
#include "lib/task_pool.hpp"

namespace lib = brisvane::lib;
using brisvane::core::decode_arg;
using lib::CommandKind;
using lib::CommandOutcome;
using lib::Json;

namespace {

// Collects the answers of many calls; each call has an index.
struct Answers {
    // Zero is stored in each counter explicitly, because default-constructed atomics before C++20
    // hold no set value.
    explicit Answers(std::size_t n) : count(n), text(n) {
        for (auto& c : count) c = 0;
    }
    // The text and the answered total change under the mutex, so wait_for sees them together. The
    // per-call counter is atomic and is raised outside the lock, before waiters are woken. A
    // second answer to the same index would make its count 2, which the tests check against.
    void add(std::size_t i, std::string t) {
        {
            std::lock_guard lock(mutex);
            text[i] = std::move(t);
            ++answered;
        }
        ++count[i];
        done.notify_all();
    }
    // Returns false if fewer than n answers arrive within 30 seconds, so a lost answer fails the
    // test instead of hanging it.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(30), [&] { return answered >= n; });
    }
    std::vector<std::atomic<int>> count;
    std::vector<std::string> text;
    std::size_t answered = 0;
    std::mutex mutex;
    std::condition_variable done;
};

// The "ok " or "err " prefix puts both the way the call was settled and its text into one string.
class TestResponder final : public lib::Responder {
public:
    TestResponder(Answers& answers, std::size_t index) : m_answers(answers), m_index(index) {}
    void resolve(std::string json_text) override { m_answers.add(m_index, "ok " + json_text); }
    void reject(std::string message) override { m_answers.add(m_index, "err " + message); }

private:
    Answers& m_answers;
    std::size_t m_index;
};

// What the quick command of the test table saw.
std::mutex g_order_mutex;
// g_quick_order gets each n under g_order_mutex. g_quick_running counts quick calls in progress
// and sets g_quick_overlapped when two run at once. g_caller is set by the test so that a quick
// call made on its thread is flagged.
std::vector<std::uint32_t> g_quick_order;
std::atomic<int> g_quick_running{0};
std::atomic<bool> g_quick_overlapped{false};
std::thread::id g_caller;
std::atomic<bool> g_quick_on_caller{false};

// The 50 µs sleep while counted as running widens the window in which an overlapping second quick
// call would be caught; n comes back as JSON text.
CommandOutcome run_quick(const Json& args) {
    const auto n = decode_arg<std::uint32_t>(args, "quick", "n");
    if (++g_quick_running > 1) g_quick_overlapped = true;
    if (std::this_thread::get_id() == g_caller) g_quick_on_caller = true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    {
        std::lock_guard lock(g_order_mutex);
        g_quick_order.push_back(n);
    }
    --g_quick_running;
    return {true, std::to_string(n)};
}

// A task answers with n wrapped in an array, so its answers differ from quick ones.
CommandOutcome run_task(const Json& args) {
    const auto n = decode_arg<std::uint32_t>(args, "task", "n");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return {true, "[" + std::to_string(n) + "]"};
}

// Two calls of this command finish only when both run at the same time.
std::mutex g_meet_mutex;
std::condition_variable g_meet;
int g_met = 0;

// Each call raises g_met and waits up to 10 seconds for it to reach 2. It answers true only if
// both calls were in flight together, which needs two pool threads. g_met must be reset before
// each use.
CommandOutcome run_meet(const Json&) {
    std::unique_lock lock(g_meet_mutex);
    ++g_met;
    g_meet.notify_all();
    const bool both = g_meet.wait_for(lock, std::chrono::seconds(10), [] { return g_met >= 2; });
    return {true, both ? "true" : "false"};
}

// Blocks until the test lets it go.
std::mutex g_gate_mutex;
std::condition_variable g_gate;
bool g_gate_open = false;
std::atomic<bool> g_gate_entered{false};

// g_gate_entered is set before blocking so the test knows the call has started. It then waits,
// with no time limit, until g_gate_open is set under the mutex and the condition is notified.
CommandOutcome run_gated(const Json&) {
    g_gate_entered = true;
    std::unique_lock lock(g_gate_mutex);
    g_gate.wait(lock, [] { return g_gate_open; });
    return {true, "null"};
}

// An exception is reported as "command throws failed: boom"; a false outcome (run_refuses) has its
// text passed on as the rejection.
CommandOutcome run_throws(const Json&) { throw std::runtime_error("boom"); }

CommandOutcome run_refuses(const Json&) { return {false, "store error: nope"}; }

// A command that reads two texts directly (one resolves, one refuses), throws on a third and
// declines every other text to its ordinary run, which answers "decoded".
CommandOutcome run_decoded(const Json& args) {
    // Runs only when run_direct_text declines, so the "decoded" prefix tells the two paths apart.
    return {true, "decoded " + std::to_string(decode_arg<std::uint32_t>(args, "direct", "n"))};
}

// Matches the exact text, spacing included. '{"n": 7}' is answered here, while '{"n":7}' without
// the space is declined and goes through decoding.
std::optional<CommandOutcome> run_direct_text(std::string_view text) {
    if (text == R"({"n": 7})") return CommandOutcome{true, "direct"};
    if (text == R"({"n": 8})") return CommandOutcome{false, "direct refusal"};
    if (text == R"({"n": 9})") throw std::runtime_error("boom");
    return std::nullopt;
}

// Only the last row has a text reader as a fourth field. Names match exactly and with case, as the
// rejections test shows.
const lib::CommandRow kTable[] = {
    {"quick", CommandKind::quick, &run_quick},
    {"task", CommandKind::task, &run_task},
    {"meet", CommandKind::task, &run_meet},
    {"throws", CommandKind::quick, &run_throws},
    {"gated", CommandKind::quick, &run_gated},
    {"refuses", CommandKind::quick, &run_refuses},
    {"direct", CommandKind::task, &run_decoded, &run_direct_text},
};

struct Call {
    std::string_view name;
    std::string args;
    std::string want;
};

// Makes every call through `dispatcher` and checks each answer (once each).
void expect_answers(lib::Dispatcher& dispatcher, std::span<const Call> calls) {
    // Every invoke must be accepted; then all answers are awaited, and each index must hold its
    // wanted text exactly once. An ASSERT here returns from this helper only.
    Answers answers(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        ASSERT_TRUE(dispatcher.invoke(std::string(c.name), c.args, std::make_unique<TestResponder>(answers, i)));
    }
    ASSERT_TRUE(answers.wait_for(calls.size()));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(answers.text[i], calls[i].want) << calls[i].name << " " << calls[i].args;
        EXPECT_EQ(answers.count[i], 1) << calls[i].name << " " << calls[i].args;
    }
}

}  // namespace

// 200 task calls and 200 quick calls interleave, with tasks at even indexes and quick calls at odd
// ones. Quick calls must never overlap or run on the test thread, and must run in invoke order, so
// g_quick_order ends as 0 to 199.
TEST(dispatcher, every_call_answered_once_quick_in_arrival_order) {
    constexpr std::size_t kEach = 200;
    Answers answers(2 * kEach);
    g_caller = std::this_thread::get_id();
    g_quick_order.clear();
    {
        lib::Dispatcher dispatcher(kTable);
        for (std::size_t i = 0; i < kEach; ++i) {
            const std::string args = R"({"n":)" + std::to_string(i) + "}";
            ASSERT_TRUE(dispatcher.invoke("task", args, std::make_unique<TestResponder>(answers, 2 * i)));
            ASSERT_TRUE(dispatcher.invoke("quick", args, std::make_unique<TestResponder>(answers, 2 * i + 1)));
        }
        ASSERT_TRUE(answers.wait_for(2 * kEach));
        // Nothing arrives late.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Counts are read after the dispatcher is gone, so an answer sent while it was being destroyed
    // would show here too.
    for (std::size_t i = 0; i < kEach; ++i) {
        EXPECT_EQ(answers.count[2 * i], 1) << i;
        EXPECT_EQ(answers.count[2 * i + 1], 1) << i;
        EXPECT_EQ(answers.text[2 * i], "ok [" + std::to_string(i) + "]");
        EXPECT_EQ(answers.text[2 * i + 1], "ok " + std::to_string(i));
    }
    std::vector<std::uint32_t> expected(kEach);
    for (std::size_t i = 0; i < kEach; ++i) expected[i] = static_cast<std::uint32_t>(i);
    EXPECT_EQ(g_quick_order, expected);
    EXPECT_FALSE(g_quick_overlapped);
    EXPECT_FALSE(g_quick_on_caller);
}

// invoke returns false at once for an unknown name, before the responder is used, so nullptr is
// enough. A known command is accepted, and its error comes back through the responder. A missing
// key names the argument and the command, an exception's message is wrapped, and a refusal is
// passed on as is.
TEST(dispatcher, rejections) {
    lib::Dispatcher dispatcher(kTable);
    EXPECT_FALSE(dispatcher.invoke("Quick", "{}", nullptr));
    EXPECT_FALSE(dispatcher.invoke("quick ", "{}", nullptr));

    const std::pair<std::string_view, std::string_view> cases[] = {
        // A task's missing argument is reported from the task, after invoke has returned.
        {"task", "err invalid args `n` for command `task`: command task missing required key n"},
        {"quick", "err invalid args `n` for command `quick`: command quick missing required key n"},
        {"throws", "err command throws failed: boom"},
        {"refuses", "err store error: nope"},
    };
    // The extra slot is for the deeply nested call after the loop.
    Answers answers(std::size(cases) + 1);
    std::size_t i = 0;
    for (const auto& [name, want] : cases) {
        ASSERT_TRUE(dispatcher.invoke(std::string(name), R"({"m": 1})", std::make_unique<TestResponder>(answers, i++)));
    }
    // 200 levels of arrays exceed 128, so the call is rejected with a message that names no
    // argument.
    const std::string deep = "{\"n\":" + std::string(200, '[') + std::string(200, ']') + "}";
    ASSERT_TRUE(dispatcher.invoke("task", deep, std::make_unique<TestResponder>(answers, i)));
    ASSERT_TRUE(answers.wait_for(i + 1));
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(answers.text[k], cases[k].second);
    EXPECT_EQ(answers.text[i], "err invalid args: nested deeper than 128 levels");
}

TEST(dispatcher, task_commands_run_side_by_side) {
    // With fewer than two pool threads, run_meet would wait its full 10 seconds and answer false.
    if (lib::task_pool_size() < 2) GTEST_SKIP() << "one logical processor";
    lib::Dispatcher dispatcher(kTable);
    Answers answers(2);
    g_met = 0;
    ASSERT_TRUE(dispatcher.invoke("meet", "{}", std::make_unique<TestResponder>(answers, 0)));
    ASSERT_TRUE(dispatcher.invoke("meet", "{}", std::make_unique<TestResponder>(answers, 1)));
    ASSERT_TRUE(answers.wait_for(2));
    EXPECT_EQ(answers.text[0], "ok true");
    EXPECT_EQ(answers.text[1], "ok true");
}

// Delays of 60, 20 and 40 ms are scheduled in the order 3, 1, 2, and the tasks must run in
// deadline order, 1, 2, 3.
TEST(dispatcher, delayed_tasks_run_in_deadline_order) {
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> order;
    };
    auto seen = std::make_shared<Seen>();  // outlives a failed wait
    for (int i : {3, 1, 2}) {
        lib::spawn_task_after(std::chrono::milliseconds(20 * i), [seen, i] {
            std::lock_guard lock(seen->m);
            seen->order.push_back(i);
            seen->cv.notify_all();
        });
    }
    std::unique_lock lock(seen->m);
    ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen->order.size() == 3; }));
    EXPECT_EQ(seen->order, (std::vector<int>{1, 2, 3}));
}

// At exit the shell drops its dispatcher while a quick command may still run (or wait for the
// main thread): that call is abandoned, never awaited, and queued calls are dropped unanswered.
TEST(dispatcher, going_away_abandons_running_and_queued_calls) {
    // The abandoned gated call still answers after the dispatcher is gone, into this object, so it
    // is held by shared_ptr for the whole test.
    auto answers = std::make_shared<Answers>(2);
    // Resetting the gate lets the test hold when it is run repeatedly.
    g_gate_open = false;
    g_gate_entered = false;
    {
        lib::Dispatcher dispatcher(kTable);
        ASSERT_TRUE(dispatcher.invoke("gated", "{}", std::make_unique<TestResponder>(*answers, 0)));
        // Quick calls run one at a time, so this one queues behind gated and is still waiting when
        // the dispatcher goes.
        ASSERT_TRUE(dispatcher.invoke("quick", R"({"n": 1})", std::make_unique<TestResponder>(*answers, 1)));
        while (!g_gate_entered) std::this_thread::yield();
    }  // returns while "gated" is still blocked
    EXPECT_EQ(answers->count[1], 0);
    {
        std::lock_guard lock(g_gate_mutex);
        g_gate_open = true;
    }
    g_gate.notify_all();
    // Opening the gate lets the abandoned call finish and answer. The short pause after its answer
    // leaves time for any wrong answer to the dropped quick call to show.
    ASSERT_TRUE(answers->wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answers->count[0], 1);
    EXPECT_EQ(answers->count[1], 0);
}

// A row that reads its text directly answers for it alone; a text it declines goes the ordinary
// way, with its result or its rejection.
TEST(dispatcher, text_reading_rows_go_first) {
    lib::Dispatcher dispatcher(kTable);
    // A throw from the text reader is reported like a command failure. Text the reader declines is
    // parsed on the ordinary path, so malformed JSON is rejected there.
    const Call calls[] = {
        {"direct", R"({"n": 7})", "ok direct"},
        {"direct", R"({"n": 8})", "err direct refusal"},
        {"direct", R"({"n": 9})", "err command direct failed: boom"},
        {"direct", R"({"n":7})", "ok decoded 7"},
        {"direct", R"({"m": 7})", "err invalid args `n` for command `direct`: command direct missing required key n"},
        {"direct", "{\"n\":", "err invalid args: not valid JSON"},
    };
    expect_answers(dispatcher, calls);
}

// clean_items and delete_duplicates read their records directly; every text they decline still
// gets the rejection text it got before, in the order the keys and fields are judged. None of
// these texts reaches a command.
TEST(dispatcher, large_argument_commands_reject_as_before) {
    // Built without a table, the dispatcher still serves clean_items and delete_duplicates with
    // argument-specific messages.
    lib::Dispatcher dispatcher;
    // 129 levels in an unrelated field reject the whole text before "items" is looked at.
    const std::string deep = std::string(R"({"x": )") + std::string(129, '[') + std::string(129, ']') + R"(, "items": []})";
    const std::string items = "err invalid args `items` for command `clean_items`: ";
    const std::string groups = "err invalid args `groups` for command `delete_duplicates`: ";
    const std::string files = "err invalid args `files` for command `delete_duplicates`: ";
    // entry is a valid file record reused inside groups. group wraps a files text into a group,
    // and its count can be replaced for the range checks.
    const std::string entry = R"({"path": "/nx-brisvane/a", "name": "a", "size": 3, "sizeFormatted": "x"})";
    auto group = [](std::string_view files_text, std::string_view count = "2") {
        return std::string(R"({"key": "k", "count": )") + std::string(count) + R"(, "files": [)" + std::string(files_text) +
               R"(], "totalSize": 6, "totalSizeFormatted": "x"})";
    };
    // A negative integer is an invalid value. 1e2 and a number past the u64 maximum count as
    // floating point and are shown with ".0". A repeated key is judged by its last value. A
    // missing field is named only after the present fields pass. A wrongly cased key, a top-level
    // array and empty text all count as missing the key. Trailing text and invalid UTF-8 fail as
    // not valid JSON, with no argument named.
    const Call calls[] = {
        {"clean_items", R"({"items": [{"path": "/nx-brisvane/a", "sizeBytes": -1}]})",
         items + "invalid value: integer `-1`, expected u64"},
        {"clean_items", R"({"items": [{"path": "/nx-brisvane/a", "sizeBytes": 1e2}]})",
         items + "invalid type: floating point `100.0`, expected u64"},
        {"clean_items", R"({"items": [{"path": "/nx-brisvane/a", "sizeBytes": 18446744073709551616}]})",
         items + "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"clean_items", R"({"items": [{"path": 7}]})", items + "invalid type: integer `7`, expected a string"},
        {"clean_items", R"({"items": [{"path": "/nx-brisvane/a", "path": null}]})",
         items + "invalid type: null, expected a string"},
        {"clean_items", R"({"items": [{"sizeBytes": 5}]})", items + "missing field `path`"},
        // Fields that came are judged before a missing one is named.
        {"clean_items", R"({"items": [{"sizeBytes": 5, "sizeBytes": "x"}]})",
         items + "invalid type: string \"x\", expected u64"},
        {"clean_items", R"({"items": [], "items": 5})", items + "invalid type: integer `5`, expected a sequence"},
        {"clean_items", R"({"items": ["/x"]})", items + "invalid type: string \"/x\", expected struct ItemToClean"},
        {"clean_items", R"({"Items": []})", items + "command clean_items missing required key items"},
        {"clean_items", R"([{"items": []}])", items + "command clean_items missing required key items"},
        {"clean_items", "", items + "command clean_items missing required key items"},
        {"clean_items", R"({"items": []} x)", "err invalid args: not valid JSON"},
        {"clean_items", "{\"items\": [{\"path\": \"/nx-brisvane/\xff\"}]}", "err invalid args: not valid JSON"},
        {"clean_items", deep, "err invalid args: nested deeper than 128 levels"},
        {"delete_duplicates", R"({"groups": [)" + group(entry, "-1") + R"(], "files": []})",
         groups + "invalid value: integer `-1`, expected u64"},
        {"delete_duplicates", R"({"groups": [)" + group(entry, "18446744073709551616") + R"(], "files": []})",
         groups + "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {"delete_duplicates",
         R"({"groups": [)" +
             group(R"({"path": "/nx-brisvane/a", "name": "a", "size": 3, "sizeFormatted": "x", "hash": 5})") +
             R"(], "files": []})",
         groups + "invalid type: integer `5`, expected a string"},
        {"delete_duplicates",
         R"({"groups": [)" + group(R"({"path": "/nx-brisvane/a", "name": "a", "size": null, "sizeFormatted": "x"})") +
             R"(], "files": []})",
         groups + "invalid type: null, expected u64"},
        {"delete_duplicates", R"({"groups": [{"key": "k", "count": 2, "files": [], "totalSize": 6}], "files": []})",
         groups + "missing field `totalSizeFormatted`"},
        {"delete_duplicates", R"({"groups": [{"key": "k", "count": 2, "files": {}, "totalSize": 6}], "files": []})",
         groups + "invalid type: map, expected a sequence"},
        // The groups are judged before the files.
        {"delete_duplicates", R"({"files": 2, "groups": 1})",
         groups + "invalid type: integer `1`, expected a sequence"},
        {"delete_duplicates", R"({"files": []})", groups + "command delete_duplicates missing required key groups"},
        {"delete_duplicates", R"({"groups": []})", files + "command delete_duplicates missing required key files"},
        {"delete_duplicates", R"({"groups": [], "files": [{"path": "/nx-brisvane/b", "size": "3"}]})",
         files + "invalid type: string \"3\", expected u64"},
        {"delete_duplicates", R"({"groups": [], "files": [{"size": 3}]})", files + "missing field `path`"},
    };
    // Each error names the argument it came from. Groups are judged before files whatever their
    // order in the text, and file records reject a size given as a string.
    expect_answers(dispatcher, calls);
}
