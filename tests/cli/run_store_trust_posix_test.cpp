// `run` writes its trail only where no other account can change it: an
// untrusted store place or a planted lock file stops the agent with an
// error naming the path and the reason (exit 2), instead of recording
// there or running on without security auditing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "running_binary.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr uid_t kNobody = 65534;

struct Refused {
    int exit_code;
    std::string err;
};

// Runs the agent on the store in `data` and gives it 30 s to stop by
// itself; one that runs on is interrupted (and fails the test).
Refused run_agent_on(const fs::path& dir, const fs::path& data) {
    const auto config = dir / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = " + toml_path(data) + "\n");
    RunningBinary agent({"--config", config.string(), "run"});
    const bool stopped = agent.wait_for_err("Tarnwick stopped", std::chrono::seconds(30));
    if (!stopped) agent.interrupt();
    const int code = agent.finish();
    EXPECT_TRUE(stopped) << "the agent ran on: " << agent.err();
    EXPECT_THAT(agent.err(), Not(HasSubstr("security auditing started")));
    EXPECT_THAT(agent.err(), Not(HasSubstr("monitoring loop starting")));
    return {code, agent.err()};
}

void chown_tree_to_nobody(const fs::path& top) {
    ASSERT_EQ(::lchown(top.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Another account's folder, writable by everyone, holding a store that
// account made, reached through a `data` link: the agent would write
// its trail where that account reads and deletes rows at will.
TEST(RunStoreTrust, AStoreFolderOfAnotherAccountIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    const fs::path data = dir.path() / "data";
    { EventStore planted = open_event_store(shared / "brennock.db"); }
    chown_tree_to_nobody(shared);
    fs::permissions(shared, fs::perms(0777), fs::perm_options::replace);
    fs::create_directory_symlink(shared, data);
    const std::string before = read_file(shared / "brennock.db");

    const Refused r = run_agent_on(dir.path(), data);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("\nerror: refusing to use " + data.string() + " for the event store: " +
                                 shared.string() + " is owned by another account (uid 65534)\n"));
    EXPECT_TRUE(read_file(shared / "brennock.db") == before) << "the agent wrote the other account's store";
    EXPECT_FALSE(fs::exists(shared / "brennock.db-wal"));
    EXPECT_FALSE(fs::exists(shared / "brennock.db.lock"));
}

TEST(RunStoreTrust, ADanglingLinkAtTheDatabaseIsRefusedAndItsTargetNotCreated) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path target = dir.path() / "elsewhere.db";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(target, data / "brennock.db");

    const Refused r = run_agent_on(dir.path(), data);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("\nerror: refusing to use " + data.string() + " for the event store: " +
                                 (data / "brennock.db").string() + " is a symbolic link\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

TEST(RunStoreTrust, AStorageFolderOthersMayReadIsRefusedAndLeftAsItWas) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    fs::permissions(data, fs::perms(0755), fs::perm_options::replace);

    const Refused r = run_agent_on(dir.path(), data);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("\nerror: refusing to use " + data.string() + " for the event store: " +
                                 data.string() + " can be read by other accounts (mode 0755); make it owner-only "
                                 "(chmod 700 " + data.string() + ")\n"));
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(fs::status(data).permissions(), fs::perms(0755));
}

TEST(RunStoreTrust, APlantedLockFileStopsTheAgent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& outside)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"hard link", [](const fs::path& lock, const fs::path& outside) { fs::create_hard_link(outside, lock); },
         "it has 2 links (the same file under another name); refusing to write it"},
        {"FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "it is a directory, not a regular file"},
        {"symbolic link", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path db = data / "brennock.db";
        const fs::path lock = data / "brennock.db.lock";
        const fs::path outside = dir.path() / "outside";
        fs::create_directory(data);
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
        write_file(outside, "precious");
        c.plant(lock, outside);

        const Refused r = run_agent_on(dir.path(), data);
        EXPECT_EQ(r.exit_code, 2);
        const std::string error =
            c.reason ? "locking event store " + db.string() + " (lock file " + lock.string() + "): " + c.reason
                     : "refusing to use " + data.string() + " for the event store: " + lock.string() +
                           " is a symbolic link";
        EXPECT_THAT(r.err, HasSubstr("ERROR security auditing failed to start; stopping error="));
        EXPECT_THAT(r.err, HasSubstr("\nerror: " + error + "\n"));
        EXPECT_EQ(read_file(outside), "precious");
        EXPECT_FALSE(fs::exists(db)) << "the store was opened";
    }
}

}  // namespace
}  // namespace tw
