#include "platform/linux/systemd_units.hpp"

#include "platform/linux/proc_reader.hpp"
#include "platform/security_center.hpp"

namespace brisvane::platform::linux_units {

namespace {

bool installed(const UnitState& u) { return !u.load_state.empty() && u.load_state != "not-found"; }

bool running(const UnitState& u) {
    return u.active_state == "active" || u.active_state == "reloading" || u.active_state == "activating";
}

bool enabled(const UnitState& u) {
    return (u.unit_file_state == "enabled" || u.unit_file_state == "enabled-runtime") && u.active_state != "failed";
}

}  // namespace

std::vector<UnitState> parse_unit_states(std::string_view text) {
    std::vector<UnitState> out;
    bool in_block = false;
    while (!text.empty()) {
        const std::string_view line = linux_fs::next_line(text);
        if (line.empty()) {
            in_block = false;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!in_block) {
            out.emplace_back();
            in_block = true;
        }
        const std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        UnitState& u = out.back();
        if (key == "Id") u.id = std::move(value);
        else if (key == "LoadState") u.load_state = std::move(value);
        else if (key == "ActiveState") u.active_state = std::move(value);
        else if (key == "UnitFileState") u.unit_file_state = std::move(value);
    }
    return out;
}

std::optional<std::uint32_t> protection_health(const std::vector<UnitState>& units) {
    if (units.empty()) return std::nullopt;
    bool any_installed = false;
    for (const auto& u : units) {
        if (!installed(u)) continue;
        if (running(u) || enabled(u)) return kHealthGood;
        any_installed = true;
    }
    return any_installed ? kHealthPoor : kHealthNotMonitored;
}

}  // namespace brisvane::platform::linux_units
