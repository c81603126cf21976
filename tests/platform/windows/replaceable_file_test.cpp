// Whether another account could change or replace the program a service
// would run as LocalSystem, or the configuration file it would take its
// settings from, over access lists shaped like a real server's: the file
// and its folder are judged for every right that changes them, every
// folder above up to the drive's root for the rights that let an account
// move aside or replace what it holds, never for the right to create
// folders that C:\ grants every signed-in account. Only SYSTEM,
// Administrators and TrustedInstaller are trusted: an administrator's own
// account is carried by the programs it starts without elevation too.
#include "platform/windows/replaceable_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/windows/account_fixture.hpp"
#include "platform/windows/owner_only_security.hpp"

namespace tw::test {
namespace {

// A server's folders, as `icacls` would show them.
const std::wstring kSystemDrive = L"O:" + kTrustedInstaller +
                                  L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                                  L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";
const std::wstring kProgramFiles = L"O:" + kTrustedInstaller + L"D:PAI(A;;FA;;;" + kTrustedInstaller +
                                   L")(A;CIIO;GA;;;" + kTrustedInstaller +
                                   L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                                   L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
const std::wstring kInstalled = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
const std::wstring kDataDrive = L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
                                L"(A;CI;0x4;;;BU)(A;CIIO;0x2;;;BU)";
const std::wstring kAdminsFolder = L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)";

// The file system of the case: security descriptor text by path; the
// paths asked for are remembered.
struct Folders {
    std::map<std::wstring, std::wstring> sddl;
    mutable std::vector<std::wstring> asked;

    win::SecurityReader reader() const {
        return [this](const std::filesystem::path& path, bool, std::string& error)
                   -> std::optional<win::ObjectSecurity> {
            asked.push_back(path.native());
            const auto found = sddl.find(path.native());
            if (found == sddl.end()) {
                error = "Access is denied. (os error 5)";
                return std::nullopt;
            }
            return security(found->second);
        };
    }
};

// The accounts the service's files are judged for: SYSTEM, Administrators
// and TrustedInstaller.
const std::vector<win::SidBytes>& trusted() {
    static const std::vector<win::SidBytes> accounts = win::service_file_trusted_accounts();
    return accounts;
}

TEST(ReplaceableFile, OnlySystemAdministratorsAndTrustedInstallerAreTrusted) {
    EXPECT_EQ(trusted(), (std::vector<win::SidBytes>{sid(L"S-1-5-18"), sid(L"S-1-5-32-544"), sid(kTrustedInstaller)}));
}

TEST(ReplaceableFile, EveryFolderUpToTheRootIsJudged) {
    const Folders folders{{
        {L"C:\\Program Files\\Tarnwick\\tarnwick.exe", kInstalled},
        {L"C:\\Program Files\\Tarnwick", kInstalled},
        {L"C:\\Program Files", kProgramFiles},
        {L"C:\\", kSystemDrive},
    }};
    const HostAccounts accounts;
    EXPECT_EQ(win::replaceable_file_reason(L"C:\\Program Files\\Tarnwick\\tarnwick.exe", folders.reader(),
                                              trusted(), accounts),
              std::nullopt);
    EXPECT_EQ(folders.asked, (std::vector<std::wstring>{L"C:\\Program Files\\Tarnwick\\tarnwick.exe",
                                                        L"C:\\Program Files\\Tarnwick", L"C:\\Program Files",
                                                        L"C:\\"}));
}

TEST(ReplaceableFile, AFolderAboveThatLetsOthersMoveWhatItHoldsIsRefused) {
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
        // What an administrator's prompt makes where the creator owns what
        // it creates: its own account, which its programs that are not
        // elevated carry too.
        {"a folder an administrator owns (the creator-owner policy)",
         L"O:" + kHostAdmin + L"D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;;FA;;;" + kHostAdmin + L")",
         kDataDrive, "D:\\Apps is owned by another account (HOST\\admin)"},
        {"a folder above that lets an administrator's own account delete what it holds",
         kAdminsFolder + L"(A;;0x10040;;;" + kHostAdmin + L")", kDataDrive,
         "D:\\Apps lets HOST\\admin move or replace what it holds (its access list grants delete, permission or "
         "ownership rights)"},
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
        Folders folders{{{program, kAdminsFolder}, {L"D:\\Apps\\Tarnwick", kAdminsFolder}, {L"D:\\", c.drive}}};
        if (!c.apps.empty()) folders.sddl[L"D:\\Apps"] = c.apps;
        EXPECT_EQ(win::replaceable_file_reason(program, folders.reader(), trusted(), accounts), c.reason)
            << c.what;
    }
}

TEST(ReplaceableFile, TheProgramAndItsFolderAreJudgedForEveryChangingRight) {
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
        const Folders folders{{{program, c.file}, {L"D:\\Apps\\Tarnwick", c.folder}, {L"D:\\Apps", kAdminsFolder},
                               {L"D:\\", kDataDrive}}};
        EXPECT_EQ(win::replaceable_file_reason(program, folders.reader(), trusted(), accounts), c.reason)
            << c.what;
    }
}

// More of a server's folders, as `icacls` would show them.
const std::wstring kProgramData = L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
                                  L"(A;CI;0x116;;;BU)";
const std::wstring kUsers = L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
                            L"(A;;0x1200a9;;;WD)(A;OICIIO;GXGR;;;WD)";
// An administrator's profile, and what is made inside it.
const std::wstring kProfile =
    L"O:" + kHostAdmin + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kHostAdmin + L")";
const std::wstring kInProfile =
    L"O:" + kHostAdmin + L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + kHostAdmin + L")";
