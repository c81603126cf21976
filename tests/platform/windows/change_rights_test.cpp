// Who may change the store's folder and files, over access lists shaped
// like a real server's: an administrator's elevated `run` and the service
// (LocalSystem) each create the store with grants to their own account,
// and each must accept what the other made, while a store another
// account that is no administrator can change is refused.
#include "platform/windows/change_rights.hpp"

#include <gtest/gtest.h>

#include "platform/windows/account_fixture.hpp"

namespace tw::test {
namespace {

// The protected store grants in SDDL: full file access (FA) for LocalSystem (SY) and
// Administrators (BA), inherited by files (OI) and folders (CI) inside; most folder cases append
// one more entry after them.
const std::wstring kStoreGrants = L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

TEST(StoreChangeRights, AdministratorsMembersAreNoOutsiders) {
    // The service runs as SYSTEM; its own account adds nothing.
    const std::vector<win::SidBytes> service{sid(L"S-1-5-18"), sid(L"S-1-5-32-544")};
    // The accounts a run accepts as changers: the service's two, plus the account that started an
    // interactive run, so kHostAdmin or kHostOperator is trusted only at their own run.
    const std::vector<win::SidBytes> admin_run{sid(L"S-1-5-18"), sid(L"S-1-5-32-544"), sid(kHostAdmin)};
    const std::vector<win::SidBytes> operator_run{sid(L"S-1-5-18"), sid(L"S-1-5-32-544"), sid(kHostOperator)};
    struct Case {
        const char* what;
        std::wstring sddl;
        const std::vector<win::SidBytes>* judge;
        // Empty when the store is accepted, otherwise the exact text of the refusal.
        std::optional<std::string> reason;
    };
    // An inherit-only (IO) entry for Everyone does not apply to the folder itself, so it is
    // accepted; the operator's grant is accepted only with operator_run, which lists that account;
    // O:BA with no D: part leaves no access list at all.
    const Case cases[] = {
        {"the folder an administrator's elevated run created, at the service's start",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kHostAdmin + L")", &service, std::nullopt},
        {"a store file owned by the administrator who created it",
         L"O:" + kHostAdmin + L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kHostAdmin + L")", &service, std::nullopt},
        {"the folder of an administrator through a domain group",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kDomainAlice + L")", &service, std::nullopt},
        {"the folder the service created, at an administrator's run", L"O:SYD:P" + kStoreGrants, &admin_run,
         std::nullopt},
        {"the folder another administrator's run created, at an administrator's run",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kDomainAlice + L")", &admin_run, std::nullopt},
        {"an entry only what is created inside inherits", L"O:BAD:P" + kStoreGrants + L"(A;OICIIO;FA;;;WD)",
         &service, std::nullopt},
        {"the folder a plain user's run created, at the service's start",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kHostOperator + L")", &service,
         "D:\\TarnwickData lets HOST\\operator change it (its access list grants write, delete or ownership rights)"},
        {"a folder owned by a plain user, at the service's start",
         L"O:" + kHostOperator + L"D:P" + kStoreGrants, &service,
         "D:\\TarnwickData is owned by another account (HOST\\operator)"},
        {"a folder a plain user may change, at that user's own run",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kHostOperator + L")", &operator_run, std::nullopt},
        {"a folder a plain user may change, at an administrator's run",
         L"O:BAD:P" + kStoreGrants + L"(A;OICI;FA;;;" + kHostOperator + L")", &admin_run,
         "D:\\TarnwickData lets HOST\\operator change it (its access list grants write, delete or ownership rights)"},
        {"a folder the users may modify", L"O:BAD:P" + kStoreGrants + L"(A;OICI;0x1301bf;;;BU)", &admin_run,
         "D:\\TarnwickData lets BUILTIN\\Users change it (its access list grants write, delete or ownership "
         "rights)"},
        {"a folder without an access list", L"O:BA", &service,
         "D:\\TarnwickData grants every account full access (it has no access list)"},
    };
    // Its administrator() answer lets AdministratorsMembers::Trusted accept grants and ownership
    // held by kHostAdmin, kDomainAlice or Domain Admins, and its name() supplies the account names
    // in the messages.
    const HostAccounts accounts;
    // Each descriptor is converted to binary form and read back by object_security, then judged
    // with kChangeIt for the path D:\TarnwickData.
    for (const Case& c : cases)
        EXPECT_EQ(win::untrusted_change_reason(security(c.sddl), "D:\\TarnwickData", win::kChangeIt, *c.judge,
                                               win::AdministratorsMembers::Trusted, accounts),
                  c.reason)
            << c.what;
}

}  // namespace
}  // namespace tw::test
