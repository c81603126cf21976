// Paths of any length for the calls that take one. The system refuses a
// path of PATH_MAX bytes or more in one call, however deep a tree may
// grow; such a path is reached through descriptors of the directories on
// its way, opened a part at a time (each part shorter than the limit, cut
// between names, links on the way followed as the system would), and its
// last name is then used relative to its directory's descriptor with the
// `*at` calls. A shorter path is used as it is.
#pragma once

#include <fcntl.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// How a path at least `limit` bytes long is reached: the parts of its
// directory, each shorter than the limit and starting where the one before
// it ended, opened one after the other, then `name` relative to the last.
// A path ending in '/' names its directory itself ("dir/." as the name).
// `error` is ENAMETOOLONG when a single name leaves no place to cut.
struct PathSteps {
    std::vector<std::string> parts;
    std::string name;
    int error = 0;
};
PathSteps long_path_steps(std::string_view path, std::size_t limit = PATH_MAX);

class PathAt {
public:
    explicit PathAt(const std::string& path);
    ~PathAt();
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // 0 when the directory could be reached; otherwise the errno of the
    // step that failed (ENOENT, ENOTDIR, EACCES, ENAMETOOLONG, ...).
    int error() const { return error_; }
    // The directory descriptor (AT_FDCWD for a short path) and the name
    // relative to it, for the `*at` calls.
    int dir() const { return dir_; }
    const char* name() const { return name_; }

private:
    int dir_ = AT_FDCWD;
    const char* name_ = nullptr;
    std::string leaf_;
    int error_ = 0;
};

}  // namespace tw::platform
