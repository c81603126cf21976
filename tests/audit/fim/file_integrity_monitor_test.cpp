#include "audit/fim/file_integrity_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "audit/fim/fim_fixture.hpp"
#include "audit/fim/linked_root_fixture.hpp"
#include "audit/fim/monitor_fixture.hpp"
#include "log_capture.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "core/sha256.hpp"
#include "failing_vfs.hpp"
#include "platform/file_lock.hpp"
#include "storage/agent_state.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/store_lock.hpp"
#include "support/system_watcher.hpp"
#include "system_expectations.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using Kind = platform::WatchNotice::Kind;

TEST(FimIntervals, FloorsOfDebounceAndRescan) {
    struct Case {
        std::uint64_t debounce_ms, rescan_s;
        Nanos debounce, rescan;
    };
    for (const Case& c : {Case{0, 0, 100ms, 60s}, Case{100, 60, 100ms, 60s}, Case{101, 61, 101ms, 61s},
                          Case{1500, 3600, 1500ms, 3600s}}) {
        FimConfig s;
        s.debounce_ms = c.debounce_ms;
        s.rescan_interval_seconds = c.rescan_s;
        EXPECT_EQ(fim_debounce_interval(s), c.debounce);
        EXPECT_EQ(fim_rescan_interval(s), c.rescan);
    }
}

TEST_F(MonitorTest, NoExistingPathMeansOneWarningAndNothingElse) {
    settings_.paths = {root_ + "/missing", dir_.path().string() + "/nope/*"};
    LogCapture log;
    start();
    thread_.join();
    EXPECT_EQ(log.count("WARN file integrity monitoring: none of the configured paths exist on this host"), 1u);
    EXPECT_EQ(watcher_->created, 0);
    EXPECT_FALSE(get_state(store_.conn, kStateFimBaselined));
}

