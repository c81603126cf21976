#include "platform/executable_trust.hpp"

#include <vector>

#include "platform/path_text.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/replaceable_program.hpp"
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

}  // namespace

std::optional<std::string> replaceable_executable_reason(const std::string& executable) {
    // SYSTEM, Administrators, TrustedInstaller; members of Administrators
    // (the installing administrator among them) too.
    const std::vector<win::SidBytes> trusted{win::well_known_sid(WinLocalSystemSid),
                                             win::well_known_sid(WinBuiltinAdministratorsSid),
                                             sid_from_text(kTrustedInstallerSid)};
    const std::unique_ptr<win::AccountFacts> accounts = win::system_account_facts();
    return win::replaceable_program_reason(path_from_utf8(executable), win::security_at, trusted, *accounts);
}

}  // namespace tw::platform
