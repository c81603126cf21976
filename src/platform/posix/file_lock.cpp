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

#include "platform/lock_file_text.hpp"
#include "util/error.hpp"

namespace tw::platform {
namespace {

[[noreturn]] void fail(int fd, const std::string& message) {
    if (fd >= 0) ::close(fd);
    throw Error(message);
}

[[noreturn]] void fail(int fd, int err) { fail(fd, std::system_category().message(err)); }

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// What stands at the path, told as the reason it cannot be the lock file;
// empty when it can.
std::string unusable_lock_file(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::string("it is ") + kind_of(st.st_mode) + ", not a regular file";
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) + " links (the same file under another name); refusing to write it";
    return {};
}

// Opens the path as it stands, never through a link; non-blocking, so
// that a FIFO planted at the path cannot hold us.
int open_lock_file(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
    const int fd = open_lock_file(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) fail(-1, "it is a symbolic link; refusing to follow it");
        if (err == EISDIR) fail(-1, "it is a directory, not a regular file");
        fail(-1, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(fd, errno);
    if (const std::string unusable = unusable_lock_file(st); !unusable.empty()) fail(fd, unusable);
    int rc;
    int refusals = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && (errno == EINTR || (errno == EWOULDBLOCK && ask_again_after_refusal(refusals))));
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return std::nullopt;
        }
        fail(fd, errno);
    }
    // Our id replaces whatever a former holder left.
    const std::string id = lock_file_text(static_cast<std::uint64_t>(::getpid()), {});
    if (::ftruncate(fd, 0) != 0) fail(fd, errno);
    const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
    if (written != static_cast<ssize_t>(id.size())) fail(fd, written < 0 ? errno : EIO);
    return ExclusiveFileLock(fd);
}

void ExclusiveFileLock::set_note(std::string_view note) {
    const int fd = static_cast<int>(handle_);
    const std::string text = lock_file_text(static_cast<std::uint64_t>(::getpid()), note);
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    if (written != static_cast<ssize_t>(text.size()))
        throw Error(std::system_category().message(written < 0 ? errno : EIO));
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
    const int fd = open_lock_file(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !unusable_lock_file(st).empty()) {
        ::close(fd);
        return std::nullopt;
    }
    std::string buffer(limit, '\0');
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

LockProbe probe_lock(const std::filesystem::path& path) {
    // Read-only: a shared lock needs no more, and nothing is created.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return LockProbe::NoFile;
        if (err == ELOOP) fail(-1, "it is a symbolic link; refusing to follow it");
        fail(-1, err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(fd, errno);
    if (!S_ISREG(st.st_mode)) fail(fd, std::string("it is ") + kind_of(st.st_mode) + ", not a regular file");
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
