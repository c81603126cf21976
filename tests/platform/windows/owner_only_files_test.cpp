// Owner-only folders and files on Windows: a protected access list
// granting full control to SYSTEM, Administrators and the agent's own
// account, passed on by folders to what is created inside them; what
// already exists keeps its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_lock.hpp"
#include "platform/os_file.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/windows/windows_file_fixture.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"

namespace tw::test {
namespace {

using ::testing::EndsWith;
using ::testing::UnorderedElementsAreArray;

constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

std::vector<Grant> owner_only_grants(BYTE flags) {
    std::vector<Grant> grants;
    for (win::SidBytes& account : win::owner_only_accounts()) grants.push_back(Grant{account, FILE_ALL_ACCESS, flags});
    return grants;
}

// On Windows the access list reads back exactly as made: protected, or
// inherited whole from an owner-only folder. Wine keeps no access lists
// (it derives one from the file's Unix mode): there only the absence of
// anyone else can be checked.
void expect_owner_only(const std::filesystem::path& path, BYTE flags, bool inherited = false) {
    SCOPED_TRACE(platform::utf8_from_path(path));
    if (!inherited) EXPECT_TRUE(is_owner_only(path));
    if (running_under_wine()) return;
    const AccessList list = access_list_at(path);
    EXPECT_EQ(list.is_protected, !inherited);
    EXPECT_EQ(list.other_entries, 0);
    EXPECT_THAT(list.grants, UnorderedElementsAreArray(owner_only_grants(flags)));
}

TEST(WindowsOwnerOnlySecurity, ProtectedListOfExactlyTheThreeAccounts) {
    const win::SidBytes user = win::process_user_sid();
    const std::vector<win::SidBytes> accounts = win::owner_only_accounts();
    EXPECT_EQ(accounts.front(), win::well_known_sid(WinLocalSystemSid));
    EXPECT_EQ(accounts.at(1), win::well_known_sid(WinBuiltinAdministratorsSid));
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), user), accounts.end());
    EXPECT_LE(accounts.size(), 3u);

    for (const auto& [target, flags] : {std::pair{win::OwnerOnlySecurity::Target::File, BYTE{0}},
                                        std::pair{win::OwnerOnlySecurity::Target::Folder, kPassedOn}}) {
        win::OwnerOnlySecurity security(target);
        const SECURITY_ATTRIBUTES* attributes = security.attributes();
        EXPECT_FALSE(attributes->bInheritHandle);
        const AccessList list = access_list_of(attributes->lpSecurityDescriptor);
        EXPECT_TRUE(list.is_protected);
        EXPECT_EQ(list.other_entries, 0);
        EXPECT_THAT(list.grants, UnorderedElementsAreArray(owner_only_grants(flags)));
    }
}

class WindowsOwnerOnlyFilesTest : public WindowsFiles {};

TEST_F(WindowsOwnerOnlyFilesTest, NewFoldersAndFilesAreOwnerOnly) {
    const auto store = deep("st\u00f6re") / "inner";
    platform::create_directories_owner_only(store);
    expect_owner_only(store.parent_path(), kPassedOn);
    expect_owner_only(store, kPassedOn);

    platform::create_file_owner_only(store / "audit.db");
    expect_owner_only(store / "audit.db", 0);
    ASSERT_TRUE(platform::OsFile::create_new(store / "config.toml", platform::NewFileAccess::OwnerOnly));
    expect_owner_only(store / "config.toml", 0);
    platform::OsFile::open_append(store / "export.ndjson", platform::NewFileAccess::OwnerOnly);
    expect_owner_only(store / "export.ndjson", 0);
    { auto lock = platform::ExclusiveFileLock::try_acquire(store / "audit.db.lock"); }
    expect_owner_only(store / "audit.db.lock", 0);

    // What others create inside (the database's write-ahead log) inherits
    // the same grants; Wine does not pass access lists on.
    write_native(store / "audit.db-wal", "");
    if (!running_under_wine()) expect_owner_only(store / "audit.db-wal", INHERITED_ACE, true);
}

TEST_F(WindowsOwnerOnlyFilesTest, WhatExistsKeepsItsOwnAccessList) {
    const auto existing = plain("existing");
    ASSERT_TRUE(CreateDirectoryW(win::extended_path(existing).c_str(), nullptr));
    write_native(existing / "audit.db", "stored");
    const AccessList folder_before = access_list_at(existing);
    const AccessList file_before = access_list_at(existing / "audit.db");

    platform::create_directories_owner_only(existing / "new");
    platform::create_file_owner_only(existing / "audit.db");
    EXPECT_EQ(access_list_at(existing).grants, folder_before.grants);
    EXPECT_EQ(access_list_at(existing).is_protected, folder_before.is_protected);
    EXPECT_EQ(access_list_at(existing / "audit.db").grants, file_before.grants);
    EXPECT_EQ(read_native(existing / "audit.db"), "stored") << "an existing file is never truncated";
    expect_owner_only(existing / "new", kPassedOn);
}

TEST_F(WindowsOwnerOnlyFilesTest, AFileWhereAFolderShouldBeIsAnError) {
    write_native(plain("file"), "x");
    EXPECT_THAT(failure_of([&] { platform::create_directories_owner_only(plain("file") / "store"); }),
                EndsWith("(os error 267)"));
    EXPECT_THAT(failure_of([&] { platform::create_directories_owner_only(plain("file")); }),
                EndsWith("(os error 267)"));
}

// A file of the agent's own that it may not write, marked read-only (as
// SQLite's companions of a database marked so while the agent waited), is
// made writable again when it repairs, and told as such when it only
// asks. (One whose access list denies the writing is given the owner-only
// list instead; Wine keeps no access lists, so that way is not shown.)
TEST(WindowsOwnFileWriteAccess, AReadOnlyFileIsMadeWritableAgainOrToldAsSuch) {
    TempDir dir;
    const std::filesystem::path file = dir.path() / "brennock.db-shm";
    write_file(file, "");
    const std::wstring native = win::extended_path(file);
    ASSERT_TRUE(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));

    const platform::WriteAccess asked = platform::own_file_write_access(file, false);
    EXPECT_FALSE(asked.repaired);
    EXPECT_EQ(asked.problem, "it is marked read-only");
    EXPECT_TRUE(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_READONLY);

    const platform::WriteAccess repaired = platform::own_file_write_access(file, true);
    EXPECT_TRUE(repaired.repaired);
    EXPECT_EQ(repaired.problem, std::nullopt);
    EXPECT_FALSE(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(platform::own_file_write_access(file, true).repaired) << "repaired twice";

    // Nothing there, or a folder, is not judged.
    EXPECT_EQ(platform::own_file_write_access(dir.path() / "missing", true).problem, std::nullopt);
    EXPECT_EQ(platform::own_file_write_access(dir.path(), true).problem, std::nullopt);
}

}  // namespace
}  // namespace tw::test
