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

// `base_dir` naming an existing file is a mistake in the settings, like
// the incident folders naming one: the agent stops with its message
// (exit 2) instead of waiting for a folder that no wait can bring.
TEST(RunStoreTrust, AStorageFolderThatIsAFileStopsTheAgent) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    write_file(data, "not a folder");
    const Refused r = run_agent_on(dir.path(), data);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("ERROR security auditing failed to start; stopping error=creating " + data.string()));
    EXPECT_THAT(r.err, HasSubstr("\nerror: creating " + data.string() + ": Not a directory\n"));
    EXPECT_EQ(read_file(data), "not a folder");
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

// An agent running as an unprivileged account on its own store: a store
// made read-only for a while is named as such while the agent waits, and
// once writable again the agent records, although SQLite had made the
// shared index read-only like the store. Its own log and index files are
// made writable again whenever they are not; one it cannot change (another
// account's) is named with what is wrong with it, by the agent and by
// `doctor`, and nothing is recorded until it is dealt with.
TEST(RunStoreTrust, AnUnprivilegedAgentMakesItsOwnStoreFilesWritableAgainOrNamesWhatItCannot) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the agent as another account needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
    const fs::path data = dir.path() / "data";
    const fs::path db = data / "brennock.db";
    const fs::path config = dir.path() / "tarnwick.toml";
    write_file(config, "[storage]\nbase_dir = " + toml_path(data) +
                           "\n[security.auth]\nenabled = false\n[security.process]\nenabled = false\n"
                           "[security.fim]\nenabled = false\n");
    fs::permissions(config, fs::perms(0644), fs::perm_options::replace);
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    chown_tree_to_nobody(data);
    RunningBinaryOptions as_nobody;
    as_nobody.launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto doctor = [&] {
        return run_process({tarnwick_binary(), "--config", config.string(), "doctor"},
                           {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}})
            .out;
    };
    // Runs the agent as the unprivileged account until it records, or
    // until it says it cannot (then `doctor` is asked meanwhile); returns
    // whether it recorded.
    auto run_once = [&](std::string* report = nullptr) {
        RunningBinary agent({"--config", config.string(), "run"}, as_nobody);
        // "security auditing started", or "... failed to start; ...".
        EXPECT_TRUE(agent.wait_for_err("security auditing ", std::chrono::seconds(30))) << agent.err();
        const bool started = agent.err().find("security auditing started") != std::string::npos;
        if (report) *report = doctor();
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        return started ? agent.err() : std::string();
    };
    ASSERT_NE(run_once(), "") << "the store was not made";

    // The store made read-only for a while, as an administrator might.
    fs::permissions(db, fs::perms(0444), fs::perm_options::replace);
    std::string report;
    EXPECT_EQ(run_once(&report), "");
    EXPECT_THAT(report, HasSubstr("      \u2192 event store " + db.string() +
                                  " cannot be written: this account (uid 65534) may not write it (mode 0444, owner "
                                  "uid 65534)\n"));
    fs::permissions(db, fs::perms(0600), fs::perm_options::replace);
    EXPECT_NE(run_once(), "") << "the agent stayed blind once the store was writable again";

    struct Case {
        const char* name;
        const char* suffix;
        uid_t owner;
        unsigned mode;
        bool repaired;
    };
    const Case cases[] = {
        {"its shared index read-only", "-shm", kNobody, 0444, true},
        {"its log read-only", "-wal", kNobody, 0444, true},
        {"its shared index another account's", "-shm", 0, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = db.string() + c.suffix;
        write_file(file, "");
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
        fs::permissions(file, fs::perms(c.mode), fs::perm_options::replace);
        const std::string log = run_once(&report);
        if (c.repaired) {
            EXPECT_THAT(log, HasSubstr("INFO a file of the event store is writable again file=" + file.string()));
        } else {
            EXPECT_EQ(log, "");
            EXPECT_THAT(report, HasSubstr("      \u2192 the event store's file " + file.string() +
                                          " cannot be written: this account (uid 65534) may not write it (mode "
                                          "0644, owner uid 0)\n"));
        }
        fs::remove(file);
    }
}

}  // namespace
}  // namespace tw
