#include "platform/owner_only_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/error.hpp"

namespace tw::platform {
namespace {

[[noreturn]] void fail(int err) {
    throw Error(std::system_category().message(err));
}

}  // namespace

void create_directories_owner_only(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR);
        return;
    }
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) create_directories_owner_only(parent);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
}

void create_directories_administrators_only(const std::filesystem::path& dir) { create_directories_owner_only(dir); }

void create_file_owner_only(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) fail(errno);
}

WriteAccess own_file_write_access(const std::filesystem::path& file, bool repair) {
    auto writable = [&] { return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0; };
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return {false, "it cannot be examined: " + std::system_category().message(errno)};
    }
    // What is no file of its own (a folder, a FIFO) is not judged here:
    // opening the store refuses it with its own reason.
    if (!S_ISREG(st.st_mode)) return {};
    if (writable()) {
        // Writable by this account's rights alone (root writes whatever
        // the mode says): an own file is made owner-only all the same.
        if (repair && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::chmod(file.c_str(), 0600) == 0)
            return {true, std::nullopt};
        return {};
    }
    const int err = errno;
    if (err == EROFS) return {false, std::string("the file system is read-only")};
    if (err != EACCES) return {false, std::system_category().message(err)};
    // Ours (lstat: a link is never followed here).
    if (repair && st.st_uid == ::geteuid() && ::chmod(file.c_str(), 0600) == 0 && writable())
        return {true, std::nullopt};
    if (::lstat(file.c_str(), &st) != 0) return {false, std::system_category().message(errno)};
    return {false, fmt::format("this account (uid {}) may not write it (mode {:04o}, owner uid {})", ::geteuid(),
                               st.st_mode & 07777, st.st_uid)};
}

}  // namespace tw::platform
