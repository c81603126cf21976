#include "audit/fim/file_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "audit/fim/fim_fixture.hpp"
#include "core/sha256.hpp"
#include "log_capture.hpp"
#include "system_expectations.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void set_mtime(const std::string& p, std::int64_t seconds) {
    const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
    fs::last_write_time(p, std::chrono::file_clock::from_sys(at));
}

using FileCheckTest = FimFixture;

// One file through its life: created, edited, touched, made read-only,
// turned binary, deleted.
TEST_F(FileCheckTest, FileLifeGivesOneEventPerDifference) {
    write("app.conf", "alpha\nbeta\n");
    auto created = check("app.conf");
    ASSERT_TRUE(created);
    const std::string target = path("app.conf");
    EXPECT_EQ(created->action, "file.created");
    EXPECT_EQ(created->category, Category::File);
    EXPECT_EQ(created->outcome, Outcome::Success);
    EXPECT_EQ(created->severity, Severity::Info);
    EXPECT_EQ(created->target, target);
    EXPECT_EQ(created->message, "Created " + target + " (11 bytes)");
    const std::string text_sha = sha256_hex("alpha\nbeta\n");
    EXPECT_EQ(created->after_sha, text_sha);
    EXPECT_FALSE(created->before_sha);
    EXPECT_EQ(created->details,
              nlohmann::json({{"detected_by", "realtime"},
                              {"diff", "--- " + target + " (before)\n+++ " + target + " (after)\n@@ -0,0 +1,2 @@\n+alpha\n+beta\n"},
                              {"lines_added", 2},
                              {"sha256_after", text_sha},
                              {"size_after", 11}}));
    EXPECT_EQ(blob(text_sha), "alpha\nbeta\n");
    auto r = row("app.conf");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sha256, text_sha);
    EXPECT_EQ(r->size, 11);
    EXPECT_EQ(r->mode, 0);
    EXPECT_FALSE(r->uid);
    EXPECT_EQ(r->blob_sha, text_sha);

    // The second of two lines replaced.
    write("app.conf", "alpha\nBETA\n");
    auto modified = check("app.conf", DetectedBy::PeriodicScan);
    ASSERT_TRUE(modified);
    EXPECT_EQ(modified->action, "file.modified");
    EXPECT_EQ(modified->message, "Modified " + target + " (+1 -1)");
    EXPECT_EQ(modified->before_sha, text_sha);
    EXPECT_EQ(modified->after_sha, sha256_hex("alpha\nBETA\n"));
    EXPECT_EQ(modified->details["detected_by"], "periodic scan");
    EXPECT_EQ(modified->details["lines_added"], 1);
    EXPECT_EQ(modified->details["lines_removed"], 1);
    EXPECT_EQ(modified->details["sha256_before"], text_sha);
    EXPECT_EQ(modified->details["size_before"], 11);
    EXPECT_EQ(modified->details["size_after"], 11);
    EXPECT_FALSE(modified->details.contains("diff_truncated"));
    EXPECT_THAT(modified->details["diff"].get<std::string>(), HasSubstr("@@ -1,2 +1,2 @@\n alpha\n-beta\n+BETA\n"));

    // Touched: a new time, the same bytes. No event; the row follows.
    set_mtime(target, 1'000'000'000);
    EXPECT_FALSE(check("app.conf"));
    EXPECT_EQ(row("app.conf")->mtime, 1'000'000'000);

    // Read-only without a content change.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::remove);
    auto perms = check("app.conf");
    ASSERT_TRUE(perms);
    EXPECT_EQ(perms->action, "file.permissions_changed");
    EXPECT_EQ(perms->message, "Permissions/owner changed on " + target);
    EXPECT_EQ(perms->details, nlohmann::json({{"detected_by", "realtime"}, {"mode_after", "1"}, {"mode_before", "0"}}));
    EXPECT_FALSE(perms->before_sha || perms->after_sha);
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(check("app.conf"));

    // A NUL byte near the start: hash only from now on.
    write("app.conf", std::string("al\0pha\n", 7));
    auto binary = check("app.conf");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->message, "Modified " + target + " (11 -> 7 bytes, binary or large file (hash only))");
    EXPECT_EQ(binary->details["content"], "binary or large file (hash only)");
    EXPECT_FALSE(binary->details.contains("diff"));
    EXPECT_EQ(binary->before_sha, sha256_hex("alpha\nBETA\n"));
    EXPECT_FALSE(binary->after_sha);
    EXPECT_FALSE(row("app.conf")->blob_sha);

    fs::remove(target);
    auto deleted = check("app.conf");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->action, "file.deleted");
    EXPECT_EQ(deleted->message, "Deleted " + target);
    EXPECT_FALSE(deleted->before_sha);  // the last content was not stored
    EXPECT_EQ(deleted->details, nlohmann::json({{"detected_by", "realtime"},
                                                {"sha256_before", sha256_hex(std::string("al\0pha\n", 7))},
                                                {"size_before", 7}}));
    EXPECT_FALSE(row("app.conf"));
    EXPECT_FALSE(check("app.conf"));  // gone and forgotten: nothing more
}

