#include "core/args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <type_traits>
#include <utility>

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

// Where one field of a record lives. Decoding a field is decode_value on the member it names, so
// the ordinary decoding and decode_record_lists read the same members by the same types.
using FieldRef =
    std::variant<bool*, std::uint64_t*, std::string*, std::optional<std::string>*,
                 std::optional<std::uint64_t>*, std::vector<std::string>*, std::vector<ItemToClean>*,
                 std::vector<FileEntry>*, std::vector<DuplicateGroup>*, std::vector<FileToDelete>*>;

void decode_field(const Json& v, FieldRef field) {
    std::visit([&](auto* member) { decode_value(v, *member); }, field);
}

// How one record is read. `names` are the JSON keys in declaration order; `field` gives the member
// of field i. `optional` fields may be absent from an object; `defaulted` records take their
// defaults for every absent field, in an object and at the end of a short array.
template <class R, std::size_t N>
struct RecordLayout {
    static_assert(N <= 32, "decode_record_lists keeps the fields seen in 32 bits");
    std::string_view name;
    std::array<std::string_view, N> names;
    std::array<bool, N> optional;
    bool defaulted;
    FieldRef (*field)(std::size_t, R&);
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
            decode_field(*it, layout.field(i, out));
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
            decode_field(v[i], layout.field(i, out));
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
    [](std::size_t i, AppSettings& r) -> FieldRef {
        switch (i) {
            case 0: return &r.dry_run;
            case 1: return &r.safe_mode;
            case 2: return &r.browser_cleaning;
            case 3: return &r.test_mode;
            default: return &r.custom_folders;
        }
    },
};

const RecordLayout<ItemToClean, 2> kItemToClean{
    "ItemToClean",
    {"path", "sizeBytes"},
    {false, true},
    false,
    [](std::size_t i, ItemToClean& r) -> FieldRef {
        if (i == 0) return &r.path;
        return &r.size_bytes;
    },
};

const RecordLayout<FileEntry, 5> kFileEntry{
    "FileEntry",
    {"path", "name", "size", "sizeFormatted", "hash"},
    {false, false, false, false, true},
    false,
    [](std::size_t i, FileEntry& r) -> FieldRef {
        switch (i) {
            case 0: return &r.path;
            case 1: return &r.name;
            case 2: return &r.size;
            case 3: return &r.size_formatted;
            default: return &r.hash;
        }
    },
};

const RecordLayout<DuplicateGroup, 5> kDuplicateGroup{
    "DuplicateGroup",
    {"key", "count", "files", "totalSize", "totalSizeFormatted"},
    {false, false, false, false, false},
    false,
    [](std::size_t i, DuplicateGroup& r) -> FieldRef {
        switch (i) {
            case 0: return &r.key;
            case 1: return &r.count;
            case 2: return &r.files;
            case 3: return &r.total_size;
            default: return &r.total_size_formatted;
        }
    },
};

const RecordLayout<FileToDelete, 2> kFileToDelete{
    "FileToDelete",
    {"path", "size"},
    {false, true},
    false,
    [](std::size_t i, FileToDelete& r) -> FieldRef {
        if (i == 0) return &r.path;
        return &r.size;
    },
};

const auto& layout_of(const ItemToClean&) { return kItemToClean; }
const auto& layout_of(const FileEntry&) { return kFileEntry; }
const auto& layout_of(const DuplicateGroup&) { return kDuplicateGroup; }
const auto& layout_of(const FileToDelete&) { return kFileToDelete; }

template <class R>
concept Record = requires(const R& r) { layout_of(r); };

template <class T>
struct RecordListOf : std::false_type {};
template <Record R>
struct RecordListOf<std::vector<R>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The values decode_record_lists takes for a member, each only of the JSON type the member's
// type takes (decode_value's rules, narrowed to the plain shape). False: the value does not fit.
template <class M>
bool store_string(M& member, const std::string& text) {
    if constexpr (IsOptional<M>::value) {
        typename M::value_type inner{};
        if (!store_string(inner, text)) return false;
        member = std::move(inner);
        return true;
    } else if constexpr (std::is_same_v<M, std::string>) {
        member = text;
        return true;
    } else {
        return false;
    }
}

