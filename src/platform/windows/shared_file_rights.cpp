#include "platform/windows/shared_file_rights.hpp"

#include "platform/windows/owner_only_security.hpp"

namespace tw::platform::win {

std::optional<std::string> shared_file_rights_reason(const ObjectSecurity& security, const AccountFacts& accounts) {
    std::optional<std::string> reason = untrusted_change_reason(security, "it", kChangeIt, owner_only_accounts(),
                                                                AdministratorsMembers::Trusted, accounts);
    if (reason && security.owner && !reason->starts_with("it is owned by"))
        *reason += "; its owner is " + accounts.name(*security.owner);
    return reason;
}

}  // namespace tw::platform::win