// Which contents are stored as text.
TEST_F(FileCheckTest, StoredTextRules) {
    settings_.max_content_bytes = 10000;
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        bool stored;
    };
    std::string nul_at_8192(9000, 'a');
    nul_at_8192[8192] = '\0';
    std::string nul_at_8191(9000, 'a');
    nul_at_8191[8191] = '\0';
    const std::vector<Case> cases = {
        {"exactly the content limit", "limit.txt", std::string(10000, 'x'), true},
        {"one byte over the limit", "over.txt", std::string(10001, 'x'), false},
        {"NUL only after the first 8192 bytes", "late-nul.txt", nul_at_8192, true},
        {"NUL within the first 8192 bytes", "early-nul.txt", nul_at_8191, false},
        {"invalid UTF-8", "latin1.txt", "caf\xe9\n", false},
        {"secret file by name", "server.pem", "not really a key\n", false},
        {"secret file by glob with a separator", "id_rsa", "key\n", false},
        {"empty file", "empty.txt", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file, c.content);
        auto e = check(c.file);
        ASSERT_TRUE(e);
        auto r = row(c.file);
        EXPECT_EQ(r->sha256, sha256_hex(c.content));  // always hashed
        EXPECT_EQ(r->blob_sha.has_value(), c.stored);
        EXPECT_EQ(e->after_sha.has_value(), c.stored);
        EXPECT_EQ(e->details.contains("diff"), c.stored);
        if (c.stored) EXPECT_EQ(blob(*r->blob_sha), c.content);
    }

    // A changed secret file names the reason.
    write("server.pem", "still not a key\n");
    auto e = check("server.pem");
    EXPECT_EQ(e->details["content"], "content not stored (secret file: hash only)");
}

// A file over the hash limit is tracked by size and time alone.
TEST_F(FileCheckTest, FileOverTheHashLimitIsComparedBySizeAndTime) {
    settings_.max_hash_bytes = 100;
    write("big.bin", std::string(200, 'b'));
    auto created = check("big.bin");
    EXPECT_FALSE(created->details.contains("sha256_after"));
    EXPECT_FALSE(row("big.bin")->sha256);
    write("big.bin", std::string(200, 'c'));  // same size
    set_mtime(path("big.bin"), 1'700'000'000);
    auto changed = check("big.bin");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->action, "file.modified");
    EXPECT_FALSE(changed->details.contains("sha256_before"));
}

