// What the help text says of the places the configuration file is looked
// for: this system's own.
#pragma once

#include <string>

namespace tw {

std::string config_option_help();

}  // namespace tw
