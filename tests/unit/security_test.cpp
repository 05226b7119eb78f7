#include "commands/security.hpp"

#include <gtest/gtest.h>

#include "platform/linux/systemd_units.hpp"

using namespace brisvane;
using namespace brisvane::commands;
namespace linux_units = brisvane::platform::linux_units;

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
    for (const auto& c : cases) {
        EXPECT_EQ(build_security_status(c.firewall, c.antivirus, c.update).available, c.available)
            << c.firewall << " " << c.antivirus << " " << c.update;
    }
    EXPECT_EQ(core::to_json_text(build_security_status("good", "poor", "snoozed")),
              R"({"available":true,"firewall":"good","antivirus":"poor","autoUpdate":"snoozed"})");
}

TEST(systemd_units, parse_show_output) {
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
    EXPECT_TRUE(linux_units::parse_unit_states("").empty());
}

TEST(systemd_units, health_of_a_protection) {
    using U = linux_units::UnitState;
    const U missing{"a", "not-found", "inactive", ""};
    const struct {
        const char* name;
        std::vector<U> units;
        std::optional<std::uint32_t> health;
    } cases[] = {
        {"active and enabled", {missing, {"b", "loaded", "active", "enabled"}}, 0},
        {"active, started by hand", {{"b", "loaded", "active", "disabled"}}, 0},
        {"starting", {{"b", "loaded", "activating", "enabled"}}, 0},
        {"enabled timer waiting", {{"t", "loaded", "inactive", "enabled"}}, 0},
        {"enabled but failed", {{"b", "loaded", "failed", "enabled"}}, 2},
        {"installed, stopped", {{"b", "loaded", "inactive", "disabled"}, missing}, 2},
        {"masked", {{"b", "masked", "inactive", "masked"}}, 2},
        {"nothing installed", {missing, missing}, 1},
        {"no state at all", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_units::protection_health(c.units), c.health) << c.name;
}
