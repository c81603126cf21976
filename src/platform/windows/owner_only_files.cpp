#include "platform/owner_only_files.hpp"

#include "platform/windows/win32.hpp"
#include <aclapi.h>

#include <algorithm>
#include <vector>

#include "platform/os_file.hpp"
#include "platform/windows/change_rights.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/owner_only_security.hpp"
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

namespace {

// Opened for writing its data, as SQLite opens the store's files (links
// opened as themselves): the system's error when it cannot be.
DWORD write_refusal(const std::wstring& native) {
    win::UniqueHandle file(CreateFileW(native.c_str(), FILE_WRITE_DATA, win::kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
}

// Gives the file the owner-only access list when one of the accounts that
// list names owns it (an owner may always rewrite an object's list).
bool give_owner_only_access(const std::wstring& native) {
    win::UniqueHandle file(CreateFileW(native.c_str(), READ_CONTROL | WRITE_DAC, win::kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    if (!file) return false;
    std::string error;
    const std::optional<win::ObjectSecurity> security = win::read_object_security(file.get(), error);
    const std::vector<win::SidBytes> accounts = win::owner_only_accounts();
    if (!security || !security->owner ||
        std::find(accounts.begin(), accounts.end(), *security->owner) == accounts.end())
        return false;
    win::OwnerOnlySecurity owner_only(win::OwnerOnlySecurity::Target::File);
    return SetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, owner_only.acl(), nullptr) == ERROR_SUCCESS;
}

}  // namespace

WriteAccess own_file_write_access(const std::filesystem::path& file, bool repair) {
    const std::wstring native = win::extended_path(file);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (win::is_missing_error(error)) return {};
        return {false, "it cannot be examined: " + win::error_text(error)};
    }
    // What is no file of its own (a folder, a link) is not judged here:
    // opening the store refuses it with its own reason.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return {};
    WriteAccess access;
    // The read-only attribute refuses writing to every account, whatever
    // the access list grants; clearing it takes only the right to write
    // attributes.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        if (!repair) return {false, std::string("it is marked read-only")};
        if (!SetFileAttributesW(native.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
            return {false, "it is marked read-only, and this account may not change that: " + win::last_error_text()};
        access.repaired = true;
    }
    DWORD refusal = write_refusal(native);
    // Then the access list, when one of the owner-only accounts owns the
    // file (its owner may always rewrite it).
    if (refusal == ERROR_ACCESS_DENIED && repair && give_owner_only_access(native)) {
        refusal = write_refusal(native);
        if (refusal == ERROR_SUCCESS) access.repaired = true;
    }
    if (refusal == ERROR_SUCCESS || win::is_missing_error(refusal)) return access;
    if (refusal == ERROR_WRITE_PROTECT) access.problem = "the volume is write-protected";
    else if (refusal == ERROR_ACCESS_DENIED) access.problem = "its access list does not let this account write it";
    else access.problem = win::error_text(refusal);
    return access;
}

}  // namespace tw::platform
