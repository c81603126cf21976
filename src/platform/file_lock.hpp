// An exclusive lock on a file, so that one process at a time owns what
// the file stands for (one agent per event store).
//
// The lock binds every process that asks for it (`flock` on POSIX,
// `LockFileEx` on a byte range past the process id on Windows), and the
// operating system drops it when the holder ends, so a killed holder never
// leaves a stale lock behind. The holder writes its
// process id into the file, so the one that is refused can name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.hpp"

namespace tw::platform {

// Where a lock file lies.
enum class LockFolder {
    // A folder only trusted accounts may write into (beside the store,
    // beside the configuration file).
    Own,
    // A folder every account may write into (the machine's note folder):
    // a missing file is made exclusively, owner-only, and one that stands
    // there already is used only when `untrusted_shared_file_reason`
    // (platform/shared_folder_trust.hpp) finds nothing against it.
    Shared,
};

class ExclusiveFileLock {
public:
    // Takes the lock without waiting, creating the file owner-only when it
    // is missing, and records this process's id in it (a disk with no room
    // left leaves the file empty instead, until `set_note` succeeds). The
    // path is opened without following links, and what stands there must
    // be a regular file with a single name: a link, a folder, a FIFO or a
    // file with a second (hard) link is refused before anything is
    // written, since writing our id into it would change another file
    // (FileRefusedError, saying what stands there). Nothing when another
    // holder has the lock; tw::Error for any other failure. A refusal is
    // confirmed over a few milliseconds, since a reader's `probe_lock`
    // holds the lock for an instant. In a shared folder, a file that
    // another account made or may change is refused the same way, naming
    // its owner, before anything is written.
    static std::optional<ExclusiveFileLock> try_acquire(const std::filesystem::path& path,
                                                        LockFolder folder = LockFolder::Own);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    // Releases the lock.
    ~ExclusiveFileLock();

    // Replaces the line that follows the process id in the file with
    // `note` (line breaks become blanks, at most kLockNoteLimit bytes are
    // kept; empty removes the line), so that readers learn what the holder
    // is doing. The text stays within the file's first bytes, which the
    // process id already occupies, so a full disk still takes it. Throws
    // tw::Error with the system's text on failure.
    void set_note(std::string_view note);

private:
    explicit ExclusiveFileLock(std::intptr_t handle) noexcept : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

inline constexpr std::size_t kLockNoteLimit = 1024;

// The note the holder left after its process id; nothing when the file
// cannot be read, holds none, or is not a regular file with a single name.
std::optional<std::string> lock_file_note(const std::filesystem::path& path);

// The process id the current holder recorded in the lock file; nothing
// when the file cannot be read, holds no id yet, or is not a regular file
// with a single name (the id is then not one a holder wrote).
std::optional<std::uint64_t> lock_holder_process_id(const std::filesystem::path& path);

enum class LockProbe {
    Held,    // another handle (of any process) holds the lock
    Free,    // the file is there and no one holds it
    NoFile,  // there is no file at the path
};

// Whether the lock at `path` is held, asked without waiting, and without
// creating or writing anything: so that a reader tells a holder that runs
// from what a former holder left in the file. The question takes a shared
// lock and lets go of it at once; a holder's `try_acquire` waits that
// instant out. The path is opened without following links. Throws
// tw::Error when the question cannot be asked (a link or something other
// than a regular file at the path, or the file cannot be opened).
LockProbe probe_lock(const std::filesystem::path& path);

// A lock file in a folder every account may write into, as a reader finds
// it: whether it is held, and the note it holds.
struct SharedLockFile {
    LockProbe probe = LockProbe::NoFile;
    std::optional<std::string> note;
};

// Reads a lock file in a shared folder through one handle, as `probe_lock`
// and `lock_file_note` do, once `untrusted_shared_file_reason` finds
// nothing against it; with `named_process_trusted`, the account of the
// process the file names may own it too (a reader other than the agent:
// the holder writes its own id). Throws FileRefusedError with the reason
// (naming the owner) when the file may not be believed, or is not a
// regular file with a single name; tw::Error when it cannot be read.
SharedLockFile read_shared_lock_file(const std::filesystem::path& path, bool named_process_trusted);

}  // namespace tw::platform
