#pragma once
// What the security status reads besides systemd's units: the protections' own settings, and
// the rules that turn both into a health value.
//
// A unit that is merely enabled, or active without protecting anything, is no protection:
//   ufw        ufw.service active and ENABLED=yes in /etc/ufw/ufw.conf (ufw.service is active
//              whenever ufw is installed, even switched off)
//   firewalld  firewalld.service active
//   nftables   nftables.service active and its configuration holds a drop or reject verdict
//              (Debian's default ruleset accepts everything)
//   antivirus  clamav-daemon.service active
//   updates    /usr/bin/unattended-upgrade present, APT::Periodic::Unattended-Upgrade on in
//              apt's configuration and apt-daily-upgrade.timer active (the timer comes with apt
//              and installs nothing on its own)
// Active means ActiveState "active" or "reloading": "activating" is also what a daemon that
// keeps crashing shows between restarts.
//
// Parsers take the text of one file; readers open files at the paths of SecurityFiles, so
// tests can put fixtures in their place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/systemd_units.hpp"

namespace brisvane::platform::linux_security {

// Every file the security status reads, in one place.
struct SecurityFiles {
    std::string ufw_conf = "/etc/ufw/ufw.conf";
    std::string nftables_conf = "/etc/nftables.conf";
    // Relative include paths of the nftables configuration are looked up here, as nft does.
    std::string nftables_include_folder = "/etc";
    std::string apt_conf_parts = "/etc/apt/apt.conf.d";
    std::string apt_conf_main = "/etc/apt/apt.conf";
    std::string unattended_upgrade = "/usr/bin/unattended-upgrade";
};

// --- parsers ---

// Whether ufw.conf switches ufw on: its last ENABLED= line says "yes" or "YES" (quoted or
// not), as ufw's start script reads it when it sources the file.
bool ufw_enabled(std::string_view text);

// An nftables configuration file: whether a rule or chain policy of it drops or rejects, and
// the paths it includes, as written.
struct NftablesText {
    bool filters = false;
    std::vector<std::string> includes;
};
NftablesText scan_nftables(std::string_view text);

// The value of `key` after apt reads the configuration file `text`, given `value` from the files
// read before it. Handles "A::B::C value;", nested scopes "A { B { C value; }; };", quoted and
// bare values, //, # and /* */ comments and "#clear"; keys compare without regard to case, as in
// apt. "#include" is not followed.
std::optional<std::string> apt_config_value(std::string_view text, std::string_view key,
                                            std::optional<std::string> value);

// Whether apt reads a file of this name in apt.conf.d: letters, digits, "_", "-", ":" and ".",
// not first and not last a ".", and no extension but ".conf".
bool apt_conf_part_name(std::string_view name);

// Whether apt's daily job runs unattended-upgrade for this APT::Periodic::Unattended-Upgrade
// value. The job (apt.systemd.daily) compares the text with "0" and skips only then; "always",
// "1", "7d" and even "0d" run it (a zero interval is always due). An empty value stops the job.
bool periodic_interval_on(std::string_view value);

// --- readers; nullopt when something that decides the answer cannot be read ---

// ENABLED=yes in ufw.conf; a missing file is false.
std::optional<bool> read_ufw_enabled(const SecurityFiles& files);
// Whether the nftables configuration, with the files it includes, filters; a missing
// configuration is false.
std::optional<bool> read_nftables_filters(const SecurityFiles& files);
// APT::Periodic::Unattended-Upgrade as apt reads it: the parts folder in name order, then the
// main file; the last value wins.
std::optional<bool> read_unattended_upgrade_on(const SecurityFiles& files);
// Whether the unattended-upgrade program is there: a regular file that may be executed.
std::optional<bool> read_unattended_upgrade_present(const SecurityFiles& files);

// --- rules ---

// What one provider of a protection amounts to.
enum class Protection { absent, off, on, unreadable };

// A service-based provider: absent when its unit is not installed, off while the unit is not
// active, otherwise as its own setting says (`setting_on`; nullopt: unreadable).
Protection service_protection(const linux_units::UnitState& unit, std::optional<bool> setting_on = true);

// Automatic updates: absent when neither the program nor the timer is installed; off while the
// program is missing or the timer is not active; otherwise as the periodic setting says.
Protection update_protection(const linux_units::UnitState& timer, std::optional<bool> program_present,
                             std::optional<bool> periodic_on);

// The health of a protection served by any of `providers`: good when one is on; unknown
// (nullopt) when none is but one cannot be read; poor when one is installed; not monitored
// when none is.
std::optional<std::uint32_t> protection_health(const std::vector<Protection>& providers);

}  // namespace brisvane::platform::linux_security
