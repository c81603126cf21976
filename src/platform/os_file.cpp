/*
 * Reads a whole file in 64 KiB chunks until a read returns 0; errors from opening or reading are
 * thrown.
 */
#include "platform/os_file.hpp"

namespace tw::platform {

std::string read_file_bytes(const std::filesystem::path& path) {
    OsFile file = OsFile::open_read(path);
    std::string text;
    char buffer[65536];
    while (const std::size_t n = file.read_some(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
}

}  // namespace tw::platform
