#pragma once
// Reading the network side of /proc and /sys. Parsers take the text of one file and never touch
// the system; readers open files only under a root that tests can move.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/proc_reader.hpp"
#include "platform/network.hpp"

namespace brisvane::platform::linux_net {

// One row of /proc/net/route. Addresses are printed there as the hexadecimal value of the
// network-order word in host order, so they are decoded through memory, not by shifting.
struct RouteLine {
    std::string interface_name;
    Ipv4Address destination{};
    Ipv4Address gateway{};
    std::uint32_t flags = 0;
    std::uint32_t metric = 0;
    std::uint8_t prefix_length = 0;
};

inline constexpr std::uint32_t kRouteUp = 0x1;       // RTF_UP
inline constexpr std::uint32_t kRouteGateway = 0x2;  // RTF_GATEWAY

// The rows of /proc/net/route after its header; rows that do not parse, that are not up or that
// name no interface ("*": unreachable and blackhole routes) are left out.
std::vector<RouteLine> parse_route_table(std::string_view text);

// Fills each adapter's gateways and metric from the route rows through it: the gateways of its
// default routes first (0.0.0.0 when such a route has none), then those of its other routes that
// have one; the metric of its first default route, else of its first route with a gateway.
void apply_routes(std::vector<NetworkAdapter>& adapters, const std::vector<RouteLine>& routes);

// The state word of /sys/class/net/<if>/operstate is "up".
bool parse_operstate_up(std::string_view text);
// /sys/class/net/<if>/speed in Mbit/s; nullopt for "-1", empty or unreadable text.
std::optional<std::uint64_t> parse_speed_mbps(std::string_view text);
// A decimal counter of /sys/class/net/<if>/statistics/.
std::optional<std::uint64_t> parse_counter(std::string_view text);

// The kind of interface from the folder /sys/class/net/<if>: Wi-Fi when it has `wireless` or
// `phy80211`, Ethernet when its `type` is 1 (ARPHRD_ETHER) otherwise, anything else other.
AdapterType read_adapter_type(const linux_fs::SystemRoot& root, const std::string& name);
bool read_operstate_up(const linux_fs::SystemRoot& root, const std::string& name);
// The speed in bits per second; 0 when unknown.
std::uint64_t read_link_speed(const linux_fs::SystemRoot& root, const std::string& name);
// The name of the device's driver; empty for a device without one (virtual interfaces).
std::string read_driver_name(const linux_fs::SystemRoot& root, const std::string& name);
std::optional<InterfaceCounters> read_counters(const linux_fs::SystemRoot& root, const std::string& name);
// /proc/net/route under the root; nullopt when it cannot be read.
std::optional<std::vector<RouteLine>> read_route_table(const linux_fs::SystemRoot& root);

}  // namespace brisvane::platform::linux_net
