#include "platform/owner_only_files.hpp"

#include <fcntl.h>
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

}  // namespace tw::platform
