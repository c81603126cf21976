/*
 * Judges a file in a folder any account may write, by its owner and access list. It also finds the
 * account a running process runs as, so that account can be trusted beside the owner-only
 * accounts. The owner SID text from the process table is turned into the byte form the judgement
 * compares.
 */
#include "platform/windows/shared_file_rights.hpp"

#include "platform/process_table.hpp"
#include "platform/windows/owner_only_security.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw::platform::win {

std::optional<std::string> shared_file_rights_reason(const ObjectSecurity& security, const AccountFacts& accounts,
                                                     const std::optional<SidBytes>& named_account) {
    std::vector<SidBytes> trusted = owner_only_accounts();
    if (named_account) trusted.push_back(*named_account);
    std::optional<std::string> reason =
        untrusted_change_reason(security, "it", kChangeIt, trusted, AdministratorsMembers::Trusted, accounts);
    // The owner is appended only when the reason is not already about ownership, so an ownership
    // reason does not name the owner a second time.
    if (reason && security.owner && !reason->starts_with("it is owned by"))
        *reason += "; its owner is " + accounts.name(*security.owner);
    return reason;
}

std::optional<SidBytes> account_of_process(std::uint64_t pid) {
    // Zero and values beyond 32 bits cannot be asked about, because the process table takes a
    // 32-bit id.
    if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
    const std::optional<std::string> owner = open_process_table()->details(static_cast<std::uint32_t>(pid)).owner;
    if (!owner) return std::nullopt;
    PSID sid = nullptr;
    // The system allocates the converted SID; its bytes are copied out before LocalFree releases
    // it.
    if (!ConvertStringSidToSidW(wide_from_utf8(*owner).c_str(), &sid)) return std::nullopt;
    const auto* first = static_cast<const unsigned char*>(sid);
    SidBytes bytes(first, first + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

}  // namespace tw::platform::win
