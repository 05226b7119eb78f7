#pragma once
// Security status: what the system's security services say of the firewall, the antivirus and
// the automatic updates.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_write.hpp"
#include "platform/security_center.hpp"

namespace brisvane::commands {

struct SecurityStatus {
    bool available = false;
    std::string firewall;
    std::string antivirus;
    std::string auto_update;
};

void write_json(core::JsonWriter& w, const SecurityStatus& v);

// Asks for the firewall, the antivirus and the update settings, in that order.
SecurityStatus get_security_status();

// --- the rules, apart from where the readings come from ---

// "good", "notMonitored", "poor" or "snoozed" for the health values 0 to 3; "unknown" for any
// other value and for a failed query (nullopt).
std::string health_text(std::optional<std::uint32_t> health);
std::string security_provider_health_text(platform::SecurityProvider provider);
// `available` is true when any of the three texts is not "unknown".
SecurityStatus build_security_status(std::string firewall, std::string antivirus, std::string auto_update);

}  // namespace brisvane::commands
