#include "storage/store_lock.hpp"

#include <fmt/format.h>

#include "platform/path_text.hpp"

namespace tw {

std::filesystem::path store_lock_path(const std::filesystem::path& database) {
    std::filesystem::path lock = database;
    lock += ".lock";
    return lock;
}

platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database) {
    check_store_location(database);
    const auto path = store_lock_path(database);
    const std::string store = platform::utf8_from_path(database);
    std::optional<platform::ExclusiveFileLock> lock;
    try {
        lock = platform::ExclusiveFileLock::try_acquire(path);
    } catch (...) {
        std::throw_with_nested(
            StoreRefusedError(fmt::format("locking event store {} (lock file {})", store, platform::utf8_from_path(path))));
    }
    if (lock) return std::move(*lock);
    const auto holder = platform::lock_holder_process_id(path);
    throw StoreInUseError(fmt::format("event store {} is in use by another agent (process {}); one agent at a time "
                                      "may write it",
                                      store, holder ? std::to_string(*holder) : "id unknown"));
}

}  // namespace tw
