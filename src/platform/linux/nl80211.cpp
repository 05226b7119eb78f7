#include "platform/linux/nl80211.hpp"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>

#include <cstring>
#include <memory>

namespace brisvane::platform::linux_net {

namespace {

struct SocketFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MsgFree {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
struct CbPut {
    void operator()(nl_cb* c) const { nl_cb_put(c); }
};
using SocketPtr = std::unique_ptr<nl_sock, SocketFree>;
using MsgPtr = std::unique_ptr<nl_msg, MsgFree>;
using CbPtr = std::unique_ptr<nl_cb, CbPut>;

// The attributes of a generic netlink message; false when it is too short to carry them.
bool parse_attributes(nl_msg* msg, nlattr** tb) {
    nlmsghdr* header = nlmsg_hdr(msg);
    if (!genlmsg_valid_hdr(header, 0)) return false;
    auto* genl = static_cast<genlmsghdr*>(nlmsg_data(header));
    return nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(genl, 0), genlmsg_attrlen(genl, 0), nullptr) == 0;
}

// Attribute values are read only when the attribute is long enough for them (no policy checks
// the kernel's reply for us).
template <class T>
std::optional<T> attribute_value(const nlattr* a) {
    if (a == nullptr || nla_len(a) < static_cast<int>(sizeof(T))) return std::nullopt;
    T v{};
    std::memcpy(&v, nla_data(a), sizeof v);
    return v;
}

// One request and its replies, each handed to `on_reply`, until the kernel ends the exchange.
// False when the request failed or the kernel answered with an error.
template <class OnReply>
bool exchange(nl_sock* sock, int family, std::uint8_t command, int flags, std::uint32_t interface_index,
              OnReply on_reply) {
    MsgPtr msg(nlmsg_alloc());
    if (!msg) return false;
    if (genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0) == nullptr) return false;
    if (nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, interface_index) != 0) return false;
    CbPtr cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (!cb) return false;

    // 1: still running, 0: done, < 0: failed.
    int state = 1;
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM,
              [](nl_msg* m, void* arg) {
                  (*static_cast<OnReply*>(arg))(m);
                  return static_cast<int>(NL_OK);
              },
              &on_reply);
    nl_cb_set(cb.get(), NL_CB_FINISH, NL_CB_CUSTOM,
              [](nl_msg*, void* arg) {
                  *static_cast<int*>(arg) = 0;
                  return static_cast<int>(NL_SKIP);
              },
              &state);
    nl_cb_set(cb.get(), NL_CB_ACK, NL_CB_CUSTOM,
              [](nl_msg*, void* arg) {
                  *static_cast<int*>(arg) = 0;
                  return static_cast<int>(NL_STOP);
              },
              &state);
    nl_cb_err(cb.get(), NL_CB_CUSTOM,
              [](sockaddr_nl*, nlmsgerr* err, void* arg) {
                  *static_cast<int*>(arg) = err->error < 0 ? err->error : -1;
                  return static_cast<int>(NL_STOP);
              },
              &state);
    if (nl_send_auto(sock, msg.get()) < 0) return false;
    while (state > 0) {
        if (nl_recvmsgs(sock, cb.get()) < 0) return false;
    }
    return state == 0;
}

}  // namespace

std::string parse_interface_ssid(nl_msg* msg) {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parse_attributes(msg, tb) || tb[NL80211_ATTR_SSID] == nullptr) return {};
    const nlattr* ssid = tb[NL80211_ATTR_SSID];
    return std::string(static_cast<const char*>(nla_data(ssid)), static_cast<std::size_t>(nla_len(ssid)));
}

std::optional<StationInfo> parse_station(nl_msg* msg) {
    nlattr* tb[NL80211_ATTR_MAX + 1] = {};
    if (!parse_attributes(msg, tb) || tb[NL80211_ATTR_STA_INFO] == nullptr) return std::nullopt;
    nlattr* info[NL80211_STA_INFO_MAX + 1] = {};
    if (nla_parse_nested(info, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO], nullptr) != 0) return std::nullopt;
    StationInfo out;
    if (const auto signal = attribute_value<std::int8_t>(info[NL80211_STA_INFO_SIGNAL])) out.signal_dbm = *signal;
    nlattr* rate[NL80211_RATE_INFO_MAX + 1] = {};
    if (info[NL80211_STA_INFO_TX_BITRATE] != nullptr &&
        nla_parse_nested(rate, NL80211_RATE_INFO_MAX, info[NL80211_STA_INFO_TX_BITRATE], nullptr) == 0) {
        // Both forms count in units of 100 kbit/s; the 32-bit one is used by fast links.
        std::optional<std::uint64_t> units;
        if (const auto wide = attribute_value<std::uint32_t>(rate[NL80211_RATE_INFO_BITRATE32])) units = *wide;
        else if (const auto narrow = attribute_value<std::uint16_t>(rate[NL80211_RATE_INFO_BITRATE])) units = *narrow;
        if (units && *units > 0) out.tx_bits_per_second = *units * 100000u;
    }
    return out;
}

Nl80211Link read_nl80211_link(std::uint32_t interface_index) {
    Nl80211Link out;
    SocketPtr sock(nl_socket_alloc());
    if (!sock || genl_connect(sock.get()) != 0) return out;
    const int family = genl_ctrl_resolve(sock.get(), "nl80211");
    if (family < 0) return out;

    std::optional<std::string> ssid;
    if (exchange(sock.get(), family, NL80211_CMD_GET_INTERFACE, 0, interface_index,
                 [&](nl_msg* m) { if (!ssid) ssid = parse_interface_ssid(m); })) {
        out.ssid = std::move(ssid);
    }
    // In station mode the dump holds the one access point the interface is associated with.
    std::optional<StationInfo> station;
    if (exchange(sock.get(), family, NL80211_CMD_GET_STATION, NLM_F_DUMP, interface_index,
                 [&](nl_msg* m) { if (!station) station = parse_station(m); })) {
        out.station = std::move(station);
    }
    return out;
}

}  // namespace brisvane::platform::linux_net
