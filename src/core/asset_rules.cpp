/*
 * Turns a request address into embedded-file keys and a content type, and checks addresses against
 * an origin, as pure text functions with no shared state beyond constant tables. request_path
 * strips the query, fragment, scheme and authority. lookup_path trims and percent-decodes the
 * result. asset_candidates turns that into four keys through asset_key, which the asset server
 * tries in order. content_type_for works independently on the served bytes and the requested path.
 */
#include "core/asset_rules.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "core/json_write.hpp"

namespace brisvane::core {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A character that is not a hex digit gives nullopt, so percent_decode_lossy copies that escape as
// written.
std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    // Characters go through unsigned char because passing a negative char to toupper is undefined.
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

// HTML as the web's sniffing rules for unknown content recognise it: after leading white space,
// one of these openings (any case) followed by a blank or ">".
bool looks_like_html(std::string_view bytes) {
    static constexpr std::string_view kOpenings[] = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV",  "<FONT", "<TABLE",
        "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",    "<!--",
    };
    const auto start = bytes.find_first_not_of("\t\n\f\r ");
    if (start == std::string_view::npos) return false;
    const auto rest = bytes.substr(start);
    for (const auto opening : kOpenings) {
        // The opening must be followed by a blank or ">": "<BR>" fails the "<B" entry but matches
        // "<BR", and text ending right after "<HTML" is not HTML.
        if (starts_with_icase(rest, opening) && rest.size() > opening.size() &&
            (rest[opening.size()] == ' ' || rest[opening.size()] == '>')) {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> sniffed_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("wOFF") || bytes.starts_with("wOF2")) return "application/font-woff";
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    // Each pass skips separators and takes one component: "a//./b\\c/" gives "/a", skips ".", then
    // "/a/b" and "/a/b/c"; the final empty part only ends the loop.
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        const auto start = i;
        while (i < path.size() && !is_separator(path[i])) ++i;
        const auto part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        key += '/';
        key += part;
    }
    return key.empty() ? std::string("/") : key;
}

std::string_view request_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return uri;
    const auto path_start = uri.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? std::string_view() : uri.substr(path_start);
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after "%"; "%4" at the end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto hi = hex_value(text[i + 1]);
            const auto lo = hex_value(text[i + 2]);
            if (hi && lo) {
                // Example: "%2F" gives 2*16+15 = 47, a "/", which asset_key later treats as a
                // separator.
                bytes += static_cast<char>(*hi * 16 + *lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return repair_utf8(bytes);
}

std::string lookup_path(std::string_view request) {
    // Only one trailing "/" goes, before decoding: "/" becomes "" and so "index.html", and
    // "/docs/" becomes "docs".
    if (request.ends_with('/')) request.remove_suffix(1);
    std::string path = percent_decode_lossy(request);
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

std::array<std::string, 4> asset_candidates(std::string_view path) {
    const std::string p(path);
    // Example: "docs" gives "/docs", "/docs.html", "/docs/index.html", "/index.html".
    return {asset_key(p), asset_key(p + ".html"), asset_key(p + "/index.html"), asset_key("index.html")};
}

std::string_view content_type_for(std::string_view bytes, std::string_view requested_path) {
    const auto name_start = requested_path.find_last_of("/\\");
    const auto name = name_start == std::string_view::npos ? requested_path : requested_path.substr(name_start + 1);
    const auto dot = name.rfind('.');
    // The extension comes from the last component only; a name without a dot gets an empty
    // extension and ends at the octet-stream default.
    const auto ext = dot == std::string_view::npos ? std::string() : lower_ascii(name.substr(dot + 1));
    // An SVG file may begin with "<!--", which sniffing would report as text/html.
    if (ext != "svg") {
        if (const auto sniffed = sniffed_type(bytes)) return *sniffed;
    }
    static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
        {"css", "text/css"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"txt", "text/plain"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"woff", "application/font-woff"},
        {"woff2", "application/font-woff"},
        {"ico", "image/vnd.microsoft.icon"},
    };
    for (const auto& [e, type] : kByExtension) {
        if (ext == e) return type;
    }
    return "application/octet-stream";
}

bool is_same_origin(std::string_view uri, std::string_view origin) {
    // A blob: address is checked by the origin written after its prefix.
    if (uri.starts_with("blob:")) uri.remove_prefix(5);
    // An empty origin is refused first, since every address starts with it.
    if (origin.empty() || !uri.starts_with(origin)) return false;
    const auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace brisvane::core
