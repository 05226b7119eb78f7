/*
 * Reports the health of the firewall, the antivirus and the automatic updates as text.
 * get_security_status queries each provider in turn through security_provider_health_text, which
 * hands the platform's optional health value to health_text. build_security_status then decides
 * availability from the three texts alone.
 */
#include "commands/security.hpp"

namespace brisvane::commands {

void write_json(core::JsonWriter& w, const SecurityStatus& v) {
    w.begin_object();
    w.field("available", v.available)
        .field("firewall", v.firewall)
        .field("antivirus", v.antivirus)
        .field("autoUpdate", v.auto_update);
    w.end_object();
}

std::string health_text(std::optional<std::uint32_t> health) {
    // A failed query and an unrecognised value both end as "unknown", so the two cannot be told
    // apart afterwards.
    if (!health) return "unknown";
    switch (*health) {
        case platform::kHealthGood: return "good";
        case platform::kHealthNotMonitored: return "notMonitored";
        case platform::kHealthPoor: return "poor";
        case platform::kHealthSnoozed: return "snoozed";
        default: return "unknown";
    }
}

std::string security_provider_health_text(platform::SecurityProvider provider) {
    return health_text(platform::security_provider_health(provider));
}

SecurityStatus build_security_status(std::string firewall, std::string antivirus, std::string auto_update) {
    SecurityStatus out;
    // For example, "unknown", "poor", "unknown" gives true; only three "unknown" texts give false.
    out.available = firewall != "unknown" || antivirus != "unknown" || auto_update != "unknown";
    out.firewall = std::move(firewall);
    out.antivirus = std::move(antivirus);
    out.auto_update = std::move(auto_update);
    return out;
}

SecurityStatus get_security_status() {
    auto firewall = security_provider_health_text(platform::SecurityProvider::firewall);
    auto antivirus = security_provider_health_text(platform::SecurityProvider::antivirus);
    auto auto_update = security_provider_health_text(platform::SecurityProvider::autoupdate_settings);
    return build_security_status(std::move(firewall), std::move(antivirus), std::move(auto_update));
}

}  // namespace brisvane::commands