TEST_F(MonitorTest, BaselineIsRecordedSilentlyThenVerified) {
    write("a.txt", "one\n");
    write("sub/b.txt", "two\n");
    {
        LogCapture log;
        start();
        ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
        stop();
        EXPECT_EQ(log.count("INFO file integrity baseline recorded roots=1 files=2 elapsed_ms="), 1u);
        EXPECT_EQ(log.count("first_run=true"), 1u);
    }
    EXPECT_TRUE(sent().empty());
    const auto mark = get_state(store_.conn, kStateFimBaselined);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(std::regex_match(*mark, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << *mark;
    EXPECT_THAT(watcher_->registered, ElementsAre(std::pair{root_, true}));

    // Edited while the agent was stopped.
    write("a.txt", "one changed\n");
    LogCapture log;
    start();
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "file.modified");
    EXPECT_EQ(e->target, path("a.txt"));
    EXPECT_EQ(e->details["detected_by"], "startup scan (changed while the agent was not running)");
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline verified"));
    EXPECT_EQ(log.count("first_run=false"), 1u);
}

// A first baseline killed part-way (its rows committed, the mark never
// written) is run again at the next start: the files it had recorded are
// compared with their rows, so what changed, vanished or became read-only
// meanwhile is reported; only the files it had not reached are recorded
// without an event.
TEST_F(MonitorTest, InterruptedFirstBaselineStillReportsChangesOfRecordedFiles) {
    write("edited.txt", "one\n");
    write("gone.txt", "bye\n");
    write("locked.txt", "same\n");
    write("same.txt", "same\n");
    ASSERT_TRUE(fim_scan(ctx(), DetectedBy::StartupScan, true, channel_.sender));  // the part that was committed
    ASSERT_FALSE(get_state(store_.conn, kStateFimBaselined));
    write("edited.txt", "two\n");
    fs::remove(path("gone.txt"));
    fs::permissions(path("locked.txt"), fs::perms::owner_write, fs::perm_options::remove);
    write("unreached.txt", "new\n");

    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
    std::vector<Change> got;
    while (auto e = next_event(1s)) {
        EXPECT_EQ(e->details["detected_by"], "startup scan (changed while the agent was not running)");
        if (e->action == "file.modified") EXPECT_THAT(e->details["diff"].get<std::string>(), ::testing::HasSubstr("-one\n+two\n"));
        got.emplace_back(e->action, *e->target);
    }
    EXPECT_THAT(got, UnorderedElementsAre(Change{"file.modified", path("edited.txt")},
                                          Change{"file.deleted", path("gone.txt")},
                                          Change{"file.permissions_changed", path("locked.txt")}));
    EXPECT_TRUE(row("unreached.txt"));
    EXPECT_FALSE(row("gone.txt"));
    EXPECT_TRUE(get_state(store_.conn, kStateFimBaselined));
}

// The agent's own files under a watched folder (its store, logs, export
// and reports) are never recorded, however the configuration names them:
// each commit would otherwise be recorded, and its record committed, for
// ever. Rows an earlier version recorded for them go without an event.
TEST_F(MonitorTest, AgentsOwnFilesAreNeverRecorded) {
    const std::vector<std::string> own = {"store/brennock.db",        "store/brennock.db-wal",
                                          "store/brennock.db-shm",    "store/brennock.db.lock",
                                          "store/logs/tarnwick.log",  "store/export/events.ndjson",
                                          "store/export/events.ndjson.1", "store/incidents/INC-1.json",
                                          "store/reports/INC-1.html"};
    for (const std::string& f : own) write(f, "agent's own\n");
    write("store/export/events.ndjson.old", "not the agent's\n");
    write("app.conf", "port = 1\n");
    store_.conn.run("INSERT INTO fim_files(path, size, mtime) VALUES ('" + path("store/brennock.db-wal") + "', 1, 1)");
    // Named as a configuration may: through "..", in another letter case
    // where the file system ignores it, and through a link where the
    // system lets the test make one.
    const std::string store = path("store");
    const std::string dotted = path("store/../store");
    const std::string cased = platform::kWindowsPaths ? ascii_upper(store) : store;
    std::string linked = store;
    std::error_code ec;
    fs::create_directory_symlink(platform::path_from_utf8(store), dir_.path() / "store-link", ec);
    if (!ec) linked = platform::utf8_from_path(dir_.path() / "store-link");
    agent_files_.files = {platform::join_path(dotted, "brennock.db"), platform::join_path(dotted, "brennock.db-wal"),
                          platform::join_path(cased, "brennock.db-shm"), platform::join_path(cased, "brennock.db.lock")};
    agent_files_.folders = {platform::join_path(linked, "logs"), platform::join_path(cased, "incidents"),
                            platform::join_path(dotted, "reports")};
    agent_files_.rotated_files = {platform::join_path(linked, platform::to_native_separators("export/events.ndjson"))};

    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
    EXPECT_EQ(log.count("file integrity baseline recorded roots=1 files=2 "), 1u);
    EXPECT_EQ(log.count("INFO file integrity monitoring leaves out the agent's own files paths="), 1u);
    EXPECT_EQ(log.count("brennock.db-wal"), 1u);
    EXPECT_EQ(log.count(platform::to_native_separators("/logs")), 1u);
    EXPECT_FALSE(row("store/brennock.db-wal"));  // forgotten, without an event

    for (const std::string& f : own) {
        write(f, "agent's own, changed\n");
        watcher_->changed(path(f));
    }
    watcher_->changed(path("store"));
    write("app.conf", "port = 2\n");
    watcher_->changed(path("app.conf"));
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target, path("app.conf"));
    EXPECT_FALSE(next_event(1s));
    for (const std::string& f : own) EXPECT_FALSE(row(f)) << f;
}

// A watched path that is a symbolic link to a folder is watched through
// the link, as if written with a trailing separator.
TEST_F(LinkedRootTest, RootThatIsASymbolicLinkToAFolderIsWatchedThroughIt) {
    if (!make_linked_root(try_create_symlink)) GTEST_SKIP() << "this system does not let the test make links";
    expect_watched_through_the_link();
}

// Watched paths that are links to a file, with the system's watcher: one
// by an absolute target, one a link (by a relative target) to that link
// from another folder.
class LinkedFileRootTest : public MonitorTest {
protected:
    std::string at(const std::string& relative) const {
        return platform::join_path(platform::utf8_from_path(dir_.path()), platform::to_native_separators(relative));
    }

    // Points `link` at `target` in one step, as a deployment does: a new
    // link renamed over the old one. False when the system does not let
    // the test make links.
    static bool point(const std::string& link, const std::string& target) {
        const std::string fresh = link + ".new";
        if (!try_create_symlink(platform::path_from_utf8(target), platform::path_from_utf8(fresh))) return false;
        fs::rename(platform::path_from_utf8(fresh), platform::path_from_utf8(link));
        return true;
    }

