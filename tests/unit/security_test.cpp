/*
 * Tests the security status reply and the Linux readers behind it. The readers turn health codes
 * into texts, split unit state output into units, read the ufw switch, scan nftables rulesets for
 * filtering verdicts and includes, and resolve apt configuration values across nested scopes,
 * comments and #clear. The decisions turn unit states and settings into a Protection, and several
 * providers into one health. Everything is fed literal text, so no command runs and no file is
 * read.
 */
#include "commands/security.hpp"

#include <gtest/gtest.h>

#include "platform/linux/security_readings.hpp"
#include "platform/linux/systemd_units.hpp"

using namespace brisvane;
using namespace brisvane::commands;
namespace linux_units = brisvane::platform::linux_units;
namespace linux_security = brisvane::platform::linux_security;

// Codes 0 to 3 have names; any other code and a missing code give "unknown".
TEST(security_status, health_texts) {
    const struct {
        std::optional<std::uint32_t> health;
        const char* text;
    } cases[] = {
        {0, "good"}, {1, "notMonitored"}, {2, "poor"}, {3, "snoozed"}, {4, "unknown"}, {0xffffffffu, "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(health_text(c.health), c.text);
}

TEST(security_status, available_when_any_text_is_known) {
    const struct {
        const char *firewall, *antivirus, *update;
        bool available;
    } cases[] = {
        {"good", "poor", "snoozed", true},
        {"unknown", "unknown", "unknown", false},
        {"unknown", "unknown", "notMonitored", true},
        {"unknown", "good", "unknown", true},
    };
    // The status counts as available unless all three texts are "unknown"; "notMonitored" alone is
    // enough.
    for (const auto& c : cases) {
        EXPECT_EQ(build_security_status(c.firewall, c.antivirus, c.update).available, c.available)
            << c.firewall << " " << c.antivirus << " " << c.update;
    }
    // The JSON keys are fixed here, with autoUpdate for the update text.
    EXPECT_EQ(core::to_json_text(build_security_status("good", "poor", "snoozed")),
              R"({"available":true,"firewall":"good","antivirus":"poor","autoUpdate":"snoozed"})");
}

TEST(systemd_units, parse_show_output) {
    // Unit blocks are separated by blank lines and read as key=value pairs. An empty value stays
    // empty, and the order of the units is kept.
    const auto units = linux_units::parse_unit_states(
        "Id=ufw.service\nLoadState=loaded\nActiveState=active\nUnitFileState=enabled\n\n"
        "Id=firewalld.service\nLoadState=not-found\nActiveState=inactive\nUnitFileState=\n\n"
        "Id=nftables.service\nLoadState=masked\nActiveState=inactive\nUnitFileState=masked\n");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].id, "ufw.service");
    EXPECT_EQ(units[0].unit_file_state, "enabled");
    EXPECT_EQ(units[1].load_state, "not-found");
    EXPECT_EQ(units[1].unit_file_state, "");
    EXPECT_EQ(units[2].active_state, "inactive");
    // Empty output gives no units.
    EXPECT_TRUE(linux_units::parse_unit_states("").empty());
}

