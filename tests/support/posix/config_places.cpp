/*
 * Gives the POSIX help line naming where the configuration file is searched.
 */
#include "support/config_places.hpp"

namespace tw {

std::string config_option_help() {
    return "Config file. Default: $BRENNOCK_CONFIG, ./config/tarnwick.toml, /etc/tarnwick/tarnwick.toml, or next "
           "to the executable";
}

}  // namespace tw
