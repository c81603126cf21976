// The `test-email` command: prints the e-mail settings (never the password
// or the API key) and sends one test message with them.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "notification/email/email_delivery.hpp"

namespace tw {

// ["a@x", "b@y"]: each entry quoted, '"' and '\' escaped, control
// characters shown escaped.
std::string quoted_address_list(const std::vector<std::string>& addresses);

// Prints the settings, checks that e-mail is enabled and has recipients,
// and sends the test message; throws the first failure (delivery errors
// unchanged). Prints the success line only after the server accepted it.
void run_test_email(const Config& config, const std::filesystem::path& config_path, std::ostream& out,
                    const EmailDeliveryOptions& options = {});

}  // namespace tw
