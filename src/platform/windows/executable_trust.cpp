#include "platform/executable_trust.hpp"

#include <vector>

#include "platform/path_text.hpp"
#include "platform/windows/change_rights.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw::platform {

namespace {

// The account Windows installs its own programs as (NT SERVICE\TrustedInstaller).
constexpr const wchar_t* kTrustedInstallerSid = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

win::SidBytes sid_from_text(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) win::fail_last_error("reading a well-known account");
    const auto* first = static_cast<const unsigned char*>(sid);
    win::SidBytes bytes(first, first + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

std::optional<std::string> reason_for(const std::filesystem::path& path, DWORD flags,
                                      const std::vector<win::SidBytes>& trusted) {
    const std::string what = win::utf8_from_wide(win::without_extended_prefix(path.native()));
    win::UniqueHandle handle = win::open_for_security(path, flags);
    if (!handle) return what + " cannot be examined: " + win::last_error_text();
    return win::untrusted_change_reason(handle.get(), what, trusted);
}

// SYSTEM, Administrators, TrustedInstaller, and the account installing
// when it acts as an administrator (a file it owns is then an
// administrator's, as one an elevated prompt creates is the group's).
std::vector<win::SidBytes> trusted_accounts() {
    std::vector<win::SidBytes> trusted{win::well_known_sid(WinLocalSystemSid),
                                       win::well_known_sid(WinBuiltinAdministratorsSid),
                                       sid_from_text(kTrustedInstallerSid)};
    BOOL administrator = FALSE;
    if (CheckTokenMembership(nullptr, trusted[1].data(), &administrator) && administrator)
        trusted.push_back(win::process_user_sid());
    return trusted;
}

}  // namespace

std::optional<std::string> replaceable_executable_reason(const std::string& executable) {
    const std::vector<win::SidBytes> trusted = trusted_accounts();
    const std::filesystem::path path = path_from_utf8(executable);
    if (auto reason = reason_for(path, 0, trusted)) return reason;
    return reason_for(path.parent_path(), FILE_FLAG_BACKUP_SEMANTICS, trusted);
}

}  // namespace tw::platform
