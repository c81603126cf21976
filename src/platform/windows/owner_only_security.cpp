/*
 * Builds the security identifiers and the protected access list behind owner-only files and
 * folders. The accounts come from the process token and from well-known identifiers.
 * OwnerOnlySecurity sizes an ACL for them and adds one full-access grant per account, inheritable
 * when the target is a folder. It then wraps the ACL in a security descriptor and in
 * non-inheritable SECURITY_ATTRIBUTES that point into the object's own members.
 */
#include "platform/windows/owner_only_security.hpp"

#include <algorithm>

namespace tw::platform::win {

namespace {

PSID sid_of(SidBytes& bytes) { return reinterpret_cast<PSID>(bytes.data()); }

}  // namespace

SidBytes process_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail_last_error("reading the process's account");
    UniqueHandle owned(token);
    DWORD size = 0;
    // The first call only learns the needed size; a zero size still gives a buffer big enough for
    // the TOKEN_USER header, and the second call reports its own failure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size == 0 ? sizeof(TOKEN_USER) : size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        fail_last_error("reading the process's account");
    // The identifier points inside the buffer, so its bytes are copied out before the buffer is
    // freed.
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(sid);
    return SidBytes(first, first + GetLengthSid(sid));
}

SidBytes well_known_sid(WELL_KNOWN_SID_TYPE type) {
    SidBytes sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) fail_last_error("building a well-known account");
    // Trimmed to the identifier's real length, so byte comparisons against other SidBytes match.
    sid.resize(size);
    return sid;
}

std::vector<SidBytes> owner_only_accounts() {
    std::vector<SidBytes> accounts{well_known_sid(WinLocalSystemSid), well_known_sid(WinBuiltinAdministratorsSid)};
    SidBytes user = process_user_sid();
    // A process running as SYSTEM would otherwise list SYSTEM twice.
    if (std::find(accounts.begin(), accounts.end(), user) == accounts.end()) accounts.push_back(std::move(user));
    return accounts;
}

std::string administrators_owner_refused_text() {
    return "only an elevated (Administrator) prompt may make it owned by Administrators: " +
           error_text(ERROR_INVALID_OWNER);
}

OwnerOnlySecurity::OwnerOnlySecurity(Target target, Holders holders)
    : accounts_(holders == Holders::AgentAccount ? owner_only_accounts()
                                                 : std::vector<SidBytes>{well_known_sid(WinLocalSystemSid),
                                                                         well_known_sid(WinBuiltinAdministratorsSid)}) {
    if (holders == Holders::Administrators) owner_ = well_known_sid(WinBuiltinAdministratorsSid);
    // Each grant is an ACCESS_ALLOWED_ACE whose last DWORD is the start of
    // the account's identifier.
    DWORD size = sizeof(ACL);
    for (const SidBytes& sid : accounts_)
        size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid.size());
    // Rounds up to a multiple of four bytes: a total of 37 becomes 40.
    size = (size + sizeof(DWORD) - 1) & ~static_cast<DWORD>(sizeof(DWORD) - 1);
    acl_.assign(size, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) fail_last_error("building an access list");
    // Specific rights rather than GENERIC_ALL: a generic right in an
    // inheritable entry would be split into two entries on every folder.
    const DWORD inherit = target == Target::Folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    for (SidBytes& sid : accounts_)
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid_of(sid)))
            fail_last_error("building an access list");
    // The descriptor holds pointers into acl_ and owner_, so this object must stay in place while
    // its attributes are used; the DACL is marked protected so nothing is inherited from the
    // folder above.
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        (!owner_.empty() && !SetSecurityDescriptorOwner(&descriptor_, sid_of(owner_), FALSE)))
        fail_last_error("building a security descriptor");
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace tw::platform::win