    bool make_links(bool folder_is_a_root) {
        write_file(platform::path_from_utf8(real_), "port = 1\n");
        write_file(platform::path_from_utf8(next_), "port = 9\n");
        fs::create_directories(platform::path_from_utf8(at("srv")));
        fs::create_directories(platform::path_from_utf8(at("other")));
        if (!point(app_, real_) || !point(chain_, platform::to_native_separators("../srv/app.conf"))) return false;
        settings_.paths = {app_, chain_};
        if (folder_is_a_root) settings_.paths.push_back(at("etc/real"));
        system_watcher_ = true;
        return true;
    }

    // The changes that come until none has come for a while: (action,
    // target) each, with `diff` in its details and found as `detected_by`
    // says.
    std::vector<Change> settle(const std::string& diff, const std::string& detected_by = "realtime") {
        std::vector<Change> out;
        while (auto e = next_event(out.empty() ? 20s : 2s)) {
            out.emplace_back(e->action, *e->target);
            EXPECT_THAT(e->details.value("diff", ""), ::testing::HasSubstr(diff)) << *e->target;
            EXPECT_EQ(e->details["detected_by"], detected_by) << *e->target;
        }
        return out;
    }

    std::vector<Change> each(const std::string& action, std::vector<std::string> targets) {
        std::vector<Change> out;
        for (std::string& t : targets) out.emplace_back(action, std::move(t));
        return out;
    }

    // The name of the file the start log names for `root`, once it is
    // found to be that very file (no link) by its path.
    static std::string file_logged(const LogCapture& log, const std::string& root) {
        return named_in_log(log, "INFO watched path is a link; watching the file it leads to path=" + root + " file=",
                            platform::FileKind::Regular);
    }

    // A change of the file, the links pointed at a file in another folder,
    // the file gone and back: each recorded in real time under each link's
    // own path, once (the file itself too when its folder is a root of its
    // own); a change the held watcher cannot pass on is found by the
    // periodic scan.
    void expect_checked_through_the_links(bool folder_is_a_root) {
        LogCapture log;
        start();
        ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
        EXPECT_EQ(file_logged(log, app_), "app.conf");
        EXPECT_EQ(file_logged(log, chain_), "app.conf");

        std::vector<std::string> through_real = {app_, chain_};
        if (folder_is_a_root) through_real.push_back(real_);
        write_file(platform::path_from_utf8(real_), "port = 1\ndebug = true\n");
        EXPECT_THAT(settle("+debug = true\n"), UnorderedElementsAreArray(each("file.modified", through_real)));

        ASSERT_TRUE(point(app_, next_));
        EXPECT_THAT(settle("-debug = true\n"), UnorderedElementsAreArray(each("file.modified", {app_, chain_})));
        write_file(platform::path_from_utf8(next_), "port = 10\n");
        EXPECT_THAT(settle("+port = 10\n"), UnorderedElementsAreArray(each("file.modified", {app_, chain_})));
        // The file the links no longer lead to is not theirs.
        write_file(platform::path_from_utf8(real_), "port = 2\n");
        if (folder_is_a_root)
            EXPECT_THAT(settle("+port = 2\n"), ElementsAre(Change{"file.modified", real_}));
        else
            EXPECT_FALSE(next_event(3s));

        fs::remove(platform::path_from_utf8(next_));
        EXPECT_THAT(settle(""), UnorderedElementsAreArray(each("file.deleted", {app_, chain_})));
        write_file(platform::path_from_utf8(next_), "port = 11\n");
        EXPECT_THAT(settle("+port = 11\n"), UnorderedElementsAreArray(each("file.created", {app_, chain_})));
        stop();

        rescan_ = 1s;
        start();
        ASSERT_TRUE(wait_for_log(log, "file integrity baseline verified"));
        gate_->close();
        write_file(platform::path_from_utf8(next_), "port = 12\n");
        const bool held = gate_->wait_held();
        const std::vector<Change> scanned = settle("+port = 12\n", "periodic scan");
        gate_->open();
        ASSERT_TRUE(held);
        EXPECT_THAT(scanned, UnorderedElementsAreArray(each("file.modified", {app_, chain_})));
        EXPECT_FALSE(next_event(2s)) << "the notification let through later finds nothing new";
        EXPECT_EQ(log.count("WARN"), 0u);
    }

