/*
 * Tests the JSON writing helpers: string escaping with UTF-8 repair, shortest double formatting,
 * and whole records written through JsonWriter. The free write_json overloads here let
 * to_json_text write Sample and Omitting, alone or in vectors. Every expected text is compact,
 * with fields in the order write_json emits them.
 */
#include "core/json_write.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using brisvane::core::append_json_double;
using brisvane::core::append_json_string;
using brisvane::core::JsonWriter;
using brisvane::core::repair_utf8;

namespace {

// Wraps append_json_string with an empty buffer, so each case compares a whole quoted result.
std::string str(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

std::string dbl(double d) {
    std::string out;
    append_json_double(out, d);
    return out;
}

}  // namespace

TEST(json_write, escapes_strings) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string_view("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"C:\\Users\\x/y", "\"C:\\\\Users\\\\x/y\""},
        {"\x7f", "\"\x7f\""},
        {"Grüße 日本 😀", "\"Grüße 日本 😀\""},
        {"bad\xff" "end", "\"bad\xEF\xBF\xBD" "end\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: three maximal subparts
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},                             // truncated sequence: one
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(str(in), want) << in;
}

TEST(json_write, doubles_shortest_with_fraction) {
    // Each double prints as the shortest text that reads back the same, and a whole number keeps a
    // trailing .0. Large and tiny magnitudes switch to exponent form with no plus sign. NaN and
    // both infinities, which JSON cannot hold, become null.
    const std::pair<double, std::string_view> cases[] = {
        {12.0, "12.0"},   {0.1, "0.1"},       {50.0, "50.0"},   {0.0, "0.0"},
        {-3.5, "-3.5"},   {6.3, "6.3"},       {1e21, "1e21"},   {1.5e-7, "1.5e-7"},
        {1e300, "1e300"}, {-2.5e-300, "-2.5e-300"}, {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(dbl(in), want) << in;
}

struct Sample {
    bool success;
    std::uint64_t size;
    std::optional<std::string> error;
    std::vector<std::string> names;
};

void write_json(JsonWriter& w, const Sample& s) {
    w.begin_object();
    w.field("success", s.success).field("size", s.size).field("error", s.error).field("names", s.names);
    w.end_object();
}

TEST(json_write, records_compact_in_field_order) {
    // The largest uint64 value prints exactly, an empty optional becomes null and an empty vector
    // becomes [].
    EXPECT_EQ(brisvane::core::to_json_text(Sample{true, 18446744073709551615ull, std::nullopt, {}}),
              R"({"success":true,"size":18446744073709551615,"error":null,"names":[]})");
    EXPECT_EQ(brisvane::core::to_json_text(std::vector<Sample>{{false, 0, "x", {"a", "b"}}, {true, 1, {}, {}}}),
              R"([{"success":false,"size":0,"error":"x","names":["a","b"]},{"success":true,"size":1,"error":null,"names":[]}])");
    // 2 to the 64th is one past the uint64 range, so this checks that a 128-bit unsigned value is
    // written exactly too.
    unsigned __int128 big = static_cast<unsigned __int128>(1) << 64;
    EXPECT_EQ(brisvane::core::to_json_text(big), "18446744073709551616");
}

TEST(json_write, repair_utf8_keeps_valid_text) {
    EXPECT_EQ(repair_utf8("abc ü"), "abc ü");
    // A lone continuation byte 0x80 is replaced by U+FFFD, and the letters around it stay.
    EXPECT_EQ(repair_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

// A record whose optional fields are left out when empty, rather than written as null.
struct Omitting {
    std::optional<std::string> note;
    std::uint64_t count;
    std::optional<std::string> error;
};

// Fields are written conditionally, so the writer itself must place the commas. The cases leave
// out the first field, the last field, both, or neither.
void write_json(JsonWriter& w, const Omitting& o) {
    w.begin_object();
    if (o.note) w.field("note", *o.note);
    w.field("count", o.count);
    if (o.error) w.field("error", *o.error);
    w.end_object();
}

TEST(json_write, left_out_fields_leave_no_stray_comma) {
    const std::pair<Omitting, std::string_view> cases[] = {
        {{std::nullopt, 1, std::nullopt}, R"({"count":1})"},
        {{"n", 2, std::nullopt}, R"({"note":"n","count":2})"},
        {{std::nullopt, 3, "e"}, R"({"count":3,"error":"e"})"},
        {{"n", 4, "e\x01"}, R"({"note":"n","count":4,"error":"e\u0001"})"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(brisvane::core::to_json_text(in), want);
    // Each object in an array must start its comma state afresh, so the two records come out with
    // exactly one comma between them.
    EXPECT_EQ(brisvane::core::to_json_text(std::vector<Omitting>{{std::nullopt, 0, std::nullopt}, {std::nullopt, 1, std::nullopt}}),
              R"([{"count":0},{"count":1}])");
}

// Plain runs are scanned eight bytes at a time: a special byte at any offset of a long text must
// still be caught, and the same text must come out of the writer and of append_json_string.
TEST(json_write, special_byte_at_every_offset) {
    const std::pair<std::string_view, std::string_view> specials[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\n", "\\n"},
        {"\x7f", "\x7f"}, {" ", " "}, {"\xC3\xA9", "\xC3\xA9"}, {"\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& [special, escaped] : specials) {
        for (std::size_t at = 0; at < 20; ++at) {
            // The special text sits at offsets 0 to 19 of a 20-character run. That puts it at
            // every position of an eight-byte block, including the tail past the last full block.
            const std::string text = std::string(at, 'a') + std::string(special) + std::string(19 - at, 'b');
            const std::string want = "\"" + std::string(at, 'a') + std::string(escaped) + std::string(19 - at, 'b') + "\"";
            EXPECT_EQ(str(text), want) << at;
            // to_json_text on a std::string must give the same bytes as append_json_string.
            EXPECT_EQ(brisvane::core::to_json_text(text), want) << at;
        }
    }
}
