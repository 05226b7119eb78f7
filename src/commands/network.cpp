/*
 * Finds the one active IPv4 connection and reports its names, address, speed, byte counters, Wi-Fi
 * name and signal, and gateway latency. get_network_stats filters the adapters with
 * collect_candidates and picks one with choose_candidate, reading the routing table only when
 * there are several. It then reads that adapter's counters and, for Wi-Fi only, its link, and gets
 * the latency through the process-wide LatencyCache. build_network_stats merges these readings.
 * The cache, guarded by its mutex, is the only state shared between calls. With no candidate, the
 * answer is the default record: not connected, type "none".
 */
#include "commands/network.hpp"

#include <algorithm>

namespace brisvane::commands {

namespace {

constexpr std::size_t kMaxSsidBytes = 32;
constexpr std::uint16_t kProbePorts[] = {80, 443};

const platform::Ipv4Address* first_gateway(const platform::NetworkAdapter& a) {
    for (const auto& g : a.ipv4_gateways) {
        if (g != platform::Ipv4Address{}) return &g;
    }
    return nullptr;
}

bool is_link_local(const platform::Ipv4Address& a) { return a[0] == 169 && a[1] == 254; }

// Every other type gives null, which collect_candidates treats as "skip this adapter".
const char* type_text(platform::AdapterType type) {
    switch (type) {
        case platform::AdapterType::wifi: return "wifi";
        case platform::AdapterType::ethernet: return "ethernet";
        case platform::AdapterType::other: break;
    }
    return nullptr;
}

// One probe: port 80, then 443. The elapsed time runs from before the first attempt.
std::optional<std::uint64_t> probe_gateway(const platform::Ipv4Address& gateway) {
    // The start is taken once, before both ports: a port-80 attempt that times out after 200 ms,
    // followed by 15 ms on port 443, reports about 215.
    const auto start = std::chrono::steady_clock::now();
    for (const auto port : kProbePorts) {
        if (platform::tcp_connect(gateway, port, kProbeTimeout)) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // Truncated to whole milliseconds.
            return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        }
    }
    return std::nullopt;
}

}  // namespace

void write_json(core::JsonWriter& w, const NetworkStats& v) {
    w.begin_object();
    w.field("isConnected", v.is_connected)
        .field("connectionType", v.connection_type)
        .field("adapterId", v.adapter_id)
        .field("networkName", v.network_name)
        .field("adapterDescription", v.adapter_description)
        .field("ipAddress", v.ip_address)
        .field("linkSpeedMbps", v.link_speed_mbps)
        .field("signalStrength", v.signal_strength)
        .field("bytesReceived", v.bytes_received)
        .field("bytesSent", v.bytes_sent)
        .field("latencyMs", v.latency_ms);
    w.end_object();
}

std::vector<AdapterCandidate> collect_candidates(const std::vector<platform::NetworkAdapter>& adapters) {
    std::vector<AdapterCandidate> out;
    for (const auto& a : adapters) {
        // Each test drops the adapter silently; an adapter must pass all of them to become a
        // candidate.
        if (!a.up) continue;
        const char* type = type_text(a.type);
        if (type == nullptr) continue;
        const platform::Ipv4Address* gateway = first_gateway(a);
        if (gateway == nullptr) continue;
        // Only the first IPv4 address counts, even when a later one is routable.
        if (a.ipv4_addresses.empty() || is_link_local(a.ipv4_addresses.front())) continue;
        AdapterCandidate c;
        c.index = a.index;
        c.adapter_name = core::repair_utf8(a.name);
        c.friendly_name = core::repair_utf8(a.friendly_name);
        c.description = core::repair_utf8(a.description);
        c.connection_type = type;
        // Decimal megabits: 1 000 000 000 bit/s gives 1000.0.
        c.link_speed_mbps = static_cast<double>(a.transmit_bits_per_second) / 1000000.0;
        c.address = a.ipv4_addresses.front();
        c.metric = a.ipv4_metric;
        c.gateway = *gateway;
        out.push_back(std::move(c));
    }
    return out;
}

std::size_t choose_candidate(const std::vector<AdapterCandidate>& candidates,
                             const std::optional<std::vector<platform::Ipv4Route>>& routes) {
    // Returns 0 without reading `routes` when there are zero or one candidates; the caller must
    // not index an empty list, which is why get_network_stats returns early.
    if (candidates.size() <= 1) return 0;
    if (routes) {
        const platform::Ipv4Route* best = nullptr;
        for (const auto& r : *routes) {
            // Default routes are those with prefix length 0. The strict < keeps the earlier row on
            // a tie.
            if (r.prefix_length == 0 && (best == nullptr || r.metric < best->metric)) best = &r;
        }
        if (best != nullptr) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                // If no candidate sits on the best route's interface, the metric rule below
                // decides instead.
                if (candidates[i].index == best->interface_index) return i;
            }
        }
    }
    std::size_t chosen = 0;
    // The strict < keeps the earliest candidate among equal metrics.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].metric < candidates[chosen].metric) chosen = i;
    }
    return chosen;
}