TEST(security_readings, ufw_switch) {
    // Quotes and a trailing comment are stripped, and leading blanks are allowed. The value
    // matches only as all-lowercase or all-uppercase yes, so "Yes" and "yesno" are off. A
    // commented line, a missing key or empty text is off too.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"# /etc/ufw/ufw.conf\n#\n\nENABLED=yes\nLOGLEVEL=low\n", true},
        {"ENABLED=no\nLOGLEVEL=low\n", false},
        {"ENABLED=YES\n", true},
        {"ENABLED=\"yes\"\n", true},
        {"ENABLED='yes'  # switched on by hand\n", true},
        {"  ENABLED=yes\n", true},
        {"ENABLED=yes\nENABLED=no\n", false},  // sourced by the shell: the last line wins
        {"#ENABLED=yes\nENABLED=no\n", false},
        {"ENABLED=Yes\n", false},
        {"ENABLED=yesno\n", false},
        {"LOGLEVEL=low\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_security::ufw_enabled(c.text), c.enabled) << c.text;
}

TEST(security_readings, nftables_ruleset_that_filters) {
    // Debian's default configuration: filter chains that accept everything.
    constexpr const char* kDebianDefault =
        "#!/usr/sbin/nft -f\n\nflush ruleset\n\ntable inet filter {\n"
        "\tchain input {\n\t\ttype filter hook input priority filter;\n\t}\n"
        "\tchain forward {\n\t\ttype filter hook forward priority filter;\n\t}\n"
        "\tchain output {\n\t\ttype filter hook output priority filter;\n\t}\n}\n";
    const struct {
        const char* name;
        std::string text;
        bool filters;
        std::vector<std::string> includes;
    } cases[] = {
        {"Debian's default", kDebianDefault, false, {}},
        {"drop policy",
         "table inet filter {\n chain input {\n  type filter hook input priority 0; policy drop;\n }\n}\n", true, {}},
        {"reject rule",
         "table inet f { chain input { type filter hook input priority 0; tcp dport 23 reject with tcp reset } }", true,
         {}},
        {"drop in a verdict map", "add rule inet f input tcp dport vmap {22:accept,23:drop}", true, {}},
        {"accept policy and accept rules",
         "table inet f { chain input { type filter hook input priority 0; policy accept; ct state established accept; "
         "} }",
         false, {}},
        {"drop in a comment only", "table inet f { chain input { policy accept; # drop later\n } }", false, {}},
        {"drop in a quoted comment only", "add rule inet f input accept comment \"drop ssh\"", false, {}},
        {"names that only contain the word", "table inet f { chain drop-invalid { } chain reject_log { } }", false, {}},
        {"includes", "flush ruleset\ninclude \"/etc/nftables.d/*.nft\"\ninclude \"local.nft\" # not \"x\"\n", false,
         {"/etc/nftables.d/*.nft", "local.nft"}},
        {"a quoted text that is not included", "define NOTE = \"rules.nft\"", false, {}},
    };
    // filters is true only when drop or reject appears as a verdict: a policy, a rule or an entry
    // of a verdict map. The same words in comments, quoted strings or chain names do not count,
    // and a ruleset that accepts everything is not filtering. includes gathers the quoted path
    // after each include keyword, leaving out quotes in comments and in other statements.
    for (const auto& c : cases) {
        const auto scan = linux_security::scan_nftables(c.text);
        EXPECT_EQ(scan.filters, c.filters) << c.name;
        EXPECT_EQ(scan.includes, c.includes) << c.name;
    }
}

TEST(security_readings, apt_configuration_value) {
    constexpr const char* kKey = "APT::Periodic::Unattended-Upgrade";
    const struct {
        const char* name;
        const char* text;
        std::optional<std::string> before;
        std::optional<std::string> after;
    } cases[] = {
        {"full name", "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n",
         std::nullopt, "1"},
        {"nested scopes", "APT { Periodic { Unattended-Upgrade \"1\"; }; };", std::nullopt, "1"},
        {"nested on several lines", "APT\n{\n  Periodic\n  {\n    Unattended-Upgrade \"1\";\n  };\n};\n",
         std::nullopt, "1"},
        {"partly nested", "APT::Periodic { Update-Package-Lists \"1\"; Unattended-Upgrade \"7\"; };", std::nullopt,
         "7"},
        {"bare value, other case", "apt::periodic::unattended-upgrade 1;", std::nullopt, "1"},
        {"the later line wins", "APT::Periodic::Unattended-Upgrade \"1\";\nAPT::Periodic::Unattended-Upgrade \"0\";",
         std::nullopt, "0"},
        {"another file's value stays", "APT::Periodic::Update-Package-Lists \"1\";", "1", "1"},
        {"and is replaced", "APT::Periodic::Unattended-Upgrade \"0\";", "1", "0"},
        {"comments", "// APT::Periodic::Unattended-Upgrade \"1\";\n# APT::Periodic::Unattended-Upgrade \"1\";\n"
                     "/* APT::Periodic::Unattended-Upgrade \"1\";\n */ APT::Periodic::Unattended-Upgrade \"0\"; // on?",
         std::nullopt, "0"},
        {"comment after the value", "APT::Periodic::Unattended-Upgrade \"1\"; # daily", std::nullopt, "1"},
        {"a quoted // is no comment", "Acquire::http::Proxy \"http://x\"; APT::Periodic::Unattended-Upgrade \"1\";",
         std::nullopt, "1"},
        {"another scope's key", "Unattended-Upgrade { Periodic \"1\"; }; APT::Periodic::Unattended-Upgrade-X \"1\";",
         std::nullopt, std::nullopt},
        {"a scope closed before", "APT { Periodic { }; Unattended-Upgrade \"1\"; };", std::nullopt, std::nullopt},
        {"#clear of the key", "#clear APT::Periodic::Unattended-Upgrade;", "1", std::nullopt},
        {"#clear of its scope", "#clear APT::Periodic;", "1", std::nullopt},
        {"#clear of another key", "#clear APT::Periodic::Unattended-Upgrade-X;", "1", "1"},
        {"list items are no values", "APT::Periodic::Unattended-Upgrade { \"1\"; };", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_security::apt_config_value(c.text, kKey, c.before), c.after) << c.name;
    }
}

TEST(security_readings, apt_conf_part_names) {
    const struct {
        const char* name;
        bool read;
    } cases[] = {
        {"20auto-upgrades", true}, {"50unattended-upgrades", true}, {"99local.conf", true}, {"a:b_c", true},
        {"20auto-upgrades.dpkg-old", false}, {"20auto-upgrades.ucf-dist", false}, {"50local~", false},
        {"local.conf.bak", false}, {".hidden", false}, {"ends.", false}, {"with space", false}, {"", false},
    };
    // The accepted names are made of letters, digits and - _ : . with the dotted ones here ending
    // in .conf. Backup suffixes, a leading or trailing dot, a blank and the empty name are
    // skipped.
    for (const auto& c : cases) EXPECT_EQ(linux_security::apt_conf_part_name(c.name), c.read) << c.name;
}

TEST(security_readings, periodic_interval) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {
        {"1", true}, {"7", true}, {"12h", true}, {"1d", true}, {"always", true},
        // apt's daily job skips only the exact text "0"; "0d" and "00" are a zero interval, due every run.
        {"0d", true}, {"00", true},
        {"0", false}, {"", false},
    };
    // Of the values here, only "0" and the empty text are off.
    for (const auto& c : cases) EXPECT_EQ(linux_security::periodic_interval_on(c.value), c.on) << c.value;
}

