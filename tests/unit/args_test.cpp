/*
 * Pins how command arguments are decoded from the JSON text a command receives. parse_args_text
 * turns the text into a Json object, decode_arg reads one key as a typed value or throws ArgError
 * carrying the caller-visible text, and decode_record_lists reads record lists straight from the
 * text. The show overloads and decode turn every outcome, success or rejection, into one
 * comparable string. The later tests hold decode_record_lists to the ordinary path: whatever it
 * accepts must decode identically, and texts outside its plain shape must be declined. Exact
 * command-name lookup is checked as well.
 */
#include "core/args.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"

namespace core = brisvane::core;
using core::Json;

namespace {

// Overload resolution on the type decode_arg returns picks the overload, so decode<T> needs a
// matching show for every T it is used with.
std::string show(std::uint32_t v) { return std::to_string(v); }
std::string show(const std::vector<std::uint32_t>& v) { return core::to_json_text(v); }
std::string show(const core::AppSettings& v) { return core::to_json_text(v); }
std::string show(const std::vector<core::ItemToClean>& v) {
    std::string out;
    // An absent size prints as none, which keeps a missing sizeBytes apart from zero: {"path":
    // "/t/a"} shows /t/a|none; while a size of 0 shows /t/a|0;.
    for (const auto& item : v) out += item.path + "|" + (item.size_bytes ? std::to_string(*item.size_bytes) : "none") + ";";
    return out;
}
std::string show(const std::vector<core::DuplicateGroup>& v) { return core::to_json_text(v); }
std::string show(const std::vector<core::FileToDelete>& v) {
    std::string out;
    for (const auto& f : v) out += f.path + "|" + (f.size ? std::to_string(*f.size) : "none") + ";";
    return out;
}
std::string show(const std::string& v) { return v; }

// Decodes `key` of `args_text` as T for `command`: the shown value, or the rejection text.
template <class T>
std::string decode(std::string_view command, std::string_view key, std::string_view args_text) {
    try {
        // In the tables below every rejection text begins with invalid args, so the ok prefix
        // keeps a success from matching one.
        return "ok " + show(core::decode_arg<T>(core::parse_args_text(args_text), command, key));
    } catch (const core::ArgError& e) {
        return e.text;
    }
}

// One table row: the argument text and the string decode must return for it.
struct Case {
    std::string_view args;
    std::string_view want;
};

}  // namespace

