/*
 * Judges whether any account other than trusted ones may change or use a file or folder.
 * `object_security` turns a security descriptor into an owner and a list of access entries, and
 * `read_object_security` fetches that descriptor from an open handle. `untrusted_change_reason`
 * checks the owner first, then each entry that applies to the object itself, and stops at the
 * first untrusted grant. `SystemAccountFacts` answers names and Administrators membership from the
 * account database, caching the group's member list and every membership answer for its lifetime,
 * so one instance can serve many judgements.
 */
#include "platform/windows/change_rights.hpp"

// clang-format off
#include "platform/windows/win32.hpp"
#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <array>
#include <map>
#include <memory>

#include "util/text.hpp"

namespace tw::platform::win {

namespace {

// Deleter that releases with LocalFree, used for the SID text from ConvertSidToStringSidW and the
// descriptor from GetSecurityInfo; a null pointer is skipped.
struct LocalMemory {
    void operator()(void* p) const {
        if (p) LocalFree(p);
    }
};

// Deleter for buffers returned by the network management calls; it runs even when the call failed,
// as long as a buffer came back.
struct NetBuffer {
    void operator()(void* p) const {
        if (p) NetApiBufferFree(p);
    }
};

bool contains(const std::vector<SidBytes>& sids, const SidBytes& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

// Entries for these stand for no account once they sit on the object
// itself; the owner they would stand for is judged on its own.
const std::vector<SidBytes>& placeholders() {
    // Built once, on the first call, as a function-local static.
    static const std::vector<SidBytes> sids{well_known_sid(WinCreatorOwnerSid), well_known_sid(WinCreatorGroupSid),
                                            well_known_sid(WinCreatorOwnerRightsSid)};
    return sids;
}

// The administrator question is asked only when `members` is Trusted and the account is not
// already in `trusted`, because `||` and `&&` short-circuit.
bool trusted_account(const SidBytes& account, const std::vector<SidBytes>& trusted, AdministratorsMembers members,
                     const AccountFacts& accounts) {
    return contains(trusted, account) ||
           (members == AdministratorsMembers::Trusted && accounts.administrator(account));
}

// Copies exactly GetLengthSid bytes, so the SID must be valid.
SidBytes sid_bytes(PSID sid) {
    const auto* first = static_cast<const unsigned char*>(sid);
    return SidBytes(first, first + GetLengthSid(sid));
}

struct AccountLookup {
    std::wstring name;    // "name"
    std::wstring domain;  // "DOMAIN", or empty
    SID_NAME_USE use{};
};

// Names or domains longer than the 256-character buffers make LookupAccountSidW fail, and the
// account then counts as not found.
std::optional<AccountLookup> look_up(const SidBytes& account) {
    std::array<wchar_t, 256> name{};
    std::array<wchar_t, 256> domain{};
    DWORD name_size = name.size();
    DWORD domain_size = domain.size();
    AccountLookup found;
    if (!LookupAccountSidW(nullptr, const_cast<unsigned char*>(account.data()), name.data(), &name_size,
                           domain.data(), &domain_size, &found.use))
        return std::nullopt;
    found.name = name.data();
    found.domain = domain.data();
    return found;
}

// For example, domain "BUILTIN" and name "Administrators" give "BUILTIN\Administrators"; a name
// without a domain stays as it is.
std::wstring qualified(const AccountLookup& account) {
    return account.domain.empty() ? account.name : account.domain + L"\\" + account.name;
}

class SystemAccountFacts final : public AccountFacts {
public:
    // Falls back from the qualified name to the SID's string form ("S-1-5-..."), and then to fixed
    // text.
    std::string name(const SidBytes& account) const override {
        if (auto found = look_up(account)) return utf8_from_wide(qualified(*found));
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(const_cast<unsigned char*>(account.data()), &text)) {
            std::unique_ptr<wchar_t, LocalMemory> owned(text);
            return utf8_from_wide(owned.get());
        }
        return "an unknown account";
    }

    bool administrator(const SidBytes& account) const override {
        auto known = answers_.find(account);
        // False answers are cached too, so each SID is asked about at most once per instance.
        if (known == answers_.end()) known = answers_.emplace(account, ask(account)).first;
        return known->second;
    }

private:
    bool ask(const SidBytes& account) const {
        // The process's own account: its token says so, groups of groups
        // included.
        BOOL member = FALSE;
        // CheckTokenMembership does not count a group that is only deny-only in the token, so an
        // unelevated administrator's process falls through to the group lists below.
        if (account == own_ && CheckTokenMembership(nullptr, const_cast<unsigned char*>(administrators_.data()), &member) && member) return true;
        if (contains(direct_members(), account)) return true;
        // A user that belongs through groups (a domain's administrators
        // group that is itself a member).
        const std::optional<AccountLookup> found = look_up(account);
        // Only user accounts get the indirect check. A group that is not listed directly ends here
        // as not an administrator, as does every account when the group's local name is unknown.
        if (!found || found->use != SidTypeUser || !administrators_name_) return false;
        LOCALGROUP_USERS_INFO_0* groups = nullptr;
        DWORD read = 0, total = 0;
        // LG_INCLUDE_INDIRECT adds the local groups the user belongs to through global groups.
        // MAX_PREFERRED_LENGTH asks for every entry in one buffer.
        const NET_API_STATUS rc = NetUserGetLocalGroups(nullptr, qualified(*found).c_str(), 0, LG_INCLUDE_INDIRECT,
                                                        reinterpret_cast<BYTE**>(&groups), MAX_PREFERRED_LENGTH,
                                                        &read, &total);
        std::unique_ptr<void, NetBuffer> owned(groups);
        if (rc != NERR_Success || groups == nullptr) return false;
        for (DWORD i = 0; i < read; ++i)
            if (groups[i].lgrui0_name && ascii_iequals(utf8_from_wide(groups[i].lgrui0_name), *administrators_name_))
                return true;
        return false;
    }

    // The accounts and groups Administrators lists itself, read once.
    const std::vector<SidBytes>& direct_members() const {
        if (members_) return *members_;
        // Emplaced before it is filled, so a failed read leaves an empty list that is kept and
        // never retried.
        members_.emplace();
        if (!administrators_name_) return *members_;
        const std::wstring group = wide_from_utf8(*administrators_name_);
        DWORD_PTR resume = 0;
        NET_API_STATUS rc = 0;
        // Pages through the group with the resume handle while ERROR_MORE_DATA is returned; each
        // page's SIDs are copied before its buffer is freed.
        do {
            LOCALGROUP_MEMBERS_INFO_0* members = nullptr;
            DWORD read = 0, total = 0;
            rc = NetLocalGroupGetMembers(nullptr, group.c_str(), 0, reinterpret_cast<BYTE**>(&members),
                                         MAX_PREFERRED_LENGTH, &read, &total, &resume);
            std::unique_ptr<void, NetBuffer> owned(members);
            // An error ends the loop, keeping whatever earlier pages added.
            if ((rc != NERR_Success && rc != ERROR_MORE_DATA) || members == nullptr) break;
            for (DWORD i = 0; i < read; ++i)
                if (members[i].lgrmi0_sid && IsValidSid(members[i].lgrmi0_sid))
                    members_->push_back(sid_bytes(members[i].lgrmi0_sid));
        } while (rc == ERROR_MORE_DATA);
        return *members_;
    }

    // The group's name on this host (it is translated on other languages'
    // systems).
    static std::optional<std::string> local_name(const SidBytes& group) {
        const std::optional<AccountLookup> found = look_up(group);
        if (!found) return std::nullopt;
        return utf8_from_wide(found->name);
    }

    // Members are initialized in declaration order, and `administrators_name_` reads
    // `administrators_`, so `administrators_` must stay declared first.
    SidBytes administrators_ = well_known_sid(WinBuiltinAdministratorsSid);
    SidBytes own_ = process_user_sid();
    std::optional<std::string> administrators_name_ = local_name(administrators_);
    mutable std::optional<std::vector<SidBytes>> members_;
    mutable std::map<SidBytes, bool> answers_;
};

}  // namespace

std::optional<std::string> untrusted_change_reason(const ObjectSecurity& security, const std::string& what,
                                                   const RightsInQuestion& question,
                                                   const std::vector<SidBytes>& trusted,
                                                   AdministratorsMembers members, const AccountFacts& accounts) {
    // The owner is judged before any entry; a missing owner is refused, for example "C:\x is owned
    // by another account (no owner)".
    if (!security.owner || !trusted_account(*security.owner, trusted, members, accounts))
        return what + " is owned by another account (" + (security.owner ? accounts.name(*security.owner) : "no owner") +
               ")";
    // A null access list grants everyone everything, so it is refused whatever rights are asked
    // about.
    if (!security.entries) return what + " grants every account full access (it has no access list)";
    for (const AccessEntry& entry : *security.entries) {
        if (entry.flags & INHERIT_ONLY_ACE) continue;  // applies only to what is created inside
        // An entry sharing no bit with the asked rights is skipped. For example, with kChangeIt an
        // entry granting only FILE_READ_DATA is ignored.
        if (!(entry.rights & question.rights)) continue;
        switch (entry.kind) {
            case AccessEntry::Kind::Allow:
                if (!contains(placeholders(), entry.account) &&
                    !trusted_account(entry.account, trusted, members, accounts))
                    return what + " lets " + accounts.name(entry.account) + " " + question.consequence;
                break;
            case AccessEntry::Kind::AllowObjectTypes:
                // These entries carry no recorded account, so any that grants an asked right is
                // refused outright.
                return what + " has an access entry for object types that grants write rights";
            case AccessEntry::Kind::Other:
                // Deny entries are not subtracted from the allow entries. An allow entry is
                // refused even when a denial removes its rights, so the judgement only errs toward
                // refusal.
                break;  // denials narrow access
        }
    }
    return std::nullopt;
}

std::optional<ObjectSecurity> object_security(PSECURITY_DESCRIPTOR descriptor) {
    ObjectSecurity security;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return std::nullopt;
    // A null owner pointer is left as an absent owner.
    if (owner != nullptr) security.owner = sid_bytes(owner);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return std::nullopt;
    // An access list that is not present, or null, leaves `entries` absent, which the judgement
    // reads as full access for everyone.
    if (!present || dacl == nullptr) return security;
    security.entries.emplace();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return std::nullopt;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        AccessEntry entry;
        entry.flags = header->AceFlags;
        // Every other type, such as a deny or audit entry, stays Kind::Other with no rights and no
        // account.
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                // Both start with the header, the mask and the SID.
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
                entry.kind = AccessEntry::Kind::Allow;
                entry.rights = allowed->Mask;
                // `SidStart` is the first DWORD of the SID stored inline in the entry.
                entry.account = sid_bytes(reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart)));
                break;
            }
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                entry.kind = AccessEntry::Kind::AllowObjectTypes;
                entry.rights = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(raw)->Mask;
                break;
            default:
                break;
        }
        security.entries->push_back(std::move(entry));
    }
    return security;
}

