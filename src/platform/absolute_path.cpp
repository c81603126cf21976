/*
 * Resolves relative paths against a folder or the working directory by text alone, using this
 * system's path style.
 */
#include "platform/absolute_path.hpp"

#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"

namespace tw::platform {

std::filesystem::path path_in_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    return path_from_utf8(resolve_path_text(kPathStyle, utf8_from_path(folder), utf8_from_path(path)));
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    if (path.empty()) return path;
    const std::optional<std::string> cwd = current_directory();
    // If the working directory is unavailable, the path is returned as given rather than failing.
    if (!cwd) return path;
    return path_from_utf8(resolve_path_text(kPathStyle, *cwd, utf8_from_path(path)));
}

}  // namespace tw::platform