TEST(security_readings, protection_of_units_and_settings) {
    using linux_security::Protection;
    using U = linux_units::UnitState;
    const U missing{"a", "not-found", "inactive", ""};
    const U running{"b", "loaded", "active", "enabled"};
    const U enabled_stopped{"b", "loaded", "inactive", "enabled"};
    const struct {
        const char* name;
        U unit;
        std::optional<bool> setting;
        Protection protection;
    } services[] = {
        {"active, switched on", running, true, Protection::on},
        {"active, started by hand", {"b", "loaded", "active", "disabled"}, true, Protection::on},
        {"reloading", {"b", "loaded", "reloading", "enabled"}, true, Protection::on},
        {"active, switched off in its configuration", running, false, Protection::off},
        {"active, configuration unreadable", running, std::nullopt, Protection::unreadable},
        {"enabled but stopped", enabled_stopped, true, Protection::off},
        {"restarting after a crash", {"b", "loaded", "activating", "enabled"}, true, Protection::off},
        {"failed", {"b", "loaded", "failed", "enabled"}, true, Protection::off},
        {"masked", {"b", "masked", "inactive", "masked"}, true, Protection::off},
        {"stopped, configuration unreadable", enabled_stopped, std::nullopt, Protection::off},
        {"not installed", missing, true, Protection::absent},
    };
    // A unit that is not found is absent. It is on only while active or reloading, and then the
    // setting decides: false gives off and unknown gives unreadable. Any other active state is off
    // whatever the setting, and the unit file state, such as disabled, does not matter.
    for (const auto& c : services) {
        EXPECT_EQ(linux_security::service_protection(c.unit, c.setting), c.protection) << c.name;
    }

    const U timer_waiting{"t", "loaded", "active", "enabled"};
    const struct {
        const char* name;
        U timer;
        std::optional<bool> program, periodic;
        Protection protection;
    } updates[] = {
        {"program, periodic on, timer active", timer_waiting, true, true, Protection::on},
        {"periodic off", timer_waiting, true, false, Protection::off},
        {"program missing", timer_waiting, false, true, Protection::off},
        {"timer enabled but not active", enabled_stopped, true, true, Protection::off},
        {"timer not installed", missing, true, true, Protection::off},
        {"periodic setting unreadable", timer_waiting, true, std::nullopt, Protection::unreadable},
        {"program unreadable", timer_waiting, std::nullopt, true, Protection::unreadable},
        {"neither program nor timer", missing, false, true, Protection::absent},
    };
    // On needs the program, the periodic setting and an active timer. An unknown program or
    // periodic setting with an active timer gives unreadable, no program and no timer gives
    // absent, and every other mix here is off.
    for (const auto& c : updates) {
        EXPECT_EQ(linux_security::update_protection(c.timer, c.program, c.periodic), c.protection) << c.name;
    }
}

TEST(security_readings, health_of_a_protection) {
    using P = linux_security::Protection;
    const struct {
        std::vector<P> providers;
        std::optional<std::uint32_t> health;
    } cases[] = {
        {{P::absent, P::on, P::off}, platform::kHealthGood},
        {{P::unreadable, P::on}, platform::kHealthGood},
        {{P::off, P::unreadable}, std::nullopt},
        {{P::off, P::absent}, platform::kHealthPoor},
        {{P::absent, P::absent}, platform::kHealthNotMonitored},
    };
    // The best provider decides. Any on gives good; otherwise an unreadable one leaves the health
    // unknown; otherwise an off one gives poor. Only when all are absent is it not monitored.
    for (const auto& c : cases) EXPECT_EQ(linux_security::protection_health(c.providers), c.health);
}
