#pragma once
// How a request for an embedded front-end file finds its entry and its content type. Pure text:
// the asset server (lib/asset_server) strings these together.
#include <array>
#include <string>
#include <string_view>

namespace brisvane::core {

// The key an embedded file is stored under: "/" followed by the path's components joined by
// "/". Components are split at "/" and at "\"; repeated separators count once, "." components
// vanish, ".." components stay (the table is in memory, nothing is resolved against a disk).
// No trailing "/" unless the key is "/" alone; a path that does not begin at the root is rooted.
std::string asset_key(std::string_view path);

// The path part of a request address: cut at the first "?" or "#", then the scheme and
// authority removed ("tavrinholm://localhost/a?b" gives "/a"; the bare origin gives "").
std::string_view request_path(std::string_view uri);

// Decodes percent escapes; an escape that is not "%" and two hex digits stays as written.
// Bytes that do not form valid UTF-8 afterwards become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The path that is looked up for a request path: one trailing "/" removed, percent escapes
// decoded, an empty path made "index.html", otherwise one leading "/" removed.
std::string lookup_path(std::string_view request_path);

// The asset keys tried for a lookup path, in order: the path itself, the path + ".html", the
// path + "/index.html", and the index page. The first one present wins.
std::array<std::string, 4> asset_candidates(std::string_view lookup_path);

// The content type of a served file. The bytes' signature decides first (PNG, WOFF, WOFF2 and
// HTML text as the web's sniffing rules recognise it); a requested path ending in ".svg" skips
// sniffing. Otherwise the requested path's extension decides; an unknown one gives
// "application/octet-stream".
std::string_view content_type_for(std::string_view bytes, std::string_view requested_path);

// True when `uri` belongs to `origin` ("scheme://host"): the origin itself, or followed by "/",
// "?" or "#", or a blob: address made by a page of that origin. Anything else is foreign
// ("tavrinholm://localhost.evil/", "tavrinholm://localhost@evil/", "about:blank", data:).
bool is_same_origin(std::string_view uri, std::string_view origin);

}  // namespace brisvane::core