TEST_F(FileCheckTest, SecretsInStoredTextsAreRedacted) {
    write("db.json", "{\"db_password\": \"hunter2\"}\npassword=s3cret\n");
    auto e = check("db.json");
    const std::string stored = "{\"db_password\": ***}\npassword=***\n";
    EXPECT_EQ(blob(*e->after_sha), stored);
    EXPECT_EQ(e->after_sha, sha256_hex(stored));
    EXPECT_NE(row("db.json")->sha256, row("db.json")->blob_sha);  // the file's own hash is of its bytes
    EXPECT_EQ(e->details["diff"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_EQ(e->details["diff"].get<std::string>().find("s3cret"), std::string::npos);

    redact_ = false;
    ctx_.reset();
    write("other.env", "password=s3cret\n");
    EXPECT_EQ(blob(*check("other.env")->after_sha), "password=s3cret\n");
}

// A web.config whose password changed: the stored texts both hide it and
// are the same, so the change says that only hidden values changed instead
// of an empty diff. A change of a visible line next to it is a diff again.
TEST_F(FileCheckTest, ChangeOfHiddenValuesOnlySaysSo) {
    const auto config = [](const std::string& password, const std::string& size) {
        return "<appSettings>\r\n  <add key=\"SmtpPassword\" value=\"" + password + "\" />\r\n  <add key=\"PageSize\" value=\"" +
               size + "\" />\r\n</appSettings>\r\n";
    };
    write("web.config", config("0ldS3cret!", "20"));
    auto created = check("web.config");
    ASSERT_TRUE(created);
    const std::string target = path("web.config");

    write("web.config", config("N3wS3cret!", "20"));
    auto hidden = check("web.config");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->action, "file.modified");
    EXPECT_EQ(hidden->message, "Modified " + target + " (117 -> 117 bytes, only hidden values changed)");
    EXPECT_EQ(hidden->details["content"], "only hidden values changed");
    EXPECT_FALSE(hidden->details.contains("diff"));
    EXPECT_NE(hidden->details["sha256_before"], hidden->details["sha256_after"]);
    EXPECT_EQ(hidden->before_sha, created->after_sha);
    EXPECT_EQ(hidden->after_sha, created->after_sha);
    EXPECT_EQ(blob(*hidden->after_sha), config("***", "20"));
    EXPECT_EQ(hidden->to_json().find("S3cret"), std::string::npos);

    write("web.config", config("Th1rdS3cret!", "50"));
    auto visible = check("web.config");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->message, "Modified " + target + " (+1 -1)");
    EXPECT_THAT(visible->details["diff"].get<std::string>(),
                HasSubstr("-  <add key=\"PageSize\" value=\"20\" />\r\n+  <add key=\"PageSize\" value=\"50\" />\r\n"));
    EXPECT_EQ(visible->to_json().find("S3cret"), std::string::npos);
}

// A text stored before the rules knew a shape (here by a monitor that did
// not redact) holds its secret in clear. The next change of the file is
// diffed against that text read with today's rules, so the secret is not
// copied into the new change, and a change of the hidden value alone is
// still said to be one.
TEST_F(FileCheckTest, EarlierTextIsReadWithTodaysRules) {
    // The earlier text, stored as it was; then the file as it is now,
    // checked by today's monitor.
    const auto change = [&](const std::string& earlier, const std::string& now) {
        redact_ = false;
        ctx_.reset();
        write("app.env", earlier);
        EXPECT_TRUE(check("app.env"));
        redact_ = true;
        ctx_.reset();
        write("app.env", now);
        return check("app.env");
    };

    auto visible = change("DB_PASS=0ldS3cret\nMODE=a\n", "DB_PASS=N3wS3cret\nMODE=b\n");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->message, "Modified " + path("app.env") + " (+1 -1)");
    EXPECT_EQ(visible->details["diff"].get<std::string>().find("S3cret"), std::string::npos)
        << visible->details["diff"];
    EXPECT_EQ(blob(*visible->after_sha), "DB_PASS=***\nMODE=b\n");

    auto hidden = change("DB_PASS=Th1rdS3cret\nMODE=b\n", "DB_PASS=F0urthS3cret\nMODE=b\n");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->details["content"], "only hidden values changed");
    EXPECT_EQ(hidden->to_json().find("S3cret"), std::string::npos);
}

