#include "platform/posix/single_name_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_file.hpp"
#include "util/error.hpp"

namespace tw::platform {
namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

// What stands at the path, told as the reason it cannot be used; empty
// when it can.
std::string unusable(const struct stat& st, bool writing) {
    if (!S_ISREG(st.st_mode)) return std::string("it is ") + kind_of(st.st_mode) + ", not a regular file";
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) + " links (the same file under another name); refusing to " +
               (writing ? "write" : "read") + " it";
    return {};
}

}  // namespace

std::optional<int> open_single_name(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT && !(flags & O_CREAT)) return std::nullopt;
        if (err == ELOOP) throw FileRefusedError("it is a symbolic link; refusing to follow it");
        if (err == EISDIR) throw FileRefusedError("it is a directory, not a regular file");
        // What cannot be opened at all (a socket, a device without its
        // driver) is named for what it is, not by the system's error.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw FileRefusedError(unusable(st, (flags & O_ACCMODE) != O_RDONLY));
        throw Error(std::system_category().message(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw Error(std::system_category().message(err));
    }
    if (const std::string reason = unusable(st, (flags & O_ACCMODE) != O_RDONLY); !reason.empty()) {
        ::close(fd);
        throw FileRefusedError(reason);
    }
    return fd;
}

}  // namespace tw::platform