    const std::string real_ = at("etc/real/app.conf");
    const std::string next_ = at("etc/next/other.conf");
    const std::string app_ = at("srv/app.conf");
    const std::string chain_ = at("other/chain.conf");
};

TEST_F(LinkedFileRootTest, RootThatIsALinkToAFileIsCheckedAndWatchedThroughIt) {
    if (!make_links(false)) GTEST_SKIP() << "this system does not let the test make links";
    expect_checked_through_the_links(false);
}

// The folder of the file the links lead to is watched as a root of its
// own too: the file is recorded under its own path and under each link's,
// each once.
TEST_F(LinkedFileRootTest, FileWhoseFolderIsARootToo) {
    if (!make_links(true)) GTEST_SKIP() << "this system does not let the test make links";
    expect_checked_through_the_links(true);
}

// File roots: their directory is registered once, alone; a change of
// another file there is dropped; a refused registration is logged and the
// roots are still scanned.
TEST_F(MonitorTest, FileRootsShareTheirDirectoryAndRefusalsAreLogged) {
    write("hosts", "127.0.0.1 localhost\n");
    write("services", "ssh 22/tcp\n");
    write("other", "x\n");
    write("tree/f", "f\n");
    settings_.paths = {path("hosts"), path("services"), path("tree")};
    watcher_->refuse[path("tree")] = "the system's limit on watched directories is reached";
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    EXPECT_THAT(watcher_->registered, ElementsAre(std::pair{root_, false}, std::pair{path("tree"), true}));
    EXPECT_EQ(log.count("WARN cannot watch path in real time; relying on periodic rescans path=" + path("tree") +
                        " error=the system's limit on watched directories is reached"),
              1u);
    EXPECT_TRUE(row("tree/f"));  // scanned all the same

    write("other", "changed\n");
    watcher_->changed(path("other"));
    write("hosts", "10.0.0.1 db\n");
    watcher_->changed(path("hosts"));
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target, path("hosts"));
    EXPECT_FALSE(row("other"));
}

TEST_F(MonitorTest, BurstOfChangesToOneFileIsCheckedOnce) {
    write("app.conf", "v1\n");
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    for (const char* v : {"v2\n", "v3\n", "v4\n"}) {
        write("app.conf", v);
        watcher_->changed(path("app.conf"));
    }
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "file.modified");
    EXPECT_EQ(e->details["detected_by"], "realtime");
    EXPECT_EQ(e->details["diff"].get<std::string>().find("+v4\n") != std::string::npos, true);
    EXPECT_FALSE(next_event(1s));
}

// A directory that appears (or is moved in) is walked when its own
// notification settles, whatever `max_files` says; one that disappears as
// a whole takes its files' rows with it.
TEST_F(MonitorTest, NewAndVanishedDirectoriesAreWalked) {
    settings_.max_files = 1;
    write("first", "1\n");
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    write("newdir/a", "a\n");
    write("newdir/deeper/b", "b\n");
    write("newdir/skip/c", "excluded\n");
    watcher_->changed(path("newdir"));
    EXPECT_THAT(next_targets(2, "file.created"), UnorderedElementsAre(path("newdir/a"), path("newdir/deeper/b")));

    fs::remove_all(path("newdir"));
    watcher_->changed(path("newdir"));
    EXPECT_THAT(next_targets(2, "file.deleted"), UnorderedElementsAre(path("newdir/a"), path("newdir/deeper/b")));
    EXPECT_FALSE(next_event(1s));
}

// The stored texts of one pass (here a new directory's files) are
// committed together, before any of its changes is sent: the pipeline
// never sees a change whose text is not stored, and a burst of new files
// is not written one transaction per file.
TEST_F(MonitorTest, PassCommitsItsTextsBeforeSendingItsChanges) {
    channel_ = make_event_channel(1);  // the monitor waits while a change is unread
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    const auto text = [](int i) { return "text " + std::to_string(i) + "\n"; };
    for (int i = 0; i < 5; ++i) write("new/f" + std::to_string(i), text(i));
    watcher_->changed(path("new"));
    auto first = next_change();
    ASSERT_TRUE(first);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(load_blob(store_.conn, sha256_hex(text(i)))) << i;
    commit(std::move(*first));
    EXPECT_EQ(next_targets(4, "file.created").size(), 4u);
    EXPECT_FALSE(next_event(1s));
}

