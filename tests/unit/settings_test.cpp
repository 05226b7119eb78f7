/*
 * Checks get_settings and set_settings working through a SettingsStore on a JSON file. Unreadable
 * or wrongly typed files read as the defaults, and saves write a two-space indented file that
 * keeps keys the store does not own. A failed write is rejected while the new values stay in
 * memory, and a delayed save runs unless an explicit save came first.
 */
#include "commands/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/args.hpp"
#include "lib/settings_store.hpp"
#include "../support/file_text.hpp"

namespace fs = std::filesystem;
namespace core = brisvane::core;
using brisvane::commands::get_settings;
using brisvane::commands::set_settings;
using brisvane::lib::SettingsStore;
using brisvane::test_support::read_file;

namespace {

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/brisvane-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_dir = templ;
        // The file lies two folders below m_dir, and neither exists yet, so a store opened before
        // put finds no file.
        m_file = m_dir + "/com.tavrinholm.app/settings.json";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void put(std::string_view content) {
        fs::create_directories(fs::path(m_file).parent_path());
        std::ofstream(m_file, std::ios::binary) << content;
    }
    std::string content() const { return read_file(m_file); }

    std::string m_dir;
    std::string m_file;
};

// Wraps the JSON as the "settings" argument of a set_settings call and decodes it the way the
// command's arguments are decoded.
core::AppSettings settings_of(std::string_view json) {
    return core::decode_arg<core::AppSettings>(core::Json{{"settings", core::Json::parse(json)}}, "set_settings",
                                               "settings");
}

constexpr std::string_view kDefaults =
    R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":false,"customFolders":[]})";

}  // namespace

TEST_F(SettingsFiles, stored_values_read_as_their_fields) {
    // A wrongly typed field, even customFolders alone, turns the whole file into the defaults, and
    // so does nesting two hundred levels deep, which drops the valid "testMode": true. Unknown
    // keys such as "theme" are ignored.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", kDefaults},
        {"not json {", kDefaults},
        {"[true, false]", kDefaults},
        {R"({"browserCleaning": "yes", "testMode": 1, "customFolders": ["a", 2]})", kDefaults},
        {R"({"customFolders": "a"})", kDefaults},
        {R"({"browserCleaning": false, "testMode": true, "customFolders": ["/a", "C:\\b"], "theme": "dark"})",
         R"({"dryRun":false,"safeMode":true,"browserCleaning":false,"testMode":true,"customFolders":["/a","C:\\b"]})"},
        {R"({"testMode": true, "testMode": false, "dryRun": true, "safeMode": false})", kDefaults},
        {"{\"testMode\": true, \"x\": " + std::string(200, '[') + std::string(200, ']') + "}", kDefaults},
    };
    for (const auto& [file, want] : cases) {
        put(file);
        SettingsStore store(m_file);
        EXPECT_EQ(core::to_json_text(get_settings(store)), want) << file;
    }
    fs::remove(m_file);
    SettingsStore missing(m_file);
    EXPECT_EQ(core::to_json_text(get_settings(missing)), kDefaults);
    EXPECT_EQ(content(), "<missing>");  // reading never writes
}

