// An exclusive lock on a file, so that one process at a time owns what
// the file stands for (one agent per event store).
//
// The lock binds every process that asks for it (`flock` on POSIX,
// `LockFileEx` on a byte range past the process id on Windows), and the
// operating system drops it when the holder ends, so a killed holder never
// leaves a stale lock behind. The holder writes its
// process id into the file, so the one that is refused can name it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tw::platform {

class ExclusiveFileLock {
public:
    // Takes the lock without waiting, creating the file owner-only when it
    // is missing, and records this process's id in it. The path is opened
    // without following links, and what stands there must be a regular
    // file with a single name: a link, a folder, a FIFO or a file with a
    // second (hard) link is refused before anything is written, since
    // writing our id into it would change another file. Nothing when
    // another holder has the lock; tw::Error for any other failure, saying
    // what stands at the path when that is the reason.
    static std::optional<ExclusiveFileLock> try_acquire(const std::filesystem::path& path);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    // Releases the lock.
    ~ExclusiveFileLock();

private:
    explicit ExclusiveFileLock(std::intptr_t handle) noexcept : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// The process id the current holder recorded in the lock file; nothing
// when the file cannot be read, holds no id yet, or is not a regular file
// with a single name (the id is then not one a holder wrote).
std::optional<std::uint64_t> lock_holder_process_id(const std::filesystem::path& path);

}  // namespace tw::platform
