#include "audit/fim/file_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "audit/fim/fim_fixture.hpp"
#include "core/sha256.hpp"
#include "log_capture.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "system_expectations.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

TEST_F(FileScanTest, FirstScanIsSilentAndLaterScansReportEveryKindOfChange) {
    write("edit.txt", "one\n");
    write("chmod.txt", "same\n");
    write("gone.txt", "bye\n");
    write("sub/deep.txt", "deep\n");
    write("server.pem", "key one\n");
    write("scratch.tmp", "never tracked\n");
    write("skip/inside.txt", "never tracked\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows(), (std::vector<std::string>{path("chmod.txt"), path("edit.txt"), path("gone.txt"),
                                                path("server.pem"), path("sub/deep.txt")}));
    EXPECT_EQ(ctx().files_seen, 5u);

    write("edit.txt", "two\n");
    fs::permissions(path("chmod.txt"), fs::perms::owner_write, fs::perm_options::remove);
    fs::remove(path("gone.txt"));
    write("sub/new.txt", "new\n");
    write("server.pem", "key two\n");
    write("scratch2.tmp", "x");
    ASSERT_TRUE(scan());
    const std::vector<Event> events = sent();
    std::vector<Change> got;
    for (const Event& e : events) got.emplace_back(e.action, *e.target);
    EXPECT_THAT(got, UnorderedElementsAre(Change{"file.modified", path("edit.txt")},
                                          Change{"file.permissions_changed", path("chmod.txt")},
                                          Change{"file.deleted", path("gone.txt")},
                                          Change{"file.created", path("sub/new.txt")},
                                          Change{"file.modified", path("server.pem")}));
    for (const Event& e : events) {
        EXPECT_EQ(e.details["detected_by"], "periodic scan");
        // The silent scan kept the text the edit is compared with.
        if (e.target == path("edit.txt")) EXPECT_THAT(e.details.value("diff", ""), ::testing::HasSubstr("-one\n+two\n"));
    }

    ASSERT_TRUE(scan());
    EXPECT_TRUE(sent().empty());  // every row is up to date
}

// Rows of paths that are no longer watched go without an event.
TEST_F(FileScanTest, RowsOfExcludedOrUnwatchedPathsAreForgottenSilently) {
    write("keep.txt", "k\n");
    write("later-excluded.log", "l\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    store_.conn.run("INSERT INTO fim_files(path, size, mtime) VALUES ('/elsewhere/old.txt', 1, 1)");
    settings_.exclude.push_back("*.log");
    ctx_.reset();
    ASSERT_TRUE(scan());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows(), std::vector<std::string>{path("keep.txt")});
}

// With max_files 0 no file is examined; rows of files that still exist
// stay, those of vanished files become deletions; the warning is logged
// once in the thread's life.
TEST_F(FileScanTest, MaxFilesLimitsTheWalkButNotTheDeletions) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    ctx().settings.max_files = 0;
    fs::remove(path("b.txt"));
    LogCapture log;
    ASSERT_TRUE(scan());
    ASSERT_TRUE(scan());
    EXPECT_EQ(ctx().files_seen, 0u);
    EXPECT_THAT(changes(), UnorderedElementsAre(Change{"file.deleted", path("b.txt")}));
    EXPECT_EQ(rows(), std::vector<std::string>{path("a.txt")});
    EXPECT_EQ(log.count("WARN file integrity monitoring hit security.fim.max_files; remaining files are not tracked "
                        "max_files=0"),
              1u);
}

// Long scans commit in chunks, so the pipeline's own transactions get
// their turn; each chunk's events leave right after its commit.
TEST_F(FileScanTest, ScanCommitsInChunks) {
    for (int i = 0; i < 5; ++i) write("f" + std::to_string(i), "x\n");
    // Chunks of two files, however long a busy machine takes over them.
    ctx().chunk.files = 2;
    ctx().chunk.hold = std::chrono::hours(1);
    int commits = 0;
    sqlite3_commit_hook(
        store_.conn.handle(),
        [](void* n) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &commits);
    ASSERT_TRUE(scan());
    sqlite3_commit_hook(store_.conn.handle(), nullptr, nullptr);
    EXPECT_EQ(commits, 3);  // 2 + 2 + 1 files
    EXPECT_EQ(changes().size(), 5u);
    EXPECT_FALSE(store_.conn.in_transaction());
}

