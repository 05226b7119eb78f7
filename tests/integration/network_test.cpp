// get_network_stats for real, only inside namespaces each test builds (net_lab.hpp): the client
// namespace starts with loopback only, veth wires lead to peer namespaces that play the gateway,
// and the gateway's ports accept, refuse or stall as the case needs. The command runs through
// tavrinholm-invoke in the client's namespaces (real /sys, /proc and sockets); the latency cache
// runs in-process on a thread inside the client's network namespace, with the wall clock given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/network.hpp"
#include "net_lab.hpp"

using brisvane::net_lab::Acceptor;
using brisvane::net_lab::NetLab;
using nlohmann::json;
namespace commands = brisvane::commands;

namespace {

// Compared as exact text, so key order and formatting (0.0 for the speed, null for signal and
// latency) are part of what is checked.
constexpr const char* kNotConnected =
    "{\"isConnected\":false,\"connectionType\":\"none\",\"adapterId\":\"\",\"networkName\":\"\","
    "\"adapterDescription\":\"\",\"ipAddress\":\"\",\"linkSpeedMbps\":0.0,\"signalStrength\":null,"
    "\"bytesReceived\":0,\"bytesSent\":0,\"latencyMs\":null}";

// One wire brv0 to a gateway 10.77.1.1 with the default route through it; returns the peer.
int wire_with_default_route(NetLab& lab) {
    const int peer = lab.add_peer();
    lab.add_wire(peer, "brv0", "10.77.1.2/24", "10.77.1.1/24");
    lab.client({"ip", "route", "add", "default", "via", "10.77.1.1", "dev", "brv0"});
    return peer;
}

// A nonzero exit fails the test without stopping it, and stdout is still parsed; output that is
// not JSON makes parse throw.
json stats_of(NetLab& lab) {
    const auto outcome = lab.invoke("get_network_stats");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return json::parse(outcome.out);
}

// Runs in the caller's network namespace, so callers wrap it in in_client_network. send may write
// less than asked, hence the loop. MSG_NOSIGNAL turns a closed peer into an error instead of
// SIGPIPE. The ASSERTs return from this helper only.
void send_bytes(const std::string& addr, std::uint16_t port, std::size_t n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const std::string block(n, 'x');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::send(fd, block.data() + done, n - done, MSG_NOSIGNAL);
        ASSERT_GT(w, 0);
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// The peer end of wire_with_default_route's wire, written as bytes.
const brisvane::platform::Ipv4Address kGateway = {10, 77, 1, 1};

// The segments the gateway has received, once the last ones of a connection (its close) have
// arrived: the count has stood still for 50 ms.
std::uint64_t settled_segments(NetLab& lab, int peer) {
    // Samples every 50 ms, at most 40 times (about 2 s), and stops at the first repeated value.
    // For example, readings 120, 131, 131 return 131.
    auto count = lab.peer_tcp_counter(peer, "InSegs");
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto next = lab.peer_tcp_counter(peer, "InSegs");
        if (next == count) break;
        count = next;
    }
    return count;
}

}  // namespace

// A fresh lab has only loopback, so nothing may count as connected.
TEST(NetworkStats, LoopbackOnlyIsNotConnected) {
    NetLab lab;
    const auto outcome = lab.invoke("get_network_stats");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, kNotConnected);
}

