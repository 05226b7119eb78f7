// get_security_status through tavrinholm-invoke, with a stand-in for systemctl and stand-in
// settings of each protection. The program reads fixed system paths (/etc/ufw, /etc/apt,
// /etc/nftables.conf, /usr/bin), so each case runs in a mount namespace of its own in which a
// tmpfs takes the place of /etc and of /usr/bin: it links back to every real entry (kept
// read-only under the namespace's private /tmp) except the ones the case puts in their place
// from its fixture folder. Nothing outside the fixture folder is written.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tree_fixture.hpp"

using nlohmann::json;
namespace tree_fixture = brisvane::tree_fixture;

namespace {

// A unit as the stand-in systemctl reports it; every unit not listed is not found.
struct Unit {
    const char* id;
    const char* active_state;
    const char* unit_file_state;
};

// A stand-in for systemctl that prints the state of each unit it is asked about, as systemd
// does: one block per unit, in the order asked.
std::string systemctl_stand_in(const std::vector<Unit>& units) {
    std::string script = "#!/bin/sh\nfor unit in \"$@\"; do\n  case \"$unit\" in\n    show|-*) ;;\n";
    for (const auto& u : units) {
        script += std::string("    ") + u.id + ") printf 'Id=%s\\nLoadState=loaded\\nActiveState=" + u.active_state +
                  "\\nUnitFileState=" + u.unit_file_state + "\\n\\n' \"$unit\" ;;\n";
    }
    script += "    *) printf 'Id=%s\\nLoadState=not-found\\nActiveState=inactive\\nUnitFileState=\\n\\n' \"$unit\" ;;\n"
              "  esac\ndone\n";
    return script;
}

// Without systemd running, systemctl says so and fails.
constexpr const char* kSystemctlWithoutSystemd = R"(#!/bin/sh
echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2
exit 1
)";

// What a case puts in place of the system's files.
struct Machine {
    std::string systemctl;                    // the stand-in's script; empty: no systemctl
    std::map<std::string, std::string> etc;   // files below /etc, by path relative to it
    bool unattended_upgrade = false;          // /usr/bin/unattended-upgrade present
    std::vector<std::string> root_only;       // of `etc`, files only root may read
    bool as_nobody = false;                   // run the command as "nobody"
};

// The entries of /etc and /usr/bin that the program's readers look at; a case replaces them
// all, so the machine's own settings never leak into it.
const std::vector<std::string> kEtcEntries = {"ufw", "nftables.conf", "nftables.d", "apt"};
const std::vector<std::string> kBinEntries = {"systemctl", "unattended-upgrade"};

