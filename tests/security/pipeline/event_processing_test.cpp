/*
 * Tests process_event, which turns one incoming event into the events stored for it, inside a
 * transaction on the pipeline's store. The fixture builds a pipeline, opens a transaction, and
 * creates an EventWriter on the store's head and connection. run() then passes each event together
 * with a WorkingView of the pipeline's sessions, rules, redactor, recent processes and settings.
 * The checks cover text capping after redaction, the host and command-line handling, filtering of
 * ignored or sessionless processes, session counters, attribution of file changes, and snapshots.
 */
#include "security/pipeline/event_processing.hpp"

#include <gtest/gtest.h>

#include "security/pipeline/pipeline_fixture.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw {
namespace {

class EventProcessingTest : public PipelineTest {
protected:
    void SetUp() override {
        // svchost.exe is the only ignored name; the ProcessFilter cases show it matched regardless
        // of case and only as the whole name.
        config_.security.process.ignore_names = {"svchost.exe"};
        rebuild();
    }

    void rebuild() {
        // The transaction is reset before the pipeline is replaced, so it never outlives the
        // connection it was opened on. A config change takes effect only through rebuild.
        tx_.reset();
        p_ = make_pipeline();
        tx_.emplace(p_->store.conn);
        writer_.emplace(EventWriter{p_->store.head, p_->store.conn});
    }

    std::vector<Event> run(Event e) {
        // The view is built anew on each call from the pipeline's current members, so a rebuilt
        // pipeline is always the one used.
        WorkingView view{p_->sessions, p_->rules,         p_->redactor,     p_->recent_processes,
                         p_->host,     p_->ignore_names,  p_->sessions_only, p_->capture_command_lines};
        return process_event(std::move(e), *writer_, view);
    }

    // Opens a session for user alice on key ts:1 and returns its id.
    std::string alice_session() {
        // The logon is an hour before kTestNow, so later events fall inside the session. The first
        // stored event carries the new session id.
        auto stored = run(logon_event("alice", "rdp", kTestNow - 1h, {"ts:1"}));
        return *stored.at(0).session_id;
    }

    std::unique_ptr<SecurityPipeline> p_;
    std::optional<sql::Transaction> tx_;
    std::optional<EventWriter> writer_;
};

struct CapCase {
    const char* name;
    std::string message;
    std::string stored;
};

class TextCap : public EventProcessingTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(TextCap, CapsTheRedactedText) {
    Event e = make_test_event(Category::Auth, "auth.failure", GetParam().message, kTestNow);
    auto stored = run(std::move(e));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].message, GetParam().stored);
}

// 8191 single bytes, so a two-byte character appended after them straddles the 8192-byte cap.
const std::string k8191(8191, 'a');

