// What the tests of who may change a file or folder share: access lists
// written as security descriptor text, read the way the system's answers
// are, and a host's accounts as a real server would name them (which of
// them belong to Administrators is what Wine cannot show).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/windows/change_rights.hpp"
#include "platform/windows/win32.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw::test {

namespace win = platform::win;

// Accounts of a domain member server "HOST".
inline const std::wstring kHostAdmin = L"S-1-5-21-1004336348-1177238915-682003330-1001";     // in Administrators
inline const std::wstring kHostOperator = L"S-1-5-21-1004336348-1177238915-682003330-1002";  // a plain user
inline const std::wstring kDomainAlice = L"S-1-5-21-3623811015-3361044348-30300820-1105";    // through Domain Admins
inline const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

inline win::SidBytes sid(const std::wstring& text) {
    PSID raw = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &raw)) throw std::runtime_error("bad SID in a test");
    const auto* first = static_cast<const unsigned char*>(raw);
    win::SidBytes bytes(first, first + GetLengthSid(raw));
    LocalFree(raw);
    return bytes;
}

inline std::wstring sid_text(const win::SidBytes& bytes) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<unsigned char*>(bytes.data()), &text)) return L"?";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// The owner and access list a descriptor in SDDL gives, read as the system's
// answers are.
inline win::ObjectSecurity security(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        throw std::runtime_error("bad SDDL in a test: " + win::utf8_from_wide(sddl));
    std::optional<win::ObjectSecurity> read = win::object_security(descriptor);
    LocalFree(descriptor);
    if (!read) throw std::runtime_error("unreadable descriptor in a test");
    return *read;
}

// The host's accounts: names as the account database gives them, and
// which belong to Administrators (directly or through a domain group).
class HostAccounts final : public win::AccountFacts {
public:
    std::string name(const win::SidBytes& account) const override {
        static const std::map<std::wstring, std::string> names{
            {L"S-1-5-18", "NT AUTHORITY\\SYSTEM"},
            {L"S-1-5-32-544", "BUILTIN\\Administrators"},
            {L"S-1-5-32-545", "BUILTIN\\Users"},
            {L"S-1-5-11", "NT AUTHORITY\\Authenticated Users"},
            {L"S-1-1-0", "Everyone"},
            {kTrustedInstaller, "NT SERVICE\\TrustedInstaller"},
            {kHostAdmin, "HOST\\admin"},
            {kHostOperator, "HOST\\operator"},
            {kDomainAlice, "CORP\\alice"},
            {L"S-1-5-21-3623811015-3361044348-30300820-512", "CORP\\Domain Admins"},
        };
        const auto found = names.find(sid_text(account));
        return found == names.end() ? win::utf8_from_wide(sid_text(account)) : found->second;
    }
    bool administrator(const win::SidBytes& account) const override {
        return sid_text(account) == kHostAdmin || sid_text(account) == kDomainAlice ||
               sid_text(account) == L"S-1-5-21-3623811015-3361044348-30300820-512";  // Domain Admins
    }
};

}  // namespace tw::test
