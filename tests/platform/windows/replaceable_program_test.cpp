// Whether another account could replace the program a service would run as
// LocalSystem, over access lists shaped like a real server's: the program
// and its folder are judged for every right that changes them, every
// folder above up to the drive's root for the rights that let an account
// move aside or replace what it holds, never for the right to create
// folders that C:\ grants every signed-in account.
#include "platform/windows/replaceable_program.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/windows/account_fixture.hpp"

namespace tw::test {
namespace {

// A server's folders, as `icacls` would show them.
const std::wstring kSystemDrive = L"O:" + kTrustedInstaller +
                                  L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                                  L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";
// Owned by TrustedInstaller with a protected list; the plain Users entries grant only the reading
// mask also found on kInstalled, so nothing here lets another account move what the folder holds,
// and the judgement of C:\Program Files must pass.
const std::wstring kProgramFiles = L"O:" + kTrustedInstaller + L"D:PAI(A;;FA;;;" + kTrustedInstaller +
                                   L")(A;CIIO;GA;;;" + kTrustedInstaller +
                                   L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                                   L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
const std::wstring kInstalled = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
// The root of a data drive: the Users entries let them add folders beneath, and the first case
// shows this grant alone is not counted as a right to move or replace what the root holds.
const std::wstring kDataDrive = L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
                                L"(A;CI;0x4;;;BU)(A;CIIO;0x2;;;BU)";
// The baseline for each level below the root: owned by Administrators, full control for SYSTEM and
// Administrators only, and read-only entries for Users.
const std::wstring kAdminsFolder = L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)";

// The file system of the case: security descriptor text by path; the
// paths asked for are remembered.
struct Folders {
    // Keys must match the exact native text the function asks for: backslashes, no trailing
    // separator, and only the root spelled with one.
    std::map<std::wstring, std::wstring> sddl;
    // Mutable because reader() is const and its lambda captures this; records each path queried,
    // in order.
    mutable std::vector<std::wstring> asked;

