/*
 * Resolves StorageConfig's folders: an override that is set is returned unchanged, even when
 * empty; otherwise the result is base_dir joined with the folder's name, and the log file sits in
 * whichever logs folder results.
 */
#include "config/config.hpp"

namespace tw {

std::filesystem::path StorageConfig::logs_directory() const {
    return logs_dir ? *logs_dir : base_dir / "logs";
}

std::filesystem::path StorageConfig::service_log_file() const {
    return logs_directory() / "tarnwick.log";
}

std::filesystem::path StorageConfig::incidents_directory() const {
    return incidents_dir ? *incidents_dir : base_dir / "incidents";
}

std::filesystem::path StorageConfig::reports_directory() const {
    return reports_dir ? *reports_dir : base_dir / "reports";
}

}  // namespace tw
