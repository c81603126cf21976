// The configuration warnings: settings that load but that the agent will
// not use as written. The agent logs each at WARN when it starts and
// `doctor` lists them; nothing is corrected here.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"

namespace tw {

// In order: an unreadable `notification.min_alert_severity` first, then
// one warning per custom rule whose id is empty.
std::vector<std::string> validate_config(const Config& config);

}  // namespace tw
