/*
 * Says why a service's file may not be trusted, or nothing when it may: its security is read from
 * the system at the path, judged with the owners the caller gives, against the accounts trusted
 * for service files.
 */
#include "platform/service_file_trust.hpp"

#include "platform/path_text.hpp"
#include "platform/windows/replaceable_file.hpp"

namespace tw::platform {

std::optional<std::string> untrusted_service_file_reason(const std::string& path, JudgedOwners owners) {
    const std::unique_ptr<win::AccountFacts> accounts = win::system_account_facts();
    return win::replaceable_file_reason(path_from_utf8(path), win::with_judged_owners(win::security_at, owners),
                                        win::service_file_trusted_accounts(), *accounts);
}

}  // namespace tw::platform
