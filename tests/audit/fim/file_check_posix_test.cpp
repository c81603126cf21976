// File checks of what only a POSIX tree holds: FIFOs, links that loop,
// names that are not UTF-8, names longer than the file system allows.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <set>

#include "audit/fim/file_check.hpp"
#include "audit/fim/file_scan.hpp"
#include "audit/fim/fim_fixture.hpp"
#include "log_capture.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using FileCheckTest = FimFixture;

// Things a Windows tree never holds: a FIFO is never opened (the check
// would block for ever), and a file whose metadata cannot be examined
// (here: a looping link on its path) keeps its row instead of being
// reported deleted.
TEST_F(FileCheckTest, UnusualEntriesNeverBlockOrLoseRows) {
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    auto fifo = check("pipe");
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->action, "file.created");
    EXPECT_FALSE(row("pipe")->sha256);

    write("dir/file", "x\n");
    ASSERT_TRUE(check("dir/file"));
    fs::rename(path("dir"), path("dir.real"));
    fs::create_symlink("dir", path("dir"));  // dir -> dir: every lookup through it loops
    LogCapture log;
    EXPECT_FALSE(check("dir/file"));
    EXPECT_TRUE(row("dir/file"));
    EXPECT_EQ(log.count("WARN cannot examine file; keeping its record"), 1u);
}

// File names are bytes: the row keeps them as they are, the event shows
// them as valid text that no other name shares.
TEST_F(FileCheckTest, NonUtf8NameKeepsItsBytesInTheRow) {
    const std::string name = "caf\xe9.txt";
    write(name, "x\n");
    auto e = check(name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target, "\"" + root_ + "/caf\\xe9.txt\"");
    EXPECT_TRUE(is_valid_utf8(e->to_json()));
    EXPECT_TRUE(row(name));
    fs::remove(path(name));
    EXPECT_EQ(check(name)->action, "file.deleted");
}

// Two names that differ only in bytes that are not UTF-8 are two files in
// the trail: each change says which one, in its target, its message and
// its diff.
TEST_F(FileCheckTest, NamesThatAreNotUtf8NeverShareATrail) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"x\xff.txt", "x\\xff.txt"},
        {"x\xfe.txt", "x\\xfe.txt"},
        {"x\xef\xbf\xbd.txt", "x\xef\xbf\xbd.txt"},     // U+FFFD itself is valid text: kept as it is
        {"q\"\\\x80.txt", "q\\\"\\\\\\x80.txt"},  // quote and backslash beside a bad byte
        {"x\xed\xa0\x80.txt", "x\\u{d800}.txt"},       // a lone surrogate's bytes
    };
    std::set<std::string> targets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        write(c.name, "one\n");
        ASSERT_TRUE(check(c.name));
        write(c.name, "two\n");
        auto e = check(c.name);
        ASSERT_TRUE(e);
        const std::string shown = is_valid_utf8(c.name) ? path(c.name) : "\"" + root_ + "/" + c.shown + "\"";
        EXPECT_EQ(e->target, shown);
        EXPECT_EQ(e->message, "Modified " + shown + " (+1 -1)");
        EXPECT_THAT(e->details["diff"].get<std::string>(), ::testing::StartsWith("--- " + shown + " (before)\n"));
        targets.insert(*e->target);
    }
    EXPECT_EQ(targets.size(), std::size(cases));
}

// A path the system refuses as too long is never passed over in silence,
// whether a check or a walk meets it; the log shows its start and length.
TEST_F(FileCheckTest, PathTooLongForTheSystemIsLogged) {
    const std::string name(600, 'n');  // beyond any file system's name limit
    const std::string too_long = path(name);
    LogCapture log;
    EXPECT_FALSE(fim_check_file(ctx(), too_long, DetectedBy::Realtime));
    EXPECT_TRUE(fim_walk(ctx(), {too_long}, [](const std::string&, const platform::FileMetadata&) {
        ADD_FAILURE() << "nothing to visit";
        return true;
    }));
    const std::string shown = "WARN path too long for the system; it is not monitored path=" + path("nnn");
    EXPECT_EQ(log.count(shown), 2u);
    EXPECT_EQ(log.count("…[truncated " + std::to_string(too_long.size() - kLoggedPathBytes) +
                        " bytes] path_bytes=" + std::to_string(too_long.size()) + " error=path too long"),
              2u);
}

}  // namespace
}  // namespace tw