template <class M>
bool store_unsigned(M& member, std::uint64_t n) {
    if constexpr (IsOptional<M>::value) {
        typename M::value_type inner{};
        if (!store_unsigned(inner, n)) return false;
        member = inner;
        return true;
    } else if constexpr (std::is_unsigned_v<M> && !std::is_same_v<M, bool>) {
        if (n > std::numeric_limits<M>::max()) return false;  // what decode_value refuses as out of range
        member = static_cast<M>(n);
        return true;
    } else {
        return false;
    }
}

template <class M>
bool store_null(M& member) {
    if constexpr (IsOptional<M>::value) {
        member.reset();
        return true;
    } else {
        return false;
    }
}

// The event handler of decode_record_lists. The containers open on the way down are kept on a
// stack: the argument object, a list of records, a record (and below it again a list and a
// record). After a known key, `m_next` names the member its value goes to; the value of any
// other key is passed over, however deep, by counting the containers it opens and closes.
// Every event that does not fit the plain shape returns false, which stops the parse: declined.
class RecordListReader final : public nlohmann::json_sax<Json> {
public:
    explicit RecordListReader(std::initializer_list<RecordListArg> args) : m_args(args) {
        m_stack.reserve(8);
    }

    // True once the argument object has been read whole.
    bool finished() const { return m_finished; }

    bool null() override {
        return passing_over(Event::scalar) || take([](auto& member) { return store_null(member); });
    }
    bool boolean(bool) override { return passing_over(Event::scalar); }
    // The parser gives signed integers only to negative numbers (and -0): never a count or size.
    bool number_integer(number_integer_t) override { return passing_over(Event::scalar); }
    bool number_unsigned(number_unsigned_t n) override {
        return passing_over(Event::scalar) || take([n](auto& member) { return store_unsigned(member, n); });
    }
    bool number_float(number_float_t, const string_t&) override { return passing_over(Event::scalar); }
    bool string(string_t& text) override {
        return passing_over(Event::scalar) || take([&text](auto& member) { return store_string(member, text); });
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (passing_over(Event::open)) return true;
        if (m_stack.empty()) {
            m_stack.push_back(Frame{});  // the argument object
            return true;
        }
        // An object is read only as an element of a list of records: no field takes one.
        return std::visit(
            [this](auto at) {
                if constexpr (std::is_pointer_v<decltype(at)>) {
                    if constexpr (RecordListOf<std::remove_pointer_t<decltype(at)>>::value) {
                        m_stack.push_back(Frame{&at->emplace_back()});
                        return true;
                    }
                }
                return false;
            },
            m_stack.back().at);
    }

    bool key(string_t& name) override {
        if (m_skip_depth > 0) return true;
        Frame& frame = m_stack.back();
        const auto found = std::visit(
            [&](auto at) -> std::optional<std::pair<std::size_t, FieldRef>> {
                if constexpr (std::is_same_v<decltype(at), std::monostate>) {
                    for (std::size_t i = 0; i < m_args.size(); ++i) {
                        const RecordListArg& arg = m_args.begin()[i];
                        if (name != arg.key) continue;
                        return std::pair{i, std::visit([](auto* list) -> FieldRef { return list; }, arg.out)};
                    }
                } else if constexpr (Record<std::remove_pointer_t<decltype(at)>>) {
                    const auto& layout = layout_of(*at);
                    for (std::size_t i = 0; i < layout.names.size(); ++i) {
                        if (name == layout.names[i]) return std::pair{i, layout.field(i, *at)};
                    }
                }
                return std::nullopt;
            },
            frame.at);
        if (!found) {
            m_skip_next = true;
            return true;
        }
        frame.seen |= std::uint32_t{1} << found->first;
        m_next = found->second;
        return true;
    }

    bool end_object() override {
        if (passing_over(Event::close)) return true;
        const Frame& frame = m_stack.back();
        const bool complete = std::visit(
            [&](auto at) {
                if constexpr (std::is_same_v<decltype(at), std::monostate>) {
                    return frame.seen == static_cast<std::uint32_t>((std::uint64_t{1} << m_args.size()) - 1);
                } else if constexpr (Record<std::remove_pointer_t<decltype(at)>>) {
                    const auto& layout = layout_of(*at);
                    if (layout.defaulted) return true;
                    for (std::size_t i = 0; i < layout.names.size(); ++i) {
                        if (!layout.optional[i] && (frame.seen & (std::uint32_t{1} << i)) == 0) return false;
                    }
                    return true;
                } else {
                    return false;
                }
            },
            frame.at);
        if (!complete) return false;
        m_stack.pop_back();
        m_finished = m_stack.empty();
        return true;
    }