// The rows show that a missing key, a key in another case and a top-level array all give the same
// missing-key text, that numbers with a fraction or exponent count as floating point even when
// whole, and that a repeated key keeps its last value.
TEST(args, u32_pid) {
    const Case cases[] = {
        {R"({"pid": 7})", "ok 7"},
        {R"({"pid": 4294967295})", "ok 4294967295"},
        {R"({})", "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
        {R"({"PID": 7})", "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
        {R"([7])", "invalid args `pid` for command `end_process`: command end_process missing required key pid"},
        {R"({"pid": true})", "invalid args `pid` for command `end_process`: invalid type: boolean `true`, expected u32"},
        {R"({"pid": -1})", "invalid args `pid` for command `end_process`: invalid value: integer `-1`, expected u32"},
        {R"({"pid": 4294967296})",
         "invalid args `pid` for command `end_process`: invalid value: integer `4294967296`, expected u32"},
        {R"({"pid": 1.0})", "invalid args `pid` for command `end_process`: invalid type: floating point `1.0`, expected u32"},
        {R"({"pid": 1e3})", "invalid args `pid` for command `end_process`: invalid type: floating point `1000.0`, expected u32"},
        {R"({"pid": "7"})", "invalid args `pid` for command `end_process`: invalid type: string \"7\", expected u32"},
        {R"({"pid": null})", "invalid args `pid` for command `end_process`: invalid type: null, expected u32"},
        {R"({"pid": [1]})", "invalid args `pid` for command `end_process`: invalid type: sequence, expected u32"},
        {R"({"pid": {}})", "invalid args `pid` for command `end_process`: invalid type: map, expected u32"},
        {R"({"pid": 1, "pid": 2})", "ok 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<std::uint32_t>("end_process", "pid", c.args), c.want) << c.args;
}

// A list stops at its first bad element: in [1, -2, "x"] the error names -2 and the string after
// it is never reached.
TEST(args, u32_list_pids) {
    const Case cases[] = {
        {R"({"pids": []})", "ok []"},
        {R"({"pids": [1, 2, 3]})", "ok [1,2,3]"},
        {R"({"pids": 5})",
         "invalid args `pids` for command `end_multiple_processes`: invalid type: integer `5`, expected a sequence"},
        {R"({"pids": [1, -2, "x"]})",
         "invalid args `pids` for command `end_multiple_processes`: invalid value: integer `-2`, expected u32"},
        {R"({"pids": null})",
         "invalid args `pids` for command `end_multiple_processes`: invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode<std::vector<std::uint32_t>>("end_multiple_processes", "pids", c.args), c.want) << c.args;
    }
}

// The argument is a raw literal and the expected text an ordinary one, so after their own escapes
// both hold the single-backslash path C:\x.
TEST(args, text) {
    const Case cases[] = {
        {R"({"targetPath": "C:\\x"})", "ok C:\\x"},
        {R"({"targetPath": "a", "targetPath": "b"})", "ok b"},
        {R"({"targetPath": 1})",
         "invalid args `targetPath` for command `analyze_disk`: invalid type: integer `1`, expected a string"},
        {R"({"targetPath": false})",
         "invalid args `targetPath` for command `analyze_disk`: invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode<std::string>("analyze_disk", "targetPath", c.args), c.want) << c.args;
}

// AppSettings comes from an object or a positional array. Absent fields take the defaults seen in
// the first row (dryRun false, safeMode true, browserCleaning true, testMode false, no custom
// folders), unknown keys are ignored, and an array may hold fewer than five elements, with the
// rest filled from those defaults.
TEST(args, app_settings) {
    const std::string_view prefix = "invalid args `settings` for command `set_settings`: ";
    const Case cases[] = {
        {R"({"settings": {}})",
         R"(ok {"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":false,"customFolders":[]})"},
        {R"({"settings": {"browserCleaning": false, "x": 1}})",
         R"(ok {"dryRun":false,"safeMode":true,"browserCleaning":false,"testMode":false,"customFolders":[]})"},
        {R"({"settings": [false, true, false]})",
         R"(ok {"dryRun":false,"safeMode":true,"browserCleaning":false,"testMode":false,"customFolders":[]})"},
        {R"({"settings": [true, false, true, true, ["a"]]})",
         R"(ok {"dryRun":true,"safeMode":false,"browserCleaning":true,"testMode":true,"customFolders":["a"]})"},
        {R"({"settings": {"testMode": false, "testMode": true}})",
         R"(ok {"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":[]})"},
        {R"({"settings": 5})", "invalid type: integer `5`, expected struct AppSettings"},
        {R"({"settings": null})", "invalid type: null, expected struct AppSettings"},
        {R"({"settings": [false, true, true, false, [], false]})", "invalid length 6, expected fewer elements in array"},
        // Elements are decoded before the length is judged.
        {R"({"settings": [false, 1, true, false, [], false]})", "invalid type: integer `1`, expected a boolean"},
        {R"({"settings": {"testMode": 1, "browserCleaning": "no"}})",
         "invalid type: string \"no\", expected a boolean"},  // smallest key first
        {R"({"settings": {"customFolders": ["a", 2]}})", "invalid type: integer `2`, expected a string"},
        {R"({"settings": {"dryRun": null}})", "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) {
        // Rejection rows list only the reason, so the shared prefix is added here; rows beginning
        // with ok are compared as written.
        const std::string want = c.want.starts_with("ok ") ? std::string(c.want) : std::string(prefix) + std::string(c.want);
        EXPECT_EQ(decode<core::AppSettings>("set_settings", "settings", c.args), want) << c.args;
    }
}

// An item is either an object with a required path and an optional, nullable sizeBytes, or an
// array of exactly path and size. Extra object fields such as size and category are ignored.
TEST(args, item_to_clean) {
    const std::string_view prefix = "invalid args `items` for command `clean_items`: ";
    const Case cases[] = {
        {R"({"items": [{"path": "/t/a", "sizeBytes": 5, "size": "5.00 Bytes", "category": "Temporary Files"}]})",
         "ok /t/a|5;"},
        {R"({"items": [{"path": "/t/a"}, {"path": "/t/b", "sizeBytes": null}, ["/t/c", 9], ["/t/d", null]]})",
         "ok /t/a|none;/t/b|none;/t/c|9;/t/d|none;"},
        {R"({"items": [{"sizeBytes": 5}]})", "missing field `path`"},
        {R"({"items": [{"path": "/t/a", "sizeBytes": -1}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"items": [{"path": "/t/a", "sizeBytes": 1.5}]})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"items": [["/t/a"]]})", "invalid length 1, expected struct ItemToClean with 2 elements"},
        {R"({"items": [["/t/a", 1, 2]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"items": ["/t/a"]})", "invalid type: string \"/t/a\", expected struct ItemToClean"},
    };
    for (const auto& c : cases) {
        const std::string want = c.want.starts_with("ok ") ? std::string(c.want) : std::string(prefix) + std::string(c.want);
        EXPECT_EQ(decode<std::vector<core::ItemToClean>>("clean_items", "items", c.args), want) << c.args;
    }
}

// A DuplicateGroup holds key, count, files, totalSize and totalSizeFormatted, and a FileEntry
// holds path, name, size, sizeFormatted and an optional hash. Their positional array forms must
// give all five elements.
TEST(args, duplicate_records) {
    const std::string_view prefix = "invalid args `groups` for command `delete_duplicates`: ";
    const std::string_view entry = R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "3.00 Bytes"})";
    // Builds a groups argument with one group around the given files text; extra is spliced in
    // before the group's closing brace to add or repeat a field.
    auto groups = [](std::string_view files, std::string_view extra = "") {
        return std::string(R"({"groups": [{"key": "k", "count": 2, "files": [)") + std::string(files) +
               R"(], "totalSize": 6, "totalSizeFormatted": "6.00 Bytes")" + std::string(extra) + "}]}";
    };
    // One group mixes an object entry without hash and an array entry with one; the encoded result
    // shows the absent hash as null.
    const std::string whole = groups(std::string(entry) + R"(, ["/d/b", "b", 3, "3.00 Bytes", "ab"])");
    EXPECT_EQ(decode<std::vector<core::DuplicateGroup>>("delete_duplicates", "groups", whole),
              R"(ok [{"key":"k","count":2,"files":[{"path":"/d/a","name":"a","size":3,"sizeFormatted":"3.00 Bytes","hash":null},)"
              R"({"path":"/d/b","name":"b","size":3,"sizeFormatted":"3.00 Bytes","hash":"ab"}],"totalSize":6,"totalSizeFormatted":"6.00 Bytes"}])");

    // The count row relies on a repeated key keeping its last value, so count 2 is overridden by
    // -2. Pairs hold std::string because groups() builds its text at run time.
    const std::pair<std::string, std::string_view> failures[] = {
        {R"({"groups": [{"key": "k", "files": [], "totalSize": 0, "totalSizeFormatted": ""}]})", "missing field `count`"},
        {groups(R"({"name": "a", "size": 3, "sizeFormatted": "x"})"), "missing field `path`"},
        {groups(R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "x", "hash": 5})"),
         "invalid type: integer `5`, expected a string"},
        {groups(R"(["/d/a", "a", 3, "x"])"), "invalid length 4, expected struct FileEntry with 5 elements"},
        {R"({"groups": [["k", 2, []]]})", "invalid length 3, expected struct DuplicateGroup with 5 elements"},
        {groups(entry, R"(, "count": -2)"), "invalid value: integer `-2`, expected u64"},
        {R"({"groups": {}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [args, reason] : failures) {
        EXPECT_EQ(decode<std::vector<core::DuplicateGroup>>("delete_duplicates", "groups", args),
                  std::string(prefix) + std::string(reason))
            << args;
    }

    // FileToDelete takes a path and an optional size, as an object or a two-element array; these
    // rows carry the full prefix in want.
    const Case files[] = {
        {R"({"files": [{"path": "/d/b", "size": 3}, {"path": "/d/c"}, ["/d/e", null]]})", "ok /d/b|3;/d/c|none;/d/e|none;"},
        {R"({"files": [{"size": 3}]})",
         "invalid args `files` for command `delete_duplicates`: missing field `path`"},
        {R"({"files": [["/d/b"]]})",
         "invalid args `files` for command `delete_duplicates`: invalid length 1, expected struct FileToDelete with 2 elements"},
        {R"({"files": [{"path": "/d/b", "size": 2.5}]})",
         "invalid args `files` for command `delete_duplicates`: invalid type: floating point `2.5`, expected u64"},
    };
    for (const auto& c : files) {
        EXPECT_EQ(decode<std::vector<core::FileToDelete>>("delete_duplicates", "files", c.args), c.want) << c.args;
    }
}

// An empty text and non-object JSON such as an array, a number or null become {}, so a later
// decode_arg reports a missing key rather than a type error; text that is not JSON at all throws.
TEST(args, argument_text) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const Case cases[] = {
        {"", "{}"},
        {"[1, 2]", "{}"},
        {"5", "{}"},
        {"null", "{}"},
        {R"({"x": 1})", R"({"x":1})"},
        {R"({"s": "[[[[\"]]]"})", R"({"s":"[[[[\"]]]"})"},
        {"{\"x\":", "invalid args: not valid JSON"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            // dump gives the compact form, which is why spaces vanish from the expected texts.
            got = core::parse_args_text(c.args).dump();
        } catch (const core::ArgError& e) {
            got = e.text;
        }
        EXPECT_EQ(got, c.want) << c.args;
    }
    // The outer object is one level, so 127 nested arrays make 128 levels and pass, while 128
    // arrays make 129 and are refused.
    EXPECT_NO_THROW(core::parse_args_text("{\"a\":" + nested(127) + "}"));
    try {
        core::parse_args_text("{\"a\":" + nested(128) + "}");
        ADD_FAILURE() << "129 levels were accepted";
    } catch (const core::ArgError& e) {
        EXPECT_EQ(e.text, "invalid args: nested deeper than 128 levels");
    }
    // Deep enough to overflow the stack of a recursive copy; refused before parsing.
    EXPECT_THROW(core::parse_args_text(nested(1'000'000)), core::ArgError);
    // Brackets inside strings do not count.
    EXPECT_FALSE(core::json_text_deeper_than("[\"" + std::string(500, '[') + "\"]", 128));
}

// find_command must match the whole name byte for byte: a different case, surrounding spaces, a
// shorter name, the empty name and a platform-style name all miss.
TEST(args, command_names_match_exactly) {
    const auto table = brisvane::lib::command_table();
    // One hit is asserted first so the misses below cannot pass merely because lookup never finds
    // anything.
    ASSERT_NE(brisvane::lib::find_command(table, "get_settings"), nullptr);
    for (const std::string_view name : {"Get_Settings", "get_settings ", " get_settings", "get_setting", "", "plugin:x"}) {
        EXPECT_EQ(brisvane::lib::find_command(table, name), nullptr) << name;
    }
}

namespace {

// What decode_record_lists gives for `text` as clean_items reads it: the records shown, or
// "declined".
std::string direct_items(std::string_view text) {
    // decode_record_lists gets the raw text rather than a parsed Json, plus each key paired with
    // the vector it fills; a false return is reported as declined without looking at the vector.
    std::vector<core::ItemToClean> items;
    return core::decode_record_lists(text, {{"items", &items}}) ? "ok " + show(items) : "declined";
}

// The same as delete_duplicates reads it.
std::string direct_duplicates(std::string_view text) {
    std::vector<core::DuplicateGroup> groups;
    std::vector<core::FileToDelete> files;
    // Both keys are read from one text, and a text lacking either key is declined, as the later
    // rows with groups alone and files alone show.
    if (!core::decode_record_lists(text, {{"groups", &groups}, {"files", &files}})) return "declined";
    return "ok " + show(groups) + " " + show(files);
}

// The ordinary way for both keys of delete_duplicates: the records shown, or the rejection text.
std::string ordinary_duplicates(std::string_view text) {
    try {
        const Json args = core::parse_args_text(text);
        // groups is decoded before files, so when both keys are bad the groups error is the one
        // returned.
        const auto groups = core::decode_arg<std::vector<core::DuplicateGroup>>(args, "delete_duplicates", "groups");
        const auto files = core::decode_arg<std::vector<core::FileToDelete>>(args, "delete_duplicates", "files");
        return "ok " + show(groups) + " " + show(files);
    } catch (const core::ArgError& e) {
        return e.text;
    }
}

// Same builder as the nested lambda in argument_text, placed at namespace scope for the array
// initializers below.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Whatever decode_record_lists accepts, it decodes as parse_args_text + decode_arg do.
TEST(args, record_lists_read_directly_as_decoded) {
    const std::string items[] = {
        R"({"items": [{"path": "/t/a", "sizeBytes": 5}, {"path": "/t/b", "sizeBytes": null}, {"path": "/t/c"}]})",
        R"({"items": []})",
        " \n\t{ \"items\" : [ { \"path\" : \"/t/a\" } ] } \r\n",
        R"({"items": [{"sizeBytes": 7, "path": "/t/a"}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": 0}, {"path": "/t/b", "sizeBytes": 18446744073709551615}]})",
        // A key given twice keeps its last value, in a record and at the top.
        R"({"items": [{"path": "/t/a", "path": "/t/b", "sizeBytes": 1, "sizeBytes": null}]})",
        R"({"items": [{"sizeBytes": null, "path": "/t/a", "sizeBytes": 3}]})",
        R"({"items": [{"path": "/t/a"}, {"path": "/t/b"}], "items": [{"path": "/t/c"}]})",
        // Other keys are passed over whatever they hold, keys of known names inside them included.
        R"({"x": {"items": [1, {"path": 5}]}, "items": [{"size": "5 B", "category": {"a": [[{}]], "path": null},)"
        R"( "path": "/t/a", "n": [true, false, -1, 1.5, "s", null]}], "y": [[]], "z": -0.5e3})",
        R"({"items": [{"path": "/t/a", "sizeBytes": 2, "extra": {"sizeBytes": -1, "path": ["/t/z"]}}]})",
        // Escapes in values and keys.
        R"({"items": [{"path": "/t/\u00e9\ud83d\ude00 \"q\" \\ \/ \n\t\u0000x"}]})",
        R"({"it\u0065ms": [{"p\u0061th": "/t/a", "sizeBytes\u0000": -1}]})",
        "{\"items\": [{\"path\": \"/t/\xc3\xa9\xe2\x82\xac\"}]}",
        // Nested as deep as allowed.
        R"({"x": )" + nested_arrays(127) + R"(, "items": [{"path": "/t/a"}]})",
    };
    // Each text must be read directly, and the records it yields must show exactly as the ordinary
    // decode shows them.
    for (const auto& text : items) {
        const std::string direct = direct_items(text);
        EXPECT_NE(direct, "declined") << text;
        EXPECT_EQ(direct, decode<std::vector<core::ItemToClean>>("clean_items", "items", text)) << text;
    }

    // entry_a gives hash as null, entry_b lists its keys in reverse order and entry_c leaves hash
    // out, so all three ways of having or lacking a hash are read.
    const std::string_view entry_a = R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "3 B", "hash": null})";
    const std::string_view entry_b = R"({"hash": "ab", "sizeFormatted": "3 B", "size": 3, "name": "b", "path": "/d/b"})";
    const std::string_view entry_c = R"({"path": "/d/c", "name": "c", "size": 3, "sizeFormatted": "3 B"})";
    // count is taken as text so that values past the 32-bit limit and at the 64-bit limit can be
    // written verbatim.
    auto group = [](std::string_view files, std::string_view extra = "", std::string_view count = "2") {
        return std::string(R"({"key": "k", "count": )") + std::string(count) + R"(, "files": [)" + std::string(files) +
               R"(], "totalSize": 6, "totalSizeFormatted": "6.00 Bytes")" + std::string(extra) + "}";
    };
    const std::string both = std::string(entry_a) + ", " + std::string(entry_b);
    // In the repeated-files row, extra adds a second files key after the first, so the group must
    // end up holding entry_c and not entry_a.
    const std::string duplicates[] = {
        R"({"groups": [)" + group(both) +
            R"(], "files": [{"path": "/d/b", "size": 3}, {"path": "/d/c", "size": null}, {"path": "/d/d"}]})",
        R"({"groups": [], "files": []})",
        R"({"files": [{"size": 3, "path": "/d/b"}], "groups": [)" + group(entry_c) + "," + group(both) + "]}",
        R"({"groups": [{"totalSizeFormatted": "t", "totalSize": 0, "files": [], "count": 0, "key": ""}], "files": []})",
        // count and sizes at their limits: count is an unsigned 64-bit field.
        R"({"groups": [)" + group(entry_c, "", "4294967296") + "," + group(entry_c, "", "18446744073709551615") +
            R"(], "files": [{"path": "/d/c", "size": 18446744073709551615}]})",
        // Keys given twice: the group's files, the top's groups and files, an entry's hash.
        R"({"groups": [)" + group(entry_a, R"(, "files": [)" + std::string(entry_c) + "]") + R"(], "files": []})",
        R"({"groups": [)" + group(both) +
            R"(], "files": [{"path": "/d/b"}], "groups": [], "files": [{"path": "/d/c"}]})",
        R"({"groups": [)" +
            group(R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "x", "hash": "h", "hash": null})") +
            R"(], "files": []})",
        // Other keys at every level.
        R"({"scanType": "content", "groups": [)" +
            group(R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "x", "modified": [1, {"size": -1}]})",
                  R"(, "selected": {"files": [["/d/a"]], "count": -1})") +
            R"(], "files": [{"path": "/d/a", "group": {"key": null}}], "more": {"groups": 1}})",
        // Escapes in paths and keys.
        R"({"groups": [)" +
            group(R"({"path": "/d/\u00e9\\\"x\"\ud83d\ude00", "n\u0061me": "\t", "size": 3, "sizeFormatted": "x"})") +
            R"(], "fil\u0065s": [{"path": "/d/\u00e9\\\"x\"\ud83d\ude00"}]})",
    };
    // Compared with ordinary_duplicates, so both groups and files must match the two separate
    // decode_arg calls.
    for (const auto& text : duplicates) {
        const std::string direct = direct_duplicates(text);
        EXPECT_NE(direct, "declined") << text;
        EXPECT_EQ(direct, ordinary_duplicates(text)) << text;
    }
}

