#include "platform/windows/change_rights.hpp"

// clang-format off
#include "platform/windows/win32.hpp"
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <array>
#include <memory>

namespace tw::platform::win {

namespace {

struct LocalMemory {
    void operator()(void* p) const {
        if (p) LocalFree(p);
    }
};

bool any_equal(const std::vector<SidBytes>& sids, PSID sid) {
    for (const auto& s : sids)
        if (EqualSid(const_cast<unsigned char*>(s.data()), sid)) return true;
    return false;
}

// Entries for these stand for no account once they sit on the object
// itself; the owner they would stand for is judged on its own.
const std::vector<SidBytes>& placeholders() {
    static const std::vector<SidBytes> sids{well_known_sid(WinCreatorOwnerSid), well_known_sid(WinCreatorGroupSid),
                                            well_known_sid(WinCreatorOwnerRightsSid)};
    return sids;
}

}  // namespace

UniqueHandle open_for_security(const std::filesystem::path& path, DWORD flags) {
    return UniqueHandle(CreateFileW(extended_path(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

std::string account_name(PSID sid) {
    std::array<wchar_t, 256> name{};
    std::array<wchar_t, 256> domain{};
    DWORD name_size = name.size();
    DWORD domain_size = domain.size();
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
        std::wstring text = domain_size > 0 ? std::wstring(domain.data()) + L"\\" + name.data() : name.data();
        return utf8_from_wide(text);
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::unique_ptr<wchar_t, LocalMemory> owned(text);
        return utf8_from_wide(owned.get());
    }
    return "an unknown account";
}

std::optional<std::string> untrusted_change_reason(HANDLE object, const std::string& what,
                                                   const std::vector<SidBytes>& trusted) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD rc = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return what + " cannot be examined: " + error_text(rc);
    std::unique_ptr<void, LocalMemory> descriptor(raw);

    if (owner == nullptr || !any_equal(trusted, owner))
        return what + " is owned by another account (" + (owner ? account_name(owner) : "no owner") + ")";
    if (dacl == nullptr) return what + " grants every account full access (it has no access list)";

    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return what + " cannot be examined: " + last_error_text();
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies only to what is created inside
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both start with the header, the mask and the SID.
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
                auto* sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
                if ((allowed->Mask & kChangingRights) && !any_equal(trusted, sid) && !any_equal(placeholders(), sid))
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

}  // namespace tw::platform::win
