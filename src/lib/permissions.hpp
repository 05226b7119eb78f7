#pragma once
// The platform commands the page may call besides the program's own commands. A platform
// command is named "plugin:{group}|{command}"; it runs only when the permission set grants it to
// the calling window and page origin. The program's own commands are never checked.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisvane::lib {

struct GrantedCommand {
    std::string_view group;
    std::string_view command;
};

struct PermissionSet {
    std::span<const std::string_view> windows;  // labels the grants apply to
    std::span<const GrantedCommand> granted;    // pages of the app's own origin only
};

struct PlatformCommand {
    std::string_view group;
    std::string_view command;
};

// The group and command of a "plugin:{group}|{command}" name; nullopt for any other name (the
// program's own commands).
std::optional<PlatformCommand> parse_platform_command(std::string_view name);

// True when `set` grants the named platform command to the window `window_label` and the page is
// served from the app's own origin.
bool is_granted(const PermissionSet& set, std::string_view name, std::string_view window_label, bool app_origin);

// "Command {name} not allowed by ACL"
std::string acl_refusal(std::string_view name);

}  // namespace brisvane::lib
