// The command line where the test needs what POSIX alone has: FIFOs,
// another account run through setpriv, control characters in file names,
// and no service manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/entry_fixture.hpp"
#include "storage/store_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

TEST_F(EntryTest, VerifyRefusesADatabasePathThatIsAFifoAtOnce) {
    const auto fifo = dir_.path() / "fifo.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(config_, "[security]\nenabled = false\ndatabase = " + toml_path(fifo) + "\n");
    ProcessResult r = run_bounded({"--config", config_.string(), "verify"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: event store " + fifo.string() + " is not a regular file (it is a FIFO); refusing to open it\n");
}

// Another account may not read the store; when it tries, it is told which
// file and that reading needs the agent's account. A store made readable
// to it is read, though it cannot write the shared index beside it.
TEST_F(EntryTest, VerifyByAnotherAccountNamesTheStoreAndTheAccountItNeeds) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run verify as another account here";
    if (run_process({"/bin/sh", "-c", "test -x /usr/bin/setpriv"}).exit_code != 0) GTEST_SKIP() << "setpriv is missing";
    const auto db = dir_.path() / "data" / "brennock.db";
    {
        EventStore store = open_event_store(db);
        std::vector<Event> events{sample_event("one")};
        append_events(store, events);
    }  // a stopped store: no log or index files beside the database
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(config_, std::filesystem::perms(0644));
    auto as_nobody = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         tarnwick_binary(), "--config", config_.string()});
        return run_process(command, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    };

    ProcessResult owner_only = as_nobody({"verify"});
    EXPECT_EQ(owner_only.exit_code, 2);
    EXPECT_EQ(owner_only.err, "error: event store " + db.string() +
                                  " cannot be reached: Permission denied; reading it needs the account the agent "
                                  "runs as\n");

    // Made readable by others, but still writable by the agent alone: the
    // shared index cannot be made beside the database, and the store is
    // read without it, leaving nothing behind.
    std::filesystem::permissions(db.parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(db, std::filesystem::perms(0644));
    ProcessResult readable = as_nobody({"search", "--since", "2024-01-01T00:00:00Z", "--json"});
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_NE(readable.out.find("\"message\":\"one\""), std::string::npos) << readable.out;
    EXPECT_FALSE(std::filesystem::exists(db.string() + "-shm"));
}

// A configuration path holding an escape sequence and a line break is
// shown escaped: it can neither drive the terminal nor forge a line.
// (Windows file names hold no control characters.)
TEST_F(EntryTest, PathsInErrorAndNoteLinesAreShownEscaped) {
    const auto dir = dir_.path() / "evil\x1b[2J\nerror: forged \u202e";
    std::filesystem::create_directory(dir);
    const std::string shown = (dir_.path() / "evil\\u{1b}[2J\\nerror: forged \\u{202e}").string();

    const auto missing = dir / "missing.toml";
    ProcessResult note = run({"--config", missing.string(), "verify"});
    EXPECT_EQ(note.exit_code, 2);
    EXPECT_TRUE(note.err.starts_with("note: " + shown + "/missing.toml not found; using defaults\nerror: ")) << note.err;
    EXPECT_EQ(count_of(note.err, "\n"), 2u) << note.err;

    const auto malformed = dir / "tarnwick.toml";
    write_file(malformed, "[monitoring]\nnormal_interval_seconds = -5\n");
    ProcessResult error = run({"--config", malformed.string(), "verify"});
    EXPECT_EQ(error.exit_code, 2);
    EXPECT_EQ(error.err, "error: parsing config file " + shown +
                             "/tarnwick.toml: TOML parse error at line 2, column 27\n"
                             "  |\n"
                             "2 | normal_interval_seconds = -5\n"
                             "  |                           ^^\n"
                             "invalid value: integer `-5`, expected u64\n");
}

// (On Windows the service manager is the system's own: installing is
// tested with the service commands.)
TEST_F(EntryTest, ServiceInstallWritesTheMissingFileBeforeInstalling) {
    auto missing = dir_.path() / "svc" / "tarnwick.toml";
    // No sc.exe or net.exe here: the manager cannot be opened.
    ProcessResult r = run({"service", "install", "--config", missing.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "note: " + missing.string() + " not found; wrote the default configuration there\n"
                     "error: opening the Service Control Manager (run this from an elevated / "
                     "Administrator prompt): Access is denied. (os error 5)\n");
    EXPECT_TRUE(std::filesystem::exists(missing));

    // The second time the file is there: no note.
    ProcessResult again = run({"service", "install", "--config", missing.string()});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_TRUE(again.err.starts_with("error: opening the Service Control Manager")) << again.err;
}

// Removing the service reads no configuration: a file that no longer
// parses does not keep the service installed. (Here no service manager
// answers; on Windows the service commands' tests remove a real one.)
TEST_F(EntryTest, ServiceUninstallReadsNoConfiguration) {
    write_file(config_, "[thresholds]\ncpu_critical = 90.0.5\n");
    ProcessResult r = run({"--config", config_.string(), "service", "uninstall"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: the service is not installed: ")) << r.err;
}

}  // namespace
}  // namespace tw
