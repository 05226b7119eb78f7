/*
 * Implements the parsers, file readers and rules that turn the protections' own configuration into
 * Protection values and then into a health value. Parsers work on text alone: a line scan for
 * ufw.conf, a character scanner for nftables verdicts and includes, and a tokenizer plus statement
 * replayer that follows apt's configuration for one key. Readers open the paths in SecurityFiles
 * and feed the parsers, treating a missing file as false and any other read failure as nullopt,
 * which the rules turn into unreadable. protection_health then ranks on above unreadable,
 * unreadable above off, and off above absent.
 */
#include "platform/linux/security_readings.hpp"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/linux/proc_reader.hpp"
#include "platform/security_center.hpp"

namespace brisvane::platform::linux_security {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A missing file or folder (as opposed to one that is there but cannot be read).
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// --- apt's configuration syntax ---

struct AptToken {
    // "#clear" and "#include" give clear and include; "{", "}" and ";" give open, close and
    // end_statement; any other run of characters or quoted string is a word.
    enum Kind { word, open, close, end_statement, clear, include } kind;
    std::string text;
};

// The tokens of an apt configuration file: comments dropped, quotes taken off.
std::vector<AptToken> apt_tokens(std::string_view s) {
    std::vector<AptToken> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_blank(c)) {
            ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const auto close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? s.size() : close + 2;
        } else if (s.compare(i, 2, "//") == 0 ||
                   (c == '#' && s.compare(i, 6, "#clear") != 0 && s.compare(i, 8, "#include") != 0)) {
            // A "#" starts a line comment unless it begins #clear or #include; the newline itself
            // is left for the blank branch.
            const auto eol = s.find('\n', i);
            i = eol == std::string_view::npos ? s.size() : eol;
        } else if (c == '#') {
            // Only the directive is taken here, so "#clear APT::Periodic;" gives clear, word and
            // end_statement tokens.
            const bool clear = s.compare(i, 6, "#clear") == 0;
            out.push_back({clear ? AptToken::clear : AptToken::include, {}});
            i += clear ? 6 : 8;
        } else if (c == '"') {
            const auto close = s.find('"', i + 1);
            const auto end = close == std::string_view::npos ? s.size() : close;
            // An unclosed quote runs to the end of the text, and i then becomes s.size() + 1,
            // which still ends the loop.
            out.push_back({AptToken::word, std::string(s.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == '{' || c == '}' || c == ';') {
            out.push_back({c == '{' ? AptToken::open : c == '}' ? AptToken::close : AptToken::end_statement, {}});
            ++i;
        } else {
            const std::size_t start = i;
            // A bare word stops at anything that starts another token, so "Key\"1\";" splits into
            // the word Key, the word 1 and an end_statement.
            while (i < s.size() && !is_blank(s[i]) && s[i] != '{' && s[i] != '}' && s[i] != ';' && s[i] != '"' &&
                   s[i] != '#' && s.compare(i, 2, "//") != 0 && s.compare(i, 2, "/*") != 0) {
                ++i;
            }
            out.push_back({AptToken::word, std::string(s.substr(start, i - start))});
        }
    }
    return out;
}

std::string scoped_name(const std::vector<std::string>& scopes, const std::string& name) {
    std::string full;
    // Inside "APT { Periodic {" the name Unattended-Upgrade becomes
    // APT::Periodic::Unattended-Upgrade; an unnamed scope adds a bare "::".
    for (const auto& s : scopes) full += s + "::";
    return full + name;
}

// Whether clearing `cleared` clears `key`: the same name, or a scope that holds it.
bool clears(std::string_view cleared, std::string_view key) {
    if (equal_ignoring_case(cleared, key)) return true;
    // The length check requires at least one character after the "::", so clearing APT::Periodic
    // clears APT::Periodic::Unattended-Upgrade but not APT::PeriodicX.
    return key.size() > cleared.size() + 2 && equal_ignoring_case(key.substr(0, cleared.size()), cleared) &&
           key.substr(cleared.size(), 2) == "::";
}

// --- nftables ---

bool is_nft_word_char(char c) {
    // Paths, variables and set names read as single words, so "drop" counts only as a whole word
    // and never as part of "nodrop" or "/etc/drop".
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == '$' || c == '@' || c == '*';
}

// Whether the nftables file at `path`, or one it includes, filters. `seen` holds the files read
// already, so a file included twice (or a loop of includes) is read once.
std::optional<bool> nftables_file_filters(const std::string& path, const std::string& include_folder,
                                          std::set<std::string>& seen, bool missing_is_error) {
    // A path met again gives false rather than nullopt, because its own verdicts were already
    // weighed when it was first read.
    if (!seen.insert(path).second) return false;
    const auto text = linux_fs::read_text_file(path);
    if (!text) {
        // Only the top-level configuration may be missing without making the answer unknown;
        // included files are always read with missing_is_error set.
        if (is_missing(errno) && !missing_is_error) return false;
        return std::nullopt;
    }
    const auto scan = scan_nftables(*text);
    if (scan.filters) return true;
    bool unreadable = false;
    for (const auto& include : scan.includes) {
        const std::string pattern = include.starts_with('/') ? include : include_folder + "/" + include;
        glob_t found{};
        // GLOB_ERR makes glob stop on a folder it cannot read, reported as GLOB_ABORTED; an
        // include that matches nothing adds no files and is not an error.
        const int rc = ::glob(pattern.c_str(), GLOB_ERR, nullptr, &found);
        if (rc == GLOB_ABORTED) unreadable = true;
        bool filters = false;
        // Matches are read in glob's sorted order and reading stops at the first that filters; a
        // filtering include returns true even if an earlier include was unreadable.
        for (std::size_t i = 0; rc == 0 && i < found.gl_pathc && !filters; ++i) {
            const auto sub = nftables_file_filters(found.gl_pathv[i], include_folder, seen, true);
            if (!sub) unreadable = true;
            filters = sub == true;
        }
        ::globfree(&found);
        if (filters) return true;
    }
    // Nothing filtered, but some include could not be read, so it might have filtered.
    if (unreadable) return std::nullopt;
    return false;
}

}  // namespace

// --- parsers ---

bool ufw_enabled(std::string_view text) {
    std::string_view value;
    while (!text.empty()) {
        std::string_view line = linux_fs::trim(linux_fs::next_line(text));
        // Each ENABLED= line replaces value, so "ENABLED=no" followed by "ENABLED=yes" gives true.
        if (!line.starts_with("ENABLED=")) continue;
        line.remove_prefix(8);
        if (!line.empty() && (line.front() == '"' || line.front() == '\'')) {
            const auto close = line.find(line.front(), 1);
            // A quoted value runs to the matching quote, or to the end of the line if that quote
            // is missing.
            value = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        } else {
            // An unquoted value stops at a blank, ";" or "#", so "ENABLED=yes # on" gives yes.
            std::size_t end = 0;
            while (end < line.size() && !is_blank(line[end]) && line[end] != ';' && line[end] != '#') ++end;
            value = line.substr(0, end);
        }
    }
    // The comparison is exact, so "Yes", or "yes " inside quotes, is off.
    return value == "yes" || value == "YES";
}

NftablesText scan_nftables(std::string_view s) {
    NftablesText out;
    // Set by the word include and cleared by any other word, string or non-blank symbol, so only a
    // string directly after include is recorded.
    bool after_include = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '#') {
            const auto eol = s.find('\n', i);
            i = eol == std::string_view::npos ? s.size() : eol;
        } else if (c == '"') {
            const auto close = s.find('"', i + 1);
            const auto end = close == std::string_view::npos ? s.size() : close;
            if (after_include) out.includes.emplace_back(s.substr(i + 1, end - i - 1));
            after_include = false;
            i = end + 1;
        } else if (is_nft_word_char(c)) {
            const std::size_t start = i;
            while (i < s.size() && is_nft_word_char(s[i])) ++i;
            const std::string_view word = s.substr(start, i - start);
            // These words count wherever they stand outside comments and strings, e.g. "policy
            // drop;" or "tcp dport 23 reject".
            if (word == "drop" || word == "reject") out.filters = true;
            after_include = word == "include";
        } else {
            if (!is_blank(c)) after_include = false;
            ++i;
        }
    }
    return out;
}

