#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "util/error.hpp"

namespace tw::platform {
namespace {

[[noreturn]] void fail(int fd, int err) {
    if (fd >= 0) ::close(fd);
    throw Error(std::system_category().message(err));
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO planted at the path cannot hold us.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) fail(-1, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(fd, errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error("not a regular file");
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return std::nullopt;
        }
        fail(fd, errno);
    }
    // Our id replaces whatever a former holder left.
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) fail(fd, errno);
    const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
    if (written != static_cast<ssize_t>(id.size())) fail(fd, written < 0 ? errno : EIO);
    return ExclusiveFileLock(fd);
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

std::optional<std::uint64_t> lock_holder_process_id(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[32];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(buffer, buffer + n, pid);
    if (ec != std::errc() || end == buffer || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace tw::platform