// A failure part-way: the work committed before it stays, its events are
// still reported (those rows now match the files, so nothing else would
// ever report them), and the error reaches the caller.
TEST_F(FileScanTest, FailureMidScanKeepsAndReportsTheCommittedWork) {
    for (const char* f : {"a1", "a2", "a3", "boom", "c1"}) write(f, std::string(f) + "\n");
    ctx().chunk.files = 2;
    // The text of "boom" (5 bytes) cannot be stored.
    store_.conn.exec(
        "CREATE TRIGGER fail_boom BEFORE INSERT ON blobs WHEN NEW.size = 5 "
        "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
    try {
        scan();
        FAIL() << "the scan should fail";
    } catch (const std::exception& e) {
        EXPECT_THAT(error_chain(e), ::testing::HasSubstr("boom refused"));
    }
    EXPECT_FALSE(store_.conn.in_transaction());
    // The walk runs in reverse name order: c1 first, then boom fails.
    EXPECT_THAT(changes(), UnorderedElementsAre(Change{"file.created", path("c1")}));
    EXPECT_EQ(rows(), std::vector<std::string>{path("c1")});
}

// A scan compares with the changes still on their way: a created file on
// its way that vanished is a deletion, one whose deletion is on its way is
// not reported twice, and an edit on its way is not reported again.
TEST_F(FileScanTest, ScanComparesWithChangesOnTheirWay) {
    write("edited.txt", "one\n");
    write("removed.txt", "r\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    write("created.txt", "c\n");
    write("edited.txt", "two\n");
    fs::remove(path("removed.txt"));
    ASSERT_TRUE(scan());
    const std::vector<FileChange> on_their_way = sent_changes();
    ASSERT_EQ(on_their_way.size(), 3u);
    ASSERT_TRUE(scan());
    EXPECT_TRUE(sent_changes().empty());

    fs::remove(path("created.txt"));
    ASSERT_TRUE(scan());
    EXPECT_THAT(changes(), UnorderedElementsAre(Change{"file.deleted", path("created.txt")}));
}

// The rows of changes go with their events: a change that never reached
// the pipeline leaves no row, so the next scan finds it again.
TEST_F(FileScanTest, PipelineGoneEndsTheScan) {
    write("a", "a\n");
    write("b", "b\n");
    channel_.receiver = EventReceiver();  // the pipeline has gone
    EXPECT_FALSE(scan());
    EXPECT_FALSE(store_.conn.in_transaction());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(ctx().records.in_flight_count(), 0u);
}

// Links are never followed: a link to the tree's own top is one entry,
// and a dangling link is kept as it is.
TEST_F(FileScanTest, LinksAreNeverFollowed) {
    write("sub/file", "x\n");
    if (!try_create_symlink(root_, path("sub/loop")) || !try_create_symlink(path("nowhere"), path("dangling")))
        GTEST_SKIP() << "this system does not let the test make links";
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    EXPECT_EQ(rows(), (std::vector<std::string>{path("dangling"), path("sub/file"), path("sub/loop")}));
    ASSERT_TRUE(scan());
    EXPECT_TRUE(sent().empty());
}

// A root that is a link to a folder is walked through the link, as the
// same root written with a trailing separator is: its files are recorded
// under the root as configured, and a link below it stays a link.
TEST_F(FileScanTest, RootThatIsALinkToAFolderIsWalkedThroughIt) {
    const std::string www = platform::utf8_from_path(dir_.path() / "www");
    const std::string wlink = platform::utf8_from_path(dir_.path() / "wlink");
    const auto in = [](const std::string& dir, const std::string& relative) {
        return platform::join_path(dir, platform::to_native_separators(relative));
    };
    write_file(in(www, "index.html"), "one\n");
    write_file(in(www, "sub/app.conf"), "port = 1\n");
    if (!try_create_symlink(www, wlink) || !try_create_symlink(in(www, "sub"), in(www, "latest")))
        GTEST_SKIP() << "this system does not let the test make links";

    struct Case {
        const char* what;
        std::string root;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> through_link = {in(wlink, "index.html"), in(wlink, "latest"),
                                                   in(wlink, "sub/app.conf")};
    for (const Case& c : {Case{"link to a folder", wlink, through_link},
                          Case{"written with a trailing separator", platform::join_path(wlink, ""), through_link}}) {
        SCOPED_TRACE(c.what);
        store_.conn.exec("DELETE FROM fim_files");
        FimContext linked(settings_, store_.conn, builtin_redaction_rules(false), {c.root});
        ASSERT_TRUE(fim_scan(linked, DetectedBy::StartupScan, true, channel_.sender));
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(linked.files_seen, c.rows.size());
        for (const std::string& row : c.rows) {
            if (row == in(wlink, "index.html") || row == in(wlink, "sub/app.conf")) continue;
            const auto link = fim_read_record(store_.conn, row);
            ASSERT_TRUE(link && link->blob_sha);
            EXPECT_THAT(blob(*link->blob_sha), ::testing::StartsWith("-> ")) << row << " is recorded as a link";
        }

        // Changes made in the folder itself are found under the root.
        write_file(in(www, "sub/app.conf"), "port = 2\n");
        write_file(in(www, "sub/new.conf"), "new\n");
        ASSERT_TRUE(fim_scan(linked, DetectedBy::PeriodicScan, false, channel_.sender));
        EXPECT_THAT(changes(), UnorderedElementsAre(Change{"file.modified", in(wlink, "sub/app.conf")},
                                                    Change{"file.created", in(wlink, "sub/new.conf")}));
        write_file(in(www, "sub/app.conf"), "port = 1\n");
        fs::remove(platform::path_from_utf8(in(www, "sub/new.conf")));
    }
}

// Roots that are links to a file, each by another way: an absolute and a
// relative target, and a link to a link in another folder; and a link to
// the same file below a folder root.
class LinkedFileRootScanTest : public FileScanTest {
protected:
    std::string at(const std::string& relative) const {
        return platform::join_path(platform::utf8_from_path(dir_.path()), platform::to_native_separators(relative));
    }

    // False when the system does not let the test make links.
    bool make_links() {
        write_file(real_, "port = 1\n");
        return try_create_symlink(platform::path_from_utf8(real_), platform::path_from_utf8(absolute_)) &&
               try_create_symlink(platform::to_native_separators("../etc/real/app.conf"),
                                  platform::path_from_utf8(relative_)) &&
               try_create_symlink(platform::path_from_utf8(platform::to_native_separators("../srv/app.conf")),
                                  platform::path_from_utf8(chained_)) &&
               try_create_symlink(platform::path_from_utf8(real_), platform::path_from_utf8(path("below.conf")));
    }

    FimContext& linked() {
        if (!linked_)
            linked_.emplace(settings_, store_.conn, builtin_redaction_rules(false),
                            std::vector<std::string>{absolute_, relative_, chained_, root_});
        return *linked_;
    }
    bool scan_linked(DetectedBy by = DetectedBy::PeriodicScan, bool first = false) {
        return fim_scan(linked(), by, first, channel_.sender);
    }

    // Every root's change, by action and root; each must carry `diff`.
    void expect_each_root(const std::string& action, const std::string& diff) {
        std::vector<Change> got;
        for (const Event& e : sent()) {
            got.emplace_back(e.action, *e.target);
            EXPECT_THAT(e.details.value("diff", ""), ::testing::HasSubstr(diff)) << *e.target;
            EXPECT_EQ(e.details["detected_by"], "periodic scan");
        }
        EXPECT_THAT(got, UnorderedElementsAre(Change{action, absolute_}, Change{action, relative_},
                                              Change{action, chained_}));
    }

    const std::string real_ = at("etc/real/app.conf");
    const std::string absolute_ = at("srv/app.conf");
    const std::string relative_ = at("srv/rel.conf");
    const std::string chained_ = at("other/chain.conf");
    std::optional<FimContext> linked_;
};

// The file's content is hashed, kept and diffed under each root's own
// path, whatever the way to it; a file gone from the end of the way is a
// deletion, and its return a creation. The link below the folder root
// stays recorded as a link, by its target text.
TEST_F(LinkedFileRootScanTest, RootThatIsALinkToAFileIsCheckedThroughIt) {
    fs::create_directories(platform::path_from_utf8(at("srv")));
    fs::create_directories(platform::path_from_utf8(at("other")));
    if (!make_links()) GTEST_SKIP() << "this system does not let the test make links";
    ASSERT_TRUE(scan_linked(DetectedBy::StartupScan, true));
    EXPECT_TRUE(sent().empty());
    for (const std::string& root : {absolute_, relative_, chained_}) {
        const auto record = fim_read_record(store_.conn, root);
        ASSERT_TRUE(record && record->blob_sha) << root;
        EXPECT_EQ(record->sha256, sha256_hex("port = 1\n")) << root;
        EXPECT_EQ(blob(*record->blob_sha), "port = 1\n") << root;
    }
    const auto below = row("below.conf");
    ASSERT_TRUE(below && below->blob_sha);
    EXPECT_EQ(blob(*below->blob_sha), "-> " + real_ + "\n");
    EXPECT_FALSE(fim_read_record(store_.conn, real_)) << "the file is recorded under the roots only";

    write_file(real_, "port = 1\ndebug = true\n");
    ASSERT_TRUE(scan_linked());
    expect_each_root("file.modified", "+debug = true\n");

    fs::remove(platform::path_from_utf8(real_));
    ASSERT_TRUE(scan_linked());
    expect_each_root("file.deleted", "");
    EXPECT_THAT(rows(), ::testing::ElementsAre(path("below.conf")));

    write_file(real_, "port = 3\n");
    ASSERT_TRUE(scan_linked());
    expect_each_root("file.created", "+port = 3\n");
    ASSERT_TRUE(scan_linked());
    EXPECT_TRUE(sent().empty());
}

// A root's link pointed at another file is checked through its new target
// at the next scan: a file of its own is diffed against the old one; a
// secret file (by its own name) keeps its text out of the store; one of the
// agent's own files is never recorded.
TEST_F(LinkedFileRootScanTest, RetargetedLinkIsFollowedToItsNewFile) {
    fs::create_directories(platform::path_from_utf8(at("srv")));
    fs::create_directories(platform::path_from_utf8(at("other")));
    if (!make_links()) GTEST_SKIP() << "this system does not let the test make links";
    const std::string store_file = platform::utf8_from_path(dir_.path() / "db" / "brennock.db");
    AgentFiles own;
    own.files = {store_file};
    linked().agent_files = AgentFileFilter(own, linked().roots);
    ASSERT_TRUE(scan_linked(DetectedBy::StartupScan, true));
    write_file(at("etc/next/other.conf"), "port = 9\n");
    write_file(at("etc/keys/server.pem"), "-----BEGIN KEY-----\n");

    struct Case {
        const char* what;
        std::string target;
        std::optional<Change> change;  // of the absolute root; the chained root follows it
        std::string diff_or_reason;
    };
    const Case cases[] = {
        {"another file", at("etc/next/other.conf"), Change{"file.modified", absolute_}, "-port = 1\n+port = 9\n"},
        {"a secret file", at("etc/keys/server.pem"), Change{"file.modified", absolute_},
         std::string(kSecretFileReason)},
        {"the agent's own store", store_file, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pointing = at("srv/pointing");
        ASSERT_TRUE(try_create_symlink(platform::path_from_utf8(c.target), platform::path_from_utf8(pointing)));
        fs::rename(platform::path_from_utf8(pointing), platform::path_from_utf8(absolute_));
        ASSERT_TRUE(scan_linked());
        const std::vector<Event> events = sent();
        if (!c.change) {
            EXPECT_TRUE(events.empty());
            EXPECT_FALSE(fim_read_record(store_.conn, absolute_));
            EXPECT_FALSE(fim_read_record(store_.conn, chained_));
            continue;
        }
        std::vector<Change> got;
        for (const Event& e : events) {
            got.emplace_back(e.action, *e.target);
            if (e.details.contains("diff"))
                EXPECT_THAT(e.details["diff"].get<std::string>(), ::testing::HasSubstr(c.diff_or_reason));
            else
                EXPECT_EQ(e.details.value("content", ""), c.diff_or_reason);
        }
        EXPECT_THAT(got, UnorderedElementsAre(*c.change, Change{c.change->first, chained_}));
        const auto record = fim_read_record(store_.conn, absolute_);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->blob_sha.has_value(), c.target != at("etc/keys/server.pem"));
    }
}

// A file that is a root of its own inside another root is reached twice
// in one walk and checked once.
TEST_F(FileScanTest, FileRootInsideADirectoryRootIsCheckedOnce) {
    write("a.txt", "a\n");
    ASSERT_TRUE(scan(DetectedBy::StartupScan, true));
    write("web.config", "x\n");
    FimContext nested(settings_, store_.conn, builtin_redaction_rules(false), {path("web.config"), root_});
    ASSERT_TRUE(fim_scan(nested, DetectedBy::PeriodicScan, false, channel_.sender));
    EXPECT_THAT(changes(), UnorderedElementsAre(Change{"file.created", path("web.config")}));
    EXPECT_EQ(nested.files_seen, 2u);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A scan examines files on worker threads ahead of recording them; what
// it stores and reports must be exactly what checking one file after the
// other in walk order gives.
class ScanMatchesSerialChecksTest : public FimFixture {
protected:
    ScanMatchesSerialChecksTest() : serial_store_(open_event_store(dir_.path() / "serial" / "brennock.db")) {
        settings_.max_content_bytes = 4096;
    }

    // The files checked one by one in walk order, in one transaction.
    std::vector<Event> serial_scan(DetectedBy by) {
        if (!serial_ctx_) serial_ctx_.emplace(settings_, serial_store_.conn, builtin_redaction_rules(true), std::vector{root_});
        FimContext& c = *serial_ctx_;
        std::vector<Event> events;
        c.db.exec("BEGIN IMMEDIATE");
        fim_walk(c, c.roots, [&](const std::string& p, const platform::FileMetadata& metadata) {
            if (auto change = fim_check_file(c, p, by, metadata))
                events.push_back(commit_file_change(c.db, std::move(*change)));
            return true;
        });
        c.db.exec("COMMIT");
        return events;
    }

    static std::vector<std::string> stored(sql::Db& db) {
        std::vector<std::string> out;
        auto files = db.prepare(
            "SELECT quote(path) || '|' || quote(sha256) || '|' || size || '|' || mtime || '|' || quote(mode) || '|' ||"
            " quote(uid) || '|' || quote(blob_sha) FROM fim_files ORDER BY path");
        while (files.step()) out.push_back(files.text(0));
        auto blobs = db.prepare("SELECT sha256 || '|' || size || '|' || hex(data) FROM blobs ORDER BY sha256");
        while (blobs.step()) out.push_back(blobs.text(0));
        return out;
    }

    static std::vector<std::string> described(const std::vector<Event>& events) {
        std::vector<std::string> out;
        for (const Event& e : events)
            out.push_back(e.action + "|" + e.target.value_or("") + "|" + e.message + "|" + e.details.dump() + "|" +
                          e.before_sha.value_or("") + "|" + e.after_sha.value_or(""));
        return out;
    }

    void expect_same_as_serial(DetectedBy by) {
        ASSERT_TRUE(fim_scan(ctx(), by, false, channel_.sender));
        const std::vector<std::string> pooled = described(sent());
        const std::vector<std::string> serial = described(serial_scan(by));
        ASSERT_FALSE(pooled.empty());
        EXPECT_EQ(pooled, serial);
        EXPECT_EQ(stored(store_.conn), stored(serial_store_.conn));
    }

    EventStore serial_store_;
    std::optional<FimContext> serial_ctx_;
};

TEST_F(ScanMatchesSerialChecksTest, StoresAndReportsWhatSerialChecksDo) {
    // Many more files than the workers keep in flight, of every kind a
    // scan treats apart: texts (some identical, some with secrets), binary,
    // too large to keep, secret files, empty files and links.
    for (int i = 0; i < 300; ++i) {
        const std::string dir = "d" + std::to_string(i % 7) + "/";
        const std::string n = std::to_string(i);
        switch (i % 6) {
            case 0: write(dir + "same" + n + ".conf", "listen 80\nname = shared\n"); break;
            case 1: write(dir + "text" + n + ".conf", "line " + n + "\npassword=hunter" + n + "\n"); break;
            case 2: write(dir + "bin" + n + ".dat", std::string("\x01\x00\x02", 3) + n); break;
            case 3: write(dir + "big" + n + ".log", std::string(5000 + i, 'x') + "\n"); break;
            case 4: write(dir + "key" + n + ".pem", "secret " + n + "\n"); break;
            case 5: write(dir + "empty" + n + ".txt", ""); break;
        }
    }
    try_create_symlink("d0", path("link"));  // where the system lets the test make one
    ctx().chunk.files = 7;
    expect_same_as_serial(DetectedBy::StartupScan);

    // Edits, new files and a permission change, reported with their diffs.
    for (int i = 1; i < 300; i += 12) write("d" + std::to_string(i % 7) + "/text" + std::to_string(i) + ".conf", "edited\n");
    write("d3/new.conf", "token = abc\n");
    write("d4/same0.conf", "listen 80\nname = shared\n");
    std::filesystem::permissions(path("d0/same0.conf"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    expect_same_as_serial(DetectedBy::PeriodicScan);
}

}  // namespace
}  // namespace tw
