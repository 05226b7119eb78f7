// The command table: one row per named command, in the order names are compared.
// Each family's glue (decode the arguments, run, write the result) sits above its rows.
#include "lib/dispatcher.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "commands/browser.hpp"
#include "commands/cleaner.hpp"
#include "commands/duplicates.hpp"
#include "commands/disk.hpp"
#include "commands/monitor.hpp"
#include "commands/network.hpp"
#include "commands/optimizer.hpp"
#include "commands/processes.hpp"
#include "commands/security.hpp"
#include "commands/settings.hpp"
#include "core/args.hpp"
#include "lib/settings_store.hpp"

namespace brisvane::lib {

namespace {

// --- settings ---

CommandOutcome run_get_settings(const Json&) {
    // The quick lane runs this on its own thread, so opening the store here never blocks the
    // window.
    std::string error;
    SettingsStore* store = open_settings_store(error);
    // Unlike run_set_settings, this rejection does not include the store's error text.
    if (store == nullptr) store = open_settings_store(error);  // one retry; the first failure is forgotten
    if (store == nullptr) return {false, "failed to open settings store"};
    return {true, core::to_json_text(commands::get_settings(*store))};
}

CommandOutcome run_set_settings(const Json& args) {
    // Decoding comes first: a bad or missing "settings" throws core::ArgError, which the
    // dispatcher turns into a rejection before the store is ever opened.
    const auto settings = core::decode_arg<core::AppSettings>(args, "set_settings", "settings");
    std::string error;
    SettingsStore* store = open_settings_store(error);
    if (store == nullptr) return {false, "store error: " + error};
    // set_settings gives a failure text when it fails, and that text becomes the rejection; on
    // success the call resolves with the JSON text null.
    if (auto failure = commands::set_settings(*store, settings)) return {false, std::move(*failure)};
    return {true, "null"};
}

// --- cleaner, browser ---

CommandOutcome run_scan_system(const Json&) {
    return {true, core::to_json_text(commands::scan_system())};
}

// clean_items and delete_duplicates can be sent megabytes of records: their rows also read them
// straight from the text (core::decode_record_lists), and take the ordinary way only for a text
// that it declines.
CommandOutcome clean_items_outcome(const std::vector<core::ItemToClean>& items) {
    return {true, core::to_json_text(commands::clean_items(items))};
}

CommandOutcome run_clean_items(const Json& args) {
    // Used only when run_clean_items_text declines; it must give the same items as the text path
    // does.
    return clean_items_outcome(core::decode_arg<std::vector<core::ItemToClean>>(args, "clean_items", "items"));
}

std::optional<CommandOutcome> run_clean_items_text(std::string_view text) {
    std::vector<core::ItemToClean> items;
    // Each pair names a field and the list to fill. False means the text was declined, and the
    // dispatcher then parses the whole text again and calls run_clean_items.
    if (!core::decode_record_lists(text, {{"items", &items}})) return std::nullopt;
    return clean_items_outcome(items);
}

CommandOutcome run_scan_browser(const Json& args) {
    const auto browsers = core::decode_arg<std::vector<std::string>>(args, "scan_browser", "browsers");
    return {true, core::to_json_text(commands::scan_browser(browsers))};
}

CommandOutcome run_clean_browser(const Json& args) {
    const auto browsers = core::decode_arg<std::vector<std::string>>(args, "clean_browser", "browsers");
    return {true, core::to_json_text(commands::clean_browser(browsers))};
}

// --- duplicates ---

CommandOutcome run_scan_duplicates(const Json& args) {
    const auto folders = core::decode_arg<std::vector<std::string>>(args, "scan_duplicates", "folders");
    const auto scan_type = core::decode_arg<std::string>(args, "scan_duplicates", "scanType");
    const auto result = commands::scan_duplicates(folders, scan_type);
    // scan_duplicates is the only row here that also passes commands::json_size of its result to
    // to_json_text.
    return {true, core::to_json_text(result, commands::json_size(result))};
}

CommandOutcome delete_duplicates_outcome(const std::vector<core::DuplicateGroup>& groups,
                                         const std::vector<core::FileToDelete>& files) {
    return {true, core::to_json_text(commands::delete_duplicates(groups, files))};
}

CommandOutcome run_delete_duplicates(const Json& args) {
    // Groups are decoded before files, so when both are bad the rejection reports the groups
    // field.
    const auto groups = core::decode_arg<std::vector<core::DuplicateGroup>>(args, "delete_duplicates", "groups");
    const auto files = core::decode_arg<std::vector<core::FileToDelete>>(args, "delete_duplicates", "files");
    return delete_duplicates_outcome(groups, files);
}

std::optional<CommandOutcome> run_delete_duplicates_text(std::string_view text) {
    std::vector<core::DuplicateGroup> groups;
    std::vector<core::FileToDelete> files;
    // Both lists must come from the text path; on decline the whole call is decoded again by
    // run_delete_duplicates, never a mix of the two.
    if (!core::decode_record_lists(text, {{"groups", &groups}, {"files", &files}})) return std::nullopt;
    return delete_duplicates_outcome(groups, files);
}

// --- disk ---

CommandOutcome run_analyze_disk(const Json& args) {
    const auto target = core::decode_arg<std::string>(args, "analyze_disk", "targetPath");
    return {true, core::to_json_text(commands::analyze_disk(target))};
}

// --- monitor, processes, optimizer ---

CommandOutcome run_get_system_stats(const Json&) {
    return {true, core::to_json_text(commands::get_system_stats())};
}

CommandOutcome run_get_available_drives(const Json&) {
    return {true, core::to_json_text(commands::get_available_drives())};
}

CommandOutcome run_get_common_folders(const Json&) {
    return {true, core::to_json_text(commands::get_common_folders())};
}

CommandOutcome run_get_processes(const Json&) {
    return {true, core::to_json_text(commands::get_processes())};
}

CommandOutcome run_end_process(const Json& args) {
    // The pid is decoded as an unsigned 32-bit value, and end_process gets it as is.
    const auto pid = core::decode_arg<std::uint32_t>(args, "end_process", "pid");
    return {true, core::to_json_text(commands::end_process(pid))};
}

CommandOutcome run_end_multiple_processes(const Json& args) {
    // The whole list is decoded before any process is ended, so one bad entry rejects the call and
    // ends nothing.
    const auto pids = core::decode_arg<std::vector<std::uint32_t>>(args, "end_multiple_processes", "pids");
    return {true, core::to_json_text(commands::end_multiple_processes(pids))};
}

CommandOutcome run_boost_memory(const Json&) {
    return {true, core::to_json_text(commands::boost_memory())};
}

CommandOutcome run_get_optimization_stats(const Json&) {
    return {true, core::to_json_text(commands::get_optimization_stats())};
}

CommandOutcome run_get_performance_snapshot(const Json&) {
    return {true, core::to_json_text(commands::get_performance_snapshot())};
}

// --- network, security ---

CommandOutcome run_get_network_stats(const Json&) {
    return {true, core::to_json_text(commands::get_network_stats())};
}

CommandOutcome run_get_security_status(const Json&) {
    return {true, core::to_json_text(commands::get_security_status())};
}

// A quick row runs on the dispatcher's single quick-lane thread in arrival order, so a slow quick
// command delays every later quick call; a task row runs on the task pool. All 20 names are
// distinct, so row order changes only how many comparisons a lookup makes. Only clean_items and
// delete_duplicates set a text reader.
const CommandRow kCommands[] = {
    {"get_settings", CommandKind::quick, &run_get_settings},
    {"set_settings", CommandKind::quick, &run_set_settings},
    {"scan_system", CommandKind::task, &run_scan_system},
    {"clean_items", CommandKind::task, &run_clean_items, &run_clean_items_text},
    {"scan_browser", CommandKind::task, &run_scan_browser},
    {"clean_browser", CommandKind::task, &run_clean_browser},
    {"scan_duplicates", CommandKind::task, &run_scan_duplicates},
    {"delete_duplicates", CommandKind::task, &run_delete_duplicates, &run_delete_duplicates_text},
    {"analyze_disk", CommandKind::task, &run_analyze_disk},
    {"get_system_stats", CommandKind::quick, &run_get_system_stats},
    {"get_available_drives", CommandKind::quick, &run_get_available_drives},
    {"get_common_folders", CommandKind::quick, &run_get_common_folders},
    {"get_network_stats", CommandKind::task, &run_get_network_stats},
    {"get_processes", CommandKind::quick, &run_get_processes},
    {"end_process", CommandKind::quick, &run_end_process},
    {"end_multiple_processes", CommandKind::quick, &run_end_multiple_processes},
    {"boost_memory", CommandKind::quick, &run_boost_memory},
    {"get_optimization_stats", CommandKind::quick, &run_get_optimization_stats},
    {"get_performance_snapshot", CommandKind::task, &run_get_performance_snapshot},
    {"get_security_status", CommandKind::task, &run_get_security_status},
    {"", CommandKind::quick, nullptr},  // end marker, never matched: the dispatcher skips empty names
};

}  // namespace

// Dropping the last row keeps the end marker out of every caller's view, so the table has 20 rows.
std::span<const CommandRow> command_table() {
    return std::span<const CommandRow>(kCommands, std::size(kCommands) - 1);
}

}  // namespace brisvane::lib
