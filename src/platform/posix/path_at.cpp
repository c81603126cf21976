/*
 * Lets a path of any length be used with the `*at` calls. `long_path_steps` cuts a long path into
 * directory parts, and `PathAt` opens those parts one after another, keeping only the last
 * descriptor. A short path is passed through unchanged, relative to AT_FDCWD.
 */
#include "platform/posix/path_at.hpp"

#include <unistd.h>

#include <cerrno>

namespace tw::platform {

PathSteps long_path_steps(std::string_view path, std::size_t limit) {
    PathSteps steps;
    std::string_view text = path;
    // Noted before trailing slashes are stripped, so that "a/b/" becomes parts of "a" and the name
    // "b/.".
    const bool names_directory = !text.empty() && text.back() == '/';
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        steps.error = ENAMETOOLONG;
        return steps;
    }
    steps.name = std::string(text.substr(slash + 1));
    // A path that is only "/" leaves an empty name, which becomes ".".
    if (names_directory) steps.name += steps.name.empty() ? "." : "/.";
    // A leading '/' stays with the first part.
    std::string_view dir = slash == 0 ? text.substr(0, 1) : text.substr(0, slash);
    while (dir.size() >= limit) {
        // The longest leading part below the limit that ends between names.
        const std::size_t cut = dir.rfind('/', limit - 1);
        // A cut at 0 would leave only the leading '/', so the first name alone reaches the limit.
        // Example with limit 6: "/aaa/bbb/ccc" cuts "/aaa/bbb" at 4, giving the parts "/aaa" and
        // "bbb" and the name "ccc".
        if (cut == std::string_view::npos || cut == 0) {
            steps.error = ENAMETOOLONG;
            return steps;
        }
        steps.parts.emplace_back(dir.substr(0, cut));
        dir.remove_prefix(cut);
        while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
    }
    if (!dir.empty()) steps.parts.emplace_back(dir);
    return steps;
}

PathAt::PathAt(const std::string& path) {
    // Points into the caller's string, which must outlive this object; a long path later points it
    // at `leaf_` instead.
    name_ = path.c_str();
    if (path.size() < PATH_MAX) return;
    PathSteps steps = long_path_steps(path);
    if (steps.error != 0) {
        error_ = steps.error;
        return;
    }
    leaf_ = std::move(steps.name);
    name_ = leaf_.c_str();
    int fd = AT_FDCWD;
    for (const std::string& part : steps.parts) {
        const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // errno is saved first, because the close below may change it.
        const int error = errno;
        // Each step's descriptor is needed only to open the next one, so at most one stays open.
        if (fd != AT_FDCWD) ::close(fd);
        fd = next;
        if (fd < 0) {
            error_ = error;
            return;
        }
    }
    dir_ = fd;
}

PathAt::~PathAt() {
    if (dir_ != AT_FDCWD) ::close(dir_);
}

}  // namespace tw::platform
