#pragma once
// The settings commands: the user's feature settings, kept in the key-value store of
// settings.json. Three fields are stored (browserCleaning, testMode, customFolders); dryRun and
// safeMode are never stored and always read as false and true.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace brisvane::commands {

using Json = nlohmann::ordered_json;

// What the settings commands need of the store that holds settings.json.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // The value of `key`, or nullopt when the store has none.
    virtual std::optional<Json> get(std::string_view key) const = 0;
    virtual void set(std::string_view key, Json value) = 0;
    // Writes the whole store to its file now. nullopt, or the description of the failure.
    virtual std::optional<std::string> save() = 0;
};

// The settings as stored; a stored value of the wrong type reads as the field's default.
core::AppSettings get_settings(const KeyValueStore& store);

// Stores the three stored fields and saves at once. nullopt, or the rejection text
// "save error: {description}"; on failure the values stay set in the store.
std::optional<std::string> set_settings(KeyValueStore& store, const core::AppSettings& settings);

}  // namespace brisvane::commands
