// Which folders and files may hold the audit store on Windows: those whose
// access list lets no one but SYSTEM, Administrators and the agent's own
// account change them.
#include "platform/store_trust.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/path_text.hpp"
#include "platform/windows/win32.hpp"
#include "test_support.hpp"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::wstring own_sid_text() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// Replaces the object's access list with a protected one: SYSTEM,
// Administrators and this account in full, then `extra` entries (SDDL).
void set_access_list(const fs::path& path, const std::wstring& extra) {
    const std::wstring sddl =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + own_sid_text() + L")" + extra;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring name = path.native();
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
    LocalFree(sd);
    ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(StoreTrustWindows, AFolderForTheAgentAloneIsTrustedAndMissingFilesAreFine) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";
    fs::create_directory(folder);
    // An entry that only what is created inside inherits does not apply to
    // the folder itself; the store files get access lists of their own.
    set_access_list(folder, L"(A;OICIIO;FA;;;WD)");
    write_file(folder / "brennock.db", "db");
    set_access_list(folder / "brennock.db", L"(A;;FR;;;WD)");
    EXPECT_EQ(platform::untrusted_store_reason(folder, {folder / "brennock.db", folder / "brennock.db-wal"}),
              std::nullopt);
}

TEST(StoreTrustWindows, WriteRightsForOthersAreRefusedNamingThePath) {
    TempDir dir;
    const fs::path folder = dir.path() / "data";
    fs::create_directory(folder);
    set_access_list(folder, L"(A;OICI;FA;;;WD)");
    const auto folder_reason = platform::untrusted_store_reason(folder, {});
    ASSERT_TRUE(folder_reason);
    EXPECT_THAT(*folder_reason,
                HasSubstr(" lets Everyone change it (its access list grants write, delete or ownership rights)"));

    set_access_list(folder, L"");
    const fs::path db = folder / "brennock.db";
    write_file(db, "db");
    set_access_list(db, L"(A;;FW;;;WD)");
    EXPECT_EQ(platform::untrusted_store_reason(folder, {db}),
              platform::utf8_from_path(db) +
                  " lets Everyone change it (its access list grants write, delete or ownership rights)");
}

}  // namespace
}  // namespace tw
