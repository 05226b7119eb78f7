/*
 * Checks the network command and its Linux readers. Adapters pass through collect_candidates,
 * which filters them and copies the fields a record needs. choose_candidate then picks one by
 * routes, and build_network_stats turns that pick, plus counters, Wi-Fi details and latency, into
 * the JSON record. Separate cases cover SSID cleanup, the dBm-to-quality scale and the clock guard
 * of the latency probe. The Linux part feeds route table text, sysfs values and hand-built nl80211
 * replies to the parsers, so no real interface is needed.
 */
#include "commands/network.hpp"

#include <linux/nl80211.h>
#include <netlink/genl/genl.h>

#include <gtest/gtest.h>

#include "platform/linux/net_reader.hpp"
#include "platform/linux/nl80211.hpp"

using namespace brisvane;
using namespace brisvane::commands;
using platform::AdapterType;
using platform::NetworkAdapter;

namespace {

// An adapter that is a candidate; each case changes one thing.
NetworkAdapter usable(std::uint32_t index, std::string name) {
    NetworkAdapter a;
    a.index = index;
    a.name = name;
    a.friendly_name = name;
    a.description = "e1000e";
    a.type = AdapterType::ethernet;
    a.up = true;
    // 1 Gbit/s in bits per second; the candidate holds speed in Mbps, so this becomes 1000, as
    // 866700000 becomes 866.7 below.
    a.transmit_bits_per_second = 1000000000;
    a.ipv4_metric = 100;
    a.ipv4_addresses = {{192, 168, 1, 20}};
    a.ipv4_gateways = {{192, 168, 1, 1}};
    return a;
}

// Sets only index and metric, the two fields the route-choice cases vary; the record tests fill in
// the rest by hand.
AdapterCandidate candidate(std::uint32_t index, std::uint32_t metric) {
    AdapterCandidate c;
    c.index = index;
    c.metric = metric;
    return c;
}

}  // namespace

// Read together, the cases pin the rules: the adapter must be up and of type ethernet or wifi, and
// at least one gateway in the list must be non-zero. Only the first IPv4 address is checked, and
// it must not lie in 169.254, so a link-local first address rejects the adapter even when a
// routable one follows.
TEST(network_candidates, which_adapters_qualify) {
    const struct {
        const char* name;
        void (*change)(NetworkAdapter&);
        bool qualifies;
    } cases[] = {
        {"ethernet, up, gateway, address", [](NetworkAdapter&) {}, true},
        {"wifi", [](NetworkAdapter& a) { a.type = AdapterType::wifi; }, true},
        {"not up", [](NetworkAdapter& a) { a.up = false; }, false},
        {"loopback, tunnel or other kind", [](NetworkAdapter& a) { a.type = AdapterType::other; }, false},
        {"no gateway", [](NetworkAdapter& a) { a.ipv4_gateways.clear(); }, false},
        {"only gateway 0.0.0.0", [](NetworkAdapter& a) { a.ipv4_gateways = {{0, 0, 0, 0}}; }, false},
        {"0.0.0.0 before a real gateway", [](NetworkAdapter& a) { a.ipv4_gateways = {{0, 0, 0, 0}, {192, 168, 1, 1}}; }, true},
        {"no IPv4 address", [](NetworkAdapter& a) { a.ipv4_addresses.clear(); }, false},
        {"link-local address", [](NetworkAdapter& a) { a.ipv4_addresses = {{169, 254, 3, 4}}; }, false},
        {"link-local first, routable second",
         [](NetworkAdapter& a) { a.ipv4_addresses = {{169, 254, 3, 4}, {192, 168, 1, 20}}; }, false},
        {"routable first, link-local second",
         [](NetworkAdapter& a) { a.ipv4_addresses = {{192, 168, 1, 20}, {169, 254, 3, 4}}; }, true},
        {"169.253 is not link-local", [](NetworkAdapter& a) { a.ipv4_addresses = {{169, 253, 3, 4}}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = usable(3, "eth0");
        c.change(a);
        // One adapter goes in, so the list size is 1 when it qualifies and 0 when it does not.
        EXPECT_EQ(collect_candidates({a}).size(), c.qualifies ? 1u : 0u);
    }
}

TEST(network_candidates, keep_what_the_record_needs) {
    auto wifi = usable(4, "wlp3s0");
    wifi.type = AdapterType::wifi;
    wifi.transmit_bits_per_second = 866700000;
    wifi.ipv4_gateways = {{0, 0, 0, 0}, {10, 0, 0, 1}, {10, 0, 0, 254}};
    wifi.ipv4_addresses = {{10, 0, 0, 7}, {10, 0, 0, 8}};
    const auto list = collect_candidates({usable(1, "eth0"), wifi});
    ASSERT_EQ(list.size(), 2u);
    const auto& c = list[1];
    EXPECT_EQ(c.index, 4u);
    EXPECT_EQ(c.adapter_name, "wlp3s0");
    EXPECT_EQ(c.friendly_name, "wlp3s0");
    EXPECT_EQ(c.description, "e1000e");
    EXPECT_EQ(c.connection_type, "wifi");
    EXPECT_DOUBLE_EQ(c.link_speed_mbps, 866.7);
    EXPECT_EQ(c.address, (platform::Ipv4Address{10, 0, 0, 7}));
    EXPECT_EQ(c.gateway, (platform::Ipv4Address{10, 0, 0, 1}));
    EXPECT_EQ(c.metric, 100u);
}

// Interface names are no GUIDs: they are the adapter's name as they stand, made valid text.
TEST(network_candidates, adapter_names_as_text) {
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"eth0", "eth0"},
        {"enp0s31f6", "enp0s31f6"},
        {"{4D36E972-E325-11CE-BFC1-08002BE10318}", "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
        {"wl\xff" "an", "wl\xef\xbf\xbd" "an"},
        {"n\xc3\xa9t", "n\xc3\xa9t"},
    };
    // Adapter name and friendly name go through the same conversion: valid UTF-8, including the
    // two-byte sequence, passes untouched, while the lone invalid byte is replaced by a three-byte
    // replacement sequence and the bytes around it stay.
    for (const auto& c : cases) {
        const auto list = collect_candidates({usable(2, c.name)});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].adapter_name, c.text);
        EXPECT_EQ(list[0].friendly_name, c.text);
    }
}

