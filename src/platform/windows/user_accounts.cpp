#include "platform/user_accounts.hpp"

#include <array>
#include <optional>

#include "platform/windows/process_facts_reader.hpp"

namespace tw::platform {

namespace {

// Accounts every system has that run processes without a profile of their
// own: SYSTEM, LOCAL SERVICE and NETWORK SERVICE.
constexpr std::array<const char*, 3> kServiceAccounts = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};

constexpr const wchar_t* kProfileListKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The security identifiers of every account that has a profile on this
// host: each has logged on here, local and domain accounts alike.
std::vector<std::string> profile_sids() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileListKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        const LONG status = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS) out.push_back(win::utf8_from_wide(std::wstring_view(name, size)));
    }
    RegCloseKey(key);
    return out;
}

// The account this program runs as.
std::optional<std::string> own_sid() {
    return win::process_owner_sid(GetCurrentProcess());
}

}  // namespace

UserAccounts load_user_accounts() {
    UserAccounts accounts;
    std::vector<std::string> sids(kServiceAccounts.begin(), kServiceAccounts.end());
    for (std::string& sid : profile_sids()) sids.push_back(std::move(sid));
    if (auto mine = own_sid()) sids.push_back(std::move(*mine));
    for (const std::string& sid : sids) {
        if (accounts.contains(sid)) continue;
        if (auto name = win::account_name_of_sid(sid)) accounts.emplace(sid, std::move(*name));
    }
    return accounts;
}

}  // namespace tw::platform
