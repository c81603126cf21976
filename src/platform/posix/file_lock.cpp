#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/lock_file_text.hpp"
#include "platform/os_file.hpp"
#include "platform/posix/single_name_file.hpp"
#include "platform/shared_folder_trust.hpp"
#include "util/error.hpp"

namespace tw::platform {
namespace {

// Opens an existing file in a shared folder as `open_single_name` does
// (nothing when there is none); one this account may not open is refused
// for whom it belongs to when that is the reason (looked at without
// opening it for reading).
std::optional<int> open_existing_shared(const std::filesystem::path& path, int flags) {
    try {
        return open_single_name(path, flags);
    } catch (const FileRefusedError&) {
        throw;
    } catch (const Error&) {
        const int at = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (at >= 0) {
            const std::optional<std::string> reason = untrusted_shared_file_reason(at, path);
            ::close(at);
            if (reason) throw FileRefusedError(*reason);
        }
        throw;
    }
}

// The lock file in a shared folder: made anew, or the one that stands
// there when no other account made it or may change it.
int open_shared_for_lock(const std::filesystem::path& path) {
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (made >= 0) return made;
    if (errno != EEXIST) throw Error(std::system_category().message(errno));
    const std::optional<int> opened = open_existing_shared(path, O_RDWR);
    // Removed since: what stands there now is not known to be ours.
    if (!opened) throw Error(std::system_category().message(ENOENT));
    const int fd = *opened;
    if (const std::optional<std::string> reason = untrusted_shared_file_reason(fd, path)) {
        ::close(fd);
        throw FileRefusedError(*reason);
    }
    return fd;
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path, LockFolder folder) {
    const int fd =
        folder == LockFolder::Shared ? open_shared_for_lock(path) : *open_single_name(path, O_RDWR | O_CREAT);
    int rc;
    int refusals = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && (errno == EINTR || (errno == EWOULDBLOCK && ask_again_after_refusal(refusals))));
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throw Error(std::system_category().message(err));
    }
    ExclusiveFileLock lock(fd);
    // Our id replaces whatever a former holder left. A disk with no room
    // left keeps what the file said (and its time) instead; the next note
    // writes the id.
    try {
        lock.set_note({});
    } catch (const Error&) {
    }
    return lock;
}

void ExclusiveFileLock::set_note(std::string_view note) {
    const int fd = static_cast<int>(handle_);
    const std::string text = lock_file_text(static_cast<std::uint64_t>(::getpid()), note);
    // A write that fails still marks the file as changed: its time is put
    // back, since it tells since when a start that wrote nothing waits.
    struct stat before {};
    const bool timed = ::fstat(fd, &before) == 0;
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    if (written != static_cast<ssize_t>(text.size())) {
        const int err = written < 0 ? errno : EIO;
        if (timed && written <= 0) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::futimens(fd, times);
        }
        throw Error(std::system_category().message(err));
    }
    if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) throw Error(std::system_category().message(errno));
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing the last descriptor drops the lock
}

std::optional<std::string> read_lock_file(const std::filesystem::path& path, std::size_t limit) {
    std::optional<int> fd;
    try {
        fd = open_single_name(path, O_RDONLY);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!fd) return std::nullopt;
    std::string buffer(limit, '\0');
    const ssize_t n = ::pread(*fd, buffer.data(), buffer.size(), 0);
    ::close(*fd);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

namespace {

// Whether another descriptor holds the lock of the open file `fd`; closes
// it (which lets go of the shared lock, if it was taken).
LockProbe probe_and_close(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc == 0) return LockProbe::Free;
    if (err == EWOULDBLOCK) return LockProbe::Held;
    throw Error(std::system_category().message(err));
}

}  // namespace

LockProbe probe_lock(const std::filesystem::path& path) {
    // Read-only: a shared lock needs no more, and nothing is created.
    const std::optional<int> opened = open_single_name(path, O_RDONLY);
    if (!opened) return LockProbe::NoFile;
    return probe_and_close(*opened);
}

SharedLockFile read_shared_lock_file(const std::filesystem::path& path, bool named_process_trusted) {
    const std::optional<int> opened = open_existing_shared(path, O_RDONLY);
    if (!opened) return {};
    const int fd = *opened;
    std::string text(64 + kLockNoteLimit, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::optional<std::uint64_t> named =
        named_process_trusted ? lock_file_process_id_of(text) : std::nullopt;
    if (const std::optional<std::string> reason = untrusted_shared_file_reason(fd, path, named)) {
        ::close(fd);
        throw FileRefusedError(*reason);
    }
    return {probe_and_close(fd), lock_file_note_of(text)};
}

}  // namespace tw::platform
