/*
 * Creates owner-only directories and files on POSIX; each failure throws tw::Error with strerror's
 * text for the error.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/error.hpp"

namespace tw::platform {

namespace {

[[noreturn]] void fail(int error) { throw Error(std::strerror(error)); }

}  // namespace

void create_private_directories(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // Skips the root "/" and empty parts, such as the one a trailing slash leaves.
        if (part.empty() || part == partial.root_path()) continue;
        // EEXIST covers directories that already exist. A non-directory at the final name also
        // gives EEXIST, and the check after the loop catches it.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        fail(errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) fail(errno);
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR);
}

void make_private_file(const std::filesystem::path& file) {
    // O_RDONLY with O_CREAT creates the file without truncating it, and O_NONBLOCK keeps a FIFO at
    // that name from blocking the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) fail(errno);
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
        error = errno;
    ::close(fd);
    // The descriptor is closed before the error is thrown, so nothing stays open on failure.
    if (error != 0) fail(error);
}

}  // namespace tw::platform
