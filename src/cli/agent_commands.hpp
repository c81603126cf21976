// The commands that run the agent: `run` in the foreground and
// `service-run` under the service manager. Both load the configuration
// with the loader that writes the default file when there is none, and log
// at INFO where they wrote it.
//
// A configuration that cannot be read ends `run` with its error. It never
// keeps `service-run` from reaching the service manager: the service then
// writes the reason to its log (tarnwick.log in the default logs folder, or
// beside the configuration file when that cannot be written) and stops at
// once with an exit code the manager records
// (`platform::kErrorBadConfiguration`), so the service's status and the
// system's log show why it did not start.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/service/service_entry.hpp"

namespace tw {

int run_command(const std::filesystem::path& config_path);

// Throws tw::Error under kServiceControlManagerContext when the service
// manager cannot be reached (started from a console).
int service_run_command(const std::filesystem::path& config_path);

// Starts logging to the first of the files that can be opened, and says
// which one.
using StartServiceLog =
    std::function<std::optional<std::filesystem::path>(const std::vector<std::filesystem::path>& log_files)>;

// The service body when loading the configuration at `config_path` failed
// with `error`: it logs the reason through `start_log` and stops the
// service before it reports Running.
platform::ServiceBody configuration_error_body(const std::filesystem::path& config_path, std::exception_ptr error,
                                               StartServiceLog start_log);

}  // namespace tw
