// The command table: one row per named command, in the order names are compared.
#include "lib/dispatcher.hpp"

#include <array>

namespace brisvane::lib {

namespace {

constexpr std::array<CommandRow, 0> kCommands{{
    // Rows join here, in the documented order, as each command family lands.
}};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace brisvane::lib
