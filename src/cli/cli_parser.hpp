// The command-line definition and its parsing into a `Cli` value.
//
// `parse_cli_args` matches a list of words (without the program name)
// against the definition and returns either the `Cli` value or what to
// print and the exit code to end with (help and version: 0, usage errors:
// 2). `parse_cli` does the same for the process's own arguments and ends
// the process itself in the second case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"

namespace tw::cli {

// Exit codes of the parser's own outcomes.
inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

// Printing `out` on standard output and `err` on standard error, then
// ending the process with `code`.
struct ParseExit {
    int code = 0;
    std::string out;
    std::string err;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

ParseOutcome parse_cli_args(const std::vector<std::string>& args);

// Parses argv[1..]; prints and ends the process on help, version and
// usage errors.
Cli parse_cli(int argc, char** argv);

// Argument values: decimal digits with an optional leading "+", nothing
// else; nullopt for anything else or a value out of range.
std::optional<std::uint64_t> parse_count_arg(std::string_view text);
std::optional<std::int64_t> parse_id_arg(std::string_view text);

}  // namespace tw::cli
