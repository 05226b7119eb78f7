#pragma once
// The table of named commands and how a call reaches one. The dispatcher knows nothing of GTK:
// the window host hands it calls and answers the page through a Responder.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisvane::lib {

using Json = nlohmann::ordered_json;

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

struct CommandRow {
    std::string_view name;
    CommandKind kind;
    CommandFn run;
};

// The rows in the order names are compared.
std::span<const CommandRow> command_table();

}  // namespace brisvane::lib
