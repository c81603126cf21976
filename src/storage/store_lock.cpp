#include "storage/store_lock.hpp"

#include <fmt/format.h>

#include "platform/owner_only_files.hpp"

namespace tw {

std::filesystem::path store_lock_path(const std::filesystem::path& database) {
    std::filesystem::path lock = database;
    lock += ".lock";
    return lock;
}

platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database) {
    const auto path = store_lock_path(database);
    auto lock = with_context(fmt::format("locking event store {}", database.string()), [&] {
        platform::create_directories_owner_only(database.parent_path());
        return platform::ExclusiveFileLock::try_acquire(path);
    });
    if (lock) return std::move(*lock);
    const auto holder = platform::lock_holder_process_id(path);
    throw StoreInUseError(fmt::format("event store {} is in use by another agent (process {}); one agent at a time "
                                      "may write it",
                                      database.string(), holder ? std::to_string(*holder) : "id unknown"));
}

}  // namespace tw