// A pass whose write is refused stops the monitor: what the pass
// committed before the refusal is reported, nothing whose text was not
// stored is, and the rest is found by the rescan of the restarted monitor
// once the store takes it; each file is reported once.
TEST_F(MonitorTest, RefusedWriteInAPassLosesNoChange) {
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    for (const char* f : {"a1", "a2", "boom", "c1", "c2"}) write(std::string("new/") + f, std::string(f) + "\n");
    // The text of "boom" (5 bytes) cannot be stored.
    store_.conn.exec(
        "CREATE TRIGGER fail_boom BEFORE INSERT ON blobs WHEN NEW.size = 5 "
        "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
    watcher_->changed(path("new"));
    ASSERT_TRUE(wait_for_log(log, "ERROR file integrity monitoring stopped error=boom refused"));

    std::map<std::string, std::vector<std::string>> found;  // target -> how each report found it
    const auto take = [&](std::chrono::seconds timeout) {
        std::optional<FileChange> change = next_change(timeout);
        if (!change) return false;
        EXPECT_EQ(change->event.action, "file.created");
        EXPECT_TRUE(change->event.after_sha && load_blob(store_.conn, *change->event.after_sha))
            << "sent before its text was stored: " << change->event.target.value_or("");
        const Event e = commit(std::move(*change));
        found[e.target.value_or("")].push_back(e.details["detected_by"].get<std::string>());
        return true;
    };
    // The walk runs in reverse name order: c2 and c1 were checked before
    // "boom" was refused.
    while (found.size() < 2 && take(5s)) {
    }
    store_.conn.exec("DROP TRIGGER fail_boom");
    while (found.size() < 5 && take(20s)) {
    }
    EXPECT_FALSE(take(1s));
    using V = std::vector<std::string>;
    EXPECT_THAT(found, ElementsAre(std::pair{path("new/a1"), V{"periodic scan"}},
                                   std::pair{path("new/a2"), V{"periodic scan"}},
                                   std::pair{path("new/boom"), V{"periodic scan"}},
                                   std::pair{path("new/c1"), V{"realtime"}},
                                   std::pair{path("new/c2"), V{"realtime"}}));
}

// Changes the watcher missed are found by the periodic rescan, and at
// once after the watcher lost notifications.
TEST_F(MonitorTest, RescansFindWhatTheWatcherMissed) {
    write("a", "1\n");
    rescan_ = 1s;
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    write("a", "2\n");  // no notification
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->details["detected_by"], "periodic scan");
    stop();

    rescan_ = 3600s;
    write("a", "3\n");
    start();
    ASSERT_TRUE(next_event());  // the start-up scan's report of the edit
    write("a", "4\n");
    watcher_->fire({Kind::Overflow, {}, {}});
    e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->details["detected_by"], "periodic scan");
    EXPECT_GE(log.count("WARN file change notifications were lost; rescanning"), 1u);

    // A directory the watcher could not add later is logged.
    watcher_->fire({Kind::Error, {path("big")}, "the system's limit on watched directories is reached"});
    watcher_->changed(path("a"));  // wakes the monitor
    EXPECT_TRUE(wait_for_log(log, "WARN cannot watch path in real time; relying on periodic rescans path=" + path("big")));
}

