// Settings of the file-integrity monitor: the `security.fim` table with its
// default watch roots and exclusion patterns. A list given in the file
// replaces the built-in list whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/duration.hpp"

namespace tw {

// The 5 built-in watch roots, in order.
std::vector<std::string> default_fim_paths();
// The 40 built-in patterns of files that are not tracked, in order.
std::vector<std::string> default_fim_exclude();
// The 17 built-in patterns of files whose text is never stored, in order.
std::vector<std::string> default_fim_content_exclude();

struct FimConfig {
    bool enabled = true;
    bool track_system_drive = false;
    std::vector<std::string> paths = default_fim_paths();
    std::vector<std::string> exclude = default_fim_exclude();
    std::vector<std::string> content_exclude = default_fim_content_exclude();
    std::uint64_t max_content_bytes = 262'144;
    std::uint64_t max_hash_bytes = 67'108'864;
    std::uint64_t max_files = 500'000;             // a count (machine word)
    std::uint64_t rescan_interval_seconds = 3600;  // the monitor uses at least 60
    std::uint64_t debounce_ms = 1500;              // the monitor uses at least 100

    Nanos rescan_interval() const { return saturating_seconds(rescan_interval_seconds); }
    Nanos debounce() const { return saturating_millis(debounce_ms); }

    bool operator==(const FimConfig&) const = default;
};

}  // namespace tw