TEST(NetworkStats, AdaptersThatCannotCarryTheConnection) {
    const struct {
        const char* name;
        std::function<void(NetLab&, int)> setup;
    } cases[] = {
        {"first address link-local, second routable",
         [](NetLab& lab, int peer) {
             // The wire's first address is link-local and the routable one is added second; the
             // case expects the adapter to be rejected all the same.
             lab.add_wire(peer, "brv0", "169.254.7.2/16", "10.77.1.1/24");
             lab.client({"ip", "addr", "add", "10.77.1.2/24", "dev", "brv0"});
             lab.client({"ip", "route", "add", "default", "via", "10.77.1.1", "dev", "brv0"});
         }},
        {"default route without a gateway (0.0.0.0)",
         [](NetLab& lab, int peer) {
             lab.add_wire(peer, "brv0", "10.77.1.2/24", "10.77.1.1/24");
             lab.client({"ip", "route", "add", "default", "dev", "brv0"});
         }},
        {"IPv6 gateway only",
         [](NetLab& lab, int peer) {
             lab.add_wire(peer, "brv0", "10.77.1.2/24", "10.77.1.1/24");
             // The holder script disabled IPv6 on interfaces created later, so it is switched back
             // on for brv0. `nodad` makes the address usable at once instead of waiting for
             // duplicate detection.
             lab.client({"sh", "-c", "echo 0 > /proc/sys/net/ipv6/conf/brv0/disable_ipv6"});
             lab.client({"ip", "-6", "addr", "add", "fd77::2/64", "dev", "brv0", "nodad"});
             lab.client({"ip", "-6", "route", "add", "default", "via", "fd77::1", "dev", "brv0"});
         }},
        {"no route with a gateway",
         [](NetLab& lab, int peer) { lab.add_wire(peer, "brv0", "10.77.1.2/24", "10.77.1.1/24"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own lab, so no addresses or routes carry over from one case to the
        // next.
        NetLab lab;
        c.setup(lab, lab.add_peer());
        const auto outcome = lab.invoke("get_network_stats");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, kNotConnected);
    }
}

// Port 80 on the gateway accepts, so the latency probe can connect. accepted_at_least(1) being
// exactly 1 shows that a single probe connection reached the gateway. The test expects 10000.0 as
// the veth's speed.
TEST(NetworkStats, ConnectedEthernetRecord) {
    NetLab lab;
    const int peer = wire_with_default_route(lab);
    const Acceptor http(lab.listen_in_peer(peer, "10.77.1.1", 80));
    const auto s = stats_of(lab);
    EXPECT_EQ(s["isConnected"], true);
    EXPECT_EQ(s["connectionType"], "ethernet");
    EXPECT_EQ(s["adapterId"], "brv0");
    EXPECT_EQ(s["networkName"], "brv0");
    EXPECT_EQ(s["adapterDescription"], "");  // a veth has no device and no driver
    EXPECT_EQ(s["ipAddress"], "10.77.1.2");
    EXPECT_EQ(s["linkSpeedMbps"], 10000.0);
    EXPECT_TRUE(s["signalStrength"].is_null());
    ASSERT_TRUE(s["latencyMs"].is_number_unsigned()) << s;
    EXPECT_LT(s["latencyMs"].get<std::uint64_t>(), 200u);
    EXPECT_EQ(http.accepted_at_least(1), 1);
}

TEST(NetworkStats, ChoiceAmongTwoAdapters) {
    using Routes = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        Routes routes;
        const char* chosen;
    } cases[] = {
        {"default route with the smaller metric on the second",
         {{"default", "via", "10.77.1.1", "dev", "brv0", "metric", "200"},
          {"default", "via", "10.77.2.1", "dev", "brv1", "metric", "100"}},
         "brv1"},
        {"the default route wins over a smaller metric elsewhere",
         {{"10.91.0.0/16", "via", "10.77.1.1", "dev", "brv0", "metric", "10"},
          {"default", "via", "10.77.2.1", "dev", "brv1", "metric", "50"}},
         "brv1"},
        {"no default route: the smaller metric",
         {{"10.91.0.0/16", "via", "10.77.1.1", "dev", "brv0", "metric", "300"},
          {"10.92.0.0/16", "via", "10.77.2.1", "dev", "brv1", "metric", "100"}},
         "brv1"},
        {"no default route, equal metrics: the first",
         {{"10.91.0.0/16", "via", "10.77.1.1", "dev", "brv0", "metric", "100"},
          {"10.92.0.0/16", "via", "10.77.2.1", "dev", "brv1", "metric", "100"}},
         "brv0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetLab lab;
        const int first = lab.add_peer();
        const int second = lab.add_peer();
        lab.add_wire(first, "brv0", "10.77.1.2/24", "10.77.1.1/24");
        lab.add_wire(second, "brv1", "10.77.2.2/24", "10.77.2.1/24");
        // Routes are added in the listed order, which decides the equal-metric case: the one added
        // first is expected.
        for (auto route : c.routes) {
            route.insert(route.begin(), {"ip", "route", "add"});
            lab.client(route);
        }
        const auto s = stats_of(lab);
        EXPECT_EQ(s["adapterId"], c.chosen);
        // The address reported must belong to the chosen adapter.
        EXPECT_EQ(s["ipAddress"], std::string(c.chosen) == "brv0" ? "10.77.1.2" : "10.77.2.2");
    }
}

// The figure must lie in [at_least_ms, at_least_ms + 200). For the stalled case that is 200 to 399
// ms. A refused port 80 answers at once, so the 443 case stays under 200.
TEST(NetworkStats, GatewayLatencyByPort) {
    const struct {
        const char* name;
        bool accept_80, stall_80, accept_443;
        bool measured;
        std::uint64_t at_least_ms;
    } cases[] = {
        {"port 80 accepts", true, false, false, true, 0},
        {"port 80 refuses, 443 accepts", false, false, true, true, 0},
        // The time-out of the first attempt is part of the figure.
        {"port 80 times out, 443 accepts", false, true, true, true, 200},
        {"neither port accepts", false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetLab lab;
        const int peer = wire_with_default_route(lab);
        // The Acceptors are declared after lab, so they are destroyed first and shut down while
        // their listening sockets are still open.
        std::optional<Acceptor> http, https;
        if (c.accept_80) http.emplace(lab.listen_in_peer(peer, "10.77.1.1", 80));
        if (c.stall_80) lab.stall_port(peer, "10.77.1.1", 80);
        if (c.accept_443) https.emplace(lab.listen_in_peer(peer, "10.77.1.1", 443));
        const auto s = stats_of(lab);
        ASSERT_EQ(s["isConnected"], true);
        if (!c.measured) {
            EXPECT_TRUE(s["latencyMs"].is_null()) << s;
            continue;
        }
        ASSERT_TRUE(s["latencyMs"].is_number_unsigned()) << s;
        // A closed port still answers with a reset, so the refused case is measured like the
        // accepting one.
        EXPECT_GE(s["latencyMs"].get<std::uint64_t>(), c.at_least_ms);
        EXPECT_LT(s["latencyMs"].get<std::uint64_t>(), c.at_least_ms + 200);
        if (http) {
            EXPECT_EQ(http->accepted_at_least(1), 1);
        }
        if (https) {
            EXPECT_EQ(https->accepted_at_least(1), 1);
        }
    }
}

// Steps of calls at given wall-clock times against one cache; whether each call probed the
// gateway shows in the gateway's TCP counters.
TEST(GatewayLatencyCache, ReusesAMeasurementFor5000Ms) {
    // A missing now_ms stands for a clock before the epoch. `probes` says whether the gateway's
    // InSegs must grow during that step.
    struct Step {
        std::optional<std::uint64_t> now_ms;
        bool probes;
    };
    const struct {
        const char* name;
        bool gateway_accepts;
        std::vector<Step> steps;
    } cases[] = {
        {"neither port accepts: failures are kept too", false,
         {{1'000'000, true}, {1'004'999, false}, {1'005'000, true}, {1'009'999, false}}},
        {"port 80 accepts", true, {{1'000'000, true}, {1'004'999, false}, {1'005'000, true}}},
        {"a clock before the epoch neither probes nor touches the cache", true,
         {{std::nullopt, false}, {1'000'000, true}, {std::nullopt, false}, {1'004'999, false}}},
        {"a clock set back keeps the measurement until it passes it by 5000 ms", true,
         {{1'000'000, true}, {990'000, false}, {1'004'999, false}, {1'005'000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetLab lab;
        const int peer = wire_with_default_route(lab);
        std::optional<Acceptor> http;
        if (c.gateway_accepts) http.emplace(lab.listen_in_peer(peer, "10.77.1.1", 80));
        // One cache serves every step of a case and a new one is made for each case.
        commands::LatencyCache cache;
        std::optional<std::uint64_t> last_value;
        // gateway_latency runs on a thread inside the client's network namespace, so its probes
        // leave through brv0. The peer's counters are read through /proc, which works from that
        // thread too.
        lab.in_client_network([&] {
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const auto& step = c.steps[i];
                SCOPED_TRACE("step " + std::to_string(i));
                // Both readings are settled, so the closing segments of one step's probe are not
                // counted in the next step's "before".
                const auto before = settled_segments(lab, peer);
                const auto value = commands::gateway_latency(cache, kGateway, step.now_ms);
                const auto after = settled_segments(lab, peer);
                EXPECT_EQ(after > before, step.probes);
                // No value is expected without a clock or when neither port accepts, even though a
                // probe still reaches the gateway in the latter case.
                if (!step.now_ms || !c.gateway_accepts) {
                    EXPECT_FALSE(value.has_value());
                } else {
                    ASSERT_TRUE(value.has_value());
                    if (!step.probes) {
                        // A reused measurement must be exactly the value from the previous step.
                        EXPECT_EQ(value, last_value);
                    }
                    last_value = value;
                }
            }
        });
    }
}

TEST(NetworkStats, CountersMatchSysfsAfterKnownTraffic) {
    NetLab lab;
    const int peer = wire_with_default_route(lab);
    {
        // The Acceptor is scoped so the transfer is drained and closed before the counters are
        // read. The 200 ms pause lets the last segments arrive.
        const Acceptor sink(lab.listen_in_peer(peer, "10.77.1.1", 80));
        lab.in_client_network([] { send_bytes("10.77.1.1", 80, 300000); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The counters are read before the command probes the gateway, so they equal what /sys
    // shows just before it runs.
    const auto outcome = lab.run_in_client(
        {"/bin/sh", "-c",
         "cat /sys/class/net/brv0/statistics/rx_bytes /sys/class/net/brv0/statistics/tx_bytes && exec \"$0\" get_network_stats",
         BRISVANE_INVOKE});
    // The output is the two counters on separate lines, followed by the JSON record.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::uint64_t rx = 0, tx = 0;
    std::string record;
    lines >> rx >> tx;
    // std::ws skips the newline after tx so the getline call gets the record line.
    std::getline(lines >> std::ws, record);
    const auto s = json::parse(record);
    EXPECT_EQ(s["bytesReceived"], rx);
    EXPECT_EQ(s["bytesSent"], tx);
    // Headers come on top of the 300000 payload bytes, so tx is at least that much.
    EXPECT_GE(tx, 300000u);
}
