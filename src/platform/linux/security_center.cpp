/*
 * Turns unit states from systemd and the protections' own settings into one health value per
 * security provider. security_provider_health asks systemctl once for the units behind the
 * requested provider, pairs each unit state with that provider's setting readings, and passes the
 * resulting Protection values to protection_health. Any failure to query the service manager gives
 * nullopt rather than a guess.
 */
#include "platform/security_center.hpp"

#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/linux/security_readings.hpp"
#include "platform/linux/systemd_units.hpp"

namespace brisvane::platform {

namespace {

using linux_security::Protection;
using linux_units::UnitState;

// The states of `units`, in their order; nullopt when the service manager cannot be asked.
std::optional<std::vector<UnitState>> unit_states(const std::vector<std::string>& units) {
    // The "--" stops systemctl from taking any unit name that follows as an option.
    std::vector<std::string> argv = {"systemctl", "show", "--property=Id,LoadState,ActiveState,UnitFileState", "--"};
    argv.insert(argv.end(), units.begin(), units.end());
    const auto outcome = run_program(argv);
    // Without a running service manager systemctl fails and prints nothing on standard output.
    if (!outcome.started || outcome.exit_code != 0) return std::nullopt;
    auto states = linux_units::parse_unit_states(outcome.output);
    // Callers index the result by position, so output that doesn't yield exactly one state per
    // requested unit is rejected.
    if (states.size() != units.size()) return std::nullopt;
    return states;
}

}  // namespace

std::optional<std::uint32_t> security_provider_health(SecurityProvider provider) {
    const linux_security::SecurityFiles files;
    switch (provider) {
        case SecurityProvider::firewall: {
            const auto units = unit_states({"ufw.service", "firewalld.service", "nftables.service"});
            if (!units) return std::nullopt;
            // The three firewalls are alternatives, so any one of them on makes the firewall good;
            // firewalld has no setting of its own and counts as on once its unit is active.
            return linux_security::protection_health({
                linux_security::service_protection((*units)[0], linux_security::read_ufw_enabled(files)),
                linux_security::service_protection((*units)[1]),
                linux_security::service_protection((*units)[2], linux_security::read_nftables_filters(files)),
            });
        }
        case SecurityProvider::antivirus: {
            const auto units = unit_states({"clamav-daemon.service"});
            if (!units) return std::nullopt;
            return linux_security::protection_health({linux_security::service_protection((*units)[0])});
        }
        case SecurityProvider::autoupdate_settings: {
            const auto units = unit_states({"apt-daily-upgrade.timer"});
            if (!units) return std::nullopt;
            return linux_security::protection_health({linux_security::update_protection(
                (*units)[0], linux_security::read_unattended_upgrade_present(files),
                linux_security::read_unattended_upgrade_on(files))});
        }
    }
    return std::nullopt;
}

}  // namespace brisvane::platform
