/*
 * Normalizes the email recipient list, so "a@x, b@y" given as one entry becomes two addresses.
 */
#include "config/notification_config.hpp"

#include "util/text.hpp"

namespace tw {

void EmailNotificationConfig::normalize_to_addresses() {
    std::vector<std::string> cleaned;
    for (const auto& entry : to_addresses) {
        for (const auto& piece : split(entry, ',')) {
            auto trimmed = trim_unicode_whitespace(piece);
            if (!trimmed.empty()) cleaned.emplace_back(trimmed);
        }
    }
    // The list is replaced whole, so an all-blank list ends up empty.
    to_addresses = std::move(cleaned);
}

}  // namespace tw