// choose_candidate returns a position in the candidate list, not an adapter index. Routes are
// given as interface index, prefix length and metric, and a prefix of 0 is a default route. A
// default route on some candidate decides first: the smallest default metric wins, and ties go to
// the earlier route row. Without one, the smallest candidate metric wins, and ties go to the
// earlier candidate.
TEST(network_choice, default_route_then_metric) {
    using platform::Ipv4Route;
    using Routes = std::optional<std::vector<Ipv4Route>>;
    const struct {
        const char* name;
        std::vector<AdapterCandidate> candidates;
        Routes routes;
        std::size_t chosen;
    } cases[] = {
        {"one candidate", {candidate(2, 500)}, std::nullopt, 0},
        {"default route on the second, although its metric is larger",
         {candidate(2, 10), candidate(3, 900)}, Routes{{{3, 0, 50}, {2, 24, 1}}}, 1},
        {"the smallest default route wins",
         {candidate(2, 10), candidate(3, 10)}, Routes{{{3, 0, 600}, {2, 0, 100}}}, 0},
        {"equal default routes: the first row", {candidate(2, 10), candidate(3, 10)}, Routes{{{3, 0, 100}, {2, 0, 100}}}, 1},
        {"default route on no candidate: the metric", {candidate(2, 300), candidate(3, 100)}, Routes{{{9, 0, 1}}}, 1},
        {"no default route: the metric", {candidate(2, 300), candidate(3, 100)}, Routes{{{2, 16, 1}}}, 1},
        {"no route table: the metric", {candidate(2, 300), candidate(3, 100)}, std::nullopt, 1},
        {"equal metrics: the first", {candidate(2, 100), candidate(3, 100)}, Routes{std::vector<Ipv4Route>{}}, 0},
        {"two candidates on the route's interface: the first", {candidate(2, 9), candidate(3, 5), candidate(3, 1)},
         Routes{{{3, 0, 1}}}, 1},
    };
    // In the last case two candidates share the routed interface 3, and the first of them,
    // position 1, is chosen even though position 2 has the smaller metric.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_candidate(c.candidates, c.routes), c.chosen);
    }
}

