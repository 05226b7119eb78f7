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
// On Linux the providers are services and timers of the service manager (systemd):
//   firewall     ufw.service, firewalld.service, nftables.service
//   antivirus    clamav-daemon.service
//   auto-update  unattended-upgrades.service, apt-daily-upgrade.timer
// One of them active, or enabled and not failed: good; installed but none of them so: poor; none
// installed: not monitored; no service manager to ask (or it cannot be asked): nullopt.
std::optional<std::uint32_t> security_provider_health(SecurityProvider provider);

}  // namespace brisvane::platform
