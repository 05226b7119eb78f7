/*
 * Parses the property blocks that systemctl show prints into one UnitState per unit, and judges a
 * unit's load and active states.
 */
#include "platform/linux/systemd_units.hpp"

#include "platform/linux/proc_reader.hpp"

namespace brisvane::platform::linux_units {

bool installed(const UnitState& unit) { return !unit.load_state.empty() && unit.load_state != "not-found"; }

bool active(const UnitState& unit) { return unit.active_state == "active" || unit.active_state == "reloading"; }

std::vector<UnitState> parse_unit_states(std::string_view text) {
    std::vector<UnitState> out;
    bool in_block = false;
    while (!text.empty()) {
        const std::string_view line = linux_fs::next_line(text);
        // An empty line closes the current block, so the next KEY=VALUE line starts a new unit;
        // several empty lines in a row start nothing.
        if (line.empty()) {
            in_block = false;
            continue;
        }
        const auto eq = line.find('=');
        // A line without '=' neither opens nor closes a block.
        if (eq == std::string_view::npos) continue;
        if (!in_block) {
            out.emplace_back();
            in_block = true;
        }
        const std::string_view key = line.substr(0, eq);
        // The value is everything after the first '=', so values that contain '=' stay whole.
        // Unknown keys are ignored, and a repeated key overwrites the earlier value.
        std::string value(line.substr(eq + 1));
        UnitState& u = out.back();
        if (key == "Id") u.id = std::move(value);
        else if (key == "LoadState") u.load_state = std::move(value);
        else if (key == "ActiveState") u.active_state = std::move(value);
        else if (key == "UnitFileState") u.unit_file_state = std::move(value);
    }
    return out;
}

}  // namespace brisvane::platform::linux_units