// What the program makes for the service: granted to SYSTEM and
// Administrators alone, owned by Administrators.
const std::wstring kServiceFolder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::wstring kServiceFile = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The configuration file is judged as the program is, along its own
// folders: a file in an administrator's profile (where the console trial
// writes one), or one an administrator's account or its group may change,
// is refused; what the program makes in C:\ProgramData\Tarnwick passes.
TEST(ReplaceableFile, AServicesConfigurationFileIsJudgedAsItsProgramIs) {
    const std::wstring profile_file = L"C:\\Users\\admin\\config\\tarnwick.toml";
    const std::wstring machine_file = L"C:\\ProgramData\\Tarnwick\\tarnwick.toml";
    const std::wstring domain_admins = L"S-1-5-21-3623811015-3361044348-30300820-512";
    struct Case {
        const char* what;
        std::wstring file;
        std::wstring file_sddl;
        std::wstring folder_sddl;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"the console trial's file in an administrator's profile", profile_file, kInProfile, kInProfile,
         "C:\\Users\\admin\\config\\tarnwick.toml is owned by another account (HOST\\admin)"},
        {"the profile's file written from an elevated prompt (Administrators own it)", profile_file,
         L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + kHostAdmin + L")", kInProfile,
         "C:\\Users\\admin\\config\\tarnwick.toml lets HOST\\admin change it (its access list grants write, delete "
         "or ownership rights)"},
        {"a file only administrators may change, in a folder of the profile", profile_file, kServiceFile, kInProfile,
         "C:\\Users\\admin\\config is owned by another account (HOST\\admin)"},
        {"the file the program made for the service", machine_file, kServiceFile, kServiceFolder, std::nullopt},
        {"SYSTEM and TrustedInstaller own and change it", machine_file,
         L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;" + kTrustedInstaller + L")", L"O:" + kTrustedInstaller + L"D:P(A;OICI;FA;;;SY)",
         std::nullopt},
        {"the file an elevated run made for its own account", machine_file,
         L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kHostAdmin + L")", kServiceFolder,
         "C:\\ProgramData\\Tarnwick\\tarnwick.toml lets HOST\\admin change it (its access list grants write, delete "
         "or ownership rights)"},
        {"a grant to an administrator through a domain group", machine_file,
         kServiceFile + L"(A;;0x116;;;" + kDomainAlice + L")", kServiceFolder,
         "C:\\ProgramData\\Tarnwick\\tarnwick.toml lets CORP\\alice change it (its access list grants write, delete "
         "or ownership rights)"},
        {"a grant to a group that is a member of Administrators", machine_file, kServiceFile,
         kServiceFolder + L"(A;OICI;FA;;;" + domain_admins + L")",
         "C:\\ProgramData\\Tarnwick lets CORP\\Domain Admins change it (its access list grants write, delete or "
         "ownership rights)"},
        // The folder an earlier version made: it inherits the users' right
        // to add files and folders from C:\ProgramData.
        {"the folder inherits from C:\\ProgramData", machine_file, kServiceFile,
         L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)(A;CIID;0x116;;;BU)",
         "C:\\ProgramData\\Tarnwick lets BUILTIN\\Users change it (its access list grants write, delete or ownership "
         "rights)"},
        // The owner is judged on its own: entries for the owner's rights and
        // for creators stand for no other account; a denial narrows access.
        {"owner-rights, creator-owner and denying entries", machine_file,
         kServiceFile + L"(A;;FA;;;OW)(A;;FA;;;CO)(D;;FA;;;BU)", kServiceFolder, std::nullopt},
    };
    const HostAccounts accounts;
    for (const Case& c : cases) {
        const std::filesystem::path file(c.file);
        const Folders folders{{
            {c.file, c.file_sddl},
            {file.parent_path().native(), c.folder_sddl},
            {L"C:\\Users\\admin", kProfile},
            {L"C:\\Users", kUsers},
            {L"C:\\ProgramData", kProgramData},
            {L"C:\\", kSystemDrive},
        }};
        EXPECT_EQ(win::replaceable_file_reason(file, folders.reader(), trusted(), accounts), c.reason) << c.what;
    }
}

// What the program makes for the service when no file exists (the file
// and the folder in C:\ProgramData) passes the judgement it then makes of
// that file.
TEST(ReplaceableFile, WhatTheProgramMakesForTheServicePasses) {
    using Security = win::OwnerOnlySecurity;
    Security folder(Security::Target::Folder, Security::Holders::Administrators);
    Security file(Security::Target::File, Security::Holders::Administrators);
    const auto read = [](Security& made) {
        std::optional<win::ObjectSecurity> security = win::object_security(made.attributes()->lpSecurityDescriptor);
        if (!security) throw std::runtime_error("the descriptor the program makes cannot be read");
        return *security;
    };
    const win::ObjectSecurity made_folder = read(folder);
    const win::ObjectSecurity made_file = read(file);
    EXPECT_EQ(made_file.owner, sid(L"S-1-5-32-544"));
    const std::map<std::wstring, win::ObjectSecurity> facts{
        {L"C:\\ProgramData\\Tarnwick\\tarnwick.toml", made_file},
        {L"C:\\ProgramData\\Tarnwick", made_folder},
        {L"C:\\ProgramData", security(kProgramData)},
        {L"C:\\", security(kSystemDrive)},
    };
    const win::SecurityReader reader = [&](const std::filesystem::path& path, bool, std::string& error)
        -> std::optional<win::ObjectSecurity> {
        const auto found = facts.find(path.native());
        if (found == facts.end()) {
            error = "not among the facts";
            return std::nullopt;
        }
        return found->second;
    };
    const HostAccounts accounts;
    EXPECT_EQ(win::replaceable_file_reason(L"C:\\ProgramData\\Tarnwick\\tarnwick.toml", reader, trusted(), accounts),
              std::nullopt);
}

}  // namespace
}  // namespace tw::test