// With the system's watcher: files created, changed and removed are
// reported as they happen; a burst larger than the system holds while the
// watcher is busy is found by the rescan the loss asks for, each file once.
TEST_F(MonitorTest, SystemWatcherReportsChangesAndLosesNothingInABurst) {
    system_watcher_ = true;
    // The rescan of the burst holds the store's write lock for a while;
    // the test's commits wait for it as the pipeline's would.
    store_.conn.set_busy_timeout(std::chrono::milliseconds(60000));
    write("conf/app.conf", "port=80\n");
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    let_wine_watch_subfolders(platform::path_from_utf8(root_));

    write("conf/app.conf", "port=8080\n");
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "file.modified");
    EXPECT_EQ(e->target, path("conf/app.conf"));
    EXPECT_EQ(e->details["detected_by"], "realtime");
    EXPECT_EQ(e->details["diff"].get<std::string>().find("-port=80\n+port=8080\n") != std::string::npos, true);
    fs::rename(path("conf/app.conf"), path("conf/app.conf.new"));
    std::vector<std::string> renamed;
    for (int i = 0; i < 2; ++i)
        if (auto r = next_event()) renamed.push_back(r->action + " " + r->target.value_or(""));
    EXPECT_THAT(renamed, UnorderedElementsAre("file.deleted " + path("conf/app.conf"),
                                              "file.created " + path("conf/app.conf.new")));

    gate_->close();
    write("first", "1\n");
    ASSERT_TRUE(gate_->wait_held());
    constexpr int kFiles = 2000;
    std::set<std::string> burst{path("first")};
    for (int i = 0; i < kFiles; ++i) {
        write("burst/f" + std::to_string(i), "x\n");
        burst.insert(path("burst/f" + std::to_string(i)));
    }
    gate_->open();
    std::set<std::string> reported;
    int events = 0;
    while (reported.size() < burst.size()) {
        auto created = next_event();
        if (!created) break;
        ++events;
        EXPECT_EQ(created->action, "file.created");
        reported.insert(created->target.value_or(""));
    }
    EXPECT_EQ(reported, burst);
    EXPECT_EQ(events, static_cast<int>(burst.size()));  // each file once
    EXPECT_FALSE(next_event(1s));
    if (system_watcher_loses_a_burst())
        EXPECT_GE(log.count("WARN file change notifications were lost; rescanning"), 1u);
}

TEST_F(MonitorTest, StopAndWatcherEndFinishTheThreadQuietly) {
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    const auto lines_before = log.lines().size();
    const auto stop_at = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
    EXPECT_EQ(log.lines().size(), lines_before);

    start();
    ASSERT_TRUE(wait_for_log(log, "baseline verified"));
    finished_ = false;
    watcher_->fire({Kind::Stopped, {}, {}});
    EXPECT_TRUE(wait_finished());
    EXPECT_EQ(log.count("ERROR"), 0u);
}

// A store held by another writer beyond the busy timeout: the change is
// tried again later instead of stopping the monitor.
TEST_F(MonitorTest, BusyStoreIsWaitedOut) {
    write("a", "1\n");
    monitor_busy_timeout_ = 50ms;
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    {
        EventStore other = open_event_store(dir_.path() / "db" / "brennock.db");
        sql::Transaction hold(other.conn, sql::Transaction::Kind::Immediate);
        write("a", "2\n");
        watcher_->changed(path("a"));
        ASSERT_TRUE(wait_for_log(log, "WARN file integrity store is busy or full; trying again later"));
        hold.commit();
    }
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "file.modified");
    EXPECT_TRUE(wait_for_log(log, "INFO file integrity store is writable again"));
    EXPECT_EQ(log.count("file integrity monitoring stopped"), 0u);
}

