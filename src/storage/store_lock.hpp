// One agent writes an event store at a time.
//
// Two agents appending to one store would each extend the chain from the
// head they read, forking it for good. The agent therefore holds an
// exclusive lock on a file beside the database ("<database>.lock") for
// its whole run; a second agent on the same store is refused and told
// which process holds it. Read-only commands never take the lock; they
// only ask whether it is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// The store's lock as the agent holds it, shared by the threads that say
// in its note whether anything is being recorded: start-up while security
// auditing waits to start, the pipeline while the store refuses its
// batches. Copies share one lock; it is released, its note cleared first,
// when the last copy goes, so a thread left behind never writes a note
// into a lock that is no longer held. Notes may be written from any
// thread: each is one small write into the file's first bytes, made only
// when the note changes.
class StoreLock {
public:
    // Takes over a held lock (implicitly: a held lock is a store lock).
    StoreLock(platform::ExclusiveFileLock lock);

    // Replaces the note (the functions below word it); empty removes it.
    // A note kept at release stays in the file when the lock goes.
    // Whether the file says it now (a disk with no room left may keep even
    // the process id out of it).
    bool set_note(std::string note, bool keep_at_release = false);
    // `then` runs once, the next time the note is removed: once the agent
    // records again.
    void when_recording(std::function<void()> then);
    // The file-integrity monitor's own note, which the file says while
    // the one above is empty.
    void set_monitor_note(std::string note);

private:
    struct Held;
    std::shared_ptr<Held> held_;
};

// While the agent holds the store but records nothing, the lock file says
// so, for `doctor`: security auditing cannot start (the store cannot be
// opened or written), "not recording since {time}: {reason}"; or the
// running pipeline cannot commit its batches, which adds what waits
// meanwhile, "not recording since {time} ({held} events held, {lost}
// lost): {reason}". A start that runs, or a batch committed, clears the
// note. A note that cannot be written is logged at DEBUG and skipped.
// The note of a start that waits stays when the lock goes: it tells the
// next start that this one never completed (see `unfinished_start`).
// Whether the lock file says it now.
bool note_not_recording(StoreLock& lock, UtcTime since, std::string_view reason);
void note_not_committing(StoreLock& lock, UtcTime since, std::string_view reason, std::uint64_t held,
                         std::uint64_t lost);
void note_recording(StoreLock& lock);
// The file-integrity monitor cannot commit what it writes itself (a
// baseline, the rows and texts of a check): "not recording since {time}
// (0 events held, 0 lost): file integrity monitoring cannot commit:
// {reason}", until its next commit.
void note_monitor_not_committing(StoreLock& lock, UtcTime since, std::string_view reason);
void note_monitor_committing(StoreLock& lock);

struct NotRecording {
    std::string since;  // as the agent wrote it (RFC 3339)
    std::string reason;
    // Set when the agent's pipeline runs but cannot commit: the events
    // waiting in memory to be written, and those lost and counted.
    std::optional<std::uint64_t> held;
    std::uint64_t lost = 0;
};

// The note's text, and the note read back from a text (nothing when it
// says nothing of the kind).
std::string not_recording_note(const NotRecording& note);
std::optional<NotRecording> not_recording_of(std::string_view note);

// What the lock file of the store says about the holder not recording;
// nothing when it says nothing of the kind. It speaks only while an agent
// holds the lock (`agent_holds_store`).
std::optional<NotRecording> store_not_recording(const std::filesystem::path& database);

// When the lock file, as a former holder left it, says that holder's start
// never completed: it holds no process id (a disk with no room left kept
// even that out) or the note of a start that waited. The time since when
// nothing was recorded: the note's, else the file's last change (which is
// the time the file was first held while nothing could be written to it:
// a write that fails leaves that time as it was). Nothing when there is
// no lock file or it says nothing of the kind. Read before the lock is
// taken, which replaces what the file says.
std::optional<UtcTime> unfinished_start(const std::filesystem::path& database);

// The last change of the store's lock file: while its holder could write
// no note, the time it took the lock (a write that fails leaves the time
// as it was). Nothing when there is no lock file.
std::optional<UtcTime> lock_file_time(const std::filesystem::path& database);

// Whether an agent holds the store's lock, asked without waiting and
// without creating or writing anything (false when there is no lock
// file). Throws tw::Error with the reason when it cannot be told.
bool agent_holds_store(const std::filesystem::path& database);

}  // namespace tw
