/*
 * Splits "plugin:{group}|{command}" names into views into the caller's string and decides whether
 * such a call may run. A call is granted only if three things hold: the page is of the app's
 * origin, the window label is listed in the set, and one grant matches both group and command
 * exactly.
 */
#include "lib/permissions.hpp"

#include <algorithm>

namespace brisvane::lib {

std::optional<PlatformCommand> parse_platform_command(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const auto bar = name.find('|');
    // A name without a bar, such as "plugin:app", gives group "app" and an empty command.
    if (bar == std::string_view::npos) return PlatformCommand{name, {}};
    return PlatformCommand{name.substr(0, bar), name.substr(bar + 1)};
}

bool is_granted(const PermissionSet& set, std::string_view name, std::string_view window_label, bool app_origin) {
    const auto command = parse_platform_command(name);
    if (!command || !app_origin) return false;
    if (std::find(set.windows.begin(), set.windows.end(), window_label) == set.windows.end()) return false;
    return std::any_of(set.granted.begin(), set.granted.end(), [&](const GrantedCommand& g) {
        return g.group == command->group && g.command == command->command;
    });
}

std::string acl_refusal(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace brisvane::lib
