#pragma once
// Writer of result JSON. Compact text, fields in the order they are written, unsigned integers in
// decimal, doubles in their shortest round-trip form with a fraction or exponent (12.0, 0.1),
// non-finite doubles as null, strings with the escapes \" \\ \b \t \n \f \r and \u00xx (lowercase)
// for other controls, "/" and non-ASCII written as themselves. Invalid UTF-8 is repaired with
// U+FFFD before it is written.
//
// A record type T takes part by providing `void write_json(JsonWriter&, const T&)` in its own
// namespace; vectors and optionals of writable types are handled here.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane::core {

class JsonWriter;

template <class T>
concept JsonRecord = requires(JsonWriter& w, const T& v) { write_json(w, v); };

class JsonWriter {
public:
    // Appends to `out`. The text in `out` is complete once finish() has run or the writer is
    // destroyed; until then `out` may hold unused room at its end.
    explicit JsonWriter(std::string& out) : m_out(out), m_len(out.size()) {}
    ~JsonWriter() { finish(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void finish() { m_out.resize(m_len); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(bool b);
    void value(double d);
    void value(float d) { value(static_cast<double>(d)); }
    void value(std::uint64_t n);
    void value(std::int64_t n);
    void value(unsigned __int128 n);
    void value(std::uint32_t n) { value(static_cast<std::uint64_t>(n)); }
    void value(std::int32_t n) { value(static_cast<std::int64_t>(n)); }
    void null();
    // Appends JSON text that is already well formed (for example a stored setting).
    void raw(std::string_view json);

    template <class T>
    void value(const std::optional<T>& v) {
        if (v) value(*v); else null();
    }
    template <class T>
    void value(const std::vector<T>& list) {
        begin_array();
        for (const auto& item : list) value(item);
        end_array();
    }
    template <JsonRecord T>
    void value(const T& record) { write_json(*this, record); }

    // key + value in one call: w.field("success", true).
    template <class T>
    JsonWriter& field(std::string_view name, const T& v) {
        key(name);
        value(v);
        return *this;
    }

private:
    // Room for `n` more bytes at the end of what was written; the caller advances m_len.
    char* room(std::size_t n) {
        if (m_out.size() - m_len < n) grow(n);
        return m_out.data() + m_len;
    }
    void grow(std::size_t n);
    void put(char c) {
        *room(1) = c;
        ++m_len;
    }
    void before_value();

    std::string& m_out;
    std::size_t m_len;            // bytes of `m_out` written so far
    std::string m_first;          // one flag per open container: '1' while no element is written
    bool m_after_key = false;
};

// Appends `text` as a JSON string literal (quotes included), repairing invalid UTF-8.
void append_json_string(std::string& out, std::string_view text);
// Appends the shortest round-trip text of `d` with ".0" added where it has neither fraction nor
// exponent; "null" for NaN and infinities.
void append_json_double(std::string& out, double d);
// The raw forms under the two above: they write to `dst` and return the end of what they wrote.
// `dst` must have room for max_json_string_size(text.size()) and kMaxDoubleText bytes.
char* write_json_string(char* dst, std::string_view text);
char* write_json_double(char* dst, double d);
// Every input byte becomes at most 6 output bytes (\u00xx), plus the two quotes.
constexpr std::size_t max_json_string_size(std::size_t n) { return 6 * n + 2; }
inline constexpr std::size_t kMaxDoubleText = 48;
// Returns `text` with every invalid UTF-8 sequence replaced by U+FFFD (maximal subparts).
std::string repair_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// `expected_size`: room reserved at once, for large results whose length the caller can guess
// (growing a text of tens of megabytes step by step costs more than writing it).
template <class T>
std::string to_json_text(const T& v, std::size_t expected_size = 0) {
    std::string out;
    out.reserve(expected_size);
    {
        JsonWriter w(out);
        w.value(v);
    }
    return out;
}

}  // namespace brisvane::core