TEST_F(SettingsFiles, writes_two_space_form_and_keeps_other_keys) {
    // Existing keys keep their order and values and browserCleaning is overwritten in place.
    // testMode and customFolders are appended, dryRun and safeMode are not written, and
    // backslashes and quotes in folder names come out escaped.
    put(R"({"theme": {"name": "dark", "sizes": [1, 2.5]}, "browserCleaning": true, "theme2": null})");
    SettingsStore store(m_file);
    ASSERT_EQ(set_settings(store, settings_of(R"({"browserCleaning": false, "customFolders": ["C:\\x", "/y\"z"]})")),
              std::nullopt);
    EXPECT_EQ(content(),
              "{\n"
              "  \"theme\": {\n"
              "    \"name\": \"dark\",\n"
              "    \"sizes\": [\n"
              "      1,\n"
              "      2.5\n"
              "    ]\n"
              "  },\n"
              "  \"browserCleaning\": false,\n"
              "  \"theme2\": null,\n"
              "  \"testMode\": false,\n"
              "  \"customFolders\": [\n"
              "    \"C:\\\\x\",\n"
              "    \"/y\\\"z\"\n"
              "  ]\n"
              "}");
    // The array form decodes too: the other keys stay as they were and the folder list becomes
    // empty.
    ASSERT_EQ(set_settings(store, settings_of("[false, true, false]")), std::nullopt);
    EXPECT_EQ(content(),
              "{\n  \"theme\": {\n    \"name\": \"dark\",\n    \"sizes\": [\n      1,\n      2.5\n    ]\n  },\n"
              "  \"browserCleaning\": false,\n  \"theme2\": null,\n  \"testMode\": false,\n  \"customFolders\": []\n}");
}

TEST_F(SettingsFiles, damaged_file_is_replaced_by_the_three_keys) {
    // Opening the store leaves the damaged bytes as they are. The save replaces them with the
    // three keys the store writes, not the dryRun and safeMode it was given.
    put("\x01garbage{{");
    SettingsStore store(m_file);
    EXPECT_EQ(content(), "\x01garbage{{");
    ASSERT_EQ(set_settings(store, settings_of(R"({"dryRun": true, "safeMode": false, "testMode": true})")), std::nullopt);
    EXPECT_EQ(content(), "{\n  \"browserCleaning\": true,\n  \"testMode\": true,\n  \"customFolders\": []\n}");
    // With no file and no folder yet, a save creates the folder "other" and writes "{}".
    SettingsStore empty(m_dir + "/other/settings.json");
    EXPECT_EQ(empty.save(), std::nullopt);
    std::ifstream in(m_dir + "/other/settings.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
}

TEST_F(SettingsFiles, failed_write_rejects_and_keeps_the_values) {
    // The store's folder lies below a regular file, so it cannot be created, whoever runs this.
    std::ofstream(m_dir + "/blocker") << "x";
    SettingsStore store(m_dir + "/blocker/com.tavrinholm.app/settings.json");
    // The rejection text carries the system message and errno. get_settings afterwards still
    // returns the new values, so memory and the file now differ.
    EXPECT_EQ(set_settings(store, settings_of(R"({"testMode": true, "customFolders": ["/a"]})")),
              "save error: Not a directory (os error 20)");
    EXPECT_EQ(core::to_json_text(get_settings(store)),
              R"({"dryRun":false,"safeMode":true,"browserCleaning":true,"testMode":true,"customFolders":["/a"]})");

    if (::geteuid() != 0) {  // root writes anywhere; the invoke tests cover this case as another user
        fs::create_directories(fs::path(m_file).parent_path());
        ::chmod(fs::path(m_file).parent_path().c_str(), 0555);
        SettingsStore locked(m_file);
        EXPECT_EQ(set_settings(locked, settings_of("{}")), "save error: Permission denied (os error 13)");
        ::chmod(fs::path(m_file).parent_path().c_str(), 0755);
    }
}

TEST_F(SettingsFiles, delayed_save_writes_unless_an_explicit_save_came_first) {
    using namespace std::chrono_literals;
    {
        SettingsStore store(m_file, 30ms);
        store.set("testMode", true);
        // Polls at most 200 times every 10 ms, two seconds in all, which leaves a slow machine
        // time, and stops once the file appears.
        for (int i = 0; i < 200 && content() == "<missing>"; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(content(), "{\n  \"testMode\": true\n}");
    }
    fs::remove(m_file);
    {
        SettingsStore store(m_file, 30ms);
        store.set("testMode", false);
        ASSERT_EQ(store.save(), std::nullopt);
        fs::remove(m_file);
        // 150 ms is five times the 30 ms delay, ample time for a pending save to have recreated
        // the file.
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(content(), "<missing>");  // the pending delayed save was cancelled
    }
}
