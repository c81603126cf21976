/*
 * Decides whether the agent's store folder and its files may be trusted. Each must be owned, and
 * changeable only, by SYSTEM, Administrators and their members, or the agent's own account. The
 * folder is opened following links and named by its final path, so a reason names what was really
 * checked. Each file is opened as itself: a missing file passes and a link is refused. The first
 * reason found is returned, the folder before the files, and the files in the order given.
 */
#include "platform/store_trust.hpp"

#include "platform/path_text.hpp"

#include "platform/windows/change_rights.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"

#include <vector>

namespace tw::platform {
namespace {

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The folder as the system reached it, links followed.
std::string final_name(HANDLE folder, const std::filesystem::path& given) {
    // Starts with 1024 units. When the name is longer, the call returns the size it needs; the
    // buffer grows to that once and the second try reads it. For example, a 1500-unit name returns
    // 1501, the buffer becomes 1502, and the retry returns 1500. If both tries fail, the given
    // path is shown instead.
    std::vector<wchar_t> buffer(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) break;
        if (n < buffer.size()) return win::utf8_from_wide(win::without_extended_prefix({buffer.data(), n}));
        buffer.resize(n + 1);
    }
    return utf8_from_path(given);
}

std::optional<std::string> folder_reason(const std::filesystem::path& folder, const std::vector<win::SidBytes>& accounts,
                                         const win::AccountFacts& facts) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link to a folder is followed and its
    // target is what gets judged.
    win::UniqueHandle handle = win::open_for_security(folder, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return utf8_from_path(folder) + " cannot be examined: " + win::last_error_text();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return utf8_from_path(folder) + " cannot be examined: " + win::last_error_text();
    const std::string what = final_name(handle.get(), folder);
    // A path that opens but turns out to be a file is refused.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return what + " is not a folder";
    return win::untrusted_change_reason(handle.get(), what, win::kChangeIt, accounts,
                                       win::AdministratorsMembers::Trusted, facts);
}

std::optional<std::string> file_reason(const std::filesystem::path& file, const std::vector<win::SidBytes>& accounts,
                                       const win::AccountFacts& facts) {
    win::UniqueHandle handle = win::open_for_security(file, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) {
        const DWORD error = GetLastError();
        // A file that does not exist yet passes; any other failure to open it is a reason.
        if (is_missing(error)) return std::nullopt;
        return utf8_from_path(file) + " cannot be examined: " + win::error_text(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return utf8_from_path(file) + " cannot be examined: " + win::last_error_text();
    // A link is refused outright instead of being judged by its own access list.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return utf8_from_path(file) + " is a link";
    return win::untrusted_change_reason(handle.get(), utf8_from_path(file), win::kChangeIt, accounts,
                                       win::AdministratorsMembers::Trusted, facts);
}

}  // namespace

std::optional<std::string> untrusted_store_reason(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files) {
    // SYSTEM, Administrators and the agent's own account; members of
    // Administrators too.
    const std::vector<win::SidBytes> accounts = win::owner_only_accounts();
    const std::unique_ptr<win::AccountFacts> facts = win::system_account_facts();
    // An empty folder path stands for the current folder.
    if (auto r = folder_reason(folder.empty() ? std::filesystem::path(L".") : folder, accounts, *facts)) return r;
    for (const auto& file : files)
        if (auto r = file_reason(file, accounts, *facts)) return r;
    return std::nullopt;
}

}  // namespace tw::platform
