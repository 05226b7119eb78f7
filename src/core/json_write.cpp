/*
 * Turns values into compact JSON text. Doubles are formatted with to_chars and their exponents
 * trimmed; strings are escaped and checked for UTF-8, with invalid sequences replaced. The write_
 * functions fill a buffer the caller has sized and return its end. The append_ functions and
 * JsonWriter first reserve that worst-case room, then keep only the length written. JsonWriter
 * holds m_len, the written length inside a possibly larger m_out, one comma flag per open
 * container in m_first, and m_after_key, so the value that follows a key gets no comma.
 */
#include "core/json_write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace brisvane::core {

char* write_json_double(char* dst, double d) {
    if (!std::isfinite(d)) {
        std::memcpy(dst, "null", 4);
        return dst + 4;
    }
    char buf[40];
    // to_chars with no format argument gives the shortest text that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) {
        std::memcpy(dst, text.data(), text.size());
        dst += text.size();
        if (text.find('.') == std::string_view::npos) {
            std::memcpy(dst, ".0", 2);
            dst += 2;
        }
        return dst;
    }
    // to_chars writes the exponent as e+21 or e-07; the shortest form is e21 and e-7.
    std::memcpy(dst, text.data(), e + 1);
    dst += e + 1;
    std::size_t i = e + 1;
    // A '+' in the exponent is dropped and a '-' is kept.
    if (text[i] == '+') {
        ++i;
    } else if (text[i] == '-') {
        *dst++ = '-';
        ++i;
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    std::memcpy(dst, text.data() + i, text.size() - i);
    return dst + (text.size() - i);
}

