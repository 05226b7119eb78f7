#pragma once
// The key-value store that keeps settings.json. It loads its file once, when it is opened; every
// change starts a 100 ms delayed save on the task pool, which an explicit save cancels; at exit
// every open store is saved once more. The file is written in two-space indented JSON and
// replaced atomically. One store per file per process, guarded by its own lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/settings.hpp"

namespace brisvane::lib {

class SettingsStore final : public commands::KeyValueStore {
public:
    // Loads `path`: a missing, unreadable or damaged file, one whose top level is not an object,
    // one larger than 1 MiB or anything but a regular file (a FIFO, a device) gives an empty store
    // and is left untouched. Temporary files of the file left by
    // writers that no longer run are removed first.
    explicit SettingsStore(std::string path, std::chrono::milliseconds save_delay = std::chrono::milliseconds(100));

    std::optional<commands::Json> get(std::string_view key) const override;
    // Sets `key` and (re)starts the delayed save.
    void set(std::string_view key, commands::Json value) override;
    // Cancels the pending delayed save, creates the folder when missing and writes every key.
    // nullopt, or the OS message with " (os error {code})".
    std::optional<std::string> save() override;

    const std::string& path() const { return m_path; }
    // The file content a save writes now.
    std::string serialized() const;

private:
    struct State;
    static std::optional<std::string> save_locked(State& state);

    const std::string m_path;
    const std::chrono::milliseconds m_save_delay;
    // Shared with pending delayed saves, which hold it weakly and skip a store that is gone.
    std::shared_ptr<State> m_state;
};

// Opens the process's store of settings.json in the application's configuration folder, loading
// it on first use; the same store afterwards. nullptr when the folder cannot be determined, with
// `error` describing why.
SettingsStore* open_settings_store(std::string& error);

// Saves every open store once, ignoring failures. The shell calls it after its event loop ends.
void save_settings_at_exit();

// The rendering of a store's content in the settings file's two-space form.
std::string settings_file_text(const commands::Json& values);

}  // namespace brisvane::lib
