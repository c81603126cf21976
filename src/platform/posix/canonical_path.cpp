/*
 * Resolves a path with realpath, so every link and every "." or ".." is followed, into an absolute
 * path. On POSIX its comparison key is that text unchanged.
 */
#include "platform/canonical_path.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/error.hpp"

namespace tw::platform {

std::string canonical_file_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // A path that is missing or cannot be reached throws with the system's message and its errno
    // number.
    if (!resolved) throw Error(fmt::format("{} (os error {})", std::strerror(errno), errno));
    return resolved.get();
}

std::string path_compare_key(std::string_view resolved_path) { return std::string(resolved_path); }

}  // namespace tw::platform