// A link is recorded by its target text, as it is.
TEST_F(FileCheckTest, LinksAreRecordedByTheirTarget) {
    if (!try_create_symlink("password=abc", path("link")))
        GTEST_SKIP() << "this system does not let the test make links";
    auto e = check("link");
    ASSERT_TRUE(e);
    const std::string text = "-> password=abc\n";
    EXPECT_EQ(e->after_sha, sha256_hex(text));
    EXPECT_EQ(row("link")->sha256, row("link")->blob_sha);
    EXPECT_EQ(blob(*e->after_sha), text);

    fs::remove(path("link"));
    try_create_symlink("elsewhere", path("link"));
    auto retargeted = check("link");
    EXPECT_EQ(retargeted->message, "Modified " + path("link") + " (+1 -1)");
}

TEST_F(FileCheckTest, ExcludedPathsAndDirectoriesGetNoRow) {
    write("scratch.tmp", "x");
    EXPECT_FALSE(check("scratch.tmp"));
    EXPECT_FALSE(row("scratch.tmp"));
    fs::create_directories(path("dir"));
    EXPECT_FALSE(check("dir"));
    EXPECT_FALSE(row("dir"));

    // A file that becomes a directory keeps its old row.
    write("becomes-dir", "x");
    ASSERT_TRUE(check("becomes-dir"));
    fs::remove(path("becomes-dir"));
    fs::create_directories(path("becomes-dir"));
    EXPECT_FALSE(check("becomes-dir"));
    EXPECT_TRUE(row("becomes-dir"));
}

// A file that cannot be read (a program keeps it to itself) has no hash:
// it is compared by size and time.
TEST_F(FileCheckTest, UnreadableFileIsComparedBySizeAndTime) {
    write("locked", "secret\n");
    ReadingBlocked blocked(path("locked"));
    if (!blocked.active()) GTEST_SKIP() << "cannot keep the test from reading the file";
    LogCapture log;
    auto e = check("locked");
    ASSERT_TRUE(e);
    EXPECT_FALSE(row("locked")->sha256);
    EXPECT_EQ(log.count("WARN cannot read file; comparing by size and time"), 1u);
}

