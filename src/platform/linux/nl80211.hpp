#pragma once
// The Wi-Fi link of one interface over nl80211 (generic netlink, through libnl-genl): the SSID
// from the interface's attributes, and the access point's signal and transmit bit rate from the
// station it is associated with. A machine without a Wi-Fi driver has no nl80211 family: then
// nothing answers.
#include <cstdint>
#include <optional>
#include <string>

struct nl_msg;

namespace brisvane::platform::linux_net {

// What the station dump tells of the access point.
struct StationInfo {
    std::optional<int> signal_dbm;
    std::optional<std::uint64_t> tx_bits_per_second;
};

// What nl80211 answered for one interface; each part nullopt when it answered nothing.
struct Nl80211Link {
    std::optional<std::string> ssid;  // raw bytes; empty when the interface carries no SSID
    std::optional<StationInfo> station;
};

Nl80211Link read_nl80211_link(std::uint32_t interface_index);

// --- parsers of single replies (tests build the messages) ---

// The SSID of an NL80211_CMD_NEW_INTERFACE reply; "" when it has none.
std::string parse_interface_ssid(nl_msg* msg);
// The station information of an NL80211_CMD_NEW_STATION reply; nullopt when it carries none.
std::optional<StationInfo> parse_station(nl_msg* msg);

}  // namespace brisvane::platform::linux_net
