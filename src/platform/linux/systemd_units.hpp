#pragma once
// The state of systemd units as `systemctl show` prints it, and what it says of a protection.
#include <cstdint>
#include <optional>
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

// The health value of a protection served by any of `units`: good when one of them is active
// (or reloading, or starting) or enabled and not failed; poor when one is installed but none is
// so; not monitored when none is installed; nullopt without any state.
std::optional<std::uint32_t> protection_health(const std::vector<UnitState>& units);

}  // namespace brisvane::platform::linux_units