// A stored text that is damaged or missing does not stop the monitor:
// the change is reported without a diff, and the reason says that the
// earlier text could not be read (the file is no binary one).
TEST_F(FileCheckTest, UnreadableStoredTextGivesAChangeWithoutDiff) {
    struct Case {
        const char* name;
        const char* damage;
        std::size_t warnings;
    };
    for (const Case& c : {Case{"damaged", "UPDATE blobs SET data = x'00' WHERE sha256 = ?", 1},
                          Case{"missing", "DELETE FROM blobs WHERE sha256 = ?", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".txt";
        write(file, "one\n");
        const std::string key = *check(file)->after_sha;
        store_.conn.run(c.damage, key);
        write(file, "two\n");
        LogCapture log;
        auto e = check(file);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->details["content"], "earlier text could not be read (no diff)");
        EXPECT_EQ(e->message, "Modified " + path(file) + " (4 -> 4 bytes, earlier text could not be read (no diff))");
        EXPECT_EQ(e->before_sha, key);
        EXPECT_EQ(e->after_sha, sha256_hex("two\n"));
        EXPECT_EQ(log.count("WARN stored content of a file cannot be read; reporting the change without a diff"),
                  c.warnings);
        EXPECT_EQ(row(file)->blob_sha, sha256_hex("two\n"));
    }
}

// A change's row goes with its event: until the pipeline settles it, the
// committed row stays as it was, and the next look at the file compares
// with the state the change reported. Settled as dropped, the row falls
// back to the committed one and the change is reported from there.
TEST_F(FileCheckTest, ChangeOnItsWayIsWhatTheNextCheckComparesWith) {
    write("a.txt", "one\n");
    set_mtime(path("a.txt"), 1'000'000'000);
    ASSERT_TRUE(check("a.txt"));
    write("a.txt", "two\n");
    set_mtime(path("a.txt"), 1'000'000'100);
    std::optional<FileChange> first = fim_check_file(ctx(), path("a.txt"), DetectedBy::Realtime);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->row.path, path("a.txt"));
    ASSERT_TRUE(first->row.record);
    EXPECT_EQ(first->row.record->blob_sha, sha256_hex("two\n"));
    EXPECT_EQ(row("a.txt")->blob_sha, sha256_hex("one\n"));
    EXPECT_EQ(blob(sha256_hex("two\n")), "two\n");  // the text is stored at once

    // Touched only: nothing to report, and the row is not brought forward
    // past the change still on its way.
    set_mtime(path("a.txt"), 1'000'000'200);
    EXPECT_FALSE(fim_check_file(ctx(), path("a.txt"), DetectedBy::Realtime));
    EXPECT_EQ(row("a.txt")->mtime, 1'000'000'000);

    write("a.txt", "three\n");
    std::optional<FileChange> second = fim_check_file(ctx(), path("a.txt"), DetectedBy::Realtime);
    ASSERT_TRUE(second);
    EXPECT_THAT(second->event.details["diff"].get<std::string>(), HasSubstr("-two\n+three\n"));

    first->row.settlement->dropped();
    second->row.settlement->dropped();
    std::optional<FileChange> again = fim_check_file(ctx(), path("a.txt"), DetectedBy::Realtime);
    ASSERT_TRUE(again);
    EXPECT_THAT(again->event.details["diff"].get<std::string>(), HasSubstr("-one\n+three\n"));
    commit(std::move(*again));
    EXPECT_EQ(row("a.txt")->blob_sha, sha256_hex("three\n"));
    EXPECT_FALSE(check("a.txt"));
}

// A file deleted while its creation is on its way is reported deleted; a
// deletion on its way leaves nothing to compare with.
TEST_F(FileCheckTest, DeletionOnItsWay) {
    write("new.txt", "x\n");
    std::optional<FileChange> created = fim_check_file(ctx(), path("new.txt"), DetectedBy::Realtime);
    ASSERT_TRUE(created);
    fs::remove(path("new.txt"));
    std::optional<FileChange> deleted = fim_check_file(ctx(), path("new.txt"), DetectedBy::Realtime);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->event.action, "file.deleted");
    EXPECT_FALSE(deleted->row.record);
    EXPECT_FALSE(fim_check_file(ctx(), path("new.txt"), DetectedBy::Realtime));
    commit(std::move(*created));
    commit(std::move(*deleted));
    EXPECT_FALSE(row("new.txt"));
}

TEST(FimPatterns, ContentExcludeAlsoMatchesWindowsPathsWithForwardSlashes) {
    FimConfig s;  // the built-in lists
    struct Case {
        const char* path;
        bool secret;
    };
    for (const Case& c : {Case{"C:\\Users\\admin\\.ssh\\id_rsa", true},
                          Case{"C:\\ProgramData\\ssh\\ssh_host_ed25519_key", true},
                          Case{"C:\\inetpub\\wwwroot\\.env", true},
                          Case{"C:\\certs\\server.pem", true},
                          Case{"C:\\inetpub\\wwwroot\\web.config", false},
                          Case{"/etc/shadow", true},
                          Case{"/etc/hosts", false}})
        EXPECT_EQ(fim_content_excluded(s, c.path), c.secret) << c.path;
    // Exclusion stays as written: a '/' glob never matches a '\' path.
    EXPECT_FALSE(fim_excluded(s, "C:\\repo\\.git\\config"));
    EXPECT_TRUE(fim_excluded(s, "C:\\Windows\\Temp\\x.tmp"));
}

}  // namespace
}  // namespace tw
