#include "lib/settings_store.hpp"

#include <map>
#include <mutex>

#include "core/args.hpp"
#include "lib/task_pool.hpp"
#include "platform/app_dirs.hpp"
#include "platform/file_read.hpp"
#include "platform/file_replace.hpp"
#include "platform/os_error.hpp"

namespace brisvane::lib {

struct SettingsStore::State {
    std::string path;
    std::mutex mutex;
    commands::Json values = commands::Json::object();
    std::uint64_t generation = 0;  // counts changes; only the latest change's delayed save writes
    bool save_pending = false;
};

namespace {

// Far above what the settings ever take, far below what could hurt to read.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

commands::Json load_file(const std::string& path) {
    // Only a regular file is read: a FIFO put in its place would block the opening forever, and a
    // link to a device such as /dev/zero would never end.
    const auto content = platform::read_regular_file(path, kMaxFileBytes);
    if (!content) return commands::Json::object();
    if (core::json_text_deeper_than(*content, core::kMaxArgsDepth)) return commands::Json::object();
    commands::Json values = commands::Json::parse(*content, nullptr, false);
    if (values.is_discarded() || !values.is_object()) return commands::Json::object();
    return values;
}

}  // namespace

std::string settings_file_text(const commands::Json& values) {
    return values.dump(2, ' ', false, commands::Json::error_handler_t::replace);
}

SettingsStore::SettingsStore(std::string path, std::chrono::milliseconds save_delay)
    : m_path(std::move(path)), m_save_delay(save_delay), m_state(std::make_shared<State>()) {
    m_state->path = m_path;
    // A writer killed before its rename leaves its temporary file behind; nothing else would
    // ever remove it.
    platform::remove_stale_replacements(m_path);
    m_state->values = load_file(m_path);
}

std::optional<commands::Json> SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->values.find(key);
    if (it == m_state->values.end()) return std::nullopt;
    return *it;
}

void SettingsStore::set(std::string_view key, commands::Json value) {
    std::uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->values[std::string(key)] = std::move(value);
        generation = ++m_state->generation;
        m_state->save_pending = true;
    }
    std::weak_ptr<State> weak = m_state;
    spawn_task_after(m_save_delay, [weak, generation] {
        const auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        // A later change restarted the delay, or an explicit save already wrote this change.
        if (!state->save_pending || state->generation != generation) return;
        save_locked(*state);
    });
}

std::optional<std::string> SettingsStore::save() {
    std::lock_guard lock(m_state->mutex);
    return save_locked(*m_state);
}

std::string SettingsStore::serialized() const {
    std::lock_guard lock(m_state->mutex);
    return settings_file_text(m_state->values);
}

std::optional<std::string> SettingsStore::save_locked(State& state) {
    state.save_pending = false;
    const std::size_t slash = state.path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int err = platform::make_folders(state.path.substr(0, slash))) return platform::os_error_text(err);
    }
    if (const int err = platform::replace_file(state.path, settings_file_text(state.values))) {
        return platform::os_error_text(err);
    }
    return std::nullopt;
}

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<SettingsStore>> stores;
};

Registry& registry() {
    // Never destroyed: the exit save and late tasks may still reach it while statics go away.
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

SettingsStore* open_settings_store(std::string& error) {
    const auto folder = platform::app_config_dir();
    if (!folder) {
        error = "the configuration folder could not be determined: neither XDG_CONFIG_HOME nor a home folder is set";
        return nullptr;
    }
    std::string path = *folder + "/settings.json";
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.stores[path];
    if (!slot) slot = std::make_unique<SettingsStore>(std::move(path));
    return slot.get();
}

void save_settings_at_exit() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [path, store] : r.stores) (void)store->save();
}

}  // namespace brisvane::lib