void append_json_double(std::string& out, double d) {
    char buf[kMaxDoubleText];
    out.append(buf, write_json_double(buf, d));
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid. For an invalid
// sequence `bad_len` receives the length of its maximal subpart (at least 1), which becomes one
// U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 never start a sequence because they could only encode ASCII. lo and hi narrow the
    // first continuation byte: E0 needs A0 or more (no overlong forms), ED allows at most 9F (no
    // surrogates), F0 needs 90 or more, and F4 allows at most 8F (nothing above U+10FFFF).
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Bytes 80–C1 and F5–FF are invalid as leads, and bad_len stays 1.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // A sequence cut off at the end of the text covers the lead and the good continuations
            // before the end: "E2 82" at the end gives bad_len 2, which becomes one U+FFFD.
            bad_len = k;
            return 0;
        }
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The lead and the k-1 good bytes form the maximal subpart. The bad byte is not
            // counted, so it is read again as a possible lead: "E2 41" gives bad_len 1, and then
            // "A" is kept.
            bad_len = k;
            return 0;
        }
    }
    return need + 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0, bad = 0;
    while (i < text.size()) {
        const std::size_t n = utf8_sequence(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    // This is only a first guess at the size: a single invalid byte grows to three output bytes.
    out.reserve(text.size());
    std::size_t i = 0, bad = 0;
    while (i < text.size()) {
        const std::size_t n = utf8_sequence(text, i, bad);
        if (n == 0) {
            out += kReplacement;
            // Skipping all bad_len bytes turns a maximal subpart such as "E2 82" into one
            // replacement, not two.
            i += bad;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Bytes that a JSON string cannot hold as they are: controls, the quotation mark, the backslash,
// and the lead bytes of non-ASCII sequences (which must be checked for valid UTF-8).
constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// The end of the run of plain bytes that starts at `i`: eight bytes at a time while none of
// them is special, then byte by byte.
std::size_t plain_run_end(const char* data, std::size_t i, std::size_t size) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // Only full eight-byte windows are tested as words; a shorter remainder goes through the
    // kSpecial table, which must agree with the word test.
    while (i + 8 <= size) {
        std::uint64_t v;
        std::memcpy(&v, data + i, 8);
        // The xor turns a quote or backslash byte into zero, so the zero-byte test (x - 0x01…) &
        // ~x flags it.
        const std::uint64_t quote = v ^ (kOnes * '"');
        const std::uint64_t slash = v ^ (kOnes * '\\');
        // A flagged high bit marks a byte below 0x20, a quote or backslash (a zero after the
        // xor), or a byte of 0x80 or more; only the first flagged byte is exact, which is all
        // that is needed.
        const std::uint64_t special = (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
                                       ((slash - kOnes) & ~slash) | v) &
                                      kHigh;
        // With little-endian loads the first byte in memory is the lowest, so ctz finds the first
        // flagged byte, and dividing by 8 turns its bit index into a byte offset: bit 23 gives
        // offset 2.
        if (special != 0) return i + static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
        i += 8;
    }
    while (i < size && !kSpecial[static_cast<unsigned char>(data[i])]) ++i;
    return i;
}

}  // namespace

char* write_json_string(char* dst, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *dst++ = '"';
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0, bad = 0;
    while (i < size) {
        // Copy the run of plain bytes in one go.
        const std::size_t run = plain_run_end(data, i, size);
        if (run != i) {
            std::memcpy(dst, data + i, run - i);
            dst += run - i;
            i = run;
            // When the string ends in plain bytes, the loop stops here; otherwise data[i] is a
            // special byte.
            if (i == size) break;
        }
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // Valid non-ASCII sequences are copied as they are; invalid ones become U+FFFD and skip
        // bad_len bytes, as in repair_utf8.
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(text, i, bad);
            if (n == 0) {
                std::memcpy(dst, kReplacement.data(), kReplacement.size());
                dst += kReplacement.size();
                i += bad;
            } else {
                std::memcpy(dst, data + i, n);
                dst += n;
                i += n;
            }
            continue;
        }
        *dst++ = '\\';
        switch (c) {
            case '"': *dst++ = '"'; break;
            case '\\': *dst++ = '\\'; break;
            case '\b': *dst++ = 'b'; break;
            case '\t': *dst++ = 't'; break;
            case '\n': *dst++ = 'n'; break;
            case '\f': *dst++ = 'f'; break;
            case '\r': *dst++ = 'r'; break;
            default:
                *dst++ = 'u';
                *dst++ = '0';
                *dst++ = '0';
                *dst++ = kHex[c >> 4];
                *dst++ = kHex[c & 0xF];
        }
        ++i;
    }
    *dst++ = '"';
    return dst;
}

void append_json_string(std::string& out, std::string_view text) {
    const std::size_t old = out.size();
    // Grows by the worst case 6n+2 and then cuts back to the real end: for "ab" it grows by 14 and
    // keeps 4. A U+FFFD is three output bytes for at least one input byte, so it stays within the
    // bound.
    out.resize(old + max_json_string_size(text.size()));
    char* const end = write_json_string(out.data() + old, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void JsonWriter::grow(std::size_t n) {
    // Doubling, or n plus 4096 at least, keeps the reallocations few when many small pieces are
    // written. Bytes beyond m_len are filler that finish() cuts away.
    std::size_t size = std::max(m_out.size() * 2, m_len + n + 4096);
    // Room the caller reserved is used before anything is reallocated.
    if (m_len + n <= m_out.capacity()) size = std::min(size, m_out.capacity());
    m_out.resize(size);
}

void JsonWriter::before_value() {
    // The value after a key gets no comma; the key itself already went through the container's
    // flag.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no flag and gets no comma. In a container the first element finds '1'
    // and is written with no comma; the flag then becomes '0', so every later element is preceded
    // by ','.
    if (!m_first.empty()) {
        if (m_first.back() == '0') put(',');
        m_first.back() = '0';
    }
}

void JsonWriter::begin_object() {
    before_value();
    put('{');
    m_first.push_back('1');
}

void JsonWriter::end_object() {
    // No before_value here: the parent's flag was already updated when this container began. The
    // pop drops only this container's flag.
    put('}');
    m_first.pop_back();
}

void JsonWriter::begin_array() {
    before_value();
    put('[');
    m_first.push_back('1');
}

void JsonWriter::end_array() {
    put(']');
    m_first.pop_back();
}

void JsonWriter::key(std::string_view name) {
    before_value();
    // The extra byte is for the ':' after the name.
    char* const start = room(max_json_string_size(name.size()) + 1);
    char* p = write_json_string(start, name);
    *p++ = ':';
    m_len += static_cast<std::size_t>(p - start);
    m_after_key = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    char* const start = room(max_json_string_size(text.size()));
    m_len += static_cast<std::size_t>(write_json_string(start, text) - start);
}

void JsonWriter::value(bool b) {
    before_value();
    const std::string_view text = b ? "true" : "false";
    std::memcpy(room(text.size()), text.data(), text.size());
    m_len += text.size();
}

void JsonWriter::value(double d) {
    before_value();
    char* const start = room(kMaxDoubleText);
    m_len += static_cast<std::size_t>(write_json_double(start, d) - start);
}

void JsonWriter::value(std::uint64_t n) {
    before_value();
    // 24 bytes hold the 20 digits of the largest uint64, or a sign and 19 digits for an int64.
    char* const start = room(24);
    m_len += static_cast<std::size_t>(std::to_chars(start, start + 24, n).ptr - start);
}

void JsonWriter::value(std::int64_t n) {
    before_value();
    char* const start = room(24);
    m_len += static_cast<std::size_t>(std::to_chars(start, start + 24, n).ptr - start);
}

void JsonWriter::value(unsigned __int128 n) {
    before_value();
    char buf[40];
    // Digits are written backward from the end of buf; 40 bytes hold the 39 digits of the largest
    // unsigned 128-bit value.
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    } while (n != 0);
    const auto len = static_cast<std::size_t>(buf + sizeof buf - p);
    std::memcpy(room(len), p, len);
    m_len += len;
}

void JsonWriter::null() {
    before_value();
    std::memcpy(room(4), "null", 4);
    m_len += 4;
}

void JsonWriter::raw(std::string_view json) {
    // The text is copied unchecked, but it still gets the comma placement of any other value.
    before_value();
    std::memcpy(room(json.size()), json.data(), json.size());
    m_len += json.size();
}

}  // namespace brisvane::core
