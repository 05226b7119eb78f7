#pragma once
// The page bridge's message format and checks, apart from the web view. The injected script
// sends each call as one text, "{key}\n{command as a JSON string}\n{arguments as JSON}", and gets
// back the result's JSON text or a rejection text. The key is this run's random invocation key;
// only the script injected into the app's top frame knows it.
#include <cstddef>
#include <string>
#include <string_view>

namespace brisvane::lib {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "tavrinholm";
// The name under which the injected script reports the page's theme colour (its
// <meta name="theme-color">, a JSON string as the arguments) to the window; never a command.
inline constexpr std::string_view kThemeColorCall = "host:theme_color";
inline constexpr std::size_t kMaxArgsBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxArgsDepth = 128;

struct BridgeCall {
    enum class Verdict {
        accepted,  // pass `command` and `args_json` on
        refused,   // answer with the rejection text `error`
        dropped,   // another key: answer nothing
    };
    Verdict verdict = Verdict::refused;
    std::string command;
    std::string_view args_json;  // points into the message
    std::string error;
};

// Checks one message against this run's key: no key part refuses the call, another key drops
// it, then the command name must be a JSON string and the arguments at most 64 MiB and at most
// 128 levels deep (checked before anything parses them).
BridgeCall check_bridge_message(std::string_view message, std::string_view key);

// The nesting depth of a JSON text (arrays and objects; brackets inside strings do not count),
// counted only up to `limit` + 1 so a hostile text costs no more than its length.
std::size_t json_depth(std::string_view json, std::size_t limit);

// Equality that takes the same time wherever the texts first differ.
bool same_key(std::string_view a, std::string_view b);

// A fresh invocation key: 32 random bytes in lowercase hex.
std::string new_invocation_key();

// The script injected at document start into the app's top frame: it keeps `key` in a closure
// and defines the frozen, non-writable, non-configurable window.__TAVRINHOLM_INVOKE__(cmd, args,
// options), which resolves with the parsed result or rejects with a plain string. It also watches
// the document head and reports each new theme colour under kThemeColorCall.
std::string bridge_script(std::string_view key);

}  // namespace brisvane::lib
