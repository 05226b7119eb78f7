#pragma once
// Decoding of command arguments. A command's arguments are one JSON object; each argument is
// looked up by its key and decoded as its type. A refused value gives a reason in one of the
// forms "invalid type: {found}, expected {expectation}", "invalid value: {found}, expected
// {expectation}", "invalid length {n}, expected {expectation}" or "missing field `{field}`",
// wrapped into "invalid args `{key}` for command `{command}`: {reason}".
//
// Supported types: std::string, std::uint32_t, std::uint64_t, bool, std::vector<X> and
// std::optional<X> of supported X, and the records of core/records.hpp. Records are read from an
// object (keys in ascending byte order, unknown keys passed over, absent fields defaulted where
// the record has defaults) or from an array holding the fields in declaration order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace brisvane::core {

// An argument object is read by looking its keys up, so it is kept in a sorted map: parsing an
// object of n keys costs n log n (a map that keeps insertion order checks every earlier key on
// each insertion, n squared). A key that occurs twice holds its last value.
using Json = nlohmann::json;

// Thrown by decode_arg and parse_args_text; `text` is the complete rejection text
// "invalid args `{key}` for command `{command}`: {reason}".
struct ArgError {
    std::string text;
};

// Thrown by decode_value: why one value was refused (the {reason} of the rejection text).
struct DecodeError {
    std::string reason;
};

// Argument text nested deeper than this is refused before it is parsed: the JSON library
// recurses when it copies or compares a document, and a deep one overflows the stack.
inline constexpr std::size_t kMaxArgsDepth = 128;

// Parses the argument text of a call. Text nested deeper than kMaxArgsDepth or that is not JSON
// throws ArgError; a value that is not an object becomes an empty object (a command's keys are
// then simply absent).
Json parse_args_text(std::string_view text);
// True when `text` opens more than `max_depth` arrays or objects inside one another.
bool json_text_deeper_than(std::string_view text, std::size_t max_depth);

// How a refused value is named in a reason: "boolean `true`", "integer `-1`",
// "floating point `1.0`", "string \"7\"", "sequence", "map", "null".
std::string describe_json_value(const Json& v);

void decode_value(const Json& v, std::string& out);
void decode_value(const Json& v, std::uint32_t& out);
void decode_value(const Json& v, std::uint64_t& out);
void decode_value(const Json& v, bool& out);
void decode_value(const Json& v, AppSettings& out);
void decode_value(const Json& v, ItemToClean& out);
void decode_value(const Json& v, FileEntry& out);
void decode_value(const Json& v, DuplicateGroup& out);
void decode_value(const Json& v, FileToDelete& out);
template <class T>
void decode_value(const Json& v, std::vector<T>& out);
template <class T>
void decode_value(const Json& v, std::optional<T>& out);

template <class T>
void decode_value(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) {
        throw DecodeError{"invalid type: " + describe_json_value(v) + ", expected a sequence"};
    }
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
        T item{};
        decode_value(element, item);
        out.push_back(std::move(item));
    }
}

// Null (and, in a record object, an absent key) is "no value".
template <class T>
void decode_value(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    T inner{};
    decode_value(v, inner);
    out = std::move(inner);
}

// Builds the rejection text for `reason`.
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

// Looks `key` up in `args` and decodes it as T. An absent key, or args that are not an object,
// fail with "command {command} missing required key {key}". Throws ArgError.
template <class T>
T decode_arg(const Json& args, std::string_view command, std::string_view key) {
    const Json* value = nullptr;
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) value = &*it;
    }
    if (value == nullptr) {
        throw ArgError{arg_error_text(
            command, key, "command " + std::string(command) + " missing required key " + std::string(key))};
    }
    try {
        T out{};
        decode_value(*value, out);
        return out;
    } catch (const DecodeError& e) {
        throw ArgError{arg_error_text(command, key, e.reason)};
    }
}

// --- Record lists read straight from the text ---
// clean_items and delete_duplicates receive up to a hundred thousand records, megabytes of text,
// and building the JSON document for them costs several times more than reading the text once.
// decode_record_lists reads the text with the JSON library's event (SAX) interface and fills the
// records as the text goes by, with no document. It accepts only the plain shape that the page
// and the invoke tool send, and declines everything else, so that the ordinary way
// (parse_args_text, then decode_arg for each key) gives its result or its exact rejection text.
// It accepts a text that:
// - is JSON, not nested deeper than kMaxArgsDepth, whose value is an object;
// - holds every key asked for, each an array of records in object form (never the array form);
// - gives each field of a record exactly the JSON type of its C++ type: a string; an unsigned
//   integer that fits the field (no sign, fraction or exponent); null or the value for an
//   optional field; an array of record objects for a list of records;
// - gives every field of a record that is not optional (records with defaults take them);
// - passes over keys of other names, at the top and in records, whatever their values.
// A key given twice keeps its last value. A value that does not fit declines the whole text, even
// when a later value of the same key would replace it. What it accepts decodes exactly as
// decode_arg decodes it.
using RecordListRef =
    std::variant<std::vector<ItemToClean>*, std::vector<DuplicateGroup>*, std::vector<FileToDelete>*>;

// One argument of decode_record_lists: its key and the list its records go to.
struct RecordListArg {
    std::string_view key;
    RecordListRef out;
};

// Fills the list of each of `args` from `text` and returns true; false when it declines, with the
// lists in no particular state. At most 32 args.
bool decode_record_lists(std::string_view text, std::initializer_list<RecordListArg> args);

}  // namespace brisvane::core
