// One agent writes an event store at a time.
//
// Two agents appending to one store would each extend the chain from the
// head they read, forking it for good. The agent therefore holds an
// exclusive lock on a file beside the database ("<database>.lock") for
// its whole run; a second agent on the same store is refused and told
// which process holds it. Read-only commands never take the lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"
#include "storage/store_location.hpp"
#include "util/clock.hpp"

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
// with the context "locking event store {} (lock file {})" when what
// stands at the lock path is not a lock file of its own (a link, a folder,
// a FIFO, a file with another name). Any other failure (the file cannot be
// created yet, as on a full disk) is a tw::Error with the same context:
// the store is not written until the lock can be taken.
platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database);

// While the agent holds the store but security auditing cannot start (the
// store cannot be opened or written), the lock file says so, for `doctor`:
// "not recording since {time}: {reason}". Starting clears the note. A
// note that cannot be written is logged at DEBUG and skipped.
void note_not_recording(platform::ExclusiveFileLock& lock, UtcTime since, std::string_view reason);
void note_recording(platform::ExclusiveFileLock& lock);

struct NotRecording {
    std::string since;  // as the agent wrote it (RFC 3339)
    std::string reason;
};

// What the lock file of the store says about the holder not recording;
// nothing when it says nothing of the kind.
std::optional<NotRecording> store_not_recording(const std::filesystem::path& database);

}  // namespace tw
