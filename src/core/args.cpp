#include "core/args.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace brisvane::core {

namespace {

[[noreturn]] void invalid_type(const Json& v, std::string_view expectation) {
    throw DecodeError{"invalid type: " + describe_json_value(v) + ", expected " + std::string(expectation)};
}

[[noreturn]] void invalid_length(std::size_t length, std::string_view expectation) {
    throw DecodeError{"invalid length " + std::to_string(length) + ", expected " + std::string(expectation)};
}

void decode_unsigned(const Json& v, std::uint64_t& out, std::uint64_t max, std::string_view expectation) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) throw DecodeError{"invalid value: " + describe_json_value(v) + ", expected " + std::string(expectation)};
        out = n;
        return;
    }
    if (v.is_number_integer()) {
        // The parser gives signed integers only to negative numbers.
        const auto n = v.get<std::int64_t>();
        if (n < 0) throw DecodeError{"invalid value: " + describe_json_value(v) + ", expected " + std::string(expectation)};
        if (static_cast<std::uint64_t>(n) > max) {
            throw DecodeError{"invalid value: " + describe_json_value(v) + ", expected " + std::string(expectation)};
        }
        out = static_cast<std::uint64_t>(n);
        return;
    }
    invalid_type(v, expectation);
}

// How one record is read. `names` are the JSON keys in declaration order; `decode_field` decodes
// field i from a value. `optional` fields may be absent from an object; `defaulted` records take
// their defaults for every absent field, in an object and at the end of a short array.
template <class R, std::size_t N>
struct RecordLayout {
    std::string_view name;
    std::array<std::string_view, N> names;
    std::array<bool, N> optional;
    bool defaulted;
    void (*decode_field)(std::size_t, const Json&, R&);
};

template <class R, std::size_t N>
void decode_record(const Json& v, R& out, const RecordLayout<R, N>& layout) {
    if (v.is_object()) {
        // Fields are decoded in ascending byte order of their keys, so the first refusal named
        // is the one with the smallest key.
        std::array<std::size_t, N> order;
        for (std::size_t i = 0; i < N; ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return layout.names[a] < layout.names[b]; });
        std::array<bool, N> seen{};
        for (const std::size_t i : order) {
            const auto it = v.find(layout.names[i]);
            if (it == v.end()) continue;
            layout.decode_field(i, *it, out);
            seen[i] = true;
        }
        if (!layout.defaulted) {
            for (std::size_t i = 0; i < N; ++i) {
                if (!seen[i] && !layout.optional[i]) {
                    throw DecodeError{"missing field `" + std::string(layout.names[i]) + "`"};
                }
            }
        }
        return;
    }
    if (v.is_array()) {
        const std::size_t length = v.size();
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= length) {
                if (layout.defaulted) break;
                invalid_length(length, "struct " + std::string(layout.name) + " with " + std::to_string(N) + " elements");
            }
            layout.decode_field(i, v[i], out);
        }
        if (length > N) invalid_length(length, "fewer elements in array");
        return;
    }
    invalid_type(v, "struct " + std::string(layout.name));
}

const RecordLayout<AppSettings, 5> kAppSettings{
    "AppSettings",
    {"dryRun", "safeMode", "browserCleaning", "testMode", "customFolders"},
    {false, false, false, false, false},
    true,
    [](std::size_t i, const Json& v, AppSettings& r) {
        switch (i) {
            case 0: decode_value(v, r.dry_run); break;
            case 1: decode_value(v, r.safe_mode); break;
            case 2: decode_value(v, r.browser_cleaning); break;
            case 3: decode_value(v, r.test_mode); break;
            default: decode_value(v, r.custom_folders); break;
        }
    },
};

const RecordLayout<ItemToClean, 2> kItemToClean{
    "ItemToClean",
    {"path", "sizeBytes"},
    {false, true},
    false,
    [](std::size_t i, const Json& v, ItemToClean& r) {
        if (i == 0) decode_value(v, r.path); else decode_value(v, r.size_bytes);
    },
};

const RecordLayout<FileEntry, 5> kFileEntry{
    "FileEntry",
    {"path", "name", "size", "sizeFormatted", "hash"},
    {false, false, false, false, true},
    false,
    [](std::size_t i, const Json& v, FileEntry& r) {
        switch (i) {
            case 0: decode_value(v, r.path); break;
            case 1: decode_value(v, r.name); break;
            case 2: decode_value(v, r.size); break;
            case 3: decode_value(v, r.size_formatted); break;
            default: decode_value(v, r.hash); break;
        }
    },
};

const RecordLayout<DuplicateGroup, 5> kDuplicateGroup{
    "DuplicateGroup",
    {"key", "count", "files", "totalSize", "totalSizeFormatted"},
    {false, false, false, false, false},
    false,
    [](std::size_t i, const Json& v, DuplicateGroup& r) {
        switch (i) {
            case 0: decode_value(v, r.key); break;
            case 1: decode_value(v, r.count); break;
            case 2: decode_value(v, r.files); break;
            case 3: decode_value(v, r.total_size); break;
            default: decode_value(v, r.total_size_formatted); break;
        }
    },
};

const RecordLayout<FileToDelete, 2> kFileToDelete{
    "FileToDelete",
    {"path", "size"},
    {false, true},
    false,
    [](std::size_t i, const Json& v, FileToDelete& r) {
        if (i == 0) decode_value(v, r.path); else decode_value(v, r.size);
    },
};

}  // namespace

std::string describe_json_value(const Json& v) {
    std::string out;
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            out = "floating point `";
            append_json_double(out, v.get<double>());
            return out + "`";
        case Json::value_t::string:
            out = "string ";
            append_json_string(out, v.get_ref<const std::string&>());
            return out;
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "a value";
    }
}

void decode_value(const Json& v, std::string& out) {
    if (!v.is_string()) invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
}

void decode_value(const Json& v, std::uint32_t& out) {
    std::uint64_t n = 0;
    decode_unsigned(v, n, std::numeric_limits<std::uint32_t>::max(), "u32");
    out = static_cast<std::uint32_t>(n);
}

void decode_value(const Json& v, std::uint64_t& out) {
    decode_unsigned(v, out, std::numeric_limits<std::uint64_t>::max(), "u64");
}

void decode_value(const Json& v, bool& out) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    out = v.get<bool>();
}

void decode_value(const Json& v, AppSettings& out) { decode_record(v, out, kAppSettings); }
void decode_value(const Json& v, ItemToClean& out) { decode_record(v, out, kItemToClean); }
void decode_value(const Json& v, FileEntry& out) { decode_record(v, out, kFileEntry); }
void decode_value(const Json& v, DuplicateGroup& out) { decode_record(v, out, kDuplicateGroup); }
void decode_value(const Json& v, FileToDelete& out) { decode_record(v, out, kFileToDelete); }

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

bool json_text_deeper_than(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Json parse_args_text(std::string_view text) {
    if (json_text_deeper_than(text, kMaxArgsDepth)) {
        throw ArgError{"invalid args: nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"};
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
    Json args = Json::parse(text, nullptr, false);
    if (args.is_discarded()) throw ArgError{"invalid args: not valid JSON"};
    if (!args.is_object()) return Json::object();
    return args;
}

}  // namespace brisvane::core
