/*
 * Tests start-up of security auditing: opening the event store, recording earlier losses, choosing
 * and starting audit sources, opening forwarders and taking a snapshot of sessions already open.
 * The fixture puts storage in a temp directory and runs on a fake clock. It swaps the source
 * starters for recorders whose threads end at once, and lets each test set the host's session
 * list. Each test calls start or start_security_auditing_or_wait and shuts down in the agent's
 * order through stop. It then reads the store through a fresh read-only connection to check the
 * events, sessions and state rows written. Tests that start more than once reset flag_ first,
 * because stop leaves it stopped.
 */
#include "agent/security_startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "audit/eventlog/bookmarks.hpp"
#include "fake_tools.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"
#include "log_capture.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "security/sessions/session_store.hpp"
#include "core/folder_wait.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_location.hpp"
#include "storage/store_lock.hpp"
#include "system_expectations.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// State keys for event-log positions are this channel name prefixed by "winlog:".
const std::string kTerminalServices = "Microsoft-Windows-TerminalServices-LocalSessionManager/Operational";

// Seconds since 1970 of a time shortly before the fake clock's now.
std::int32_t seconds_before_now(std::chrono::seconds before) {
    // Gives session logon times relative to the fake clock. kTestNow is 2026-03-05T10:00:00Z, so
    // two hours before is 08:00:00Z as whole seconds.
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>((kTestNow - before).time_since_epoch()).count());
}

// An active session as the host's session list reports it.
platform::TerminalSession session(std::uint32_t id, std::string user, std::string station, std::int64_t logon_time,
                                  std::optional<std::array<std::uint8_t, 4>> client = std::nullopt) {
    // Every session built here is Active; a client address is set only when a test passes one.
    platform::TerminalSession s;
    s.id = id;
    s.state = platform::TerminalSessionState::Active;
    s.user = std::move(user);
    s.station = std::move(station);
    s.logon_time = logon_time;
    s.client_ipv4 = client;
    return s;
}

// What the recording source starters were given.
struct StartedSources {
    // Labels build up in the order the starters run, which SourceChoice compares; each other field
    // holds the latest call's argument.
    std::vector<std::string> labels;
    std::vector<ChannelSubscription> subscriptions;
    Nanos eventlog_interval{0};
    std::uint32_t process_id = 0;
    Nanos poll_interval{0};
    bool fim_redact = false;
    bool fim_hears_pipeline = false;  // the monitor learns how the pipeline's writes fare
    AgentFiles fim_agent_files;       // what the monitor leaves out
};

class SecurityStartupTest : public testing::Test {
protected:
    // By default the process poller and the event-log reader start, and file integrity stays off
    // unless a test turns it on.
    SecurityStartupTest() {
        config_.server.name = "host1";
        config_.storage.base_dir = dir_.path() / "data";
        config_.security.process.mode = "poll";
        config_.security.fim.enabled = false;
        options_.clock = clock_;
        // The host's session list is read when start runs, so tests set sessions_ before starting;
        // nullopt stands for a list that cannot be read.
        options_.terminal_sessions = [this] { return sessions_; };
        options_.pipeline_timings.receive_wait = 10ms;
        record_sources();
        // No tool answers: every channel without a stored position starts at 0.
        tools_.add("wevtutil", {.exit_code = 2});
    }

    // Source starters that record their arguments and start a thread that
    // ends at once.
    void record_sources() {
        // The starters capture started_ by reference, and tests reset it with assignment; the
        // object stays the same, so the captured reference stays valid.
        auto& s = started_;
        options_.sources.eventlog = [&s](EventSender, std::vector<ChannelSubscription> subscriptions, Nanos interval,
                                         RunningFlag, std::uint32_t pid) {
            s.labels.push_back("eventlog");
            s.subscriptions = std::move(subscriptions);
            s.eventlog_interval = interval;
            s.process_id = pid;
            // The thread ends at once, so stop's joins never wait on a fake source.
            return NamedThread::spawn("fake-eventlog", [] {});
        };
        options_.sources.process_poller = [&s](EventSender, Nanos interval, RunningFlag) {
            s.labels.push_back("procpoll");
            s.poll_interval = interval;
            return NamedThread::spawn("fake-procpoll", [] {});
        };
        options_.sources.file_integrity = [&s](EventSender, FimConfig, EventStore, RunningFlag, bool redact,
                                               std::shared_ptr<const PipelineHealth> health, AgentFiles agent_files,
                                               std::optional<StoreLock>) {
            s.labels.push_back("fim");
            s.fim_redact = redact;
            // Records only whether a PipelineHealth was handed over; a null pointer means the
            // monitor would not learn how writes fare.
            s.fim_hears_pipeline = health != nullptr;
            s.fim_agent_files = std::move(agent_files);
            return NamedThread::spawn("fake-fim", [] {});
        };
    }

    // The store's file name under base_dir; the suffixes -wal, -shm, .lock and .lost are checked
    // against this path in SourceArguments.
    std::filesystem::path db_path() const { return config_.storage.base_dir / "brennock.db"; }

    // Uses the fixture's flag, notification sender and options, so changes a test makes to
    // options_ before this call take effect.
    SecurityHandle start() { return start_security_auditing(config_, notifications_.sender, flag_, options_); }

    // The agent run's shutdown, without its deadlines.
    void stop(SecurityHandle& handle) {
        // Collectors are joined before the event sender is released, so no source is still sending
        // when the pipeline is joined last.
        flag_.stop();
        for (NamedThread& c : handle.collectors) c.join();
        handle.read_only_store->take();
        handle.events.release();
        handle.pipeline.join();
    }

    void start_and_stop() {
        SecurityHandle handle = start();
        stop(handle);
    }

