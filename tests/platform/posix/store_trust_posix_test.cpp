// Which folders and files may hold the audit store: only those that no
// account but the agent's own (or root) can change.
#include "platform/store_trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// This is the other account used in the refused cases, and the expected reasons quote it as uid
// 65534.
constexpr uid_t kNobody = 65534;

// An ASSERT in a void helper ends only the helper, and the calling test goes on.
void set_mode(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }
// lchown changes a link's own owner, not its target's.
void give_to_nobody(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p; }

// A store folder of our own, owner-only, holding an owner-only database.
struct OwnStore {
    // Members are built in declaration order, so the TempDir exists before the paths derived from
    // it. The body then makes the folder and the database with owner-only modes.
    OwnStore() {
        fs::create_directory(folder);
        set_mode(folder, 0700);
        write_file(db, "db");
        set_mode(db, 0600);
    }
    std::optional<std::string> judge() const {
        // Judges the database, its -wal log and the lock file. nullopt means trusted; otherwise
        // the text gives the reason.
        return platform::untrusted_store_reason(folder, {db, fs::path(db.string() + "-wal"), lock});
    }

    TempDir dir;
    fs::path top = dir.path();
    fs::path folder = top / "data";
    fs::path db = folder / "brennock.db";
    fs::path lock = folder / "brennock.db.lock";
};

bool root() { return ::geteuid() == 0; }

TEST(StoreTrust, AFolderOfOurOwnWithOwnerOnlyFilesIsTrusted) {
    OwnStore s;
    EXPECT_EQ(s.judge(), std::nullopt);
    // Missing store files are fine; a sticky folder above that others may
    // write (like /tmp) cannot move ours.
    fs::remove(s.db);
    set_mode(s.top, 01777);
    EXPECT_EQ(s.judge(), std::nullopt);
    // Read access to a store file is not judged: the folder keeps others out.
    write_file(s.db, "db");
    set_mode(s.db, 0644);
    EXPECT_EQ(s.judge(), std::nullopt);
}

TEST(StoreTrust, WhatOtherAccountsCouldChangeIsRefusedNamingThePath) {
    if (!root()) GTEST_SKIP() << "giving files to another account needs root";
    struct Case {
        const char* name;
        std::function<void(OwnStore&)> arrange;
        std::function<std::string(const OwnStore&)> reason;
    };
    // Each case starts from a fresh OwnStore, changes one thing, and expects exactly the text its
    // third member builds.
    const Case cases[] = {
        {"folder of another account", [](OwnStore& s) { give_to_nobody(s.folder); },
         [](const OwnStore& s) { return s.folder.string() + " is owned by another account (uid 65534)"; }},
        {"folder others may write", [](OwnStore& s) { set_mode(s.folder, 0770); },
         [](const OwnStore& s) { return s.folder.string() + " can be changed by other accounts (mode 0770)"; }},
        {"sticky folder others may write", [](OwnStore& s) { set_mode(s.folder, 01733); },
         [](const OwnStore& s) { return s.folder.string() + " can be changed by other accounts (mode 1733)"; }},
        {"folder others may read", [](OwnStore& s) { set_mode(s.folder, 0755); },
         [](const OwnStore& s) {
             // Read access is refused on the folder itself, unlike on the files inside it, and
             // this reason also gives the chmod that makes it owner-only.
             return s.folder.string() + " can be read by other accounts (mode 0755); make it owner-only (chmod 700 " +
                    s.folder.string() + ")";
         }},
        {"folder reached through a link", [](OwnStore& s) {
             const fs::path target = s.top / "target";
             fs::create_directory(target);
             set_mode(target, 0777);
             fs::remove_all(s.folder);
             // The link at the store path is followed, so the reason names the target and its
             // mode, not the link.
             fs::create_directory_symlink(target, s.folder);
         },
         [](const OwnStore& s) { return (s.top / "target").string() + " can be changed by other accounts (mode 0777)"; }},
        {"folder above of another account", [](OwnStore& s) { give_to_nobody(s.top); },
         [](const OwnStore& s) { return s.top.string() + ", a folder above it, is owned by another account (uid 65534)"; }},
        {"folder above others may write", [](OwnStore& s) { set_mode(s.top, 0777); },
         [](const OwnStore& s) {
             // Unlike 01777 in the first test, 0777 above the store is refused. A sticky bit on
             // the store folder itself (01733) does not help either.
             return s.top.string() + ", a folder above it, can be changed by other accounts (mode 0777, no sticky bit)";
         }},
        {"database of another account", [](OwnStore& s) { give_to_nobody(s.db); },
         [](const OwnStore& s) { return s.db.string() + " is owned by another account (uid 65534)"; }},
        {"database others may write", [](OwnStore& s) { set_mode(s.db, 0620); },
         [](const OwnStore& s) { return s.db.string() + " can be changed by other accounts (mode 0620)"; }},
        {"log others may write", [](OwnStore& s) {
             write_file(s.db.string() + "-wal", "");
             set_mode(s.db.string() + "-wal", 0602);
         },
         [](const OwnStore& s) { return s.db.string() + "-wal can be changed by other accounts (mode 0602)"; }},
        {"dangling link at the database", [](OwnStore& s) {
             fs::remove(s.db);
             // The link is refused as a link even though nothing stands at its target.
             fs::create_symlink(s.top / "elsewhere", s.db);
         },
         [](const OwnStore& s) { return s.db.string() + " is a symbolic link"; }},
        {"link at the lock file", [](OwnStore& s) { fs::create_symlink(s.db, s.lock); },
         [](const OwnStore& s) { return s.lock.string() + " is a symbolic link"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnStore s;
        c.arrange(s);
        EXPECT_EQ(s.judge(), c.reason(s));
    }
}

TEST(StoreTrust, AFolderThatCannotBeResolvedIsNotTrusted) {
    TempDir dir;
    // The text after the colon is the C library's message for the failed resolution.
    EXPECT_EQ(platform::untrusted_store_reason(dir.path() / "missing", {}),
              (dir.path() / "missing").string() + " cannot be resolved: No such file or directory");
}

}  // namespace
}  // namespace tw