UniqueHandle open_for_security(const std::filesystem::path& path, DWORD flags) {
    // READ_CONTROL is enough for GetSecurityInfo to read the owner and access list. Every share
    // mode is allowed so that holding the handle blocks no other opener.
    return UniqueHandle(CreateFileW(extended_path(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

std::optional<ObjectSecurity> read_object_security(HANDLE object, std::string& error) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    // GetSecurityInfo returns its error code instead of setting the last error, and it allocates
    // the descriptor that `descriptor` frees below.
    const DWORD rc = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &raw);
    if (rc != ERROR_SUCCESS) {
        error = error_text(rc);
        return std::nullopt;
    }
    std::unique_ptr<void, LocalMemory> descriptor(raw);
    // The parsed security holds copies of the SIDs, so it stays valid after the descriptor is
    // freed at return.
    std::optional<ObjectSecurity> security = object_security(raw);
    if (!security) error = last_error_text();
    return security;
}

std::optional<std::string> untrusted_change_reason(HANDLE object, const std::string& what,
                                                   const RightsInQuestion& question,
                                                   const std::vector<SidBytes>& trusted,
                                                   AdministratorsMembers members, const AccountFacts& accounts) {
    std::string error;
    const std::optional<ObjectSecurity> security = read_object_security(object, error);
    // An unreadable object yields a reason rather than nothing, so it is treated as untrusted.
    if (!security) return what + " cannot be examined: " + error;
    return untrusted_change_reason(*security, what, question, trusted, members, accounts);
}

// Each instance starts with empty caches. It reads the group's name and the process's SID at
// construction, and reads the member list on the first membership question it cannot answer from
// the token.
std::unique_ptr<AccountFacts> system_account_facts() { return std::make_unique<SystemAccountFacts>(); }

}  // namespace tw::platform::win