// Every text outside the plain shape is declined, whether the ordinary way refuses it (the
// dispatcher test pins those rejection texts) or accepts it.
TEST(args, record_lists_read_directly_decline_other_shapes) {
    // The first five rows are accepted by the ordinary way yet declined here: array-form records,
    // a size written -0, and repeated keys whose earlier value has the wrong type, which the
    // ordinary way tolerates because only the last value is decoded. The rest are refused by both,
    // including malformed or truncated text, trailing content and nesting one level past the
    // limit.
    const std::string items[] = {
        // Accepted by the ordinary way, but not in the plain shape.
        R"({"items": [["/t/a", 1]]})",
        R"({"items": [{"path": "/t/a"}, ["/t/b", null]]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": -0}]})",
        R"({"items": 5, "items": [{"path": "/t/a"}]})",
        R"({"items": [{"path": 5, "path": "/t/a"}]})",
        // Refused by the ordinary way.
        R"({"items": [{"path": "/t/a", "sizeBytes": -1}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": 1.5}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": 1e2}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": 18446744073709551616}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": "5"}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": true}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": [5]}]})",
        R"({"items": [{"path": "/t/a", "sizeBytes": {}}]})",
        R"({"items": [{"path": 7}]})",
        R"({"items": [{"path": null}]})",
        R"({"items": [{"path": "/t/a", "path": 5}]})",
        R"({"items": [{"sizeBytes": 5}]})",
        R"({"items": [{}]})",
        R"({"items": [{"path": "/t/a"}], "items": 5})",
        R"({"items": {}})",
        R"({"items": null})",
        R"({"items": "/t/a"})",
        R"({"items": ["/t/a"]})",
        R"({"items": [null]})",
        R"({"items": [[]]})",
        R"({})",
        R"({"Items": []})",
        R"([{"items": []}])",
        R"("items")",
        "",
        "  ",
        R"({"items": [])",
        R"({"items": []} x)",
        R"({"items": []}{})",
        R"({"items": [{"path": "/t/a",}]})",
        "{\"items\": [{\"path\": \"/t/\xff\"}]}",
        R"({"x": )" + nested_arrays(128) + R"(, "items": []})",
    };
    // Only the false return is checked; whatever items holds after a decline is never looked at.
    for (const auto& text : items) EXPECT_EQ(direct_items(text), "declined") << text;

    // entry leaves out hash, the one field a FileEntry may omit, so each failure below comes from
    // the field its row changes.
    const std::string_view entry = R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "x"})";
    auto groups = [](std::string_view group) {
        return std::string(R"({"groups": [)") + std::string(group) + R"(], "files": []})";
    };
    // count is text so that -0, a float, an overflowing number, a string and null can each stand
    // in its place.
    auto group = [](std::string_view files, std::string_view count = "2") {
        return std::string(R"({"key": "k", "count": )") + std::string(count) + R"(, "files": [)" + std::string(files) +
               R"(], "totalSize": 6, "totalSizeFormatted": "x"})";
    };
    const std::string duplicates[] = {
        // Accepted by the ordinary way, but not in the plain shape.
        R"({"groups": [["k", 2, [], 0, "x"]], "files": []})",
        groups(group(R"(["/d/a", "a", 3, "x", null])")),
        R"({"groups": [], "files": [["/d/b", 3]]})",
        groups(group(entry, "-0")),
        // Refused by the ordinary way.
        groups(group(entry, "-1")),
        groups(group(entry, "2.0")),
        groups(group(entry, "18446744073709551616")),
        groups(group(entry, "\"2\"")),
        groups(group(entry, "null")),
        groups(group(R"({"path": "/d/a", "name": "a", "size": null, "sizeFormatted": "x"})")),
        groups(group(R"({"path": "/d/a", "name": "a", "size": 3, "sizeFormatted": "x", "hash": 5})")),
        groups(group(R"({"path": "/d/a", "size": 3, "sizeFormatted": "x"})")),
        groups(R"({"key": "k", "count": 2, "files": [], "totalSize": 6})"),
        groups(R"({"key": "k", "count": 2, "files": {}, "totalSize": 6, "totalSizeFormatted": "x"})"),
        R"({"groups": {}, "files": []})",
        R"({"groups": [], "files": [{"path": "/d/b", "size": "3"}]})",
        R"({"groups": [], "files": [{"path": "/d/b", "size": -3}]})",
        R"({"groups": [], "files": [{"size": 3}]})",
        R"({"groups": []})",
        R"({"files": []})",
        R"({"groups": [], "files": []]})",
    };
    for (const auto& text : duplicates) EXPECT_EQ(direct_duplicates(text), "declined") << text;
}

