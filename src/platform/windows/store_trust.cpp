#include "platform/store_trust.hpp"

#include "platform/path_text.hpp"

// clang-format off
#include "platform/windows/win32.hpp"
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <array>
#include <memory>
#include <vector>

namespace tw::platform {
namespace {

// Rights that let an account change an object or what a folder holds:
// its data (for a folder: adding files and folders), its attributes,
// deleting it or its children, its access list and its owner.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

struct LocalMemory {
    void operator()(void* p) const {
        if (p) LocalFree(p);
    }
};

// "DOMAIN\name", or the SID's text when it names no account.
std::string account_name(PSID sid) {
    std::array<wchar_t, 256> name{};
    std::array<wchar_t, 256> domain{};
    DWORD name_size = name.size();
    DWORD domain_size = domain.size();
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
        std::wstring text = domain_size > 0 ? std::wstring(domain.data()) + L"\\" + name.data() : name.data();
        return win::utf8_from_wide(text);
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::unique_ptr<wchar_t, LocalMemory> owned(text);
        return win::utf8_from_wide(owned.get());
    }
    return "an unknown account";
}

std::vector<BYTE> well_known_sid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) win::fail_last_error("creating a well-known SID");
    sid.resize(size);
    return sid;
}

std::vector<BYTE> own_account_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) win::fail_last_error("opening the process token");
    win::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        win::fail_last_error("reading the agent's account");
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    const auto* start = static_cast<const BYTE*>(user->User.Sid);
    return std::vector<BYTE>(start, start + length);
}

// The accounts that may change the store: SYSTEM, Administrators and the
// agent's own; and the placeholders that stand for no account when an
// entry is not inherited (creator owner and group), or for the owner,
// who is judged on its own.
class TrustedAccounts {
public:
    TrustedAccounts()
        : trusted_{well_known_sid(WinLocalSystemSid), well_known_sid(WinBuiltinAdministratorsSid), own_account_sid()},
          placeholders_{well_known_sid(WinCreatorOwnerSid), well_known_sid(WinCreatorGroupSid),
                        well_known_sid(WinCreatorOwnerRightsSid)} {}

    bool may_own(PSID sid) const { return any_equal(trusted_, sid); }
    bool may_change(PSID sid) const { return any_equal(trusted_, sid) || any_equal(placeholders_, sid); }

private:
    static bool any_equal(const std::vector<std::vector<BYTE>>& sids, PSID sid) {
        for (const auto& s : sids)
            if (EqualSid(const_cast<BYTE*>(s.data()), sid)) return true;
        return false;
    }
    std::vector<std::vector<BYTE>> trusted_;
    std::vector<std::vector<BYTE>> placeholders_;
};

std::optional<std::string> security_reason(HANDLE object, const std::string& what, const TrustedAccounts& accounts) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD rc = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return what + " cannot be examined: " + win::error_text(rc);
    std::unique_ptr<void, LocalMemory> descriptor(raw);

    // The owner may always change the access list.
    if (owner == nullptr || !accounts.may_own(owner))
        return what + " is owned by another account (" + (owner ? account_name(owner) : "no owner") + ")";
    if (dacl == nullptr) return what + " grants every account full access (it has no access list)";

    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return what + " cannot be examined: " + win::last_error_text();
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies only to what is created inside
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both start with the header, the mask and the SID.
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
                auto* sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
                if ((allowed->Mask & kChangingRights) && !accounts.may_change(sid))
                    return what + " lets " + account_name(sid) +
                           " change it (its access list grants write, delete or ownership rights)";
                break;
            }
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
                const auto* allowed = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(entry);
                if (allowed->Mask & kChangingRights)
                    return what + " has an access entry for object types that grants write rights";
                break;
            }
            default:
                break;  // denials narrow access
        }
    }
    return std::nullopt;
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

win::UniqueHandle open_for_security(const std::filesystem::path& path, DWORD flags) {
    return win::UniqueHandle(CreateFileW(win::extended_path(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, flags, nullptr));
}

// The folder as the system reached it, links followed.
std::string final_name(HANDLE folder, const std::filesystem::path& given) {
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

std::optional<std::string> folder_reason(const std::filesystem::path& folder, const TrustedAccounts& accounts) {
    win::UniqueHandle handle = open_for_security(folder, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) return utf8_from_path(folder) + " cannot be examined: " + win::last_error_text();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return utf8_from_path(folder) + " cannot be examined: " + win::last_error_text();
    const std::string what = final_name(handle.get(), folder);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return what + " is not a folder";
    return security_reason(handle.get(), what, accounts);
}

std::optional<std::string> file_reason(const std::filesystem::path& file, const TrustedAccounts& accounts) {
    win::UniqueHandle handle = open_for_security(file, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return std::nullopt;
        return utf8_from_path(file) + " cannot be examined: " + win::error_text(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
        return utf8_from_path(file) + " cannot be examined: " + win::last_error_text();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return utf8_from_path(file) + " is a link";
    return security_reason(handle.get(), utf8_from_path(file), accounts);
}

}  // namespace

std::optional<std::string> untrusted_store_reason(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files) {
    const TrustedAccounts accounts;
    if (auto r = folder_reason(folder.empty() ? std::filesystem::path(L".") : folder, accounts)) return r;
    for (const auto& file : files)
        if (auto r = file_reason(file, accounts)) return r;
    return std::nullopt;
}

}  // namespace tw::platform