    bool start_array(std::size_t) override {
        if (passing_over(Event::open)) return true;
        // Only a list of records is read from an array: not the argument text itself, not a
        // record in its array form.
        return take([this](auto& member) {
            using M = std::remove_reference_t<decltype(member)>;
            if constexpr (RecordListOf<M>::value) {
                member.clear();  // a key given again: its last value counts
                m_stack.push_back(Frame{&member});
                return true;
            } else {
                return false;
            }
        });
    }

    bool end_array() override {
        if (passing_over(Event::close)) return true;
        m_stack.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Event { open, close, scalar };

    // A container being read: the argument object (monostate), a list of records or a record.
    struct Frame {
        std::variant<std::monostate, std::vector<ItemToClean>*, std::vector<DuplicateGroup>*,
                     std::vector<FileEntry>*, std::vector<FileToDelete>*, ItemToClean*, DuplicateGroup*,
                     FileEntry*, FileToDelete*>
            at;
        // In an object: bit i is set once its key i has come.
        std::uint32_t seen = 0;
    };

    // True when the event belongs to a value that is passed over: the value of a key that is not
    // read, and everything inside it.
    bool passing_over(Event event) {
        if (m_skip_depth > 0) {
            if (event == Event::open) ++m_skip_depth;
            if (event == Event::close) --m_skip_depth;
            return true;
        }
        if (!m_skip_next) return false;
        m_skip_next = false;
        if (event == Event::open) m_skip_depth = 1;
        return true;
    }

    // Hands the member named by the last key to `store`; false when no key named one.
    template <class Store>
    bool take(Store store) {
        if (!m_next) return false;
        const FieldRef next = *m_next;
        m_next.reset();
        return std::visit([&](auto* member) { return store(*member); }, next);
    }

    std::initializer_list<RecordListArg> m_args;
    std::vector<Frame> m_stack;
    std::optional<FieldRef> m_next;
    bool m_skip_next = false;
    std::size_t m_skip_depth = 0;
    bool m_finished = false;
};

// Reads a JSON text as the JSON library's SAX parser reads it (strict: one value, nothing after
// it but blanks, a byte order mark at the start passed over), giving `handler` the same events for
// every text the library accepts, and false for every text it rejects. Several times faster than
// the library's own reader, which goes through the text one byte at a time with a copy of each:
// records of a hundred thousand files are megabytes of text. False also as soon as `handler`
// returns false.
template <class Handler>
class PlainJsonReader {
public:
    PlainJsonReader(std::string_view text, Handler& handler)
        : m_at(text.data()), m_end(text.data() + text.size()), m_handler(handler) {}

