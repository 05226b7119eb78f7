#pragma once
// The state of systemd units as `systemctl show` prints it.
#include <string>
#include <string_view>
#include <vector>

namespace brisvane::platform::linux_units {

struct UnitState {
    std::string id;
    std::string load_state;       // "loaded", "not-found", "masked", ...
    std::string active_state;     // "active", "inactive", "failed", ...
    std::string unit_file_state;  // "enabled", "disabled", "static", ... ; empty when not found
};

// The blocks of `systemctl show --property=Id,LoadState,ActiveState,UnitFileState UNIT...`: one
// block of KEY=VALUE lines per unit, blocks separated by an empty line.
std::vector<UnitState> parse_unit_states(std::string_view text);

// Whether the unit exists on this machine (masked counts: it is installed and kept off).
bool installed(const UnitState& unit);
// Whether the unit is active now: "active" or "reloading".
bool active(const UnitState& unit);

}  // namespace brisvane::platform::linux_units