    // Each call opens its own read-only connection and returns column 0 of every row as text;
    // callers join several columns in SQL when they need them.
    std::vector<std::string> stored(const std::string& sql) {
        EventStore r = open_event_store_read_only(db_path());
        auto st = r.conn.prepare(sql);
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0));
        return out;
    }

    // A session of an earlier run with the key "ts:99".
    void store_session(const std::string& id, SessionStatus status) {
        // Opening the store creates it if missing, so a session can be planted before any start.
        EventStore store = open_event_store(db_path());
        LoginSession s;
        s.id = id;
        s.user = "carol";
        s.protocol = "rdp";
        s.start_ts = s.last_activity = kTestNow - 24h;
        s.status = status;
        if (status == SessionStatus::Ended) {
            s.end_ts = kTestNow - 23h;
            s.end_reason = "logoff";
        }
        // Both planted sessions use the key "ts:99", which no session in the host lists here has,
        // so an active one is taken as gone at the next start.
        s.keys = {"ts:99"};
        s.base_keys = 1;
        upsert_session(store.conn, "host1", s);
    }

    void store_state(const std::map<std::string, std::string>& values) {
        EventStore store = open_event_store(db_path());
        // Values go in as state rows, such as event-log positions under "winlog:<channel>" and
        // source marks, before the start reads them.
        for (const auto& [key, value] : values) set_state(store.conn, key, value);
    }

    TempDir dir_;
    FakeTools tools_;
    // Wall time starts at kTestNow and monotonic time at 24h; advance moves both forward.
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kTestNow, MonoTime(24h));
    Config config_;
    SecurityStartOptions options_;
    // The host's session list: unreadable until a test sets it.
    std::optional<std::vector<platform::TerminalSession>> sessions_;
    StartedSources started_;
    Channel<Notification> notifications_ = make_notification_queue();
    RunningFlag flag_;
};

// Each case starts from a fresh directory and a reset Config and store opener, so one case's setup
// cannot leak into the next. The start must throw an error chain naming the cause, start no source
// and log neither the start line nor the session discovery.
TEST_F(SecurityStartupTest, FailuresThePipelineCannotRunWithoutFailTheWholeStart) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"first connection unopenable",
         [this] {
             write_file(dir_.path() / "plain-file", "x");
             // The database path runs through a regular file, so the first connection cannot be
             // opened.
             config_.security.database = (dir_.path() / "plain-file" / "brennock.db").string();
         },
         "plain-file"},
        {"open sessions unreadable",
         [this] {
             config_.forward.ndjson.enabled = true;
             EventStore store = open_event_store(db_path());
             // A text value in a column read as a number makes reading the open sessions fail with
             // "invalid column type".
             store.conn.exec(
                 "INSERT INTO sessions VALUES ('S1', 'h', 'u', 'rdp', NULL, 'not a port', NULL, NULL, "
                 "'2026-03-05T08:00:00.000000Z', NULL, '2026-03-05T08:00:00.000000Z', 'active', NULL, "
                 "'[\"ts:1\"]', 1, 0, 0, 0, 0, 0)");
         },
         "invalid column type"},
        {"start-up connection unopenable",
         [this] {
             // The counter is shared so that copies of the lambda agree; the first opening goes
             // through and the second throws.
             auto opened = std::make_shared<int>(0);
             options_.open_store = [opened](const std::filesystem::path& p) {
                 if (++*opened == 2) throw Error("opening the second connection: disk gone");
                 return open_event_store(p);
             };
         },
         "opening the second connection: disk gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        // Resetting the Config drops a database override left by an earlier case.
        config_ = Config{};
        config_.storage.base_dir = fresh.path();
        config_.security.process.mode = "poll";
        options_.open_store = open_event_store;
        c.arrange();
        LogCapture log;
        try {
            start();
            ADD_FAILURE() << "start-up did not fail";
        } catch (const std::exception& e) {
            EXPECT_THAT(error_chain(e), HasSubstr(c.error));
        }
        EXPECT_TRUE(started_.labels.empty());
        EXPECT_EQ(log.count("security auditing started"), 0u);
        EXPECT_EQ(log.count("discovered sessions"), 0u);
    }
}

// A store that cannot be opened yet (here a folder stands where the
// database should be) does not end security auditing for the run: the
// handle waits with the store's lock and the event channel, the lock file
// tells `doctor` since when nothing is recorded, and the retry that works
// records the span as an "agent.events_lost" event after "agent.started",
// with what was sent meanwhile.
TEST_F(SecurityStartupTest, StoreThatCannotBeOpenedYetWaitsAndTheGapIsRecorded) {
    platform::create_directories_owner_only(db_path().parent_path());
    std::filesystem::create_directory(db_path());
    // Unlike start, this variant returns a waiting handle instead of throwing when the store
    // cannot be opened.
    SecurityHandle handle = start_security_auditing_or_wait(config_, notifications_.sender, flag_, options_);
    ASSERT_TRUE(handle.not_started);
    EXPECT_THAT(handle.not_started->error, testing::HasSubstr("is not a regular file"));
    EXPECT_TRUE(handle.store_lock);
    // It holds the store's lock and the event channel, but no pipeline thread runs yet.
    EXPECT_FALSE(handle.pipeline.joinable());
    auto waiting = store_not_recording(db_path());
    ASSERT_TRUE(waiting);
    // The lock file notes the fake clock's start time as the moment recording stopped.
    EXPECT_EQ(waiting->since, "2026-03-05T10:00:00+00:00");
    EXPECT_THAT(waiting->reason, testing::HasSubstr("is not a regular file"));
    // The monitoring loop may already send.
    ASSERT_TRUE(send_event(handle.events, make_test_event(Category::Service, "service.stopped", "sent meanwhile",
                                                          kTestNow + 1min)));

    // Still a folder: the attempt fails and the handle waits again.
    clock_->advance(1min);
    // retry is copied out first because calling it with the handle can replace handle.not_started.
    const SecurityRetry retry = handle.not_started->retry;
    EXPECT_ANY_THROW(retry(handle));
    ASSERT_TRUE(handle.not_started);
    // A failed retry keeps the original since time even though a minute has passed, so the gap is
    // measured from the first failure.
    EXPECT_EQ(handle.not_started->since, kTestNow);
    EXPECT_TRUE(store_not_recording(db_path()));

    std::filesystem::remove(db_path());
    clock_->advance(2min);
    // This attempt runs at 10:03, so the recorded gap is 10:00 to 10:03 and the lock file's note
    // is cleared.
    retry(handle);
    handle.not_started.reset();
    EXPECT_FALSE(store_not_recording(db_path()));
    EXPECT_TRUE(handle.read_only_store->take());  // the monitoring loop gets its reader once auditing runs
    stop(handle);

    // The event sent while waiting is stamped 10:01 but stored after agent.started and the loss
    // event.
    EXPECT_EQ(stored("SELECT action || ' ' || message FROM events ORDER BY id"),
              (std::vector<std::string>{
                  "agent.started ServerBrennock 0.1.7 started",
                  "agent.events_lost nothing was recorded from 2026-03-05 10:00:00 to 2026-03-05 10:03:00 UTC: "
                  "security auditing was not running",
                  "service.stopped sent meanwhile"}));
    EXPECT_THAT(stored("SELECT details FROM events WHERE action = 'agent.events_lost'"),
                testing::ElementsAre(testing::AllOf(
                    HasSubstr(R"("not_recorded_from":"2026-03-05T10:00:00Z","not_recorded_until":"2026-03-05T10:03:00Z")"),
                    HasSubstr("is not a regular file"))));
}