    bool read() {
        if (m_end - m_at >= 3 && std::string_view(m_at, 3) == "\xEF\xBB\xBF") m_at += 3;
        skip_blanks();
        if (!value()) return false;
        skip_blanks();
        return m_at == m_end;
    }

private:
    void skip_blanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) ++m_at;
    }

    bool take(char c) {
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    bool value() {
        if (m_at == m_end) return false;
        switch (*m_at) {
            case '{': return object();
            case '[': return array();
            case '"': return string() && m_handler.string(m_text);
            case 't': return literal("true") && m_handler.boolean(true);
            case 'f': return literal("false") && m_handler.boolean(false);
            case 'n': return literal("null") && m_handler.null();
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    bool object() {
        ++m_at;
        if (!m_handler.start_object(static_cast<std::size_t>(-1))) return false;
        skip_blanks();
        if (take('}')) return m_handler.end_object();
        for (;;) {
            if (m_at == m_end || *m_at != '"' || !string() || !m_handler.key(m_text)) return false;
            skip_blanks();
            if (!take(':')) return false;
            skip_blanks();
            if (!value()) return false;
            skip_blanks();
            if (take('}')) return m_handler.end_object();
            if (!take(',')) return false;
            skip_blanks();
        }
    }

    bool array() {
        ++m_at;
        if (!m_handler.start_array(static_cast<std::size_t>(-1))) return false;
        skip_blanks();
        if (take(']')) return m_handler.end_array();
        for (;;) {
            if (!value()) return false;
            skip_blanks();
            if (take(']')) return m_handler.end_array();
            if (!take(',')) return false;
            skip_blanks();
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: an unsigned integer when it has no sign,
    // fraction or exponent and fits 64 bits; a signed one likewise with a sign; otherwise a
    // floating-point number, as the library tells them apart.
    bool number() {
        const char* const start = m_at;
        const bool negative = take('-');
        if (m_at == m_end || !is_digit(*m_at)) return false;
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (m_at != m_end && is_digit(*m_at)) ++m_at;
        }
        bool integer = true;
        if (take('.')) {
            integer = false;
            if (m_at == m_end || !is_digit(*m_at)) return false;
            while (m_at != m_end && is_digit(*m_at)) ++m_at;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            integer = false;
            ++m_at;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-')) ++m_at;
            if (m_at == m_end || !is_digit(*m_at)) return false;
            while (m_at != m_end && is_digit(*m_at)) ++m_at;
        }
        if (integer && !negative) {
            std::uint64_t n = 0;
            const auto res = std::from_chars(start, m_at, n);
            if (res.ec == std::errc()) return m_handler.number_unsigned(n);
        } else if (integer) {
            std::int64_t n = 0;
            const auto res = std::from_chars(start, m_at, n);
            if (res.ec == std::errc()) return m_handler.number_integer(n);
        }
        // Out of range for an integer, or a fraction or exponent: the value is not read here.
        m_text.assign(start, m_at);
        return m_handler.number_float(0.0, m_text);
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four hex digits after "\u"; -1 when they are not.
    int code_unit() {
        if (m_end - m_at < 4) return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(*m_at++);
            if (d < 0) return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    void append_utf8(std::uint32_t cp) {
        if (cp < 0x80) {
            m_text.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            m_text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            m_text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            m_text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            m_text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence of several bytes at m_at (RFC 3629: no
    // overlong forms, no surrogates, nothing above U+10FFFF); 0 when it is not one.
    std::size_t utf8_sequence() const {
        const auto byte = [&](std::ptrdiff_t i) {
            return m_end - m_at > i ? static_cast<unsigned char>(m_at[i]) : 0u;
        };
        const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
        const unsigned b0 = byte(0), b1 = byte(1);
        if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
        const unsigned b2 = byte(2);
        if (b0 == 0xE0) return in(b1, 0xA0, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
        if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
        if (b0 == 0xED) return in(b1, 0x80, 0x9F) && in(b2, 0x80, 0xBF) ? 3 : 0;
        const unsigned b3 = byte(3);
        if (b0 == 0xF0) return in(b1, 0x90, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
        if (in(b0, 0xF1, 0xF3)) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
        if (b0 == 0xF4) return in(b1, 0x80, 0x8F) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // Reads the string at m_at (its opening quote) into m_text.
    bool string() {
        ++m_at;
        m_text.clear();
        for (;;) {
            const char* run = m_at;
            while (m_at != m_end) {
                const auto c = static_cast<unsigned char>(*m_at);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++m_at;
            }
            m_text.append(run, m_at);
            if (m_at == m_end) return false;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) return false;  // a control character must be escaped
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence();
                if (n == 0) return false;
                m_text.append(m_at, n);
                m_at += n;
                continue;
            }
            // An escape.
            if (++m_at == m_end) return false;
            switch (*m_at++) {
                case '"': m_text.push_back('"'); break;
                case '\\': m_text.push_back('\\'); break;
                case '/': m_text.push_back('/'); break;
                case 'b': m_text.push_back('\b'); break;
                case 'f': m_text.push_back('\f'); break;
                case 'n': m_text.push_back('\n'); break;
                case 'r': m_text.push_back('\r'); break;
                case 't': m_text.push_back('\t'); break;
                case 'u': {
                    const int unit = code_unit();
                    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                    std::uint32_t cp = static_cast<std::uint32_t>(unit);
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        // A high surrogate: its low half must follow.
                        if (!take('\\') || !take('u')) return false;
                        const int low = code_unit();
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(low) - 0xDC00);
                    }
                    append_utf8(cp);
                    break;
                }
                default: return false;
            }
        }
    }

    const char* m_at;
    const char* m_end;
    Handler& m_handler;
    std::string m_text;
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

bool decode_record_lists(std::string_view text, std::initializer_list<RecordListArg> args) {
    if (args.size() > 32 || json_text_deeper_than(text, kMaxArgsDepth)) return false;
    RecordListReader reader(args);
    return PlainJsonReader(text, reader).read() && reader.finished();
}

}  // namespace brisvane::core
