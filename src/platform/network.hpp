#pragma once
// Network adapters, the IPv4 route table, interface counters, the Wi-Fi link and a TCP connection
// attempt with a time-out. Each call reads afresh; nothing is cached here.
//
// An adapter is described the way the connection rules need it, whatever the system calls
// things: its operational state, its kind, its IPv4 addresses and gateways in the system's
// order, and the metric that ranks it. On Linux: the interfaces in index order and their
// addresses from getifaddrs, gateways and metrics from the IPv4 route table (/proc/net/route),
// their state, kind, speed and driver from /sys/class/net/<if>/ and, for Wi-Fi, the link from
// nl80211.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::platform {

// Four octets in order, most significant first (10.77.0.1 is {10, 77, 0, 1}).
using Ipv4Address = std::array<std::uint8_t, 4>;

enum class AdapterType { other, ethernet, wifi };

struct NetworkAdapter {
    std::uint32_t index = 0;
    std::string name;           // the system's name, bytes as given
    std::string friendly_name;  // the name shown to people
    std::string description;    // driver or device; empty when unknown
    AdapterType type = AdapterType::other;
    bool up = false;            // operationally up
    std::uint64_t transmit_bits_per_second = 0;  // 0 when unknown
    std::uint32_t ipv4_metric = 0;
    std::vector<Ipv4Address> ipv4_addresses;  // in the system's order
    // Gateways of routes through the adapter: default routes first (a default route without a
    // gateway counts as 0.0.0.0), then the other routes that have one, each in table order.
    std::vector<Ipv4Address> ipv4_gateways;
};

// A row of the IPv4 route table.
struct Ipv4Route {
    std::uint32_t interface_index = 0;
    std::uint8_t prefix_length = 0;  // 0: a default route
    std::uint32_t metric = 0;
};

struct InterfaceCounters {
    std::uint64_t received = 0;  // bytes
    std::uint64_t sent = 0;
};

// The Wi-Fi link of an interface, as much of it as the system answered.
struct WifiLink {
    std::string ssid;                 // raw bytes as the system gave them; empty when not known
    std::optional<int> signal_dbm;    // of the access point; nullopt when not known
};

// Adapters in the system's order; empty when they cannot be listed. An adapter without any
// gateway can never carry the connection, so only its index, names, addresses and metric are
// filled; `up`, `type`, the speed and the description stay at their defaults.
std::vector<NetworkAdapter> read_network_adapters();
// The IPv4 route table; nullopt when it cannot be read.
std::optional<std::vector<Ipv4Route>> read_ipv4_routes();
// Cumulative byte counters of an interface; nullopt when they cannot be read.
std::optional<InterfaceCounters> read_interface_counters(std::uint32_t interface_index);
// nullopt when the system answers nothing for the interface.
std::optional<WifiLink> read_wifi_link(std::uint32_t interface_index);

// Opens a TCP connection to address:port within `timeout` and closes it at once; true when it
// was established.
bool tcp_connect(const Ipv4Address& address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace brisvane::platform