// ssid_text keeps at most 32 bytes, drops only trailing NULs (the inner NUL in "a\0b" stays) and
// replaces invalid bytes. The cut comes before validation, so a two-byte character split at byte
// 32 leaves a lone lead byte that gets replaced.
TEST(network_wifi, ssid_text) {
    const struct {
        std::string raw;
        std::string text;
    } cases[] = {
        {"", ""},
        {"HomeNet", "HomeNet"},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(32, 'a') + "overflow", std::string(32, 'a')},
        {"Caf\xe9", "Caf\xef\xbf\xbd"},
        {std::string("Net\0\0", 5), "Net"},
        {std::string("\0\0\0", 3), ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // A character cut at byte 32 is not valid any more.
        {std::string(31, 'a') + "\xc3\xa9", std::string(31, 'a') + "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(ssid_text(c.raw), c.text);
}

// The cases fit a linear scale clamped at both ends, 2 × (dBm + 100): -99 gives 2, -75 gives 50
// and -51 gives 98, while -100 and below give 0 and -50 and above give 100.
TEST(network_wifi, signal_quality_from_dbm) {
    const struct {
        int dbm;
        std::uint32_t quality;
    } cases[] = {{-100, 0}, {-120, 0}, {-99, 2}, {-75, 50}, {-50, 100}, {-51, 98}, {-30, 100}, {0, 100}, {20, 100}};
    for (const auto& c : cases) EXPECT_EQ(signal_quality(c.dbm), c.quality) << c.dbm;
}

TEST(network_record, json_of_both_kinds) {
    // A default record still writes every key: the optional readings appear as null rather than
    // being left out, and linkSpeedMbps keeps one decimal as 0.0.
    EXPECT_EQ(core::to_json_text(NetworkStats{}),
              "{\"isConnected\":false,\"connectionType\":\"none\",\"adapterId\":\"\",\"networkName\":\"\","
              "\"adapterDescription\":\"\",\"ipAddress\":\"\",\"linkSpeedMbps\":0.0,\"signalStrength\":null,"
              "\"bytesReceived\":0,\"bytesSent\":0,\"latencyMs\":null}");
    AdapterCandidate c = candidate(2, 100);
    c.adapter_name = c.friendly_name = "enp3s0";
    c.description = "r8169";
    c.connection_type = "ethernet";
    c.link_speed_mbps = 1000.0;
    c.address = {192, 168, 178, 24};
    // Arguments are the candidate, counters as received then sent bytes, optional Wi-Fi details
    // and optional latency in ms; 12345678901 checks that byte counts above 32 bits reach the JSON
    // intact.
    const auto s = build_network_stats(c, platform::InterfaceCounters{12345678901ull, 42}, std::nullopt, 3);
    EXPECT_EQ(core::to_json_text(s),
              "{\"isConnected\":true,\"connectionType\":\"ethernet\",\"adapterId\":\"enp3s0\",\"networkName\":\"enp3s0\","
              "\"adapterDescription\":\"r8169\",\"ipAddress\":\"192.168.178.24\",\"linkSpeedMbps\":1000.0,"
              "\"signalStrength\":null,\"bytesReceived\":12345678901,\"bytesSent\":42,\"latencyMs\":3}");
}

// Missing counters give 0 bytes, and missing latency stays empty. The network name is the SSID
// when it has text after trimming, else the adapter name. -60 dBm gives quality 80 by the scale
// above, and an SSID of only NULs trims to empty, so the name falls back.
TEST(network_record, wifi_details_and_missing_readings) {
    AdapterCandidate c = candidate(3, 600);
    c.adapter_name = c.friendly_name = "wlan0";
    c.connection_type = "wifi";
    c.link_speed_mbps = 866.7;
    const struct {
        const char* name;
        std::optional<platform::WifiLink> wifi;
        std::string network_name;
        std::optional<std::uint32_t> signal;
    } cases[] = {
        {"SSID and signal", platform::WifiLink{"HomeNet", -60}, "HomeNet", 80},
        {"empty SSID keeps the adapter's name, signal still given", platform::WifiLink{"", -60}, "wlan0", 80},
        {"SSID of NULs only", platform::WifiLink{std::string(4, '\0'), std::nullopt}, "wlan0", std::nullopt},
        {"no Wi-Fi details", std::nullopt, "wlan0", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto s = build_network_stats(c, std::nullopt, k.wifi, std::nullopt);
        EXPECT_EQ(s.network_name, k.network_name);
        EXPECT_EQ(s.signal_strength, k.signal);
        EXPECT_EQ(s.bytes_received, 0u);
        EXPECT_EQ(s.bytes_sent, 0u);
        EXPECT_FALSE(s.latency_ms.has_value());
    }
    // An Ethernet adapter never shows Wi-Fi details.
    c.connection_type = "ethernet";
    EXPECT_FALSE(build_network_stats(c, std::nullopt, platform::WifiLink{"X", -40}, std::nullopt).signal_strength);
}

TEST(network_latency, clock_before_the_epoch) {
    using namespace std::chrono;
    // epoch_ms truncates to whole milliseconds, dropping the extra 999 µs, and returns nullopt for
    // any time before the epoch, even by one microsecond.
    EXPECT_EQ(epoch_ms(system_clock::time_point{}), 0u);
    EXPECT_EQ(epoch_ms(system_clock::time_point{milliseconds(1700000000123)} + microseconds(999)), 1700000000123u);
    EXPECT_EQ(epoch_ms(system_clock::time_point{} - microseconds(1)), std::nullopt);
    // No time, no probe: the cache stays as it was.
    LatencyCache cache;
    EXPECT_EQ(gateway_latency(cache, {192, 0, 2, 1}, std::nullopt), std::nullopt);
    EXPECT_EQ(cache.state, LatencyState::never);
}

// --- the Linux readers ---

namespace linux_net = brisvane::platform::linux_net;

// The header line and the malformed last line are skipped, and so are the "*" row and the eth1 row
// with flags 0000, leaving three routes. Addresses are hex in reverse byte order: 0101A8C0 gives
// 192.168.1.1. The prefix length counts mask bits: 00FFFFFF gives 24 and 0000FFFF gives 16.
TEST(net_reader, route_table) {
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                                   \n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0                                   \n"
        "wlan0\t0000630A\t01004D0A\t0003\t0\t0\t7\t0000FFFF\t0\t0\t0                                    \n"
        "*\t0000000A\t00000000\t0201\t0\t0\t0\t000000FF\t0\t0\t0                                        \n"
        "eth1\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0                                     \n"
        "broken\tline\n";
    const auto routes = linux_net::parse_route_table(text);
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].interface_name, "eth0");
    EXPECT_EQ(routes[0].gateway, (platform::Ipv4Address{192, 168, 1, 1}));
    EXPECT_EQ(routes[0].prefix_length, 0);
    EXPECT_EQ(routes[0].metric, 100u);
    EXPECT_EQ(routes[1].destination, (platform::Ipv4Address{192, 168, 1, 0}));
    EXPECT_EQ(routes[1].prefix_length, 24);
    EXPECT_EQ(routes[2].destination, (platform::Ipv4Address{10, 99, 0, 0}));
    EXPECT_EQ(routes[2].gateway, (platform::Ipv4Address{10, 77, 0, 1}));
    EXPECT_EQ(routes[2].prefix_length, 16);
    EXPECT_EQ(routes[2].metric, 7u);
}

// apply_routes matches routes to adapters by interface name; each route is interface, destination,
// gateway, flags, metric and prefix length, and via sets the gateway flag as well as up.
TEST(net_reader, gateways_and_metric_from_routes) {
    using linux_net::RouteLine;
    constexpr std::uint32_t up = linux_net::kRouteUp, via = linux_net::kRouteUp | linux_net::kRouteGateway;
    const std::vector<RouteLine> routes = {
        {"eth0", {10, 9, 0, 0}, {10, 0, 0, 254}, via, 5, 16},
        {"eth0", {0, 0, 0, 0}, {10, 0, 0, 1}, via, 100, 0},
        {"eth0", {0, 0, 0, 0}, {10, 0, 0, 2}, via, 50, 0},
        {"eth0", {10, 0, 0, 0}, {0, 0, 0, 0}, up, 0, 24},
        {"eth1", {0, 0, 0, 0}, {0, 0, 0, 0}, up, 20, 0},
        {"eth2", {10, 8, 0, 0}, {10, 2, 0, 1}, via, 300, 16},
    };
    std::vector<NetworkAdapter> adapters(4);
    adapters[0].name = "eth0";
    adapters[1].name = "eth1";
    adapters[2].name = "eth2";
    adapters[3].name = "eth3";
    linux_net::apply_routes(adapters, routes);
    using G = std::vector<platform::Ipv4Address>;
    // Default routes first, then other routes with a gateway; the first default route's metric.
    EXPECT_EQ(adapters[0].ipv4_gateways, (G{{10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 254}}));
    EXPECT_EQ(adapters[0].ipv4_metric, 100u);
    // A default route without a gateway counts as 0.0.0.0.
    EXPECT_EQ(adapters[1].ipv4_gateways, (G{{0, 0, 0, 0}}));
    EXPECT_EQ(adapters[1].ipv4_metric, 20u);
    // eth2 has no default route, so it takes the gateway of its only routed entry and that route's
    // metric, 300.
    EXPECT_EQ(adapters[2].ipv4_gateways, (G{{10, 2, 0, 1}}));
    EXPECT_EQ(adapters[2].ipv4_metric, 300u);
    EXPECT_TRUE(adapters[3].ipv4_gateways.empty());
}

// Only the exact state "up" counts; dormant and unknown count as down too. A speed of -1, which
// sysfs reports when no speed is known, and empty text give no value. Counters parse the full
// unsigned 64-bit range and reject non-digits.
TEST(net_reader, sysfs_values) {
    EXPECT_TRUE(linux_net::parse_operstate_up("up\n"));
    for (const char* state : {"down\n", "dormant\n", "unknown\n", "lowerlayerdown\n", ""}) {
        EXPECT_FALSE(linux_net::parse_operstate_up(state)) << state;
    }
    EXPECT_EQ(linux_net::parse_speed_mbps("1000\n"), 1000u);
    EXPECT_EQ(linux_net::parse_speed_mbps("-1\n"), std::nullopt);
    EXPECT_EQ(linux_net::parse_speed_mbps(""), std::nullopt);
    EXPECT_EQ(linux_net::parse_counter("18446744073709551615\n"), 18446744073709551615ull);
    EXPECT_EQ(linux_net::parse_counter("x"), std::nullopt);
}

namespace {

// Frees each test message with nlmsg_free when its Msg goes out of scope, also when an assertion
// returns early.
struct MsgFree {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Msg = std::unique_ptr<nl_msg, MsgFree>;

// Builds a generic netlink message carrying the given nl80211 command and interface index 3, for
// the parsers to read as they would a kernel reply.
Msg reply(std::uint8_t command) {
    Msg m(nlmsg_alloc());
    genlmsg_put(m.get(), 0, 0, 0x1c, 0, 0, command, 0);
    nla_put_u32(m.get(), NL80211_ATTR_IFINDEX, 3);
    return m;
}

}  // namespace

TEST(nl80211, interface_and_station_replies) {
    auto iface = reply(NL80211_CMD_NEW_INTERFACE);
    // The SSID comes back as raw bytes, trailing NULs included, since trimming is ssid_text's job;
    // a reply without the attribute gives an empty string.
    nla_put(iface.get(), NL80211_ATTR_SSID, 6, "Home\0\0");
    EXPECT_EQ(linux_net::parse_interface_ssid(iface.get()), std::string("Home\0\0", 6));
    EXPECT_EQ(linux_net::parse_interface_ssid(reply(NL80211_CMD_NEW_INTERFACE).get()), "");

    auto station = reply(NL80211_CMD_NEW_STATION);
    nlattr* info = nla_nest_start(station.get(), NL80211_ATTR_STA_INFO);
    // Signal travels as one signed byte of dBm, so -58 is cast to its unsigned bit pattern and
    // must be read back as -58.
    nla_put_u8(station.get(), NL80211_STA_INFO_SIGNAL, static_cast<std::uint8_t>(-58));
    nlattr* rate = nla_nest_start(station.get(), NL80211_STA_INFO_TX_BITRATE);
    // Both rate fields are present and the 32-bit one wins. Rates count units of 100 kbit/s, so
    // 8667 becomes 866,700,000 bit/s and 540 below becomes 54,000,000.
    nla_put_u32(station.get(), NL80211_RATE_INFO_BITRATE32, 8667);
    nla_put_u16(station.get(), NL80211_RATE_INFO_BITRATE, 1);
    nla_nest_end(station.get(), rate);
    nla_nest_end(station.get(), info);
    const auto s = linux_net::parse_station(station.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->signal_dbm, -58);
    EXPECT_EQ(s->tx_bits_per_second, 866700000u);

    // Older drivers give the 16-bit rate only; a station without figures gives none.
    auto legacy = reply(NL80211_CMD_NEW_STATION);
    info = nla_nest_start(legacy.get(), NL80211_ATTR_STA_INFO);
    rate = nla_nest_start(legacy.get(), NL80211_STA_INFO_TX_BITRATE);
    nla_put_u16(legacy.get(), NL80211_RATE_INFO_BITRATE, 540);
    nla_nest_end(legacy.get(), rate);
    nla_nest_end(legacy.get(), info);
    const auto l = linux_net::parse_station(legacy.get());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->signal_dbm, std::nullopt);
    EXPECT_EQ(l->tx_bits_per_second, 54000000u);

    // A station reply without a STA_INFO nest yields nullopt rather than a result with empty
    // fields.
    EXPECT_EQ(linux_net::parse_station(reply(NL80211_CMD_NEW_STATION).get()), std::nullopt);
}
