/*
 * Maps settings between the key-value store and AppSettings. get_settings reads three keys with a
 * fallback for each field, and set_settings writes the same three keys and saves in one call.
 */
#include "commands/settings.hpp"

namespace brisvane::commands {

namespace {

bool stored_bool(const KeyValueStore& store, std::string_view key, bool fallback) {
    const auto value = store.get(key);
    // A value that is present but of another JSON type, such as the string "true", reads as the
    // fallback.
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

core::AppSettings get_settings(const KeyValueStore& store) {
    core::AppSettings settings;
    settings.dry_run = false;
    settings.safe_mode = true;
    settings.browser_cleaning = stored_bool(store, "browserCleaning", true);
    settings.test_mode = stored_bool(store, "testMode", false);
    // All or nothing: a single non-string element, as in ["a", 3], leaves custom_folders as
    // AppSettings constructs it.
    if (const auto folders = store.get("customFolders"); folders && folders->is_array()) {
        std::vector<std::string> texts;
        bool all_strings = true;
        for (const auto& element : *folders) {
            if (!element.is_string()) {
                all_strings = false;
                break;
            }
            texts.push_back(element.get<std::string>());
        }
        if (all_strings) settings.custom_folders = std::move(texts);
    }
    return settings;
}

std::optional<std::string> set_settings(KeyValueStore& store, const core::AppSettings& settings) {
    store.set("browserCleaning", settings.browser_cleaning);
    store.set("testMode", settings.test_mode);
    store.set("customFolders", settings.custom_folders);
    if (auto error = store.save()) return "save error: " + *error;
    return std::nullopt;
}

}  // namespace brisvane::commands
