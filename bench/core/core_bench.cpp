// The result writer against nlohmann's dump of the same 100,000 scan items, one get_settings
// call through the dispatcher (hand-off to the quick lane, parse, decode, run, write, answer), and
// the decoding of an argument object of 1,000,000 keys against nlohmann::json::parse of its text.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/json_write.hpp"
#include "lib/dispatcher.hpp"
#include "lib/settings_store.hpp"

namespace {

using brisvane::core::JsonWriter;

// Shaped like the temporary-file scan's items.
struct ScannedItem {
    std::string path;
    std::uint64_t size_bytes;
    std::string size;
    std::string category;
};

void write_json(JsonWriter& w, const ScannedItem& item) {
    w.begin_object();
    w.field("path", item.path).field("sizeBytes", item.size_bytes).field("size", item.size).field("category", item.category);
    w.end_object();
}

const std::vector<ScannedItem>& items() {
    static const std::vector<ScannedItem> list = [] {
        std::vector<ScannedItem> v;
        v.reserve(100'000);
        for (std::uint64_t i = 0; i < 100'000; ++i) {
            const std::uint64_t size = (i * 2654435761u) % 50'000'000;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f KB", static_cast<double>(size) / 1024.0);
            v.push_back({"/home/user/.cache/tmp/session-" + std::to_string(i / 100) + "/chunk_" + std::to_string(i) +
                             ".tmp",
                         size, text, "Temporary Files"});
        }
        return v;
    }();
    return list;
}

void write_items_ours(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = brisvane::core::to_json_text(items());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same into a buffer kept from the previous round: the writer's own cost, without the
// page faults of a fresh 12 MB allocation.
void write_items_ours_reused(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        {
            JsonWriter w(out);
            w.value(items());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void write_items_nlohmann(benchmark::State& state) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items()) {
        list.push_back({{"path", item.path}, {"sizeBytes", item.size_bytes}, {"size", item.size}, {"category", item.category}});
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = list.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// What a command would pay to answer through nlohmann: build the document from the records,
// then dump it.
void build_and_dump_items_nlohmann(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items()) {
            list.push_back({{"path", item.path}, {"sizeBytes", item.size_bytes}, {"size", item.size}, {"category", item.category}});
        }
        std::string out = list.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

class PromiseResponder final : public brisvane::lib::Responder {
public:
    explicit PromiseResponder(std::promise<std::string>& p) : m_promise(p) {}
    void resolve(std::string text) override { m_promise.set_value(std::move(text)); }
    void reject(std::string text) override { m_promise.set_value(std::move(text)); }

private:
    std::promise<std::string>& m_promise;
};

void dispatch_get_settings(benchmark::State& state) {
    brisvane::lib::Dispatcher dispatcher;
    for (auto _ : state) {
        std::promise<std::string> answer;
        auto done = answer.get_future();
        dispatcher.invoke("get_settings", "{}", std::make_unique<PromiseResponder>(answer));
        benchmark::DoNotOptimize(done.get());
    }
}

// The same call without the thread hand-off: find the row, parse, decode, run, write.
void run_get_settings_row(benchmark::State& state) {
    const auto* row = brisvane::lib::find_command(brisvane::lib::command_table(), "get_settings");
    for (auto _ : state) {
        auto outcome = row->run(brisvane::lib::Json::parse("{}"));
        benchmark::DoNotOptimize(outcome.text.data());
    }
}

// {"k0":0,"k1":1,...,"items":[]}: a hostile argument of 1,000,000 keys (16.8 MB) that still
// carries the one key clean_items reads.
const std::string& many_keys_args() {
    static const std::string text = [] {
        std::string t = "{";
        for (int i = 0; i < 1'000'000; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return t + "\"items\":[]}";
    }();
    return text;
}

// What a call pays before its command runs: the depth check, the parse and the lookup of its key.
void decode_args_many_keys(benchmark::State& state) {
    for (auto _ : state) {
        const auto args = brisvane::core::parse_args_text(many_keys_args());
        auto items = brisvane::core::decode_arg<std::vector<brisvane::core::ItemToClean>>(args, "clean_items", "items");
        benchmark::DoNotOptimize(items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * many_keys_args().size()));
}

void parse_many_keys_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(many_keys_args());
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * many_keys_args().size()));
}

}  // namespace

BENCHMARK(write_items_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(write_items_ours_reused)->Unit(benchmark::kMillisecond);
BENCHMARK(write_items_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(build_and_dump_items_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(dispatch_get_settings)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(run_get_settings_row)->Unit(benchmark::kMicrosecond);
// About a second a round: a few rounds are enough.
BENCHMARK(decode_args_many_keys)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(parse_many_keys_nlohmann)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
    // The settings store lives in a folder of the benchmark's own, never the user's.
    char templ[] = "/tmp/brisvane-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 1;
    ::setenv("XDG_CONFIG_HOME", templ, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(templ);
    return 0;
}