// What the monitor cannot commit, a first baseline included, is not
// recorded: the lock file says so, with the kind of failure, as it does
// for a batch of the pipeline, until the monitor commits again (after a
// restart, when the failure stopped it).
TEST_F(MonitorTest, FirstBaselineThatCannotBeCommittedIsNotedLikeAnyBatch) {
    const auto db = dir_.path() / "db" / "brennock.db";
    struct Case {
        const char* name;
        FailingVfs::Writes writes;  // Work: another writer holds the store
        const char* reason;
    };
    const Case cases[] = {
        {"busy", FailingVfs::Writes::Work,
         "file integrity monitoring cannot commit: busy: another program holds the store's write lock (database is "
         "locked)"},
        {"full", FailingVfs::Writes::Full,
         "file integrity monitoring cannot commit: full: the disk holding the store has no room left (database or "
         "disk is full)"},
        {"failing", FailingVfs::Writes::IoError,
         "file integrity monitoring cannot commit: failing: the store's disk reports an I/O error (disk I/O error)"},
    };
    write("a", "1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingVfs vfs;
        std::optional<EventStore> other;
        // The monitor's store refuses once it is open.
        open_monitor_store_ = [&](const std::filesystem::path& p) {
            EventStore store = vfs.open(p);
            if (c.writes == FailingVfs::Writes::Work) {
                other.emplace(open_event_store(db));
                other->conn.exec("BEGIN IMMEDIATE");
            }
            vfs.set_writes(c.writes);
            return store;
        };
        store_.conn.exec("DELETE FROM fim_files; DELETE FROM state");
        store_lock_.reset();
        std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::try_acquire(store_lock_path(db));
        ASSERT_TRUE(held);
        store_lock_.emplace(std::move(*held));
        monitor_busy_timeout_ = 50ms;
        finished_ = false;
        start();
        std::optional<NotRecording> noted;
        for (int i = 0; i < 2000 && !noted; ++i) {
            noted = store_not_recording(db);
            if (!noted) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(noted);
        EXPECT_EQ(noted->reason, c.reason);

        vfs.set_writes(FailingVfs::Writes::Work);
        if (other) other->conn.exec("COMMIT");
        for (int i = 0; i < 2000 && noted; ++i) {
            noted = store_not_recording(db);
            if (noted) std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(noted) << "still noted once the baseline could be committed";
        EXPECT_TRUE(get_state(store_.conn, kStateFimBaselined));
        stop();
    }
}

// While the pipeline cannot write the store the monitor writes nothing
// (its stored texts would take the room the events need); the changes
// wait and are checked once the pipeline writes again.
TEST_F(MonitorTest, PausesWhileThePipelineCannotWrite) {
    write("a", "1\n");
    rescan_ = 1s;
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    pipeline_->set_store_failing(true);
    write("a", "2\n");
    write("b", "new\n");
    watcher_->changed(path("a"));
    ASSERT_TRUE(wait_for_log(log, "WARN file integrity checks paused while the event store cannot be written"));
    EXPECT_FALSE(next_change(2s));  // neither the check nor the rescan ran
    EXPECT_FALSE(load_blob(store_.conn, sha256_hex("2\n")));

    pipeline_->set_store_failing(false);
    std::vector<std::string> found;
    for (int i = 0; i < 2; ++i)
        if (auto e = next_event()) found.push_back(e->action + " " + e->target.value_or(""));
    EXPECT_THAT(found, UnorderedElementsAre("file.modified " + path("a"), "file.created " + path("b")));
    EXPECT_TRUE(wait_for_log(log, "INFO file integrity checks resumed"));
    EXPECT_EQ(log.count("paused"), 1u);
}

// Any other store error stops the monitor, marks it stopped in the store
// and logs it; it starts again after a wait that doubles while the error
// stays, and its rescan then reports what changed meanwhile.
TEST_F(MonitorTest, StoreErrorStopsTheMonitorUntilARestartSucceeds) {
    write("a", "1\n");
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline"));
    store_.conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON blobs BEGIN SELECT RAISE(ABORT, 'refused'); END");
    write("a", "2\n");
    watcher_->changed(path("a"));
    ASSERT_TRUE(wait_for_log(log, "ERROR file integrity monitoring stopped error=refused restart_in_seconds=0"));
    std::optional<std::string> mark;
    for (int i = 0; i < 200 && !(mark = get_state(store_.conn, kStateFimStopped)); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(parse_rfc3339(*mark)) << *mark;

    // The restart's rescan meets the same error: stopped again.
    ASSERT_TRUE(wait_for_log(log, "INFO file integrity monitoring restarted; rescanning every watched file"));
    for (int i = 0; i < 500 && log.count("ERROR file integrity monitoring stopped") < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(log.count("ERROR file integrity monitoring stopped"), 2u);
    EXPECT_FALSE(next_change(0s));

    store_.conn.exec("DROP TRIGGER refuse");
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action, "file.modified");
    EXPECT_EQ(e->details["detected_by"], "periodic scan");
    for (int i = 0; i < 200 && get_state(store_.conn, kStateFimStopped) != ""; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(get_state(store_.conn, kStateFimStopped), "");
    EXPECT_FALSE(finished_);

    // Running again: changes are seen as they happen.
    write("a", "3\n");
    watcher_->changed(path("a"));
    e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->details["detected_by"], "realtime");
}

// The agent stopped while the monitor was stopped: the start-up scan
// cannot tell when a change came, and says so.
TEST_F(MonitorTest, StartupAfterAStoppedMonitorSaysSo) {
    write("a", "1\n");
    LogCapture log;
    start();
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline recorded"));
    stop();
    set_state(store_.conn, kStateFimStopped, "2026-03-05T10:00:00+00:00");
    write("a", "2\n");
    start();
    auto e = next_event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->details["detected_by"],
              "startup scan (changed while file integrity monitoring was stopped or the agent was not running)");
    ASSERT_TRUE(wait_for_log(log, "file integrity baseline verified"));
    EXPECT_EQ(get_state(store_.conn, kStateFimStopped), "");
}

}  // namespace
}  // namespace tw
