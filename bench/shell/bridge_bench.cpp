// tavrinholm-bridge-bench: the real window, web view and page bridge with the real command table
// and commands for measuring the bridge. Always started for automation (bench/shell/run.sh drives
// it through WebKitWebDriver).
//   bench_payload {"bytes": N}  a JSON array of records about N bytes long, built once and then
//                               answered from memory: a call measures transport and parsing
//   get_settings                the real command, noting when each call reaches the quick lane;
//                               between calls the page makes back to back, that is one round trip
//   bench_intervals             the gaps between those notes in nanoseconds (the notes are cleared)
// The page's own clock ticks in whole milliseconds, too coarse for sub-millisecond round trips.
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "core/json_write.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/ui/generated.hpp"
#include "lib/ui/window_host.hpp"

namespace lib = brisvane::lib;

namespace {

lib::CommandOutcome bench_payload(const lib::Json& args) {
    static std::mutex mutex;
    static std::string payload;
    const auto bytes = args.is_object() && args.contains("bytes") ? args["bytes"].get<std::size_t>() : 1000;
    std::lock_guard lock(mutex);
    if (payload.size() < bytes || payload.size() > bytes + 200) {
        payload = "[";
        for (std::size_t i = 0; payload.size() < bytes; ++i) {
            if (i) payload += ',';
            payload += "{\"path\":";
            brisvane::core::append_json_string(payload, "/home/user/Documents/report-" + std::to_string(i) + ".pdf");
            payload += ",\"size\":" + std::to_string(i * 4096) + ",\"modified\":1700000000000}";
        }
        payload += "]";
    }
    return {true, payload};
}

std::mutex g_notes_mutex;
std::vector<std::chrono::steady_clock::time_point> g_notes;

lib::CommandOutcome noted_get_settings(const lib::Json& args) {
    {
        std::lock_guard lock(g_notes_mutex);
        g_notes.push_back(std::chrono::steady_clock::now());
    }
    return lib::find_command(lib::command_table(), "get_settings")->run(args);
}

lib::CommandOutcome bench_intervals(const lib::Json&) {
    std::lock_guard lock(g_notes_mutex);
    std::string out = "[";
    for (std::size_t i = 1; i < g_notes.size(); ++i) {
        if (i > 1) out += ',';
        out += std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(g_notes[i] - g_notes[i - 1]).count());
    }
    g_notes.clear();
    return {true, out + "]"};
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<lib::CommandRow> rows = {
        {"get_settings", lib::CommandKind::quick, &noted_get_settings},
        {"bench_payload", lib::CommandKind::quick, &bench_payload},
        {"bench_intervals", lib::CommandKind::quick, &bench_intervals},
    };
    rows.insert(rows.end(), lib::command_table().begin(), lib::command_table().end());
    auto* dispatcher = new lib::Dispatcher(rows);
    const auto* context = new lib::AppContext(lib::build_app_context(lib::AssetTable(lib::generated::asset_data())));
    g_set_prgname("tavrinholm");
    if (!gtk_init_check(&argc, &argv)) return 1;
    auto* host = new lib::ui::WindowHost(*context, *dispatcher, lib::ui::WindowOptions{true});
    host->run();
    _exit(0);
}
