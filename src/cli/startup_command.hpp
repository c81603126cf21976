// `startup enable`, `startup disable` and `startup status`: making the
// agent start automatically, either from the current user's Run key (the
// agent then runs in the foreground at that user's logon) or as the
// automatically started Windows service, removing that again, and
// reporting how it is set up.
//
// Switching from one method to the other registers the new one before the
// old one is removed, so a failure on the way never leaves the host
// without the registration that worked before.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config_path.hpp"
#include "cli/service_install.hpp"

namespace tw {

enum class StartupMethod { Auto, Registry, Service, Desktop };

// "auto"; "registry" or "reg"; "service" or "svc"; "desktop", compared
// after ASCII lower-casing.
std::optional<StartupMethod> parse_startup_method(std::string_view text);

struct StartupStatus {
    std::string method;
    std::string details;
    bool enabled = false;
};

inline constexpr std::string_view kUserRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineRunKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// How automatic start-up is set up now; a tool that fails or cannot be
// run counts as "not present".
StartupStatus startup_status();

// Removes the Run values and sets an automatic service to manual start
// (or removes it when that fails). Throws when the service starts
// automatically and this is not an elevated prompt, or when it could be
// neither set to manual nor removed.
StartupStatus startup_disable(std::ostream& out, const Sleeper& sleep = sleep_seconds);

// The command's body: carries out the action and prints its result. The
// Run value names the chosen configuration file; a service installed on the
// way takes the file `service install` would (its notes go to `notes`).
void cmd_startup(const ConfigChoice& config, const cli::StartupAction& action, std::ostream& out,
                 const Sleeper& sleep = sleep_seconds, std::ostream& notes = std::cerr);

}  // namespace tw