// Inside the calling mount namespace only: a tmpfs takes the place of `folder`, holding links
// to its real entries (bound read-only at `saved`) except the names of `replaced`, which link
// to the given paths, or are left out where the path does not exist.
bool shadow_folder(const std::string& folder, const std::string& saved,
                   const std::map<std::string, std::string>& replaced) {
    if (::mkdir(saved.c_str(), 0755) != 0) return false;
    if (::mount(folder.c_str(), saved.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    if (::mount(nullptr, saved.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) return false;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    for (const auto& name : tree_fixture::listing(saved)) {
        if (replaced.count(name) == 0 && ::symlink((saved + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0) {
            return false;
        }
    }
    for (const auto& [name, path] : replaced) {
        if (tree_fixture::exists(path) && ::symlink(path.c_str(), (folder + "/" + name).c_str()) != 0) return false;
    }
    return true;
}

// The record get_security_status answers on `machine`; empty when the case could not be set up.
std::string security_status_on(const Machine& machine) {
    const tree_fixture::TempTree tree;
    const std::string etc = tree.folder("etc");
    const std::string bin = tree.folder("bin");
    for (const auto& [rel, text] : machine.etc) {
        std::ofstream(tree.file("etc/" + rel)) << text;
    }
    for (const auto& rel : machine.root_only) ::chmod((etc + "/" + rel).c_str(), 0600);
    if (!machine.systemctl.empty()) {
        std::ofstream(tree.file("bin/systemctl")) << machine.systemctl;
        ::chmod((bin + "/systemctl").c_str(), 0755);
    }
    if (machine.unattended_upgrade) {
        std::ofstream(tree.file("bin/unattended-upgrade")) << "#!/bin/sh\nexit 0\n";
        ::chmod((bin + "/unattended-upgrade").c_str(), 0755);
    }
    const std::string home = tree.folder("home");
    if (machine.as_nobody) tree_fixture::give_to_nobody(home);
    const auto env = tree_fixture::fixture_env(home);

    std::map<std::string, std::string> etc_entries, bin_entries;
    for (const auto& name : kEtcEntries) etc_entries[name] = etc + "/" + name;
    for (const auto& name : kBinEntries) bin_entries[name] = bin + "/" + name;
    // The real folders are kept under the namespace's private /tmp, never in the fixture folder.
    const auto results = tree_fixture::run_isolated([&](std::vector<std::string>& out) {
        if (!shadow_folder("/etc", "/tmp/real-etc", etc_entries)) return;
        if (!shadow_folder("/usr/bin", "/tmp/real-usr-bin", bin_entries)) return;
        const auto o = tree_fixture::invoke("get_security_status", "{}", env, machine.as_nobody);
        out = {std::to_string(o.status), o.out, o.err};
    });
    if (!results || results->size() != 3) return {};
    EXPECT_EQ((*results)[0], "0") << (*results)[2];
    return (*results)[1];
}

constexpr const char* kUfwOn = "# /etc/ufw/ufw.conf\n\nENABLED=yes\nLOGLEVEL=low\n";
constexpr const char* kUfwOff = "# /etc/ufw/ufw.conf\n\nENABLED=no\nLOGLEVEL=low\n";
constexpr const char* kNftFiltering =
    "#!/usr/sbin/nft -f\nflush ruleset\ntable inet filter {\n  chain input {\n"
    "    type filter hook input priority filter; policy drop;\n    ct state established,related accept\n"
    "    iif lo accept\n  }\n}\n";
// Debian's default /etc/nftables.conf.
constexpr const char* kNftAcceptOnly =
    "#!/usr/sbin/nft -f\n\nflush ruleset\n\ntable inet filter {\n\tchain input {\n"
    "\t\ttype filter hook input priority filter;\n\t}\n\tchain forward {\n"
    "\t\ttype filter hook forward priority filter;\n\t}\n\tchain output {\n"
    "\t\ttype filter hook output priority filter;\n\t}\n}\n";
// What unattended-upgrades' own question writes.
constexpr const char* kAutoUpgradesOn =
    "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n";
constexpr const char* kAutoUpgradesOff =
    "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"0\";\n";
constexpr Unit kTimerActive = {"apt-daily-upgrade.timer", "active", "enabled"};

}  // namespace

TEST(SecurityStatus, EachProtectionIsGoodOnlyWhenReallyOn) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root for a mount namespace";
    const struct {
        const char* name;
        std::vector<Unit> units;
        std::map<std::string, std::string> etc;
        bool unattended_upgrade;
        const char* field;
        const char* expected;
    } cases[] = {
        // firewall
        {"ufw active and ENABLED=yes", {{"ufw.service", "active", "enabled"}}, {{"ufw/ufw.conf", kUfwOn}}, false,
         "firewall", "good"},
        {"ufw active but ENABLED=no", {{"ufw.service", "active", "enabled"}}, {{"ufw/ufw.conf", kUfwOff}}, false,
         "firewall", "poor"},
        {"ufw ENABLED=yes but its unit inactive", {{"ufw.service", "inactive", "enabled"}}, {{"ufw/ufw.conf", kUfwOn}},
         false, "firewall", "poor"},
        {"ufw active without ufw.conf", {{"ufw.service", "active", "enabled"}}, {}, false, "firewall", "poor"},
        {"firewalld active", {{"firewalld.service", "active", "enabled"}}, {}, false, "firewall", "good"},
        {"firewalld enabled but inactive", {{"firewalld.service", "inactive", "enabled"}}, {}, false, "firewall",
         "poor"},
        {"firewalld restarting after a crash", {{"firewalld.service", "activating", "enabled"}}, {}, false,
         "firewall", "poor"},
        {"nftables active with a ruleset that drops", {{"nftables.service", "active", "enabled"}},
         {{"nftables.conf", kNftFiltering}}, false, "firewall", "good"},
        {"nftables active with an accept-only ruleset", {{"nftables.service", "active", "enabled"}},
         {{"nftables.conf", kNftAcceptOnly}}, false, "firewall", "poor"},
        {"nftables active, the rule that rejects in an included file", {{"nftables.service", "active", "enabled"}},
         {{"nftables.conf", "flush ruleset\ninclude \"/etc/nftables.d/*.nft\"\n"},
          {"nftables.d/10-input.nft", "table inet f { chain input { tcp dport 23 reject; } }\n"}},
         false, "firewall", "good"},
        {"nftables active, files that include each other, none filtering", {{"nftables.service", "active", "enabled"}},
         {{"nftables.conf", std::string(kNftAcceptOnly) + "include \"nftables.d/*.nft\"\n"},
          {"nftables.d/a.nft", "include \"/etc/nftables.conf\"\ninclude \"/etc/nftables.d/a.nft\"\n"}},
         false, "firewall", "poor"},
        {"ufw off, firewalld active",
         {{"ufw.service", "active", "enabled"}, {"firewalld.service", "active", "enabled"}},
         {{"ufw/ufw.conf", kUfwOff}}, false, "firewall", "good"},
        {"no firewall installed", {}, {{"nftables.conf", kNftFiltering}}, false, "firewall", "notMonitored"},
        // antivirus
        {"clamav daemon active", {{"clamav-daemon.service", "active", "enabled"}}, {}, false, "antivirus", "good"},
        {"clamav daemon enabled but inactive", {{"clamav-daemon.service", "inactive", "enabled"}}, {}, false,
         "antivirus", "poor"},
        {"clamav daemon failed", {{"clamav-daemon.service", "failed", "enabled"}}, {}, false, "antivirus", "poor"},
        {"no antivirus installed", {}, {}, false, "antivirus", "notMonitored"},
        // automatic updates
        {"program, periodic on, timer active", {kTimerActive}, {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}},
         true, "autoUpdate", "good"},
        {"program missing", {kTimerActive}, {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}}, false,
         "autoUpdate", "poor"},
        {"periodic setting 0", {kTimerActive}, {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOff}}, true,
         "autoUpdate", "poor"},
        {"periodic setting missing", {kTimerActive}, {{"apt/apt.conf.d/01autoremove", "APT::NeverAutoRemove { };\n"}},
         true, "autoUpdate", "poor"},
        {"timer enabled but inactive", {{"apt-daily-upgrade.timer", "inactive", "enabled"}},
         {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}}, true, "autoUpdate", "poor"},
        {"timer not installed", {}, {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}}, true, "autoUpdate",
         "poor"},
        {"timer but no program: Debian without unattended-upgrades", {kTimerActive}, {}, false, "autoUpdate", "poor"},
        {"the file last in name order wins", {kTimerActive},
         {{"apt/apt.conf.d/99local", kAutoUpgradesOff},
          {"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn},
          {"apt/apt.conf.d/50unattended-upgrades", "Unattended-Upgrade::Origins-Pattern { };\n"}},
         true, "autoUpdate", "poor"},
        {"files apt does not read", {kTimerActive},
         {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn},
          {"apt/apt.conf.d/20auto-upgrades.dpkg-old", kAutoUpgradesOff},
          {"apt/apt.conf.d/99off.disabled", kAutoUpgradesOff}},
         true, "autoUpdate", "good"},
        {"nested form in apt.conf, read after the parts", {kTimerActive},
         {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOff},
          {"apt/apt.conf", "APT {\n  Periodic {\n    Unattended-Upgrade \"1\";\n  };\n};\n"}},
         true, "autoUpdate", "good"},
        {"nothing installed", {}, {}, false, "autoUpdate", "notMonitored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.systemctl = systemctl_stand_in(c.units);
        machine.etc = c.etc;
        machine.unattended_upgrade = c.unattended_upgrade;
        const auto out = security_status_on(machine);
        ASSERT_FALSE(out.empty()) << "the mount namespace could not be set up";
        const auto record = json::parse(out);
        EXPECT_EQ(record[c.field], c.expected) << out;
        EXPECT_EQ(record["available"], true);
    }
}