std::string ssid_text(std::string_view raw) {
    // Cuts to 32 bytes before repairing, so a multi-byte character split at byte 32 becomes
    // U+FFFD.
    std::string text = core::repair_utf8(raw.substr(0, std::min(raw.size(), kMaxSsidBytes)));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// For example, -50 dBm gives 100, -70 gives 60, -40 is clamped to 100, and -100 or lower gives 0.
std::uint32_t signal_quality(int dbm) { return static_cast<std::uint32_t>(std::clamp(2 * (dbm + 100), 0, 100)); }

std::string ipv4_text(const platform::Ipv4Address& a) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += '.';
        // std::to_string writes each octet as a decimal number.
        out += std::to_string(a[i]);
    }
    return out;
}

LatencyCache& process_latency_cache() {
    // A function-local static is initialised once, thread-safely, and lives for the whole process.
    static LatencyCache cache;
    return cache;
}

std::optional<std::uint64_t> epoch_ms(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    // A negative count would wrap when cast to unsigned, so times before the epoch give nullopt.
    if (since.count() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::uint64_t> gateway_latency(LatencyCache& cache, const platform::Ipv4Address& gateway,
                                             std::optional<std::uint64_t> now_ms) {
    if (!now_ms) return std::nullopt;
    const std::lock_guard lock(cache.mutex);
    // A clock that stepped backwards gives age 0, so the cached value is reused instead of the age
    // wrapping around. With last_ms 10 000, now 14 999 reuses the value and 15 000 probes again.
    const std::uint64_t age = *now_ms > cache.last_ms ? *now_ms - cache.last_ms : 0;
    if (cache.state == LatencyState::never || age >= kLatencyReuseMs) {
        // A failed probe is stored too, so an unreachable gateway is also retried only after 5000
        // ms.
        const auto measured = probe_gateway(gateway);
        cache.last_ms = *now_ms;
        cache.state = measured ? LatencyState::measured : LatencyState::failed;
        cache.value_ms = measured.value_or(0);
    }
    // Both `never` and `failed` give nullopt.
    if (cache.state != LatencyState::measured) return std::nullopt;
    return cache.value_ms;
}

NetworkStats build_network_stats(const AdapterCandidate& chosen,
                                 const std::optional<platform::InterfaceCounters>& counters,
                                 const std::optional<platform::WifiLink>& wifi,
                                 std::optional<std::uint64_t> latency_ms) {
    NetworkStats out;
    out.is_connected = true;
    out.connection_type = chosen.connection_type;
    out.adapter_id = chosen.adapter_name;
    out.network_name = chosen.friendly_name;
    out.adapter_description = chosen.description;
    out.ip_address = ipv4_text(chosen.address);
    out.link_speed_mbps = chosen.link_speed_mbps;
    if (counters) {
        out.bytes_received = counters->received;
        out.bytes_sent = counters->sent;
    }
    // SSID and signal apply only to Wi-Fi candidates. An empty SSID keeps the adapter's friendly
    // name as the network name.
    if (wifi && chosen.connection_type == "wifi") {
        const std::string ssid = ssid_text(wifi->ssid);
        if (!ssid.empty()) out.network_name = ssid;
        if (wifi->signal_dbm) out.signal_strength = signal_quality(*wifi->signal_dbm);
    }
    out.latency_ms = latency_ms;
    return out;
}

NetworkStats get_network_stats() {
    const auto candidates = collect_candidates(platform::read_network_adapters());
    if (candidates.empty()) return {};
    std::optional<std::vector<platform::Ipv4Route>> routes;
    // With one candidate the route table is never read, saving a system query.
    if (candidates.size() > 1) routes = platform::read_ipv4_routes();
    const AdapterCandidate& chosen = candidates[choose_candidate(candidates, routes)];
    const auto counters = platform::read_interface_counters(chosen.index);
    std::optional<platform::WifiLink> wifi;
    if (chosen.connection_type == "wifi") wifi = platform::read_wifi_link(chosen.index);
    const auto latency = gateway_latency(process_latency_cache(), chosen.gateway,
                                         epoch_ms(std::chrono::system_clock::now()));
    return build_network_stats(chosen, counters, wifi, latency);
}

}  // namespace brisvane::commands
