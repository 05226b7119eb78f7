#include "platform/security_center.hpp"

#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/linux/systemd_units.hpp"

namespace brisvane::platform {

namespace {

std::vector<std::string> provider_units(SecurityProvider provider) {
    switch (provider) {
        case SecurityProvider::firewall: return {"ufw.service", "firewalld.service", "nftables.service"};
        case SecurityProvider::antivirus: return {"clamav-daemon.service"};
        case SecurityProvider::autoupdate_settings: return {"unattended-upgrades.service", "apt-daily-upgrade.timer"};
    }
    return {};
}

}  // namespace

std::optional<std::uint32_t> security_provider_health(SecurityProvider provider) {
    const auto units = provider_units(provider);
    std::vector<std::string> argv = {"systemctl", "show", "--property=Id,LoadState,ActiveState,UnitFileState", "--"};
    argv.insert(argv.end(), units.begin(), units.end());
    const auto outcome = run_program(argv);
    // Without a running service manager systemctl fails and prints nothing on standard output.
    if (!outcome.started || outcome.exit_code != 0) return std::nullopt;
    const auto states = linux_units::parse_unit_states(outcome.output);
    if (states.size() != units.size()) return std::nullopt;
    return linux_units::protection_health(states);
}

}  // namespace brisvane::platform
