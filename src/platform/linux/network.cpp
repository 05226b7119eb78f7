/*
 * Gathers Linux network state for the platform layer: adapters, IPv4 routes, byte counters, the
 * Wi-Fi link and a timed TCP connect. read_network_adapters takes interfaces and addresses from
 * getifaddrs and applies the route table so that gateways are known. It then reads sysfs and
 * nl80211 only for adapters with a gateway, stopping early at a down interface or one of kind
 * other. Kernel interface indexes are translated to and from the names that /proc and /sys use
 * through if_nametoindex and if_indextoname.
 */
#include "platform/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/linux/net_reader.hpp"
#include "platform/linux/nl80211.hpp"

namespace brisvane::platform {

namespace {

// Lets the getifaddrs list be freed by unique_ptr on every return path.
struct IfAddrsFree {
    void operator()(ifaddrs* a) const { ::freeifaddrs(a); }
};
using IfAddrs = std::unique_ptr<ifaddrs, IfAddrsFree>;

// Owns one descriptor and closes it on destruction unless it is negative, so a failed socket()
// result is never closed. Copying is disabled so that the descriptor is closed only once.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The interface an address entry belongs to: an address with a label ("eth0:1") belongs to the
// interface the label begins with.
std::string_view owner_name(std::string_view entry_name) { return entry_name.substr(0, entry_name.find(':')); }

// The interfaces (their link entries, in index order) and their IPv4 addresses, from one
// getifaddrs call.
std::vector<NetworkAdapter> list_adapters() {
    std::vector<NetworkAdapter> adapters;
    ifaddrs* raw = nullptr;
    // When getifaddrs fails, the result is simply an empty list.
    if (::getifaddrs(&raw) != 0) return adapters;
    const IfAddrs list(raw);
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        // Each AF_PACKET entry is one interface's link entry, and only these create adapters.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr) continue;
        sockaddr_ll link{};
        std::memcpy(&link, a->ifa_addr, sizeof link);
        NetworkAdapter adapter;
        // The adapter index is the kernel interface index from the link address.
        adapter.index = static_cast<std::uint32_t>(link.sll_ifindex);
        adapter.name = a->ifa_name;
        adapter.friendly_name = adapter.name;
        adapters.push_back(std::move(adapter));
    }
    // This is a second pass, so an address finds its adapter wherever its entry sits in the list.
    // Addresses whose owner has no link entry are dropped.
    for (const ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
        const std::string_view owner = owner_name(a->ifa_name);
        for (auto& adapter : adapters) {
            if (adapter.name != owner) continue;
            sockaddr_in in{};
            std::memcpy(&in, a->ifa_addr, sizeof in);
            Ipv4Address address{};
            // s_addr is in network order, so the copied bytes hold the first octet first.
            std::memcpy(address.data(), &in.sin_addr.s_addr, 4);
            adapter.ipv4_addresses.push_back(address);
            break;
        }
    }
    return adapters;
}

}  // namespace

std::vector<NetworkAdapter> read_network_adapters() {
    const linux_fs::SystemRoot root;
    auto adapters = list_adapters();
    // If the route table cannot be read, no adapter has gateways and the loop below skips every
    // one, leaving their other fields at their defaults.
    if (const auto routes = linux_net::read_route_table(root)) linux_net::apply_routes(adapters, *routes);
    for (auto& a : adapters) {
        // An adapter no route leads through can never carry the connection: its state, kind,
        // speed and driver are not read, which keeps hosts with many idle interfaces (container
        // bridges) cheap.
        if (a.ipv4_gateways.empty()) continue;
        a.up = linux_net::read_operstate_up(root, a.name);
        if (!a.up) continue;
        a.type = linux_net::read_adapter_type(root, a.name);
        // For kind other, the driver and speed are left unread.
        if (a.type == AdapterType::other) continue;
        a.description = linux_net::read_driver_name(root, a.name);
        if (a.type == AdapterType::ethernet) {
            a.transmit_bits_per_second = linux_net::read_link_speed(root, a.name);
        } else {
            // A Wi-Fi link's speed is the rate at which the access point is sent to.
            const auto link = linux_net::read_nl80211_link(a.index);
            // The speed is set only when a station with a known transmit rate is reported;
            // otherwise it keeps its earlier value.
            if (link.station && link.station->tx_bits_per_second) a.transmit_bits_per_second = *link.station->tx_bits_per_second;
        }
    }
    return adapters;
}

std::optional<std::vector<Ipv4Route>> read_ipv4_routes() {
    // A default-constructed root is used, as in read_network_adapters.
    const auto lines = linux_net::read_route_table({});
    if (!lines) return std::nullopt;
    std::vector<Ipv4Route> routes;
    routes.reserve(lines->size());
    for (const auto& line : *lines) {
        const unsigned index = ::if_nametoindex(line.interface_name.c_str());
        // A name with no current index, for example an interface that has gone away, yields 0 and
        // its row is skipped.
        if (index == 0) continue;
        routes.push_back(Ipv4Route{index, line.prefix_length, line.metric});
    }
    return routes;
}

std::optional<InterfaceCounters> read_interface_counters(std::uint32_t interface_index) {
    // IF_NAMESIZE includes the terminating null that if_indextoname writes.
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(interface_index, name) == nullptr) return std::nullopt;
    return linux_net::read_counters({}, name);
}

std::optional<WifiLink> read_wifi_link(std::uint32_t interface_index) {
    auto link = linux_net::read_nl80211_link(interface_index);
    // A link is reported when either part is known, so the SSID or the signal may be missing
    // alone.
    if (!link.ssid && !link.station) return std::nullopt;
    WifiLink out;
    if (link.ssid) out.ssid = std::move(*link.ssid);
    if (link.station) out.signal_dbm = link.station->signal_dbm;
    return out;
}

bool tcp_connect(const Ipv4Address& address, std::uint16_t port, std::chrono::milliseconds timeout) {
    const Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr.s_addr, address.data(), 4);
    // A non-blocking connect can complete at once, for example to a local address.
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounding up turns a remainder such as 0.4 ms into 1 ms rather than 0, which would make
        // poll return at once. Recomputing the time left on each pass keeps retries after EINTR
        // inside the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{sock.get(), POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // A poll timeout or any error other than EINTR means failure.
        if (n <= 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        // Writability only means the attempt has ended. SO_ERROR holds its outcome, for example
        // ECONNREFUSED, and only 0 counts as connected.
        return ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
}

}  // namespace brisvane::platform