std::optional<std::string> apt_config_value(std::string_view text, std::string_view key,
                                            std::optional<std::string> value) {
    // scopes holds the names of the braces still open; statement collects tokens up to the next
    // ";" or "}".
    std::vector<std::string> scopes;
    std::vector<AptToken> statement;
    const auto apply = [&] {
        // "#clear NAME" resets value when NAME is the key or one of its scopes; two leading words
        // set value when the first, prefixed by the open scopes, names the key, and any further
        // tokens are ignored.
        if (statement.size() >= 2 && statement[0].kind == AptToken::clear && statement[1].kind == AptToken::word) {
            if (clears(statement[1].text, key)) value.reset();  // apt allows it at the top level only
        } else if (statement.size() >= 2 && statement[0].kind == AptToken::word &&
                   statement[1].kind == AptToken::word) {
            if (equal_ignoring_case(scoped_name(scopes, statement[0].text), key)) value = statement[1].text;
        }
        statement.clear();
    };
    for (auto& token : apt_tokens(text)) {
        switch (token.kind) {
            case AptToken::open:
                // "A {" opens scope A, and a brace with no word before it opens an unnamed scope;
                // any other tokens gathered before the brace are dropped.
                scopes.push_back(!statement.empty() && statement[0].kind == AptToken::word ? statement[0].text : "");
                statement.clear();
                break;
            case AptToken::close:
                // A "}" also ends the statement before it, so "A { B 1 }" sets A::B without a ";".
                apply();
                // A surplus "}" with no scope open is ignored.
                if (!scopes.empty()) scopes.pop_back();
                break;
            case AptToken::end_statement: apply(); break;
            // Include tokens only fill statement, so "#include file;" matches neither case in
            // apply and sets nothing.
            default: statement.push_back(std::move(token));
        }
    }
    return value;
}

