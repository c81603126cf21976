#include "platform/owner_only_files.hpp"

#include "platform/os_file.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

void create_directories_owner_only(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    const std::wstring native = win::extended_path(dir);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw Error(win::error_text(ERROR_DIRECTORY));
        return;  // an existing folder keeps its own access list
    }
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) create_directories_owner_only(parent);
    win::OwnerOnlySecurity security(win::OwnerOnlySecurity::Target::Folder);
    if (!CreateDirectoryW(native.c_str(), security.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS)
        win::fail_last_error();
}

void create_file_owner_only(const std::filesystem::path& file) {
    // Nothing is done when an entry (a link included) stands at the path.
    OsFile::create_new(file, NewFileAccess::OwnerOnly);
}

}  // namespace tw::platform
