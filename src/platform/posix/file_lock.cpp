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
#include "platform/posix/single_name_file.hpp"
#include "util/error.hpp"

namespace tw::platform {

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
    const int fd = *open_single_name(path, O_RDWR | O_CREAT);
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

LockProbe probe_lock(const std::filesystem::path& path) {
    // Read-only: a shared lock needs no more, and nothing is created.
    const std::optional<int> opened = open_single_name(path, O_RDONLY);
    if (!opened) return LockProbe::NoFile;
    const int fd = *opened;
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);  // lets go of the shared lock, if it was taken
    if (rc == 0) return LockProbe::Free;
    if (err == EWOULDBLOCK) return LockProbe::Held;
    throw Error(std::system_category().message(err));
}

}  // namespace tw::platform