// The text is read as the JSON library reads it: a text it refuses is declined, and one it reads
// gives the same records, for every byte of the grammar's edges, in paths and in values passed
// over alike.
TEST(args, record_lists_read_directly_take_exactly_the_library_json) {
    // read counts the texts decode_record_lists accepted, across every check call below.
    int read = 0;
    const auto check = [&read](const std::string& text) {
        const std::string direct = direct_items(text);
        read += direct != "declined";
        // Only one direction is strict: a text the library refuses must be declined, but one it
        // accepts may still be declined for falling outside the plain shape. When such a text is
        // read, it must match the ordinary decode.
        if (!Json::accept(text)) {
            EXPECT_EQ(direct, "declined") << text;
        } else if (direct != "declined") {
            EXPECT_EQ(direct, decode<std::vector<core::ItemToClean>>("clean_items", "items", text)) << text;
        }
    };
    // Each fragment stands both as a value passed over and inside a path.
    const std::string fragments[] = {
        "0", "-0", "1", "01", "-", "-01", "1.", "1.0", ".5", "1e", "1e+", "1E-2", "1e5", "+1", "0x10", "1_0",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "true", "tru", "false", "null", "nul", "NaN", "Infinity", "[1,]", "[,1]", "{\"a\" 1}", "{\"a\":}",
        "{,}", "[]", "{}", "[[],{}]", "\"\"", "\"a\\\"b\"", "\"\\u0041\"", "\"\\u00\"", "\"\\ud83d\"",
        "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\ude00\"", "\"\\x41\"", "\"\\'\"", "\"\\/\"",
        "\"\\b\\f\\n\\r\\t\"", "\"tab\there\"", "\"\x01\"", "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc0\x80\"",
        "\"\xc2\"", "\"\xe0\x80\x80\"", "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"",
        "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", "/* c */ 1", "1 // c",
    };
    // Each fragment is the value of an unknown key, where the direct reader must pass it over and
    // judge it exactly as the library does.
    for (const std::string& fragment : fragments) {
        check(R"({"x": )" + fragment + R"(, "items": [{"path": "/t/a"}]})");
        // Only fragments quoted at both ends are also tried as a path, since the others are not
        // strings at all.
        if (fragment.size() >= 2 && fragment.front() == '"' && fragment.back() == '"') {
            check(R"({"items": [{"path": )" + fragment + "}]}");
        }
    }
    // Around the text: blanks, a byte order mark, what follows it.
    const std::string plain = R"({"items": [{"path": "/t/a"}]})";
    // Each variant goes through check, so whether surrounding or trailing bytes are tolerated
    // follows Json::accept rather than a fixed expectation.
    for (const std::string& around : {" \t\r\n" + plain + "\n\r\t ", "\xef\xbb\xbf" + plain, "\xef\xbb" + plain,
                                      " \xef\xbb\xbf" + plain, plain + "\xef\xbb\xbf", "\f" + plain, plain + "\v",
                                      plain + std::string(1, '\0'), plain + " 1", std::string(1, '\0') + plain}) {
        check(around);
    }
    // Random edits of a text that uses every kind of token, from a fixed seed.
    const std::string seed =
        R"({"a": [1, -2.5e3, true, false, null, "s\n\u00e9"], "items": [{"path": "/t/\u00e9 \"q\"", "sizeBytes": 7},)"
        R"( {"path": "/t/b", "sizeBytes": null}], "z": {"k": [{}]}})";
    // Edits draw on structural characters, letters of the literal words, digits and a few bytes
    // above ASCII, so they land near token edges and both break and keep the grammar.
    const std::string alphabet = "{}[],:\" \\/.-+eE01untrfals9\x80\xc3\xa9\xed\xa0\xf4\xef";
    std::uint32_t state = 12345;
    // The state wraps modulo 2^32 through unsigned overflow, and the fixed starting state makes
    // every run produce the same 4000 texts, so a failure reproduces.
    const auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        // Each round applies one to three edits to a fresh copy of seed, so damage never
        // accumulates across rounds.
        for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
            // at may equal text.size(), which lets an insert append at the end; erase and replace
            // skip that position because no byte is there.
            const std::size_t at = next() % (text.size() + 1);
            const char c = alphabet[next() % alphabet.size()];
            switch (next() % 3) {
                case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        check(text);
    }
    EXPECT_GT(read, 100);  // edits that keep the text readable are read, not merely declined
}
