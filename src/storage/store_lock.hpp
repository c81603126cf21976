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
#include "util/error.hpp"

namespace tw {

// Another process holds the store's lock.
class StoreInUseError : public Error {
public:
    using Error::Error;
};

std::filesystem::path store_lock_path(const std::filesystem::path& database);

// Takes the store's lock (creating the storage directory owner-only when
// missing). Throws StoreInUseError, naming the store and the holder's
// process id, when another agent holds it; tw::Error with the context
// "locking event store {}" when the lock file cannot be used.
platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database);

}  // namespace tw
