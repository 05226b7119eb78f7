#pragma once
// The table of named commands and how a call reaches one. The dispatcher knows nothing of GTK:
// the window host hands it calls and answers the page through a Responder.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/args.hpp"

namespace brisvane::lib {

using Json = core::Json;

// Answers one call exactly once: with JSON text, or with a plain rejection text.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string message) = 0;
};

enum class CommandKind { quick, task };

// What a command's run gives back: resolved JSON text or a rejection text.
struct CommandOutcome {
    bool resolved = true;
    std::string text;
};

// Decodes the arguments, runs the command and writes its result. Argument failures surface as
// core::ArgError and become rejections in the dispatcher.
using CommandFn = CommandOutcome (*)(const Json& args);

// Decodes the arguments straight from their text (no JSON document), runs the command and writes
// its result; or declines (nullopt) before running anything, and the call then goes through the
// row's CommandFn. For commands whose arguments can be megabytes long; what it accepts must give
// exactly what CommandFn gives.
using CommandTextFn = std::optional<CommandOutcome> (*)(std::string_view args_text);

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    CommandFn run;
    // Tried before `run` when set.
    CommandTextFn run_text = nullptr;
};

// The rows in the order names are compared.
std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte (first match in table order), or nullptr.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// Takes calls and answers each exactly once. Quick commands run one at a time, in arrival order,
// on the dispatcher's quick-lane thread (never on the caller's: a quick command may take half a
// second and the caller is the window's main thread). Task commands run detached on the
// process-wide task pool. The argument text is parsed and decoded where the command runs.
class Dispatcher {
public:
    Dispatcher();
    // A dispatcher over another table (tests).
    explicit Dispatcher(std::span<const CommandRow> table);
    // Stops taking calls. Quick calls still queued are dropped unanswered; a call that is running
    // (quick or task) is abandoned, not awaited: it ends on its own.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False when `name` is not in the table: the caller rejects with "Command {name} not found".
    // True otherwise; the call is then answered through `responder` from the quick-lane thread
    // or a task-pool worker.
    bool invoke(std::string name, std::string args_json, std::unique_ptr<Responder> responder);

private:
    class QuickLane;
    std::span<const CommandRow> m_table;
    std::shared_ptr<QuickLane> m_quick;
};

}  // namespace brisvane::lib
