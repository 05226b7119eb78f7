/*
 * Checks the parser for messages the page posts to the bridge. A message is a 64-character
 * invocation key, a line feed, the command name as a JSON string, a line feed, and the JSON
 * arguments. A 64-character key that does not match, or a 63-character one, is dropped with no
 * error text. A missing key, a name that is not a JSON string, arguments over the size limit and
 * nesting past 128 levels are refused with the messages shown. The last tests cover the depth
 * counter, key generation and comparison, and the injected bridge script.
 */
#include "lib/bridge_call.hpp"

#include <gtest/gtest.h>

namespace lib = brisvane::lib;
using Verdict = lib::BridgeCall::Verdict;

namespace {

// The expected key for every case; the wrong-key rows use a different letter or one character
// fewer.
const std::string kKey(64, 'a');

}  // namespace

// The accepted name comes back decoded, with case and trailing space kept. Messages with no key
// line or without an arguments part are refused as keyless. Depth counts brackets outside strings
// only: 128 levels pass, 129 fail, and 200 "[" inside a string count for nothing.
TEST(bridge_call, checks_key_name_and_limits) {
    struct Case {
        std::string message;
        Verdict verdict;
        std::string command_or_error;
    } cases[] = {
        {kKey + "\n\"get_settings\"\n{}", Verdict::accepted, "get_settings"},
        {kKey + "\n\"Get_Settings \"\n[1,{\"a\":\"}\"}]", Verdict::accepted, "Get_Settings "},
        {kKey + "\n\"a\\nb\"\n{}", Verdict::accepted, "a\nb"},  // a name with a line feed travels escaped
        {"get_settings", Verdict::refused, "command call without invocation key"},
        {"{\"cmd\":\"get_settings\"}", Verdict::refused, "command call without invocation key"},
        {"\n\"get_settings\"\n{}", Verdict::refused, "command call without invocation key"},
        {kKey + "\n\"get_settings\"", Verdict::refused, "command call without invocation key"},
        {std::string(64, 'b') + "\n\"get_settings\"\n{}", Verdict::dropped, ""},
        {kKey.substr(1) + "\n\"get_settings\"\n{}", Verdict::dropped, ""},
        {kKey + "\nget_settings\n{}", Verdict::refused, "malformed command call: the command name is not a string"},
        {kKey + "\n5\n{}", Verdict::refused, "malformed command call: the command name is not a string"},
        {kKey + "\n\"x\"\n" + std::string(128, '[') + std::string(128, ']'), Verdict::accepted, "x"},
        {kKey + "\n\"x\"\n" + std::string(129, '[') + std::string(129, ']'), Verdict::refused,
         "command arguments nested deeper than 128 levels"},
        {kKey + "\n\"x\"\n{\"a\":\"" + std::string(200, '[') + "\"}", Verdict::accepted, "x"},  // brackets in a string
    };
    for (const auto& c : cases) {
        const auto call = lib::check_bridge_message(c.message, kKey);
        EXPECT_EQ(call.verdict, c.verdict) << c.message.substr(0, 90);
        EXPECT_EQ(c.verdict == Verdict::accepted ? call.command : call.error, c.command_or_error) << c.message.substr(0, 90);
    }
    // args_json is the raw text after the second line feed, unparsed.
    const auto call = lib::check_bridge_message(kKey + "\n\"set_settings\"\n{\"settings\":{}}", kKey);
    EXPECT_EQ(call.args_json, "{\"settings\":{}}");
}

// The limit applies to the arguments text alone. A JSON string of exactly kMaxArgsBytes bytes (two
// quotes plus kMaxArgsBytes - 2 letters) is accepted, and one byte more is refused.
TEST(bridge_call, refuses_arguments_over_64_mib) {
    std::string message = kKey + "\n\"x\"\n\"";
    message.append(lib::kMaxArgsBytes - 2, 'x');
    message += '"';
    EXPECT_EQ(lib::check_bridge_message(message, kKey).verdict, Verdict::accepted);
    message.insert(message.size() - 1, "x");
    EXPECT_EQ(lib::check_bridge_message(message, kKey).error, "command arguments larger than 64 MiB");
}

// json_depth gives the deepest bracket nesting outside strings, honouring backslash escapes inside
// them. Once the depth passes the limit, it returns limit + 1.
TEST(bridge_call, json_depth) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"1", 0},        {"{}", 1},         {"[[],[[]]]", 3}, {"\"[[[\"", 0},
        {"[\"\\\"[\"]", 1}, {"]]]][", 1},  // stray closers never go below zero
    };
    for (const auto& [json, depth] : cases) EXPECT_EQ(lib::json_depth(json, 128), depth) << json;
    EXPECT_EQ(lib::json_depth(std::string(100000, '['), 128), 129u);  // stops counting past the limit
}

// Keys are 64 lowercase hex characters, and two draws differ. same_key is false for unequal
// lengths. The script holds the key as a string constant, names the tavrinholm WebKit message
// handler, and contains no "@".
TEST(bridge_call, keys_and_script) {
    const auto a = lib::new_invocation_key();
    const auto b = lib::new_invocation_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_TRUE(lib::same_key(a, a));
    EXPECT_FALSE(lib::same_key(a, b));
    EXPECT_FALSE(lib::same_key(a, a + "0"));

    const auto script = lib::bridge_script(a);
    EXPECT_NE(script.find("const key = \"" + a + "\";"), std::string::npos);
    EXPECT_NE(script.find("window.webkit.messageHandlers.tavrinholm"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos);
}