// Whatever stands at the database path that the agent refuses to open
// (a folder, a store cut short, a file that is no database) leaves
// security auditing waiting with the reason; once the administrator moves
// it away, the next attempt records.
TEST_F(SecurityStartupTest, WhatCannotBeOpenedAtTheStorePathIsWaitedOut) {
    // A real store is made first, and its bytes are used to plant cut-down copies. It must be
    // longer than 4096 bytes so that a cut at 4096 ends after the first page.
    start_and_stop();
    const std::string whole = read_file(db_path());
    auto remove_store = [&] {
        // The -wal and -shm files go too, so no journal from an earlier case sits beside a planted
        // file.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove_all(db_path().string() + suffix);
    };
    ASSERT_GT(whole.size(), 4096u);
    struct Case {
        const char* name;
        std::function<void()> put;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(db_path()); }, "is not a regular file (it is a directory)"},
        {"a store cut within its header", [&] { write_file(db_path(), whole.substr(0, 60)); }, "malformed"},
        {"a store cut after its first page", [&] { write_file(db_path(), whole.substr(0, 4096)); }, "malformed"},
        {"not a database", [&] { write_file(db_path(), std::string(8192, 'x')); }, "not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_store();
        c.put();
        SecurityHandle handle = start_security_auditing_or_wait(config_, notifications_.sender, flag_, options_);
        ASSERT_TRUE(handle.not_started);
        EXPECT_THAT(handle.not_started->error, HasSubstr(c.reason));
        const std::optional<NotRecording> waiting = store_not_recording(db_path());
        ASSERT_TRUE(waiting);
        EXPECT_THAT(waiting->reason, HasSubstr(c.reason));

        remove_store();
        const SecurityRetry retry = handle.not_started->retry;
        retry(handle);
        handle.not_started.reset();
        EXPECT_FALSE(store_not_recording(db_path()));
        stop(handle);
        // stop left the flag stopped, and the next case starts again with it.
        flag_ = RunningFlag{};
        // Each case records into a new store, so only this run's start and its gap are found.
        EXPECT_THAT(stored("SELECT action FROM events ORDER BY id"),
                    testing::ElementsAre("agent.started", "agent.events_lost"));
    }
}