bool apt_conf_part_name(std::string_view name) {
    // "20auto-upgrades" has no dot and is read, as is "a.conf"; ".hidden", "x." and "a.conf.bak"
    // are not.
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    for (const char c : name) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-' && c != ':' && c != '.') return false;
    }
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || name.substr(dot) == ".conf";
}

bool periodic_interval_on(std::string_view value) { return !value.empty() && value != "0"; }

// --- readers ---

std::optional<bool> read_ufw_enabled(const SecurityFiles& files) {
    const auto text = linux_fs::read_text_file(files.ufw_conf);
    if (!text) return is_missing(errno) ? std::optional<bool>(false) : std::nullopt;
    return ufw_enabled(*text);
}

std::optional<bool> read_nftables_filters(const SecurityFiles& files) {
    // A fresh seen set for each call, so every reading starts with no file visited.
    std::set<std::string> seen;
    return nftables_file_filters(files.nftables_conf, files.nftables_include_folder, seen, false);
}

std::optional<bool> read_unattended_upgrade_on(const SecurityFiles& files) {
    static constexpr std::string_view kKey = "APT::Periodic::Unattended-Upgrade";
    std::optional<std::string> value;
    // A file that cannot be read makes the whole answer unknown, since it could have set or
    // cleared the key.
    const auto read_into_value = [&](const std::string& path) {
        const auto text = linux_fs::read_text_file(path);
        if (!text) return false;
        // The value so far is passed in and returned, so each later file overrides or clears it in
        // reading order.
        value = apt_config_value(*text, kKey, std::move(value));
        return true;
    };
    const auto is_regular = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };

    if (DIR* dir = ::opendir(files.apt_conf_parts.c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            // readdir gives no set order, so accepted names are sorted byte-wise before any is
            // read.
            if (apt_conf_part_name(e->d_name)) names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const std::string path = files.apt_conf_parts + "/" + name;
            // Entries that are not regular files, such as folders, are skipped; stat follows
            // symlinks, so a link to a regular file is read.
            if (is_regular(path) && !read_into_value(path)) return std::nullopt;
        }
    } else if (!is_missing(errno)) {
        return std::nullopt;
    }
    if (is_regular(files.apt_conf_main) && !read_into_value(files.apt_conf_main)) return std::nullopt;
    // No value at all means off; "7d" gives true and "0" gives false.
    return value && periodic_interval_on(*value);
}

std::optional<bool> read_unattended_upgrade_present(const SecurityFiles& files) {
    struct stat st {};
    if (::stat(files.unattended_upgrade.c_str(), &st) != 0) {
        return is_missing(errno) ? std::optional<bool>(false) : std::nullopt;
    }
    // Any one of the three execute bits is enough; stat follows a symlink to its target.
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// --- rules ---

Protection service_protection(const linux_units::UnitState& unit, std::optional<bool> setting_on) {
    // Order matters: an uninstalled unit is absent before activity is checked, and an inactive
    // unit is off even when its setting cannot be read.
    if (!linux_units::installed(unit)) return Protection::absent;
    if (!linux_units::active(unit)) return Protection::off;
    if (!setting_on) return Protection::unreadable;
    return *setting_on ? Protection::on : Protection::off;
}

Protection update_protection(const linux_units::UnitState& timer, std::optional<bool> program_present,
                             std::optional<bool> periodic_on) {
    // A nullopt program reading is not taken as missing here, so absent needs the program known
    // missing and the timer not installed.
    if (program_present == false && !linux_units::installed(timer)) return Protection::absent;
    // A known-missing program with an installed timer is off; once the program is not known
    // missing and the timer is active, a nullopt in either reading gives unreadable.
    if (program_present == false || !linux_units::active(timer)) return Protection::off;
    if (!program_present || !periodic_on) return Protection::unreadable;
    return *periodic_on ? Protection::on : Protection::off;
}

std::optional<std::uint32_t> protection_health(const std::vector<Protection>& providers) {
    const auto any = [&](Protection p) { return std::find(providers.begin(), providers.end(), p) != providers.end(); };
    // One provider on outranks any unreadable one, so ufw on with nftables unreadable is good; a
    // list holding only absent values, or none at all, is not monitored.
    if (any(Protection::on)) return kHealthGood;
    if (any(Protection::unreadable)) return std::nullopt;
    if (any(Protection::off)) return kHealthPoor;
    return kHealthNotMonitored;
}

}  // namespace brisvane::platform::linux_security
