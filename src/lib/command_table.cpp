// The command table: one row per named command, in the order names are compared.
// Each family's glue (decode the arguments, run, write the result) sits above its rows.
#include "lib/dispatcher.hpp"

#include <array>

namespace brisvane::lib {

namespace {

// --- settings ---

// --- cleaner, browser ---

// --- monitor, processes, optimizer ---

const CommandRow kCommands[] = {
    // get_settings
    // set_settings
    // scan_system
    // clean_items
    // scan_browser
    // clean_browser
    // scan_duplicates (a later issue)
    // delete_duplicates (a later issue)
    // analyze_disk (a later issue)
    // get_system_stats
    // get_available_drives
    // get_common_folders
    // get_network_stats (a later issue)
    // get_processes
    // end_process
    // end_multiple_processes
    // boost_memory
    // get_optimization_stats
    // get_performance_snapshot
    // get_security_status (a later issue)
    {"", CommandKind::quick, nullptr},  // end marker, never matched: the dispatcher skips empty names
};

}  // namespace

std::span<const CommandRow> command_table() {
    return std::span<const CommandRow>(kCommands, std::size(kCommands) - 1);
}

}  // namespace brisvane::lib
