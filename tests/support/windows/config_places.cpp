#include "support/config_places.hpp"

namespace tw {

// In Windows' own terms: no POSIX path, the variable as a prompt writes it;
// every place looked at, and the file used when none exists.
std::string config_option_help() {
    return "Config file. Default: %BRENNOCK_CONFIG%, else the first that exists of: tarnwick.toml next to the "
           "executable or in the folder above it, C:\\ProgramData\\Tarnwick\\tarnwick.toml, C:\\Program "
           "Files\\Tarnwick\\tarnwick.toml, .\\config\\tarnwick.toml, .\\tarnwick.toml (these two first for a "
           "program outside Program Files without a tarnwick.toml next to it or above it, and never when started "
           "in a system folder: C:\\Windows, or its System32 or SysWOW64 and the folders in them); when none "
           "exists, C:\\ProgramData\\Tarnwick\\tarnwick.toml for the service (`service install`, or `startup "
           "enable` installing it) and when started in a system folder, else C:\\Program "
           "Files\\Tarnwick\\tarnwick.toml for a program under Program Files, else .\\config\\tarnwick.toml. The "
           "service also takes C:\\ProgramData\\Tarnwick\\tarnwick.toml in place of a file found that accounts "
           "other than SYSTEM, Administrators and TrustedInstaller could change";
}

}  // namespace tw
