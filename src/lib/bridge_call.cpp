/*
 * Checks and frames the messages that the page bridge sends. A message's key line is compared in
 * constant time, its command line must parse as a JSON string, and its argument text is limited in
 * size and nesting before anything parses it. new_invocation_key makes the run's key, and
 * bridge_script bakes that same key, the handler name and the theme call name into the injected
 * script that produces such messages. check_bridge_message returns the arguments as a view into
 * the message, so the message must outlive the returned BridgeCall.
 */
#include "lib/bridge_call.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/random.hpp"

namespace brisvane::lib {

// Scans bytes instead of parsing: a quote enters string mode, where a backslash skips the next
// byte so an escaped quote does not end the string. For example, [{"a":"]"}] gives 2, because the
// bracket inside the string is not counted.
std::size_t json_depth(std::string_view json, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // Skipping one byte covers escapes such as \"; a backslash as the last byte moves i
            // past the end and the loop stops.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // With limit 128, a text of 10,000 '[' returns 129 after reading its 129th byte,
                // without scanning the rest.
                if (deepest > limit) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// ORs together the XOR of every byte pair, so the loop always runs the full length; only a
// difference in length returns early.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

BridgeCall check_bridge_message(std::string_view message, std::string_view key) {
    BridgeCall call;
    const auto first = message.find('\n');
    const auto second = first == std::string_view::npos ? first : message.find('\n', first + 1);
    // Both newlines must be present and the key part must be non-empty. "abc" and "\nname\n{}" are
    // refused with a rejection text rather than dropped.
    if (second == std::string_view::npos || first == 0) {
        call.error = "command call without invocation key";
        return call;
    }
    if (!same_key(message.substr(0, first), key)) {
        // A wrong key leaves error empty and the verdict dropped, so the sender gets no answer at
        // all.
        call.verdict = BridgeCall::Verdict::dropped;
        return call;
    }
    // Parsing with exceptions off yields a discarded value on bad JSON; is_string rejects that
    // case as well as numbers, arrays and objects.
    const auto name = nlohmann::json::parse(message.substr(first + 1, second - first - 1), nullptr, false);
    if (!name.is_string()) {
        call.error = "malformed command call: the command name is not a string";
        return call;
    }
    const auto args = message.substr(second + 1);
    // The size check comes before the depth scan, so the scan only ever runs over at most 64 MiB.
    if (args.size() > kMaxArgsBytes) {
        call.error = "command arguments larger than 64 MiB";
        return call;
    }
    if (json_depth(args, kMaxArgsDepth) > kMaxArgsDepth) {
        call.error = "command arguments nested deeper than 128 levels";
        return call;
    }
    call.verdict = BridgeCall::Verdict::accepted;
    call.command = name.get<std::string>();
    call.args_json = args;
    return call;
}

std::string new_invocation_key() {
    // Each byte becomes two hex digits, high nibble first (0xA7 gives "a7"), so the key is always
    // 64 characters.
    std::uint8_t bytes[32];
    platform::random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (const auto b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

std::string bridge_script(std::string_view key) {
    // Everything the entry uses is taken at document start, before any page script can replace
    // it, so nothing the page defines later ever sees the key.
    std::string script = R"JS((() => {
  'use strict';
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const reasonOf = (error) =>
    error !== null && typeof error === 'object' && typeof error.message === 'string' ? error.message : toText(error);
  const invoke = function (cmd, args, options) {
    let argsText;
    try {
      argsText = args === undefined ? '{}' : stringify(args);
    } catch (error) {
      return Promise.reject(reasonOf(error));
    }
    if (argsText === undefined) argsText = '{}';
    return post(key + '\n' + stringify(toText(cmd)) + '\n' + argsText).then(
      (text) => parse(text),
      (error) => { throw reasonOf(error); });
  };
  Object.defineProperty(window, '__TAVRINHOLM_INVOKE__', {
    value: Object.freeze(invoke), writable: false, configurable: false, enumerable: false,
  });
  // The window shows the page's theme colour until the page paints and keeps it for the next
  // start: each new one is reported.
  const Observer = MutationObserver;
  let reported = null;
  const reportThemeColor = () => {
    const meta = document.head && document.head.querySelector('meta[name="theme-color"]');
    const color = meta ? meta.getAttribute('content') : null;
    if (!color || color === reported) return;
    reported = color;
    post(key + '\n' + stringify('@THEME@') + '\n' + stringify(color)).catch(() => {});
  };
  const watchHead = () => {
    if (!document.head) return;
    new Observer(reportThemeColor).observe(document.head, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['name', 'content'],
    });
    reportThemeColor();
  };
  if (document.head) watchHead();
  else document.addEventListener('DOMContentLoaded', watchHead, {once: true});
})();
)JS";
    // Replaces only the first occurrence of a marker; each marker appears exactly once in the
    // script text.
    const auto put = [&script](std::string_view marker, std::string_view value) {
        script.replace(script.find(marker), marker.size(), value);
    };
    // The key is pasted raw into a JS string literal, so it must hold no quote or backslash; a hex
    // key cannot, nor can it contain a later marker that the next find would hit.
    put("@KEY@", key);
    put("@HANDLER@", kBridgeHandlerName);
    put("@THEME@", kThemeColorCall);
    return script;
}

}  // namespace brisvane::lib
