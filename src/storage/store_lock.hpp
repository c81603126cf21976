// One agent writes an event store at a time.
//
// Two agents appending to one store would each extend the chain from the
// head they read, forking it for good. The agent therefore holds an
// exclusive lock on a file beside the database ("<database>.lock") for
// its whole run; a second agent on the same store is refused and told
// which process holds it. Read-only commands never take the lock.
#pragma once

#include <filesystem>

#include "platform/file_lock.hpp"
#include "storage/store_location.hpp"

namespace tw {

// Another process holds the store's lock.
class StoreInUseError : public StoreRefusedError {
public:
    using StoreRefusedError::StoreRefusedError;
};

std::filesystem::path store_lock_path(const std::filesystem::path& database);

// Makes sure the store's place can be trusted (`check_store_location`),
// then takes the store's lock. Throws StoreInUseError, naming the store and
// the holder's process id, when another agent holds it; StoreRefusedError
// with the context "locking event store {} (lock file {})" when the lock
// file cannot be used (a link, a folder, a FIFO, a file with another name,
// or any other failure): a store that cannot be locked is not written.
platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database);

}  // namespace tw
