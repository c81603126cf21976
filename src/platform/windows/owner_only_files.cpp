#include "platform/owner_only_files.hpp"

#include "platform/os_file.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

void create_directories(const std::filesystem::path& dir, win::OwnerOnlySecurity::Holders holders) {
    if (dir.empty()) return;
    const std::wstring native = win::extended_path(dir);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw Error(win::error_text(ERROR_DIRECTORY));
        return;  // an existing folder keeps its own access list
    }
    const auto parent = dir.parent_path();
    if (!parent.empty() && parent != dir) create_directories(parent, holders);
    win::OwnerOnlySecurity security(win::OwnerOnlySecurity::Target::Folder, holders);
    if (CreateDirectoryW(native.c_str(), security.attributes())) return;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return;
    if (error == ERROR_INVALID_OWNER) throw Error(win::administrators_owner_refused_text());
    throw Error(win::error_text(error));
}

}  // namespace

void create_directories_owner_only(const std::filesystem::path& dir) {
    create_directories(dir, win::OwnerOnlySecurity::Holders::AgentAccount);
}

void create_directories_administrators_only(const std::filesystem::path& dir) {
    create_directories(dir, win::OwnerOnlySecurity::Holders::Administrators);
}

void create_file_owner_only(const std::filesystem::path& file) {
    // Nothing is done when an entry (a link included) stands at the path.
    OsFile::create_new(file, NewFileAccess::OwnerOnly);
}

}  // namespace tw::platform