// Exactly 8192 bytes are kept whole. With 8193, 8192 are kept and an ellipsis with the count of
// cut bytes is added. When the cap would split a character, the whole character goes, so 2 bytes
// are cut. Redaction replaces the 100 characters after password= with ***, and the result fits
// under the cap.
INSTANTIATE_TEST_SUITE_P(
    Messages, TextCap,
    ::testing::Values(
        CapCase{"ExactlyTheCap", std::string(8192, 'a'), std::string(8192, 'a')},
        CapCase{"OneByteOver", std::string(8193, 'a'), std::string(8192, 'a') + "\u2026[truncated 1 bytes]"},
        CapCase{"CutBeforeAWholeCharacter", k8191 + "\u00e9", k8191 + "\u2026[truncated 2 bytes]"},
        // Redaction comes first: the shortened text fits and stays whole.
        CapCase{"RedactedBeforeCapping", std::string(8170, 'a') + " password=" + std::string(100, 'h'),
                std::string(8170, 'a') + " password=***"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventProcessingTest, StoresTheRedactedCommandLineAndTheHost) {
    // The producer's host is replaced by the pipeline's host1. The password after -p is masked
    // alike in the command line, the message and the recent-process record, and the stored event
    // gets an id.
    Event e = process_event_of("mysql", "mysql -u root -phunter2", kTestNow, 10);
    e.host = "producer";
    e.message = "ran mysql -phunter2";
    auto stored = run(std::move(e));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host, "host1");
    EXPECT_EQ(stored[0].process->command_line, "mysql -u root -p***");
    EXPECT_EQ(stored[0].message, "ran mysql -p***");
    ASSERT_EQ(p_->recent_processes.size(), 1u);
    EXPECT_EQ(p_->recent_processes.items()[0].command_line, "mysql -u root -p***");
    EXPECT_TRUE(stored[0].id.has_value());
}

// The command a service runs, given in the details, and the command line
// of a process are redacted alike; a file change's diff is made of texts
// that were redacted when they were stored and is kept as it is.
TEST_F(EventProcessingTest, RedactsTextDetailsButNotTheDiff) {
    // The secret argument in the service's command is masked in both the message and image_path.
    // The other details, including the integer, are kept as they were.
    Event service = make_test_event(Category::Service, "service.installed",
                                    R"(Service installed: backup (cmd /c net use \\fs01\b S3cret /user:CORP\svc))", kTestNow);
    service.set_detail("image_path", R"(cmd /c net use \\fs01\b S3cret /user:CORP\svc)");
    service.set_detail("start_type", "auto start");
    service.set_detail("ts_session", std::uint32_t{2});
    auto stored = run(std::move(service));
    ASSERT_FALSE(stored.empty());  // the event, and the alert of a service installation
    EXPECT_EQ(stored[0].message, R"(Service installed: backup (cmd /c net use \\fs01\b *** /user:CORP\svc))");
    EXPECT_EQ(stored[0].details, nlohmann::json({{"image_path", R"(cmd /c net use \\fs01\b *** /user:CORP\svc)"},
                                                 {"start_type", "auto start"},
                                                 {"ts_session", 2}}));

    Event file = file_event("/etc/app.conf", kTestNow);
    // "password:" alone on a line, then "ready": read as one assignment,
    // the diff would lose its added line.
    file.set_detail("diff", "--- a\n+++ b\n@@ -1 +1 @@\n-password:\n+ready\n");
    EXPECT_EQ(run(std::move(file)).at(0).details["diff"], "--- a\n+++ b\n@@ -1 +1 @@\n-password:\n+ready\n");
}

TEST_F(EventProcessingTest, WithoutCommandLinesProcessMessagesAreReworded) {
    // With command lines off, the command line is dropped and the message becomes "Executed" plus
    // the process name; recent processes record an empty line. Without process info the name reads
    // "process", and events of other categories are only redacted.
    config_.security.capture_command_lines = false;
    rebuild();
    auto stored = run(process_event_of("sh", "sh -c 'cat /etc/shadow'", kTestNow, 10));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].process->command_line, std::nullopt);
    EXPECT_EQ(stored[0].message, "Executed sh");
    EXPECT_EQ(p_->recent_processes.items().at(0).command_line, "");

    auto bare = run(make_test_event(Category::Process, "process.exit", "gone", kTestNow));
    EXPECT_EQ(bare.at(0).message, "Executed process");
    auto other = run(make_test_event(Category::Auth, "auth.failure", "token=abc", kTestNow));
    EXPECT_EQ(other.at(0).message, "token=***");
}

struct FilterCase {
    const char* name;
    std::string process_name;
    bool sessions_only;
    std::vector<std::string> keys;
    bool kept;
};

