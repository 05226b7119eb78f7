// invoke: runs one command from the shell, for tests and benchmarks.
//   invoke NAME [ARGS_JSON]
// Prints the resolved JSON text on stdout (exit 0) or the rejection text on stderr (exit 1).
#include <cstdio>
#include <string>

#include "lib/dispatcher.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: invoke NAME [ARGS_JSON]\n");
        return 2;
    }
    const std::string name = argv[1];
    for (const auto& row : brisvane::lib::command_table()) {
        if (row.name == name) {
            const auto args = brisvane::lib::Json::parse(argc > 2 ? argv[2] : "{}", nullptr, false);
            const auto outcome = row.run(args.is_discarded() ? brisvane::lib::Json::object() : args);
            std::fputs(outcome.text.c_str(), outcome.resolved ? stdout : stderr);
            std::fputc('\n', outcome.resolved ? stdout : stderr);
            return outcome.resolved ? 0 : 1;
        }
    }
    std::fprintf(stderr, "Command %s not found\n", name.c_str());
    return 1;
}