    // The returned reader holds a pointer to this object, so the Folders must outlive every call
    // made through it; the bool argument is ignored.
    win::SecurityReader reader() const {
        return [this](const std::filesystem::path& path, bool, std::string& error)
                   -> std::optional<win::ObjectSecurity> {
            asked.push_back(path.native());
            const auto found = sddl.find(path.native());
            // An absent path stands for an unreadable one; the last case shows this error text
            // passed through as "cannot be examined: ...".
            if (found == sddl.end()) {
                error = "Access is denied. (os error 5)";
                return std::nullopt;
            }
            return security(found->second);
        };
    }
};

const std::vector<win::SidBytes>& trusted() {
    // Built once: SYSTEM, Administrators and TrustedInstaller, the only accounts whose grants
    // never count against a file or folder.
    static const std::vector<win::SidBytes> accounts{sid(L"S-1-5-18"), sid(L"S-1-5-32-544"), sid(kTrustedInstaller)};
    return accounts;
}

TEST(ReplaceableProgram, EveryFolderUpToTheRootIsJudged) {
    const Folders folders{{
        {L"C:\\Program Files\\Tarnwick\\tarnwick.exe", kInstalled},
        {L"C:\\Program Files\\Tarnwick", kInstalled},
        {L"C:\\Program Files", kProgramFiles},
        {L"C:\\", kSystemDrive},
    }};
    const HostAccounts accounts;
    EXPECT_EQ(win::replaceable_program_reason(L"C:\\Program Files\\Tarnwick\\tarnwick.exe", folders.reader(),
                                              trusted(), accounts),
              std::nullopt);
    // Every ancestor is read exactly once, from the program itself up to C:\, and no further.
    EXPECT_EQ(folders.asked, (std::vector<std::wstring>{L"C:\\Program Files\\Tarnwick\\tarnwick.exe",
                                                        L"C:\\Program Files\\Tarnwick", L"C:\\Program Files",
                                                        L"C:\\"}));
}

TEST(ReplaceableProgram, AFolderAboveThatLetsOthersMoveWhatItHoldsIsRefused) {
    const std::wstring program = L"D:\\Apps\\Tarnwick\\tarnwick.exe";
    struct Case {
        const char* what;
        std::wstring apps;        // D:\Apps
        std::wstring drive;       // D:\ (the root)
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"folders only administrators may change; users may add folders at the root", kAdminsFolder, kDataDrive,
         std::nullopt},
        {"a folder an administrator owns (the creator-owner policy)",
         L"O:" + kHostAdmin + L"D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;;FA;;;" + kHostAdmin + L")",
         kDataDrive, std::nullopt},
        {"users may create files and folders in the folder above", kAdminsFolder + L"(A;;0x6;;;BU)", kDataDrive,
         std::nullopt},
        {"the folder above grants the users full control", kAdminsFolder + L"(A;OICI;FA;;;BU)", kDataDrive,
         "D:\\Apps lets BUILTIN\\Users move or replace what it holds (its access list grants delete, permission "
         "or ownership rights)"},
        {"the folder above lets the users delete it", kAdminsFolder + L"(A;;SD;;;BU)", kDataDrive,
         "D:\\Apps lets BUILTIN\\Users move or replace what it holds (its access list grants delete, permission "
         "or ownership rights)"},
        {"the root lets signed-in accounts delete its entries", kAdminsFolder, kDataDrive + L"(A;;0x40;;;AU)",
         "D:\\ lets NT AUTHORITY\\Authenticated Users move or replace what it holds (its access list grants "
         "delete, permission or ownership rights)"},
        {"the root lets everyone change its access list", kAdminsFolder, kDataDrive + L"(A;;WD;;;WD)",
         "D:\\ lets Everyone move or replace what it holds (its access list grants delete, permission or "
         "ownership rights)"},
        {"the folder above lets a plain user take ownership", kAdminsFolder + L"(A;;WO;;;" + kHostOperator + L")",
         kDataDrive,
         "D:\\Apps lets HOST\\operator move or replace what it holds (its access list grants delete, permission "
         "or ownership rights)"},
        {"the folder above is a plain user's", L"O:" + kHostOperator + L"D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)",
         kDataDrive, "D:\\Apps is owned by another account (HOST\\operator)"},
        {"the folder above cannot be examined", L"", kDataDrive,
         "D:\\Apps cannot be examined: Access is denied. (os error 5)"},
    };
    const HostAccounts accounts;
    for (const Case& c : cases) {
        // The program and its own folder are fixed to kAdminsFolder, so only D:\Apps and the root
        // differ between cases.
        Folders folders{{{program, kAdminsFolder}, {L"D:\\Apps\\Tarnwick", kAdminsFolder}, {L"D:\\", c.drive}}};
        // An empty apps text leaves D:\Apps out of the map, so reading it fails as in the last
        // case.
        if (!c.apps.empty()) folders.sddl[L"D:\\Apps"] = c.apps;
        EXPECT_EQ(win::replaceable_program_reason(program, folders.reader(), trusted(), accounts), c.reason)
            << c.what;
    }
}

TEST(ReplaceableProgram, TheProgramAndItsFolderAreJudgedForEveryChangingRight) {
    const std::wstring program = L"D:\\Apps\\Tarnwick\\tarnwick.exe";
    struct Case {
        const char* what;
        std::wstring file;
        std::wstring folder;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"an administrator installed it", kAdminsFolder, kAdminsFolder, std::nullopt},
        // What a folder on a data drive inherits from its root: the users
        // may add files (a library planted beside the program is loaded).
        {"the users may add files to its folder", kAdminsFolder, kAdminsFolder + L"(A;ID;0x6;;;BU)",
         "D:\\Apps\\Tarnwick lets BUILTIN\\Users change it (its access list grants write, delete or ownership "
         "rights)"},
        {"the users may write the program", kAdminsFolder + L"(A;;FW;;;BU)", kAdminsFolder,
         "D:\\Apps\\Tarnwick\\tarnwick.exe lets BUILTIN\\Users change it (its access list grants write, delete or "
         "ownership rights)"},
    };
    const HostAccounts accounts;
    for (const Case& c : cases) {
        // D:\Apps and the root stay at their accepted baseline, so any refusal comes from the
        // program or its own folder.
        const Folders folders{{{program, c.file}, {L"D:\\Apps\\Tarnwick", c.folder}, {L"D:\\Apps", kAdminsFolder},
                               {L"D:\\", kDataDrive}}};
        EXPECT_EQ(win::replaceable_program_reason(program, folders.reader(), trusted(), accounts), c.reason)
            << c.what;
    }
}

}  // namespace
}  // namespace tw::test
