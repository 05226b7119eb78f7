/*
 * Turns the text of /proc/net/route and of files under /sys/class/net/<if> into values, and reads
 * those files under a SystemRoot. parse_route_table splits each row into whitespace-separated
 * fields, decodes addresses by copying the word's bytes and keeps only complete rows that are up.
 * apply_routes then scans those rows for each adapter to collect its gateways and one metric. Each
 * read_* function builds a path from the root and an interface name, and falls back to nullopt,
 * zero, false, an empty string or other when a file is missing or does not parse.
 */
#include "platform/linux/net_reader.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstring>

namespace brisvane::platform::linux_net {

using linux_fs::next_line;
using linux_fs::parse_number;
using linux_fs::trim;

namespace {

// A field of /proc/net/route: the network-order word printed as hexadecimal in host order.
std::optional<Ipv4Address> parse_route_address(std::string_view field) {
    std::uint32_t word = 0;
    const auto res = std::from_chars(field.data(), field.data() + field.size(), word, 16);
    // The whole field must be hexadecimal: a trailing character, an overflow or an empty field
    // gives nullopt.
    if (res.ec != std::errc() || res.ptr != field.data() + field.size() || field.empty()) return std::nullopt;
    Ipv4Address a{};
    // Copying keeps the bytes in memory order. On a little-endian host the field 0100A8C0 is the
    // word 0x0100A8C0, whose bytes C0 A8 00 01 give 192.168.0.1.
    std::memcpy(a.data(), &word, 4);
    return a;
}

std::uint8_t prefix_length_of(const Ipv4Address& mask) {
    std::uint8_t n = 0;
    for (auto octet : mask) n = static_cast<std::uint8_t>(n + std::popcount(octet));
    return n;
}

bool is_default(const RouteLine& r) { return r.prefix_length == 0; }

std::string net_folder(const linux_fs::SystemRoot& root, const std::string& name) {
    return root.sys + "/class/net/" + name;
}

// True whenever stat succeeds on the path, whatever kind of entry it is. A path stat cannot reach
// counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<RouteLine> parse_route_table(std::string_view text) {
    std::vector<RouteLine> out;
    // The first line is dropped without being checked.
    next_line(text);  // header
    while (!text.empty()) {
        std::string_view line = next_line(text);
        // Only the first eight columns are split, and the rest of the line is left unread. Index 0
        // is the interface, 1 the destination, 2 the gateway, 3 the flags, 6 the metric and 7 the
        // mask.
        std::string_view fields[8];
        bool complete = true;
        for (auto& f : fields) {
            // Fields are separated by tabs; blanks pad the end of each line.
            while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
            const auto end = line.find_first_of("\t ");
            f = line.substr(0, end);
            line.remove_prefix(end == std::string_view::npos ? line.size() : end);
            // A row with fewer than eight fields, such as a blank line, is skipped as a whole.
            if (f.empty()) complete = false;
        }
        if (!complete || fields[0] == "*") continue;
        const auto destination = parse_route_address(fields[1]);
        const auto gateway = parse_route_address(fields[2]);
        const auto mask = parse_route_address(fields[7]);
        std::uint32_t flags = 0;
        const auto res = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16);
        // The metric is decimal, unlike the hexadecimal addresses and flags.
        const auto metric = parse_number<std::uint32_t>(fields[6]);
        if (!destination || !gateway || !mask || res.ec != std::errc() || !metric) continue;
        if ((flags & kRouteUp) == 0) continue;
        out.push_back(RouteLine{std::string(fields[0]), *destination, *gateway, flags, *metric, prefix_length_of(*mask)});
    }
    return out;
}

void apply_routes(std::vector<NetworkAdapter>& adapters, const std::vector<RouteLine>& routes) {
    for (auto& adapter : adapters) {
        // There are two passes over the routes, so that gateways of default routes always come
        // before the others whatever the row order. ipv4_gateways is appended to and never
        // cleared.
        std::optional<std::uint32_t> default_metric, gateway_metric;
        for (const auto& r : routes) {
            if (r.interface_name != adapter.name || !is_default(r)) continue;
            adapter.ipv4_gateways.push_back(r.gateway);
            if (!default_metric) default_metric = r.metric;
        }
        for (const auto& r : routes) {
            if (r.interface_name != adapter.name || is_default(r) || (r.flags & kRouteGateway) == 0) continue;
            adapter.ipv4_gateways.push_back(r.gateway);
            if (!gateway_metric) gateway_metric = r.metric;
        }
        // For example, a default route with metric 100 and a gateway route with metric 50 give
        // 100. With no default route the result is 50, and with neither kind it is 0.
        adapter.ipv4_metric = default_metric.value_or(gateway_metric.value_or(0));
    }
}

bool parse_operstate_up(std::string_view text) { return trim(text) == "up"; }

std::optional<std::uint64_t> parse_speed_mbps(std::string_view text) {
    // The value is parsed as signed so that "-1" parses. It is then rejected along with 0.
    const auto v = parse_number<std::int64_t>(text);
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

std::optional<std::uint64_t> parse_counter(std::string_view text) { return parse_number<std::uint64_t>(text); }

AdapterType read_adapter_type(const linux_fs::SystemRoot& root, const std::string& name) {
    const std::string dir = net_folder(root, name);
    // The Wi-Fi markers are checked first, so a wireless device is Wi-Fi even if its type is 1.
    if (exists(dir + "/wireless") || exists(dir + "/phy80211")) return AdapterType::wifi;
    const auto type = linux_fs::read_text_file(dir + "/type");
    // A missing or unparsable type compares unequal to 1 and so falls through to other.
    if (type && parse_number<unsigned>(*type) == 1u) return AdapterType::ethernet;
    return AdapterType::other;
}

bool read_operstate_up(const linux_fs::SystemRoot& root, const std::string& name) {
    const auto text = linux_fs::read_text_file(net_folder(root, name) + "/operstate");
    return text && parse_operstate_up(*text);
}

std::uint64_t read_link_speed(const linux_fs::SystemRoot& root, const std::string& name) {
    const auto text = linux_fs::read_text_file(net_folder(root, name) + "/speed");
    const auto mbps = text ? parse_speed_mbps(*text) : std::nullopt;
    // Mbit/s becomes bit/s; for example, 1000 becomes 1000000000.
    return mbps ? *mbps * 1000000u : 0;
}

std::string read_driver_name(const linux_fs::SystemRoot& root, const std::string& name) {
    // The driver name is the last path component of the target of the device/driver link.
    const auto target = linux_fs::read_link(net_folder(root, name) + "/device/driver");
    return target ? linux_fs::base_name(*target) : std::string();
}

std::optional<InterfaceCounters> read_counters(const linux_fs::SystemRoot& root, const std::string& name) {
    const std::string dir = net_folder(root, name) + "/statistics/";
    const auto rx = linux_fs::read_text_file(dir + "rx_bytes");
    const auto tx = linux_fs::read_text_file(dir + "tx_bytes");
    const auto received = rx ? parse_counter(*rx) : std::nullopt;
    const auto sent = tx ? parse_counter(*tx) : std::nullopt;
    // Both counters must read and parse, or there is no result at all.
    if (!received || !sent) return std::nullopt;
    return InterfaceCounters{*received, *sent};
}

std::optional<std::vector<RouteLine>> read_route_table(const linux_fs::SystemRoot& root) {
    const auto text = linux_fs::read_text_file(root.proc + "/net/route");
    if (!text) return std::nullopt;
    return parse_route_table(*text);
}

}  // namespace brisvane::platform::linux_net
