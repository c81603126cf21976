#include "support/config_places.hpp"

namespace tw {

// In Windows' own terms: no POSIX path, the variable as a prompt writes it.
std::string config_option_help() {
    return "Config file. Default: %BRENNOCK_CONFIG%, tarnwick.toml next to the executable or in the folder above "
           "it, C:\\ProgramData\\Tarnwick\\tarnwick.toml, C:\\Program Files\\Tarnwick\\tarnwick.toml, or "
           ".\\config\\tarnwick.toml";
}

}  // namespace tw
