// Stand-in until the Windows file-system calls are written.
#include "platform/file_system.hpp"

namespace tw::platform {

std::optional<FileMetadata> file_metadata(const std::string&, bool, bool* gone) {
    if (gone) *gone = false;
    return std::nullopt;
}
std::string read_link_target(const std::string&) { return {}; }
FileRead read_whole_file(const std::string&, std::uint64_t) { return {}; }
std::optional<std::vector<std::string>> list_directory(const std::string&, std::string* error) {
    if (error) *error = "not available on Windows yet";
    return std::nullopt;
}
std::string join_path(std::string_view dir, std::string_view name) { return std::string(dir) + "\\" + std::string(name); }
std::string to_native_separators(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

}  // namespace tw::platform
