#pragma once
// Network statistics: the one active connection of the machine, its counters, its Wi-Fi name and
// signal, and how long a TCP connection to its gateway takes.
//
// The connection is the adapter that is up, is Wi-Fi or Ethernet, has an IPv4 gateway and whose
// first IPv4 address is not link-local; among several, the one carrying the IPv4 default route
// with the smallest metric, else the one with the smallest metric. The gateway probe (port 80,
// then 443, 200 ms each) is the only slow step, so its result is kept for 5000 ms of wall-clock
// time in one process-wide cache: the panel polls once a second and four calls of five answer
// from the cache. The cache's lock is held through a probe, so calls that come meanwhile wait for
// its result instead of probing too.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "platform/network.hpp"

namespace brisvane::commands {

struct NetworkStats {
    bool is_connected = false;
    std::string connection_type = "none";
    std::string adapter_id;
    std::string network_name;
    std::string adapter_description;
    std::string ip_address;
    double link_speed_mbps = 0.0;
    std::optional<std::uint32_t> signal_strength;  // 0..100
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::optional<std::uint64_t> latency_ms;
};

void write_json(core::JsonWriter& w, const NetworkStats& v);

NetworkStats get_network_stats();

// --- the rules, apart from where the readings come from ---

// An adapter that can carry the connection.
struct AdapterCandidate {
    std::uint32_t index = 0;
    std::string adapter_name;
    std::string friendly_name;
    std::string description;
    std::string connection_type;  // "wifi" or "ethernet"
    double link_speed_mbps = 0.0;
    platform::Ipv4Address address{};
    std::uint32_t metric = 0;
    platform::Ipv4Address gateway{};
};

// The adapters that are up, Wi-Fi or Ethernet, have a gateway other than 0.0.0.0 and whose
// first IPv4 address is not link-local (169.254.x.x), in the adapters' order. Names become text
// with U+FFFD for invalid UTF-8.
std::vector<AdapterCandidate> collect_candidates(const std::vector<platform::NetworkAdapter>& adapters);
// The position of the chosen candidate (there must be one): the one on the interface of the IPv4
// default route with the smallest metric (first row wins a tie, first candidate on it), else the
// one with the smallest metric (first wins a tie). `routes` is nullopt when the table could not
// be read.
std::size_t choose_candidate(const std::vector<AdapterCandidate>& candidates,
                             const std::optional<std::vector<platform::Ipv4Route>>& routes);

// The network name from the raw SSID bytes: at most 32 bytes, invalid UTF-8 as U+FFFD, trailing
// NUL characters removed.
std::string ssid_text(std::string_view raw);
// Signal quality 0..100 from a signal in dBm: 2 * (dBm + 100), clamped.
std::uint32_t signal_quality(int dbm);
// "10.77.0.2".
std::string ipv4_text(const platform::Ipv4Address& address);

enum class LatencyState { never, failed, measured };

// The last gateway measurement, shared by every call of the process.
struct LatencyCache {
    std::mutex mutex;
    std::uint64_t last_ms = 0;  // wall-clock time of the last measurement
    LatencyState state = LatencyState::never;
    std::uint64_t value_ms = 0;
};

inline constexpr std::uint64_t kLatencyReuseMs = 5000;
inline constexpr std::chrono::milliseconds kProbeTimeout{200};

LatencyCache& process_latency_cache();
// Milliseconds since the Unix epoch; nullopt for a time before it.
std::optional<std::uint64_t> epoch_ms(std::chrono::system_clock::time_point t);
// The milliseconds a TCP connection to the gateway took (port 80, else 443; a failed first
// attempt counts), measured when the cache holds nothing or its measurement is at least 5000 ms
// older than `now_ms`, else taken from the cache; nullopt when no connection succeeded. A clock
// before the epoch (`now_ms` nullopt) answers nullopt and leaves the cache alone.
std::optional<std::uint64_t> gateway_latency(LatencyCache& cache, const platform::Ipv4Address& gateway,
                                             std::optional<std::uint64_t> now_ms);

NetworkStats build_network_stats(const AdapterCandidate& chosen,
                                 const std::optional<platform::InterfaceCounters>& counters,
                                 const std::optional<platform::WifiLink>& wifi,
                                 std::optional<std::uint64_t> latency_ms);

}  // namespace brisvane::commands