// A setting that decides the answer but cannot be read leaves the protection "unknown"; one
// that does not decide it changes nothing. The command runs as "nobody", so files only root
// may read are closed to it.
TEST(SecurityStatus, UnreadableSettingsAreUnknown) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root for a mount namespace";
    const struct {
        const char* name;
        std::vector<Unit> units;
        std::map<std::string, std::string> etc;
        std::vector<std::string> root_only;
        bool unattended_upgrade;
        const char* field;
        const char* expected;
    } cases[] = {
        {"ufw active, ufw.conf unreadable", {{"ufw.service", "active", "enabled"}}, {{"ufw/ufw.conf", kUfwOn}},
         {"ufw/ufw.conf"}, false, "firewall", "unknown"},
        {"ufw.conf unreadable, firewalld active",
         {{"ufw.service", "active", "enabled"}, {"firewalld.service", "active", "enabled"}},
         {{"ufw/ufw.conf", kUfwOn}}, {"ufw/ufw.conf"}, false, "firewall", "good"},
        {"ufw.conf unreadable, ufw inactive", {{"ufw.service", "inactive", "enabled"}}, {{"ufw/ufw.conf", kUfwOn}},
         {"ufw/ufw.conf"}, false, "firewall", "poor"},
        {"nftables active, its configuration unreadable", {{"nftables.service", "active", "enabled"}},
         {{"nftables.conf", kNftFiltering}}, {"nftables.conf"}, false, "firewall", "unknown"},
        {"program and timer, an apt configuration file unreadable", {kTimerActive},
         {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}}, {"apt/apt.conf.d/20auto-upgrades"}, true,
         "autoUpdate", "unknown"},
        {"an apt configuration file unreadable, no program", {kTimerActive},
         {{"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}}, {"apt/apt.conf.d/20auto-upgrades"}, false,
         "autoUpdate", "poor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.systemctl = systemctl_stand_in(c.units);
        machine.etc = c.etc;
        machine.root_only = c.root_only;
        machine.unattended_upgrade = c.unattended_upgrade;
        machine.as_nobody = true;
        const auto out = security_status_on(machine);
        ASSERT_FALSE(out.empty()) << "the mount namespace could not be set up";
        EXPECT_EQ(json::parse(out)[c.field], c.expected) << out;
    }
}

TEST(SecurityStatus, WithoutTheServiceManager) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root for a mount namespace";
    const struct {
        const char* name;
        std::string systemctl;  // empty: none
    } cases[] = {
        {"systemd not running", kSystemctlWithoutSystemd},
        {"no systemctl", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.systemctl = c.systemctl;
        // The settings say "on" everywhere; without the units' states nothing is known.
        machine.etc = {{"ufw/ufw.conf", kUfwOn},
                       {"nftables.conf", kNftFiltering},
                       {"apt/apt.conf.d/20auto-upgrades", kAutoUpgradesOn}};
        machine.unattended_upgrade = true;
        EXPECT_EQ(security_status_on(machine),
                  R"({"available":false,"firewall":"unknown","antivirus":"unknown","autoUpdate":"unknown"})");
    }
}

TEST(SecurityStatus, WholeRecord) {
    if (!tree_fixture::is_root()) GTEST_SKIP() << "needs root for a mount namespace";
    Machine machine;
    machine.systemctl = systemctl_stand_in(
        {{"ufw.service", "active", "enabled"}, {"clamav-daemon.service", "inactive", "disabled"}});
    machine.etc = {{"ufw/ufw.conf", kUfwOn}};
    EXPECT_EQ(security_status_on(machine),
              R"({"available":true,"firewall":"good","antivirus":"poor","autoUpdate":"notMonitored"})");
}
