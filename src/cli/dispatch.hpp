// Command dispatch: the one place where a parsed command becomes work. It
// loads the configuration with the loader that suits the command (none for
// `service uninstall`), starts logging at the command's level and runs the
// command's body.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config_path.hpp"

namespace tw {

// Runs the command (absent means `run`) on the chosen configuration file
// and returns its exit code: 0, or 1 from `verify` when the chain is
// broken. Where the file was chosen from decides which file the service
// is installed with. Errors are thrown with their chain of context
// messages.
int dispatch_command(std::optional<cli::CliCommand> command, const ConfigChoice& config);

// The name of a command as typed on the command line ("search",
// "startup enable", "service install").
std::string command_name(const cli::CliCommand& command);

inline constexpr std::string_view kServiceControlManagerContext =
    "connecting to the Service Control Manager (`service-run` is only meant to be launched by Windows; use "
    "`run` interactively)";

}  // namespace tw