// Events the last stop could not store are recorded by the next start,
// and their kept count is forgotten once recorded.
TEST_F(SecurityStartupTest, LossKeptAtTheLastStopIsRecordedAndForgotten) {
    LostEvents lost;
    lost.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow - 2h));
    lost.add(make_test_event(Category::Auth, "auth.failure", "b", kTestNow - 1h));
    // Two events give the span of event times, 08:00 to 09:00; the count is then set to 3041, and
    // the recorded message uses that count.
    lost.count = 3041;
    lost.error = "database or disk is full";
    platform::create_directories_owner_only(db_path().parent_path());
    // The count is kept at the path beside the store that the next start reads.
    keep_loss(kept_loss_path(db_path()), lost);

    start_and_stop();
    EXPECT_EQ(stored("SELECT message FROM events WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"3041 events could not be stored and were lost (event times 2026-03-05 "
                                       "08:00:00 to 2026-03-05 09:00:00 UTC)"});
    // Once recorded, the kept count is deleted, so it is not reported twice.
    EXPECT_FALSE(std::filesystem::exists(kept_loss_path(db_path())));

    // A kept count that cannot be read is a loss of unknown count with the
    // reason; once recorded, the file is set aside for the administrator,
    // so the next start does not report it again.
    write_file(kept_loss_path(db_path()), "lost_events=many\n");
    LogCapture log;
    start_and_stop();
    EXPECT_EQ(log.count("ERROR events were lost at the last stop, but how many cannot be read"), 1u);
    EXPECT_FALSE(std::filesystem::exists(kept_loss_path(db_path())));
    const auto aside = unreadable_loss_path(kept_loss_path(db_path()));
    // The unreadable file is moved aside unchanged, for the administrator to read.
    EXPECT_EQ(read_file(aside), "lost_events=many\n");
    const std::string reason =
        "reading the count of lost events in " + kept_loss_path(db_path()).string() + ": lost_events is not a count: many";
    EXPECT_EQ(stored("SELECT message FROM events WHERE action = 'agent.events_lost' ORDER BY id DESC LIMIT 1"),
              std::vector<std::string>{"an unknown number of events were lost (" + reason + ")"});
    EXPECT_EQ(stored("SELECT json_extract(details, '$.lost_events_unknown') FROM events WHERE action = "
                     "'agent.events_lost' ORDER BY id DESC LIMIT 1"),
              std::vector<std::string>{reason});
    // A third start finds nothing kept, so the total stays at the two loss events already
    // recorded.
    start_and_stop();
    EXPECT_EQ(stored("SELECT CAST(COUNT(*) AS TEXT) FROM events WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"2"});
}

// Whatever stands at the kept count of lost events or at its reserve is
// never a reason to refuse the store: what is not a regular file of a
// single name at the kept count is a loss of unknown count, set aside; a
// readable count is counted, whoever may read it; what cannot serve as
// the reserve is set aside and a new one made. Nothing planted is written.
TEST_F(SecurityStartupTest, WhateverStandsAtTheKeptCountOrItsReserveNeverStopsTheStart) {
    // Both paths are set per case before plant runs, and the lambdas read them by reference.
    std::filesystem::path kept, reserve;
    const auto other = dir_.path() / "other";
    struct Case {
        const char* name;
        std::function<bool()> plant;
        const char* recorded;  // the message of the loss recorded; "" when none
    };
    const Case cases[] = {
        {"symbolic link as the count", [&] { return try_create_symlink(other, kept); },
         "an unknown number of events were lost (reading the count of lost events in "},
        {"hard link as the count", [&] { std::filesystem::create_hard_link(other, kept); return true; },
         "an unknown number of events were lost (reading the count of lost events in "},
        {"folder as the count", [&] { return std::filesystem::create_directory(kept); },
         "an unknown number of events were lost (reading the count of lost events in "},
        {"symbolic link as the reserve", [&] { return try_create_symlink(other, reserve); }, ""},
        {"hard link as the reserve", [&] { std::filesystem::create_hard_link(other, reserve); return true; }, ""},
        {"folder as the reserve", [&] { return std::filesystem::create_directory(reserve); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        config_.storage.base_dir = fresh.path() / "data";
        kept = kept_loss_path(db_path());
        reserve = kept_loss_reserve_path(kept);
        platform::create_directories_owner_only(db_path().parent_path());
        write_file(other, "precious");
        // plant returns false where a symbolic link cannot be made; that case is then skipped.
        if (!c.plant()) continue;
        flag_ = RunningFlag{};
        ASSERT_NO_THROW(start_and_stop());
        // Nothing planted may lead a write through to the linked file.
        EXPECT_EQ(read_file(other), "precious") << "the other file was written";
        const std::vector<std::string> recorded =
            stored("SELECT message FROM events WHERE action = 'agent.events_lost'");
        // An empty expected message means the reserve cases record no loss.
        if (*c.recorded == '\0') {
            EXPECT_TRUE(recorded.empty());
        } else {
            ASSERT_EQ(recorded.size(), 1u);
            EXPECT_THAT(recorded[0], testing::StartsWith(c.recorded));
        }
        // After the start nothing stands at the kept count, not even a link, because
        // symlink_status does not follow links.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kept)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(reserve)));
        // The reserve is a fresh regular file with one link, so the planted hard link was not
        // reused.
        EXPECT_EQ(std::filesystem::hard_link_count(reserve), 1u);
        std::filesystem::remove(other);
    }
}

// A start that never completed, and kept no count of what it could not
// record (a first start on a full disk has no room even for the count),
// leaves the lock file saying so: no process id in it, or the note of a
// start that waited. The next start records a loss of unknown count from
// then, unless a kept count reaches that time already.
TEST_F(SecurityStartupTest, AStartThatNeverCompletedIsALossFromItsLockFilesTime) {
    struct Case {
        const char* name;
        std::string lock_text;
        std::optional<std::pair<UtcTime, UtcTime>> kept;  // the span of a count kept at a stop
        std::optional<std::string> from;                  // the span recorded; "" for the file's time
        const char* to;
        bool unknown;  // recorded as a start that did not complete
    };
    // A process id followed by the note of a start that waited since 09:00.
    const std::string waited = "4242\nnot recording since 2026-03-05T09:00:00+00:00: full: no room\n";
    // An empty file gives a span from the file's time to now. The note alone gives 09:00 to 10:00.
    // A kept count for 09:00 to 09:30 covers that start, so its span is recorded and not as an
    // incomplete start. A count from two days earlier widens the span to 2026-03-03T10:00 through
    // now. A bare process id, or a note carrying held and lost counts, records nothing.
    const Case cases[] = {
        {"no process id", "", std::nullopt, "", "2026-03-05T10:00:00Z", true},
        {"a start's note", waited, std::nullopt, "2026-03-05T09:00:00Z", "2026-03-05T10:00:00Z", true},
        {"a start's note and the count kept at its stop", waited,
         std::pair{kTestNow - 1h, kTestNow - 30min}, "2026-03-05T09:00:00Z", "2026-03-05T09:30:00Z", false},
        {"a start's note and a count kept long before", waited,
         std::pair{kTestNow - 48h, kTestNow - 47h}, "2026-03-03T10:00:00Z", "2026-03-05T10:00:00Z", true},
        {"a completed start's", "4242\n", std::nullopt, std::nullopt, "", false},
        {"a running pipeline's note",
         "4242\nnot recording since 2026-03-05T09:00:00+00:00 (3 events held, 0 lost): full: no room\n",
         std::nullopt, std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        config_.storage.base_dir = fresh.path() / "data";
        platform::create_directories_owner_only(db_path().parent_path());
        const auto lock = store_lock_path(db_path());
        write_file(lock, c.lock_text);
        // The lock file's modification time, formatted as RFC 3339 UTC, is the expected start of
        // the span when the file holds no process id.
        const std::string file_time = rfc3339_utc(
            UtcTime(std::chrono::seconds(platform::file_metadata(platform::utf8_from_path(lock), false)->mtime)));
        if (c.kept) {
            LostEvents earlier;
            earlier.add_unrecorded(c.kept->first, c.kept->second);
            keep_loss(kept_loss_path(db_path()), earlier);
        }
        flag_ = RunningFlag{};
        start_and_stop();
        const std::vector<std::string> spans =
            stored("SELECT json_extract(details, '$.not_recorded_from') || ' ' || json_extract(details, "
                   "'$.not_recorded_until') FROM events WHERE action = 'agent.events_lost'");
        if (!c.from) {
            EXPECT_TRUE(spans.empty());
            continue;
        }
        // One loss event is expected, and its span is compared as "from until".
        EXPECT_EQ(spans, std::vector<std::string>{(c.from->empty() ? file_time : *c.from) + " " + c.to});
        EXPECT_EQ(stored("SELECT message FROM events WHERE message LIKE '%start at % did not complete%'").size(),
                  c.unknown ? 1u : 0u);
    }
}

// The note of a start that waits outlives the lock: whoever takes the
// store next learns that this start never completed.
TEST_F(SecurityStartupTest, AWaitingStartsNoteStaysWhenTheLockGoes) {
    platform::create_directories_owner_only(db_path().parent_path());
    std::filesystem::create_directory(db_path());
    {
        // The handle goes out of scope here, which releases the lock.
        SecurityHandle handle = start_security_auditing_or_wait(config_, notifications_.sender, flag_, options_);
        ASSERT_TRUE(handle.not_started);
    }
    const std::optional<std::string> note = platform::lock_file_note(store_lock_path(db_path()));
    ASSERT_TRUE(note);
    // The note keeps the time of the first start, 10:00, after the lock is gone.
    EXPECT_THAT(*note, testing::StartsWith("not recording since 2026-03-05T10:00:00+00:00: "));

    std::filesystem::remove(db_path());
    clock_->advance(5min);
    // This start runs five minutes later, so the recorded gap is 10:00 to 10:05, and the note is
    // then cleared.
    start_and_stop();
    EXPECT_EQ(stored("SELECT json_extract(details, '$.not_recorded_from') || ' ' || json_extract(details, "
                     "'$.not_recorded_until') FROM events WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"2026-03-05T10:00:00Z 2026-03-05T10:05:00Z"});
    EXPECT_EQ(platform::lock_file_note(store_lock_path(db_path())), std::nullopt);
}

TEST_F(SecurityStartupTest, OneAgentAtATimeHoldsTheStore) {
    SecurityHandle first = start();
    try {
        // The second start on the same store throws StoreInUseError, which names the process
        // holding it (this one).
        start();
        ADD_FAILURE() << "a second start-up on the same store went ahead";
    } catch (const StoreInUseError& e) {
        EXPECT_EQ(std::string(e.what()), "event store " + db_path().string() + " is in use by another agent (process " +
                                             std::to_string(platform::current_process_id()) + "); one agent at a time may write it");
    }
    stop(first);
    EXPECT_EQ(stored("SELECT action FROM events WHERE action = 'agent.started'").size(), 1u)
        << "the refused start-up wrote nothing";
    // Until the handle is destroyed the lock is held, so a new start only works after this.
    first = SecurityHandle{};  // the lock goes with the handle

    flag_ = RunningFlag{};
    start_and_stop();
}

TEST_F(SecurityStartupTest, ReadOnlyStoreIsKeptForTheMonitoringLoopOrSilentlyLeftOut) {
    {
        SecurityHandle with_store = start();
        EXPECT_TRUE(with_store.read_only_store->take().has_value());
        stop(with_store);
    }

    // A reader that cannot be opened leaves the slot empty and logs no warning or error.
    options_.open_store_read_only = [](const std::filesystem::path&) -> EventStore { throw Error("no reader"); };
    flag_ = RunningFlag{};
    LogCapture log;
    SecurityHandle without = start();
    EXPECT_FALSE(without.read_only_store->take().has_value());
    stop(without);
    EXPECT_EQ(log.count(" WARN "), 0u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST_F(SecurityStartupTest, UnreadablePositionLeavesTheEventLogSourceOut) {
    {
        EventStore store = open_event_store(db_path());
        // A blob cannot be read as a position, so the event-log source fails to start while the
        // poller still runs, giving collectors=1.
        store.conn.exec("INSERT INTO state VALUES ('winlog:System', x'00')");
    }
    LogCapture log;
    start_and_stop();
    EXPECT_THAT(started_.labels, ElementsAre("procpoll"));
    EXPECT_EQ(log.count(" WARN collector failed to start; continuing without it collector=eventlog "
                        "error=invalid column type Blob"),
              1u);
    EXPECT_EQ(log.count(" INFO security auditing started database=" + db_path().string() + " collectors=1"), 1u);
}

// Whether `holds` comes true within a generous bound (other threads make
// it so).
template <class Pred>
bool eventually(Pred holds) {
    // 3000 tries at 10 ms bound the wait at about 30 seconds, with one last check after the loop.
    for (int i = 0; i < 3000; ++i) {
        if (holds()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return holds();
}

// A source whose start fails is tried again after a minute, then after
// twice as long, until it runs; meanwhile the store says since when and
// why it does not run (for `doctor`), and once it runs it says nothing.
class SourceStartFailingTwice : public SecurityStartupTest, public testing::WithParamInterface<const char*> {};

TEST_P(SourceStartFailingTwice, IsTriedAgainAfterEachWaitUntilItRuns) {
    const std::string label = GetParam();
    // Only the source under test is enabled, so collectors=0 in the log shows that it alone
    // failed.
    config_.security.auth.enabled = label == "eventlog";
    config_.security.process.enabled = label == "procpoll";
    config_.security.fim.enabled = label == "fim";
    // Retries are checked every millisecond, so advancing the fake clock triggers a retry almost
    // at once.
    options_.source_retry_check = 1ms;
    // Shared atomics, because attempts run on the retry thread and the lambda is copied into each
    // starter.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto runs = std::make_shared<std::atomic<bool>>(false);
    auto attempt = [attempts, runs] {
        // The first two attempts fail and the third runs.
        if (++*attempts <= 2) throw Error("opening the source: not yet");
        runs->store(true);
        return NamedThread::spawn("fake-source", [] {});
    };
    options_.sources.eventlog = [attempt](EventSender, std::vector<ChannelSubscription>, Nanos, RunningFlag,
                                          std::uint32_t) { return attempt(); };
    options_.sources.process_poller = [attempt](EventSender, Nanos, RunningFlag) { return attempt(); };
    options_.sources.file_integrity = [attempt](EventSender, FimConfig, EventStore, RunningFlag, bool,
                                                std::shared_ptr<const PipelineHealth>, AgentFiles,
                                                std::optional<StoreLock>) { return attempt(); };
    const std::string key = source_not_running_key(label);
    // Returns "(none)" when no state row exists and "" when the mark was cleared to an empty
    // value.
    auto mark = [&] {
        const auto values = stored("SELECT value FROM state WHERE key = '" + key + "'");
        return values.empty() ? std::string("(none)") : values[0];
    };

    LogCapture log;
    SecurityHandle handle = start();
    EXPECT_EQ(log.count(" WARN collector failed to start; continuing without it collector=" + label +
                        " error=opening the source: not yet retry_in_seconds=60"),
              1u);
    EXPECT_EQ(log.count("security auditing started database=" + db_path().string() + " collectors=0"), 1u);
    // The mark is the time of failure as state text followed by the error.
    const std::string noted = state_time_text(kTestNow) + ": opening the source: not yet";
    EXPECT_TRUE(eventually([&] { return mark() == noted; })) << mark();

    // Not before the minute is up; then again, and then after two more.
    clock_->advance(59s);
    // After 59 seconds no retry has happened; the real sleep gives the retry thread time to act
    // before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(attempts->load(), 1);
    clock_->advance(1s);
    EXPECT_TRUE(eventually([&] { return attempts->load() == 2; }));
    EXPECT_TRUE(eventually([&] {
        // After the second failure the wait doubles from 60 to 120 seconds.
        return log.count(" WARN collector still cannot start; trying again later collector=" + label +
                         " error=opening the source: not yet retry_in_seconds=120") == 1;
    }));
    clock_->advance(119s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(attempts->load(), 2);
    EXPECT_FALSE(runs->load());
    clock_->advance(1s);
    EXPECT_TRUE(eventually([&] { return runs->load(); }));
    EXPECT_TRUE(eventually([&] { return mark().empty(); })) << mark();
    EXPECT_TRUE(eventually(
        [&] { return log.count(" INFO collector started after an earlier failure collector=" + label) == 1; }));
    stop(handle);
    // Exactly three attempts were made, so nothing retries once the source runs.
    EXPECT_EQ(attempts->load(), 3);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceStartFailingTwice, testing::Values("eventlog", "procpoll", "fim"));

// A mark that an earlier run left for a source that runs now is cleared;
// none is written for a source that always ran.
TEST_F(SecurityStartupTest, MarkOfASourceThatRunsNowIsCleared) {
    // A mark left by an earlier run for the poller.
    store_state({{source_not_running_key("procpoll"), "2026-03-05T09:00:00+00:00: no room"}});
    start_and_stop();
    // The mark stays as a row with an empty value once the source runs.
    EXPECT_EQ(stored("SELECT key || '=' || value FROM state WHERE key LIKE 'source.%' ORDER BY key"),
              std::vector<std::string>{"source.procpoll.not_running="});
    std::filesystem::remove_all(config_.storage.base_dir);
    flag_ = RunningFlag{};
    start_and_stop();
    // In a new store, a source that started on its first try leaves no row.
    EXPECT_TRUE(stored("SELECT key FROM state WHERE key LIKE 'source.%'").empty());
}

TEST_F(SecurityStartupTest, SourceChoice) {
    const std::filesystem::path auditpol_calls = dir_.path() / "auditpol-calls";
    struct Case {
        bool auth;
        bool process;
        const char* mode;
        bool auditing_on;  // what the fake auditpol answers
        bool fim;
        std::vector<std::string> started;
        bool reads_4688;
        bool asks_auditpol;
    };
    // From the table: "poll" starts the poller. "eventlog" starts the event-log reader without
    // asking auditpol and reads 4688 only when process auditing is wanted. "auto" with process
    // wanted and auth on asks auditpol: if creation auditing is on, it reads 4688 in place of
    // polling, otherwise it runs both. "EventLog", written in another case, asks auditpol and
    // falls back to polling when auditing is off.
    const Case cases[] = {
        {false, true, "poll", true, false, {"procpoll"}, false, false},
        {false, true, "poll", true, true, {"procpoll", "fim"}, false, false},
        {false, true, "eventlog", false, false, {"eventlog"}, true, false},
        {true, false, "eventlog", true, false, {"eventlog"}, false, false},
        {false, false, "auto", true, true, {"fim"}, false, false},
        {true, true, "auto", true, false, {"eventlog"}, true, true},
        {true, true, "auto", false, false, {"eventlog", "procpoll"}, false, true},
        {false, true, "EventLog", true, false, {"eventlog"}, true, true},
        {false, true, "EventLog", false, false, {"procpoll"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "auth " << c.auth << ", process " << c.process << ", mode " << c.mode
                                        << ", auditing " << c.auditing_on << ", fim " << c.fim);
        // The record file is removed so that its existence shows whether this case called
        // auditpol.
        std::filesystem::remove(auditpol_calls);
        tools_.add("auditpol", {.out = c.auditing_on ? "HOST,System,Process Creation,x,Success\n"
                                                     : "HOST,System,Process Creation,x,No Auditing\n",
                                .record = auditpol_calls});
        config_.security.auth.enabled = c.auth;
        config_.security.process.enabled = c.process;
        config_.security.process.mode = c.mode;
        config_.security.fim.enabled = c.fim;
        started_ = {};
        flag_ = RunningFlag{};
        LogCapture log;
        start_and_stop();

        EXPECT_EQ(started_.labels, c.started);
        EXPECT_EQ(std::filesystem::exists(auditpol_calls), c.asks_auditpol);
        EXPECT_EQ(log.count(" INFO process auditing: Security event 4688 (process creation auditing is enabled)"),
                  c.reads_4688 ? 1u : 0u);
        if (!started_.subscriptions.empty())
            EXPECT_EQ(started_.subscriptions[0].filter.ends_with(" or EventID=4688)"), c.reads_4688);
        EXPECT_EQ(log.count("security auditing started database=" + db_path().string() +
                            " collectors=" + std::to_string(c.started.size())),
                  1u);
        // The session snapshot belongs to authentication reading.
        EXPECT_EQ(log.count("discovered sessions already open at startup"), c.auth ? 1u : 0u);
    }
}

TEST_F(SecurityStartupTest, SourceArguments) {
    config_.security.process.mode = "poll";
    // From the expectations below, 0 seconds becomes 1 second and 10 ms becomes 250 ms.
    config_.security.auth.poll_interval_seconds = 0;
    config_.security.process.poll_interval_ms = 10;
    config_.security.fim.enabled = true;
    config_.security.redact_secrets = false;
    // The configuration file's folder decides where the waiting note and the fallback log go, and
    // both show up in the monitor's excluded files.
    options_.config_file = dir_.path() / "conf" / "tarnwick.toml";
    start_and_stop();
    EXPECT_EQ(started_.eventlog_interval, 1s);
    EXPECT_EQ(started_.process_id, platform::current_process_id());
    EXPECT_EQ(started_.poll_interval, 250ms);
    EXPECT_FALSE(started_.fim_redact);
    EXPECT_TRUE(started_.fim_hears_pipeline);
    // The store the monitor's own writes go to, and the agent's other
    // files, are handed to it to be left out: beside the configuration
    // file, the note of the folders it waits for and the log it writes
    // there while its logs folder cannot be written.
    const std::string db = platform::utf8_from_path(db_path());
    const std::string conf = platform::utf8_from_path(dir_.path() / "conf");
    EXPECT_THAT(started_.fim_agent_files.files,
                ::testing::ElementsAre(db, db + "-wal", db + "-shm", db + ".lock", db + ".lost", db + ".lost.reserve",
                                       platform::join_path(conf, "tarnwick.toml.waiting"),
                                       platform::utf8_from_path(second_waiting_folders_note_path(
                                           dir_.path() / "conf" / "tarnwick.toml"))));
    // What the agent set aside beside the store, numbered or not, and the
    // log beside the configuration file.
    EXPECT_THAT(started_.fim_agent_files.rotated_files,
                ::testing::ElementsAre(db + ".lost.unreadable", db + ".lost.reserve.unusable",
                                       platform::join_path(conf, "tarnwick.log")));
    EXPECT_EQ(started_.fim_agent_files.folders.size(), 3u);
    // Five subscriptions, in the order used in EventLogStartPositions; none starts with a retry
    // time or a warning already given.
    ASSERT_EQ(started_.subscriptions.size(), 5u);
    for (const ChannelSubscription& s : started_.subscriptions) {
        EXPECT_FALSE(s.retry_at);
        EXPECT_FALSE(s.unavailable_warned);
    }
    EXPECT_EQ(started_.subscriptions[4].filter, "Provider[@Name='MsiInstaller'] and (EventID=1033 or EventID=1034)");
}

// The real starters: every source runs and stops with the agent.
TEST_F(SecurityStartupTest, RealSourcesStartAndStopWithTheAgent) {
    // Default-constructed starters are the real ones. Names are sorted because the test checks
    // which collectors run, not their order.
    options_.sources = AuditSourceStarters{};
    config_.security.fim.enabled = true;
    config_.security.fim.paths = {(dir_.path() / "watched").string()};
    std::filesystem::create_directories(dir_.path() / "watched");
    LogCapture log;
    SecurityHandle handle = start();
    ASSERT_EQ(handle.collectors.size(), 3u);
    std::vector<std::string> names;
    for (const auto& c : handle.collectors) names.push_back(c.name());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"audit-eventlog", "audit-fim", "audit-procpoll"}));
    stop(handle);
    EXPECT_EQ(log.count("collector failed to start"), 0u);
    EXPECT_EQ(log.count("collectors=3"), 1u);
}

TEST_F(SecurityStartupTest, EventLogStartPositions) {
    // Newest records: Security 9000, System 3000, Application 12000; the
    // session manager's channel is missing and OpenSSH's is empty.
    const auto newest = [](const std::string& channel, int record_id) {
        // The fake answers a "qe" query on a channel with one event carrying that record id,
        // encoded UTF-16LE.
        return FakeToolCase{
            .leading_args = {"qe", channel},
            .answer = {.out = utf16le("<Event><System><EventRecordID>" + std::to_string(record_id) +
                                      "</EventRecordID></System></Event>")}};
    };
    // Any other query exits with 15007, which stands for the missing session-manager channel;
    // OpenSSH's query answers with no output.
    tools_.add("wevtutil", {.exit_code = 15007,
                            .cases = {newest("Security", 9000), newest("System", 3000), newest("Application", 12000),
                                      {.leading_args = {"qe", "OpenSSH/Operational"}}}});
    struct Case {
        bool backfill;
        std::map<std::string, std::string> stored;
        std::vector<std::uint64_t> positions;  // Security, System, session manager, OpenSSH, Application
    };
    // A valid stored position is used as is ("+7" gives 7). An unusable one starts at the newest
    // record, as "abc" gives 3000, or at 0 where the channel is missing or empty. With backfill,
    // an unusable position starts 5000 records before the newest, floored at 0: 9000 gives 4000,
    // 12000 gives 7000, 3000 gives 0.
    const Case cases[] = {
        {false,
         {{"winlog:Security", "12345"},
          {"winlog:System", "abc"},
          {"winlog:" + kTerminalServices, "-5"},
          {"winlog:Application", "+7"}},
         {12345, 3000, 0, 0, 7}},
        {true,
         {{"winlog:Security", "+"}, {"winlog:System", ""}, {"winlog:Application", "18446744073709551616"}},
         {4000, 0, 0, 0, 7000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backfill ? "backfill" : "no backfill");
        // The store is removed so that positions from the earlier case do not carry over.
        std::filesystem::remove_all(config_.storage.base_dir);
        store_state(c.stored);
        config_.security.auth.backfill = c.backfill;
        flag_ = RunningFlag{};
        start_and_stop();
        std::vector<std::uint64_t> positions;
        for (const auto& s : started_.subscriptions) positions.push_back(s.last_record_id);
        EXPECT_EQ(positions, c.positions);
    }
}

TEST(RecordBookmark, DecimalWithAnOptionalPlus) {
    // Plain decimal with at most one leading "+", up to 2^64-1; empty input, a lone "+", any "-",
    // a doubled sign, spaces and other characters all fail.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"12345", 12345},
        {"+12", 12},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-5", std::nullopt},
        {"+-5", std::nullopt},
        {"++5", std::nullopt},
        {" 12", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_unsigned_decimal(text), value) << text;
}

TEST_F(SecurityStartupTest, ForwardersOpenedOrDisabled) {
    config_.forward.ndjson.enabled = true;
    config_.forward.syslog.enabled = true;
    // The scheme written in upper case disables syslog but leaves NDJSON running.
    config_.forward.syslog.address = "UDP://127.0.0.1:514";
    LogCapture log;
    start_and_stop();
    EXPECT_EQ(log.count(" ERROR syslog forwarding disabled error=forward.syslog.address must be udp://host:port or "
                        "tcp://host:port"),
              1u);
    // The NDJSON file under the default export directory got the stored events.
    EXPECT_THAT(read_file(config_.storage.base_dir / "export" / "events.ndjson"),
                HasSubstr("\"action\":\"agent.started\""));
}

TEST_F(SecurityStartupTest, SnapshotOfTheOpenSessionsReachesTheStore) {
    // The host reports two sessions, one with a client address and one without.
    sessions_ = {{session(17, "alice", "pts/0", seconds_before_now(2h), std::array<std::uint8_t, 4>{10, 0, 0, 5}),
                  session(4300, "bob", "tty1", seconds_before_now(1h))}};
    // An earlier run left a session open whose terminal session is gone,
    // and one that ended.
    store_session("S260304-0000aa", SessionStatus::Active);
    store_session("S260304-0000bb", SessionStatus::Ended);

    LogCapture log;
    start_and_stop();
    EXPECT_EQ(log.count(" INFO discovered sessions already open at startup sessions=2"), 1u);
    EXPECT_THAT(stored("SELECT action FROM events ORDER BY id"),
                ElementsAre("agent.started", "session.start", "session.start", "session.ended_unobserved"));
    EXPECT_THAT(stored("SELECT message FROM events WHERE action = 'session.start' ORDER BY id"),
                ElementsAre("alice logged in via RDP from 10.0.0.5 (already logged in when the agent started)",
                            "bob logged in on the console (already logged in when the agent started)"));
    EXPECT_THAT(stored("SELECT keys || ' ' || status FROM sessions ORDER BY start_ts"),
                ElementsAre("[\"ts:99\"] ended", "[\"ts:99\"] ended", "[\"ts:17\"] active", "[\"ts:4300\"] active"));
    EXPECT_THAT(stored("SELECT end_reason FROM sessions WHERE id = 'S260304-0000aa'"),
                ElementsAre(std::string(kEndReasonNotPresentAtStart)));
}

TEST_F(SecurityStartupTest, SnapshotWithoutASessionListOrWithoutRoom) {
    store_session("S260304-0000aa", SessionStatus::Active);
    const std::string status_sql = "SELECT status FROM sessions WHERE id = 'S260304-0000aa'";
    {
        SCOPED_TRACE("unreadable session list: no snapshot at all");
        LogCapture log;
        start_and_stop();
        // A list that cannot be read counts as zero sessions and leaves the stored session active.
        EXPECT_EQ(log.count(" INFO discovered sessions already open at startup sessions=0"), 1u);
        EXPECT_THAT(stored(status_sql), ElementsAre("active"));
    }
    {
        SCOPED_TRACE("nobody logged in: an empty snapshot ends the stored session");
        sessions_ = std::vector<platform::TerminalSession>{};
        flag_ = RunningFlag{};
        LogCapture log;
        start_and_stop();
        EXPECT_EQ(log.count(" INFO discovered sessions already open at startup sessions=0"), 1u);
        // An empty but readable list means nobody is logged in, so the stored session is ended.
        EXPECT_THAT(stored(status_sql), ElementsAre("ended"));
    }
    {
        SCOPED_TRACE("channel full");
        sessions_ = {{session(4242, "alice", "pts/0", seconds_before_now(2h)),
                      session(4300, "bob", "tty1", seconds_before_now(1h))}};
        // A capacity of 2 holds agent.started and one session start, so bob's event is dropped.
        options_.event_channel_capacity = 2;
        flag_ = RunningFlag{};
        LogCapture log;
        start_and_stop();
        EXPECT_EQ(log.count(" WARN event channel full; dropping start-up session events dropped=1"), 1u);
        EXPECT_EQ(log.count(" INFO discovered sessions already open at startup sessions=2"), 1u);
        // Earlier starts in this test stored three events, so ids above 3 belong to this start
        // alone.
        EXPECT_THAT(stored("SELECT action FROM events WHERE id > 3 ORDER BY id"),
                    ElementsAre("agent.started", "session.start"));
        // The dropped event's session is not stored either; only alice's is active.
        EXPECT_THAT(stored("SELECT user FROM sessions WHERE status = 'active'"), ElementsAre("alice"));
    }
}

}  // namespace
}  // namespace tw
