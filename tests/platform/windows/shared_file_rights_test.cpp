// Whether a file in the system's Temp folder, where every account may make
// files, may be believed: only one owned by SYSTEM, Administrators, one of
// its members or this process's account, and which no other account may
// change. A reader other than the agent (`doctor`, elevated) believes one
// owned by the account of the process the file names too: an unprivileged
// agent's own note.
#include "platform/windows/shared_file_rights.hpp"

#include <gtest/gtest.h>

#include "platform/windows/account_fixture.hpp"

namespace tw::test {
namespace {

TEST(SharedFileRights, TheAccountOfTheNamedProcessMayOwnTheFile) {
    const std::wstring operator_own =
        L"O:" + kHostOperator + L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kHostOperator + L")";
    const std::wstring operator_open_to_users =
        L"O:" + kHostOperator + L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kHostOperator + L")(A;;0x12019f;;;BU)";
    const std::wstring other_plain_user = L"S-1-5-21-1004336348-1177238915-682003330-1003";
    struct Case {
        const char* what;
        std::wstring sddl;
        std::optional<std::wstring> named;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"a plain user's own note, no process named", operator_own, std::nullopt,
         "it is owned by another account (HOST\\operator)"},
        {"a plain user's own note naming that user's process", operator_own, kHostOperator, std::nullopt},
        {"a plain user's note naming another account's process", operator_own, other_plain_user,
         "it is owned by another account (HOST\\operator)"},
        {"the named process's account's note that Users may change", operator_open_to_users, kHostOperator,
         "it lets BUILTIN\\Users change it (its access list grants write, delete or ownership rights); its owner "
         "is HOST\\operator"},
        {"SYSTEM's note granting the named process's account", L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" +
                                                                     kHostOperator + L")",
         kHostOperator, std::nullopt},
    };
    const HostAccounts accounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<win::SidBytes> named = c.named ? std::optional(sid(*c.named)) : std::nullopt;
        EXPECT_EQ(win::shared_file_rights_reason(security(c.sddl), accounts, named), c.reason);
    }
}

TEST(SharedFileRights, TheAccountOfARunningProcessIsItsToken) {
    const std::optional<win::SidBytes> own = win::account_of_process(GetCurrentProcessId());
    ASSERT_TRUE(own);
    EXPECT_EQ(sid_text(*own), sid_text(win::process_user_sid()));
    EXPECT_FALSE(win::account_of_process(0));
}

}  // namespace
}  // namespace tw::test