class ProcessFilter : public EventProcessingTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ProcessFilter, DropsIgnoredAndSessionlessProcesses) {
    const auto& c = GetParam();
    config_.security.process.sessions_only = c.sessions_only;
    rebuild();
    // alice's session holds key ts:1, so an event keyed ts:1 is in a session and one keyed ts:99
    // is not. A dropped process is neither stored nor recorded in recent_processes.
    alice_session();
    auto stored = run(process_event_of(c.process_name, "x", kTestNow, 10, c.keys));
    EXPECT_EQ(stored.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(p_->recent_processes.size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProcessFilter,
    ::testing::Values(FilterCase{"IgnoredInOtherCase", "SVCHOST.EXE", false, {}, false},
                      FilterCase{"PrefixIsNotIgnored", "svchost.exe.bak", false, {}, true},
                      FilterCase{"SuffixIsNotIgnored", "my-svchost.exe", false, {}, true},
                      FilterCase{"SessionlessDropped", "sh", true, {"ts:99"}, false},
                      FilterCase{"InSessionKept", "sh", true, {"ts:1"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventProcessingTest, CountsEventsInTheirSession) {
    const std::string id = alice_session();
    run(process_event_of("sh", "sh", kTestNow, 10, {"ts:1"}));
    Event exit = process_event_of("sh", "sh", kTestNow + 1s, 10, {"ts:1"});
    // The exit event of the same shell leaves the command count at 1.
    exit.action = "process.exit";
    run(std::move(exit));
    // The sudo event is keyed pid:10, the shell started in the session. It is counted there as
    // privileged and raises the session's highest severity to Medium.
    Event sudo = process_event_of("sudo", "sudo vi /etc/hosts", kTestNow + 2s, 11, {"pid:10"});
    sudo.category = Category::Privilege;
    sudo.action = "privilege.sudo";
    sudo.severity = Severity::Medium;
    run(std::move(sudo));
    auto file = run(file_event("/etc/hosts", kTestNow + 3s));

    const LoginSession& s = p_->sessions.session_map.at(id);
    EXPECT_EQ(s.commands, 1u);
    EXPECT_EQ(s.privileged, 1u);
    EXPECT_EQ(s.file_changes, 1u);
    EXPECT_EQ(s.max_severity, Severity::Medium);
    EXPECT_EQ(s.last_activity, kTestNow + 3s);

    // The sudo command was recorded as evidence and names the file; the
    // hosts file is sensitive, so its change is followed by an alert.
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1].action, "alert.sensitive_file");
    EXPECT_EQ(file[1].session_id, id);
    EXPECT_EQ(file[0].session_id, id);
    EXPECT_EQ(file[0].details["attribution"]["confidence"], "high");
    EXPECT_EQ(p_->recent_processes.items().back().name, "sudo");
}

TEST_F(EventProcessingTest, LowConfidenceLeavesTheChangeUnowned) {
    // With a session open but no process tied to the file, the change gets low confidence and is
    // left without a session.
    alice_session();
    auto stored = run(file_event("/etc/hosts", kTestNow));
    EXPECT_EQ(stored.at(0).session_id, std::nullopt);
    EXPECT_EQ(stored.at(0).details["attribution"]["confidence"], "low");
}

TEST_F(EventProcessingTest, RunAsUserIsNotAttributed) {
    Event e = file_event("/etc/hosts", kTestNow);
    // A change made under a run-as account takes that account as its user and gets no attribution
    // details.
    e.process = ProcessInfo{};
    e.process->run_as = "SYSTEM";
    auto stored = run(std::move(e));
    EXPECT_EQ(stored.at(0).user, "SYSTEM");
    EXPECT_TRUE(stored.at(0).details.is_null());
}

TEST_F(EventProcessingTest, SnapshotIsNeverStoredItself) {
    alice_session();
    // The snapshot lists no live keys of kind ts, so alice's session on ts:1 is reported as ended
    // unobserved. The snapshot itself is not stored, and the new event takes id 2, after the
    // logon's 1.
    Event snapshot = make_test_event(Category::Session, "session.snapshot", "live session snapshot", kTestNow);
    snapshot.set_detail("key_kind", "ts");
    snapshot.set_detail("keys", std::vector<std::string>{});
    auto stored = run(std::move(snapshot));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].action, "session.ended_unobserved");
    EXPECT_EQ(stored[0].id, 2);  // after the logon
}

}  // namespace
}  // namespace tw
