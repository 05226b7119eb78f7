#pragma once
// The health of the machine's protections as the system's security services report it.
#include <cstdint>
#include <optional>

namespace brisvane::platform {

enum class SecurityProvider : std::uint32_t { firewall = 1, autoupdate_settings = 2, antivirus = 4 };

// Health values as reported.
inline constexpr std::uint32_t kHealthGood = 0;
inline constexpr std::uint32_t kHealthNotMonitored = 1;
inline constexpr std::uint32_t kHealthPoor = 2;
inline constexpr std::uint32_t kHealthSnoozed = 3;

// The provider's health value; nullopt when the query failed.
//
// On Linux a protection is good only when it is really on: its service or timer active and,
// where the service runs whatever its settings say, its own configuration switching it on
//   firewall     ufw (ENABLED=yes), firewalld, nftables (a ruleset that drops or rejects)
//   antivirus    clamav-daemon
//   auto-update  unattended-upgrade installed, APT::Periodic::Unattended-Upgrade on,
//                apt-daily-upgrade.timer active
// Installed but not so: poor; none installed: not monitored; no service manager to ask, or a
// setting that decides the answer cannot be read: nullopt (linux/security_readings.hpp).
std::optional<std::uint32_t> security_provider_health(SecurityProvider provider);

}  // namespace brisvane::platform
