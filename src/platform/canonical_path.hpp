// The canonical path of an existing file, as the file system resolves it:
// absolute, with links and "." and ".." resolved. (Windows resolves an
// open handle to the extended-length form that begins with "\\?\"; here
// the file system gives the absolute POSIX path.)
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// Throws tw::Error with the system's text ("No such file or directory
// (os error 2)") when the file does not exist or cannot be resolved.
std::string canonical_file_path(const std::string& path);

// The text by which the file system tells two resolved paths apart: POSIX
// the path itself (names differ in any byte); Windows the path without a
// "\\?\" or "\\?\UNC\" prefix, upper-cased as the file system compares
// names (without regard to case).
std::string path_compare_key(std::string_view resolved_path);

}  // namespace tw::platform
