// `run` recording real activity, as a child process: file changes in a
// watched directory (with their diffs and stored contents, secrets
// redacted) and a program started during the run end up in the chain,
// which verifies; a second run reports a change made while it was stopped.
// A file change survives the agent being killed while its event waits in
// the pipeline, and a store on a full disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "agent/agent_run.hpp"
#include "config/config.hpp"
#include "config/config_loader.hpp"
#include "core/sha256.hpp"
#include "log_capture.hpp"
#include "running_binary.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/store_lock.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_facts.hpp"
#include "support/small_file_system.hpp"
#include "support/store_damage.hpp"
#include "test_support.hpp"

extern char** environ;

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

class RunAuditSources : public ::testing::Test {
protected:
    RunAuditSources() {
        std::filesystem::create_directories(watched_);
        write_config("hold_seconds = 0", "mode = \"poll\"\npoll_interval_ms = 250");
    }

    // The test's configuration with the given `security` and
    // `security.process` keys.
    void write_config(const std::string& security, const std::string& process) {
        write_file(config_,
                   "[storage]\nbase_dir = " + toml_path(data_) + "\n"
                   "[security]\n" + security + "\n"
                   "[security.auth]\nenabled = false\n"
                   "[security.process]\n" + process + "\n"
                   "[security.fim]\npaths = [" + toml_path(watched_) + "]\ndebounce_ms = 100\n");
    }

    // The stored events of one action (oldest first).
    std::vector<Event> stored(const std::string& action) {
        std::vector<Event> out;
        if (!std::filesystem::exists(db_)) return out;
        EventStore store = open_event_store_read_only(db_);
        auto st = store.conn.prepare("SELECT " + std::string(kEventColumns) + " FROM events WHERE action = ? ORDER BY id");
        st.bind_all(action);
        while (st.step()) out.push_back(event_from_row(st));
        return out;
    }

    // Waits (generously) until an event of the action about `target` is stored.
    std::optional<Event> wait_stored(const std::string& action, const std::string& target) {
        for (int i = 0; i < 300; ++i) {
            for (Event& e : stored(action))
                if (e.target == target) return e;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    std::string blob(const std::string& key) {
        EventStore store = open_event_store_read_only(db_);
        return load_blob(store.conn, key).value_or("(missing)");
    }

    void stop_and_verify(RunningBinary& agent) {
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        ProcessResult verify = run_process({tarnwick_binary(), "--config", config_.string(), "verify"},
                                           {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    }

    // Process starts the poller is sure to see: each lives for a few of
    // its 250 ms rounds, so none slips between two (a short-lived one,
    // such as the program's own --version, is often missed).
    static void start_processes_the_poller_sees() {
        for (int i = 0; i < 3; ++i) run_process({"/bin/sleep", "0.8"}, {});
    }

    std::string watched(const std::string& name) const { return (watched_ / name).string(); }

    // A store folder not made yet on the small file system at `disk_at`,
    // without the process monitor.
    void use_new_store_on(const std::filesystem::path& disk_at) {
        data_ = disk_at / "new-store";
        db_ = data_ / "brennock.db";
        write_config("hold_seconds = 0", "enabled = false");
    }

    // The events of the action once one is stored (waiting generously).
    std::vector<Event> wait_for_action(const std::string& action) {
        std::vector<Event> found;
        for (int i = 0; i < 300 && found.empty(); ++i) {
            found = stored(action);
            if (found.empty()) std::this_thread::sleep_for(100ms);
        }
        return found;
    }

    // A command of the program on the test's configuration.
    ProcessResult command(std::vector<std::string> args) {
        args.insert(args.begin(), {tarnwick_binary(), "--config", config_.string()});
        return run_process(args, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    }

    // What the running agent's lock file says once it records nothing
    // (waiting generously).
    std::optional<NotRecording> wait_not_recording() {
        std::optional<NotRecording> noted = store_not_recording(db_);
        for (int i = 0; i < 600 && !noted; ++i) {
            std::this_thread::sleep_for(100ms);
            noted = store_not_recording(db_);
        }
        return noted;
    }

    std::string doctor() {
        const ProcessResult result = command({"doctor"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    TempDir dir_;
    std::filesystem::path watched_ = dir_.path() / "watched";
    std::filesystem::path config_ = dir_.path() / "tarnwick.toml";
    std::filesystem::path data_ = dir_.path() / "data";
    std::filesystem::path db_ = data_ / "brennock.db";
};

TEST_F(RunAuditSources, FileChangesAndProcessStartsReachTheChain) {
    write_file(watched("app.conf"), "db_host=alpha\n");
    write_file(watched("old.txt"), "to be removed\n");
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        // Both sources have taken their first look: what comes now is new.
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        ASSERT_TRUE(agent.wait_for_err("INFO process auditing: process table polling interval_ms=250", 60s))
            << agent.err();

        write_file(watched("new.txt"), "hello\n");
        write_file(watched("app.conf"), "db_host=beta\npassword=hunter2\n");
        std::filesystem::remove(watched("old.txt"));
        pid_t child = 0;
        char arg0[] = "sleep", arg1[] = "17.25";
        char* argv[] = {arg0, arg1, nullptr};
        ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);

        auto created = wait_stored("file.created", watched("new.txt"));
        auto modified = wait_stored("file.modified", watched("app.conf"));
        auto deleted = wait_stored("file.deleted", watched("old.txt"));
        std::optional<Event> started;
        for (int i = 0; i < 300 && !started; ++i) {
            for (Event& e : stored("process.start"))
                if (e.process && e.process->pid == static_cast<std::uint32_t>(child)) started = e;
            if (!started) std::this_thread::sleep_for(100ms);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        stop_and_verify(agent);

        ASSERT_TRUE(created && modified && deleted && started) << agent.err();
        EXPECT_EQ(created->details["detected_by"], "realtime");
        EXPECT_EQ(blob(*created->after_sha), "hello\n");

        // The edit: a diff and both contents, with the secret redacted.
        EXPECT_EQ(modified->message, "Modified " + watched("app.conf") + " (+2 -1)");
        const std::string diff = modified->details["diff"];
        EXPECT_THAT(diff, HasSubstr("-db_host=alpha\n+db_host=beta\n+password=***\n"));
        EXPECT_EQ(blob(*modified->before_sha), "db_host=alpha\n");
        EXPECT_EQ(blob(*modified->after_sha), "db_host=beta\npassword=***\n");
        EXPECT_THAT(modified->to_json(), Not(HasSubstr("hunter2")));

        EXPECT_EQ(deleted->message, "Deleted " + watched("old.txt"));
        EXPECT_EQ(blob(*deleted->before_sha), "to be removed\n");

        EXPECT_EQ(started->message, "sleep 17.25");
        EXPECT_EQ(started->process->command_line, "sleep 17.25");
        EXPECT_EQ(started->process->name, "sleep");
    }

    // Changed while no agent ran: the next start reports it.
    write_file(watched("new.txt"), "hello again\n");
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline verified", 60s)) << agent.err();
    auto offline = wait_stored("file.modified", watched("new.txt"));
    stop_and_verify(agent);
    ASSERT_TRUE(offline) << agent.err();
    EXPECT_EQ(offline->details["detected_by"], "startup scan (changed while the agent was not running)");
    EXPECT_THAT(offline->details["diff"].get<std::string>(), HasSubstr("-hello\n+hello again\n"));
}

// A file whose name holds the byte that separates the hashed fields of a
// stored event: its event names the file in the quoted form, so no hashed
// field of any row holds the byte (text cannot be moved from the target
// into the message unseen), the chain verifies, and the forwarded copy is
// the stored row.
TEST_F(RunAuditSources, NameHoldingTheFieldSeparatorIsStoredQuoted) {
    std::ofstream(config_, std::ios::app) << "[forward.ndjson]\nenabled = true\n";
    const std::string quoted = "\"" + watched("a") + "\\x1fb.txt\"";
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
    write_file(watched("a\x1f" "b.txt"), "hello\n");
    const auto created = wait_stored("file.created", quoted);
    stop_and_verify(agent);
    ASSERT_TRUE(created) << agent.err();
    EXPECT_EQ(created->message, "Created " + quoted + " (6 bytes)");

    EventStore store = open_event_store_read_only(db_);
    EXPECT_EQ(store.conn.query_one<std::int64_t>(
                  "SELECT count(*) FROM events WHERE instr(ts || host || category || action || outcome || "
                  "severity || coalesce(user, '') || coalesce(src_ip, '') || coalesce(session_id, '') || "
                  "coalesce(process, '') || coalesce(target, '') || message || coalesce(details, '') || "
                  "coalesce(before_sha, '') || coalesce(after_sha, ''), char(31)) > 0"),
              0);

    std::optional<nlohmann::json> forwarded;
    std::istringstream lines(read_file(data_ / "export" / "events.ndjson"));
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j.value("id", std::int64_t(0)) == *created->id) forwarded = std::move(j);
    }
    ASSERT_TRUE(forwarded);
    EXPECT_EQ((*forwarded)["target"], quoted);
    EXPECT_EQ((*forwarded)["message"], created->message);
    EXPECT_EQ((*forwarded)["hash"], *created->hash);
}

// Killed while the events of three changes wait in the pipeline (held
// for 10 s): the next start still reports every one of them.
TEST_F(RunAuditSources, KillDuringTheHoldLosesNoFileChange) {
    write_config("hold_seconds = 10", "enabled = false");
    write_file(watched("kept.txt"), "one\n");
    write_file(watched("doomed.txt"), "bye\n");
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        write_file(watched("new.txt"), "hello\n");
        write_file(watched("kept.txt"), "two\n");
        std::filesystem::remove(watched("doomed.txt"));
        // The monitor checks the paths 100 ms after they settle; the
        // events then wait for the hold. A row that says the file was seen
        // already is the moment to strike, else three seconds on.
        for (int i = 0; i < 30; ++i) {
            EventStore store = open_event_store_read_only(db_);
            if (store.conn.query_one<std::int64_t>("SELECT 1 FROM fim_files WHERE path = ?", watched("new.txt")))
                break;
            std::this_thread::sleep_for(100ms);
        }
        agent.kill();
        agent.finish();
        EXPECT_TRUE(stored("file.created").empty());
    }

    write_config("hold_seconds = 0", "enabled = false");
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline verified", 60s)) << agent.err();
    auto created = wait_stored("file.created", watched("new.txt"));
    auto modified = wait_stored("file.modified", watched("kept.txt"));
    auto deleted = wait_stored("file.deleted", watched("doomed.txt"));
    stop_and_verify(agent);
    ASSERT_TRUE(created && modified && deleted) << agent.err();
    EXPECT_EQ(created->details["detected_by"], "startup scan (changed while the agent was not running)");
    EXPECT_THAT(modified->details["diff"].get<std::string>(), HasSubstr("-one\n+two\n"));
}

// Files keep changing while the agent is killed again and again at
// moments that fall anywhere in its work: in the end, the last state of
// every file is what the trail reports last for it.
TEST_F(RunAuditSources, KilledAgainAndAgainEveryFinalStateIsRecorded) {
    write_config("hold_seconds = 2", "enabled = false");
    constexpr int kFiles = 20;
    std::atomic<bool> writing{true};
    std::vector<std::string> last(kFiles);
    std::thread writer([&] {
        for (int n = 0; writing; ++n) {
            const int f = n % kFiles;
            last[f] = "version " + std::to_string(n) + "\n";
            write_file(watched("f" + std::to_string(f)), last[f]);
            std::this_thread::sleep_for(5ms);
        }
    });
    for (const auto delay : {700ms, 1300ms, 2100ms, 2900ms}) {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline", 60s)) << agent.err();
        std::this_thread::sleep_for(delay);
        agent.kill();
        agent.finish();
    }
    writing = false;
    writer.join();

    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline verified", 60s)) << agent.err();
    // The last event of each file reports its last content.
    std::vector<std::string> wrong;
    for (int i = 0; i < 300; ++i) {
        std::vector<Event> events = stored("file.created");
        for (Event& e : stored("file.modified")) events.push_back(std::move(e));
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.id < b.id; });
        std::map<std::string, std::string> reported;
        for (const Event& e : events) reported[e.target.value_or("")] = e.details.value("sha256_after", "");
        wrong.clear();
        for (int f = 0; f < kFiles; ++f) {
            const std::string path = watched("f" + std::to_string(f));
            if (reported[path] != sha256_hex(last[f])) wrong.push_back(path);
        }
        if (wrong.empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    stop_and_verify(agent);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " files' last state never recorded\n" << agent.err();
}

// The store's disk fills up with the texts of changed files: nothing is
// lost. The events wait in memory while no write can succeed and land once
// space returns.
TEST_F(RunAuditSources, FullDiskLosesNoFileChange) {
    SmallFileSystem disk(data_, "6m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    write_config("hold_seconds = 0", "enabled = false");
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();

    disk.fill(data_ / "filler", 300'000);
    constexpr int kFiles = 40;
    std::string random_text;
    for (int i = 0; i < kFiles; ++i) {
        // Texts that barely compress, so they need real room.
        random_text.clear();
        for (int j = 0; j < 8000; ++j) random_text += "0123456789abcdef"[(i * 7919 + j * 104729 + j * j / 7) % 16];
        write_file(watched("f" + std::to_string(i) + ".txt"), random_text + "\n");
    }
    std::this_thread::sleep_for(5s);  // the room runs out meanwhile
    std::filesystem::remove(data_ / "filler");

    std::set<std::string> missing;
    for (int i = 0; i < kFiles; ++i) missing.insert(watched("f" + std::to_string(i) + ".txt"));
    for (int i = 0; i < 600 && !missing.empty(); ++i) {
        for (const Event& e : stored("file.created")) missing.erase(e.target.value_or(""));
        if (!missing.empty()) std::this_thread::sleep_for(100ms);
    }
    stop_and_verify(agent);
    EXPECT_TRUE(missing.empty()) << missing.size() << " changes lost\n" << agent.err();
}

// Started while its disk is full (as after a reboot of a server whose disk
// filled), the agent cannot open its store: security auditing waits and
// is tried again, the lock file tells `doctor` since when nothing is
// recorded, and once space returns the start-up scan records the files
// changed meanwhile and an "agent.events_lost" event gives the span.
TEST_F(RunAuditSources, FullDiskAtStartIsWaitedOutAndTheGapRecorded) {
    SmallFileSystem disk(data_, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    write_config("hold_seconds = 0", "enabled = false");
    constexpr int kFiles = 18;
    for (int i = 0; i < kFiles; ++i) write_file(watched("f" + std::to_string(i) + ".txt"), "before\n");
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        agent.interrupt();
        ASSERT_EQ(agent.finish(), 0) << agent.err();
    }
    disk.fill(data_ / "filler", 0);

    LogCapture log;
    Config config = load_config_with_env(config_);
    AgentParts parts = default_agent_parts();
    parts.security_retry = {1s, 2s};
    parts.monitoring_loop = [](const Config&, const NotificationSender&, SecurityHandle*, RunningFlag flag) {
        while (flag.wait_for(1h)) {
        }
    };
    RunningFlag flag;
    std::thread run([&] { run_agent(config, config_, flag, parts); });
    auto wait_log = [&](const std::string& text) {
        for (int i = 0; i < 600 && log.count(text) == 0; ++i) std::this_thread::sleep_for(100ms);
        return log.count(text) > 0;
    };
    EXPECT_TRUE(wait_log("ERROR security auditing failed to start; continuing with performance monitoring only"));
    EXPECT_TRUE(wait_log("ERROR security auditing still cannot start"));
    const std::optional<NotRecording> noted = store_not_recording(db_);
    for (int i = 0; i < kFiles; ++i) write_file(watched("f" + std::to_string(i) + ".txt"), "after\n");
    std::filesystem::remove(data_ / "filler");

    std::set<std::string> missing;
    for (int i = 0; i < kFiles; ++i) missing.insert(watched("f" + std::to_string(i) + ".txt"));
    for (int i = 0; i < 600 && !missing.empty(); ++i) {
        for (const Event& e : stored("file.modified")) missing.erase(e.target.value_or(""));
        if (!missing.empty()) std::this_thread::sleep_for(100ms);
    }
    flag.stop();
    run.join();

    EXPECT_TRUE(missing.empty()) << missing.size() << " changes not recorded";
    ASSERT_TRUE(noted);
    // SQLite words a full tmpfs as an I/O error of its shared memory; the
    // system's own error number says the disk is full.
    EXPECT_THAT(noted->reason, testing::StartsWith("full: the disk holding the store has no room left ("));
    EXPECT_FALSE(store_not_recording(db_));
    const std::vector<Event> gap = stored("agent.events_lost");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_TRUE(gap[0].details.contains("not_recorded_from"));
    EXPECT_THAT(gap[0].message, HasSubstr("security auditing was not running"));
    const std::vector<Event> modified = stored("file.modified");
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(modified[0].details["detected_by"], "startup scan (changed while the agent was not running)");
}

// A first start on a disk that is already full: the new store folder gets
// a lock file, but not even the process id fits into it, let alone a
// database. That is no refusal: the agent waits for room like for any
// store it cannot write yet, with performance monitoring running, and
// records once there is room.
TEST_F(RunAuditSources, FirstStartOnAFullDiskIsWaitedOut) {
    const std::filesystem::path disk_at = dir_.path() / "disk";
    SmallFileSystem disk(disk_at, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    use_new_store_on(disk_at);
    disk.fill(disk_at / "filler", 0);

    LogCapture log;
    Config config = load_config_with_env(config_);
    AgentParts parts = default_agent_parts();
    parts.security_retry = {1s, 2s};
    RunningFlag flag;
    std::atomic<bool> ended{false};
    std::exception_ptr error;
    std::thread run([&] {
        try {
            run_agent(config, config_, flag, parts);
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
    });
    auto wait_log = [&](const std::string& text) {
        for (int i = 0; i < 600 && log.count(text) == 0 && !ended; ++i) std::this_thread::sleep_for(100ms);
        return log.count(text) > 0;
    };
    EXPECT_TRUE(wait_log("ERROR security auditing failed to start; continuing with performance monitoring only"));
    EXPECT_TRUE(wait_log("INFO monitoring loop starting"));
    EXPECT_TRUE(wait_log("ERROR security auditing still cannot start"));
    EXPECT_FALSE(ended) << "the agent stopped on a full disk";

    std::filesystem::remove(disk_at / "filler");
    EXPECT_TRUE(wait_log("INFO security auditing started"));
    std::vector<Event> gap;
    for (int i = 0; i < 300 && gap.empty() && !ended; ++i) {
        gap = stored("agent.events_lost");
        if (gap.empty()) std::this_thread::sleep_for(100ms);
    }
    // The id the full disk did not take is in the lock file once the
    // pipeline has committed.
    std::optional<std::uint64_t> holder;
    for (int i = 0; i < 300 && holder != platform::current_process_id() && !ended; ++i) {
        holder = platform::lock_holder_process_id(store_lock_path(db_));
        if (holder != platform::current_process_id()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(holder, platform::current_process_id());
    flag.stop();
    run.join();

    EXPECT_FALSE(error) << error_chain(error);
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_TRUE(gap[0].details.contains("not_recorded_from"));
}

// Stopped while its disk is full, the agent still holds process starts
// the store refused: their count and time span go to the file beside the
// store (through the room set aside for it at start), and the next start
// records them as an "agent.events_lost" event and removes the file.
// Whatever stood in place of that room before the start (a second name of
// another file, a FIFO, a folder, a sparse file) was set aside by the
// start, which set the room aside anew.
class StopOnAFullDisk : public RunAuditSources, public testing::WithParamInterface<std::string> {};

TEST_P(StopOnAFullDisk, KeepsTheLossForTheNextStart) {
    SmallFileSystem disk(data_, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    const std::filesystem::path kept = data_ / "brennock.db.lost";
    const std::filesystem::path reserve = data_ / "brennock.db.lost.reserve";
    const std::filesystem::path other = data_ / "other.conf";
    write_file(other, std::string(4096, 'p'));
    const std::string& planted = GetParam();
    if (planted == "HardLink") std::filesystem::create_hard_link(other, reserve);
    if (planted == "Fifo") ASSERT_EQ(::mkfifo(reserve.c_str(), 0600), 0);
    if (planted == "Folder") std::filesystem::create_directory(reserve);
    if (planted == "SparseFile") {
        write_file(reserve, "");
        std::filesystem::resize_file(reserve, std::uintmax_t(20) << 30);
    }
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        disk.fill(data_ / "filler", 0);
        start_processes_the_poller_sees();
        ASSERT_TRUE(agent.wait_for_err("event store cannot be written; events are kept", 60s)) << agent.err();
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        EXPECT_THAT(agent.err(), HasSubstr("the count of lost events is kept for the next start"));
    }
    ASSERT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove(data_ / "filler");

    RunningBinary agent({"--config", config_.string(), "run"});
    const std::vector<Event> lost = wait_for_action("agent.events_lost");
    stop_and_verify(agent);
    ASSERT_EQ(lost.size(), 1u) << agent.err();
    EXPECT_GE(lost[0].details.value("lost_events", 0), 1);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_EQ(read_file(other), std::string(4096, 'p'));
}

INSTANTIATE_TEST_SUITE_P(WhateverStoodAsTheReserve, StopOnAFullDisk,
                         testing::Values("Nothing", "HardLink", "Fifo", "Folder", "SparseFile"),
                         [](const auto& info) { return info.param; });

// A first start on a full disk that is stopped before room returns: while
// it waits, `doctor` says it records nothing (the empty file it made is no
// damaged store), and after the stop that its last start did not
// complete. With no room even for the count of what it could not record,
// the lock file it left tells the next start since when: that start
// records the span as a loss of unknown count.
TEST_F(RunAuditSources, FirstStartOnAFullDiskStoppedBeforeRoomReturnsLeavesNoSilentSpan) {
    const std::filesystem::path disk_at = dir_.path() / "disk";
    SmallFileSystem disk(disk_at, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    use_new_store_on(disk_at);
    disk.fill(disk_at / "filler", 0);
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("security auditing failed to start; continuing with performance monitoring only",
                                       60s))
            << agent.err();
        const std::string waiting = doctor();
        EXPECT_THAT(waiting, HasSubstr("  - " + db_.string() + ": no event recorded yet\n  \u2717 not recording"));
        EXPECT_THAT(waiting, Not(HasSubstr("damaged")));
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
    }
    const std::string stopped = doctor();
    EXPECT_THAT(stopped, HasSubstr("  \u2717 " + db_.string() + ": no event recorded yet: the last start did not "
                                   "complete\n"));
    EXPECT_THAT(stopped, Not(HasSubstr("damaged")));

    std::filesystem::remove(disk_at / "filler");
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("security auditing started", 60s)) << agent.err();
    const std::vector<Event> lost = wait_for_action("agent.events_lost");
    stop_and_verify(agent);
    ASSERT_EQ(lost.size(), 1u) << agent.err();
    EXPECT_TRUE(lost[0].details.contains("not_recorded_from"));
    EXPECT_THAT(lost[0].details.value("lost_events_unknown", ""), HasSubstr("did not complete"));
}

// With the disk full, stopped or killed, the store is still read: the
// commands need no room to read it, and `doctor` shows it with what the
// last agent left, never as missing.
TEST_F(RunAuditSources, OnAFullDiskTheCommandsReadTheStoreWhateverStateTheAgentLeftIt) {
    SmallFileSystem disk(data_, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    write_config("hold_seconds = 0", "enabled = false");
    auto record_change = [&](const std::string& name, bool kill) {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline", 60s)) << agent.err();
        write_file(watched(name), "recorded\n");
        ASSERT_TRUE(wait_stored("file.created", watched(name))) << agent.err();
        if (kill) {
            agent.kill();
            agent.finish();
        } else {
            agent.interrupt();
            ASSERT_EQ(agent.finish(), 0) << agent.err();
        }
    };
    auto read_everything = [&](const std::vector<std::string>& changed, const std::string& last_agent) {
        for (const auto& args : std::vector<std::vector<std::string>>{{"search", "action=file.created", "--json"}, {"changes", "--json"}}) {
            SCOPED_TRACE(args[0]);
            const ProcessResult result = command(args);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            for (const std::string& name : changed) EXPECT_THAT(result.out, HasSubstr(name));
        }
        const ProcessResult sessions = command({"sessions"});
        EXPECT_EQ(sessions.exit_code, 0) << sessions.err;
        const ProcessResult verify = command({"verify"});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr("  \u2713 " + db_.string() + " ("));
        EXPECT_THAT(report, HasSubstr("  \u2717 no agent is running (the last one " + last_agent));
        EXPECT_THAT(report, Not(HasSubstr("not found")));
    };

    record_change("first.txt", false);
    disk.fill(data_ / "filler", 0);
    {
        SCOPED_TRACE("stopped cleanly");
        read_everything({"first.txt"}, "stopped at ");
    }
    std::filesystem::remove(data_ / "filler");

    record_change("second.txt", true);
    disk.fill(data_ / "filler", 0);
    {
        SCOPED_TRACE("killed");
        read_everything({"first.txt", "second.txt"}, "was last alive at ");
    }
    // Its log's index gone as well: the room it held returns to the filler.
    std::filesystem::remove(db_.string() + "-shm");
    disk.fill(data_ / "filler 2", 0);
    {
        SCOPED_TRACE("killed, index gone");
        read_everything({"first.txt", "second.txt"}, "was last alive at ");
    }
}

// A store damaged under the running agent refuses every event: a second
// settings row planted in the full-text index, the events' page
// overwritten on disk, a trigger on one of the index's own tables that
// refuses every insert, or a file that is no store put in the store's
// place. What the sources send waits instead of being dropped with a log
// line (or written unseen into the file moved aside), `doctor` says the
// agent records nothing and why, and once the damage is repaired the
// waiting events are stored with nothing lost. Stopped while the damage
// lasts, the agent counts what still waits for the next start, which
// records the loss once the store is repaired.
class DamagedUnderTheAgent : public RunAuditSources, public testing::WithParamInterface<StoreDamage::Kind> {};

TEST_P(DamagedUnderTheAgent, RefusedEventsWaitAndWhatCannotWaitIsCounted) {
    StoreDamage damage(db_, GetParam());
    const std::string kind = [this] {
        switch (GetParam()) {
            case StoreDamage::Kind::DamagedPage:
                return "damaged: the store file is damaged (database disk image is malformed)";
            case StoreDamage::Kind::ReplacedByAFile:
                return "read-only: the store may not be written (";
            default:
                return "failing: the store cannot be written (";
        }
    }();
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        ASSERT_TRUE(damage.damage());
        write_file(watched("while-damaged.txt"), "made while the store was damaged\n");
        ASSERT_TRUE(agent.wait_for_err("event store cannot be written; events are kept", 60s)) << agent.err();
        const std::optional<NotRecording> noted = wait_not_recording();
        ASSERT_TRUE(noted) << agent.err();
        EXPECT_THAT(noted->reason, HasSubstr(kind));
        EXPECT_THAT(doctor(), HasSubstr("  \u2717 not recording since " + noted->since + "\n"
                                        "      \u2192 " + noted->reason + "\n"));

        damage.repair();
        ASSERT_TRUE(agent.wait_for_err("event store writable again", 60s)) << agent.err();
        EXPECT_TRUE(wait_stored("file.created", watched("while-damaged.txt"))) << agent.err();
        EXPECT_THAT(doctor(), Not(HasSubstr("not recording")));
        EXPECT_TRUE(stored("agent.events_lost").empty());

        // Damaged again, and stopped before it is repaired.
        ASSERT_TRUE(damage.damage());
        write_file(watched("before-the-stop.txt"), "made before the stop\n");
        ASSERT_TRUE(wait_not_recording()) << agent.err();
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        EXPECT_THAT(agent.err(), HasSubstr("the count of lost events is kept for the next start"));
        EXPECT_THAT(agent.err(), Not(HasSubstr("failed to process event")));
    }
    damage.repair();
    RunningBinary agent({"--config", config_.string(), "run"});
    const std::vector<Event> lost = wait_for_action("agent.events_lost");
    // The change the stop lost is found again by the start-up scan.
    EXPECT_TRUE(wait_stored("file.created", watched("before-the-stop.txt"))) << agent.err();
    stop_and_verify(agent);
    ASSERT_EQ(lost.size(), 1u) << agent.err();
    EXPECT_GE(lost[0].details.value("lost_events", 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedUnderTheAgent,
                         testing::Values(StoreDamage::Kind::FullTextSettingsRow, StoreDamage::Kind::DamagedPage,
                                         StoreDamage::Kind::FullTextTableTrigger,
                                         StoreDamage::Kind::ReplacedByAFile),
                         [](const auto& info) { return StoreDamage::name(info.param); });

// A running agent whose store stops taking writes (the disk filled up)
// is not recording, and `doctor` says so at once, with the reason and
// what waits; once the store takes writes again the cross is gone.
TEST_F(RunAuditSources, DoctorShowsARunningAgentWhoseStoreRefusesWrites) {
    SmallFileSystem disk(data_, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    RunningBinary agent({"--config", config_.string(), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
    EXPECT_THAT(doctor(), Not(HasSubstr("not recording")));

    disk.fill(data_ / "filler", 0);
    start_processes_the_poller_sees();
    ASSERT_TRUE(agent.wait_for_err("event store cannot be written; events are kept", 60s)) << agent.err();
    const std::optional<NotRecording> noted = store_not_recording(db_);
    ASSERT_TRUE(noted);
    ASSERT_TRUE(noted->held);
    EXPECT_GE(*noted->held, 1u);
    EXPECT_THAT(doctor(), HasSubstr("  \u2717 not recording since " + noted->since + "\n"
                                    "      \u2192 " + noted->reason + "\n"
                                    "      \u2192 the agent runs, but what it records cannot be committed: "));

    std::filesystem::remove(data_ / "filler");
    ASSERT_TRUE(agent.wait_for_err("event store writable again", 60s)) << agent.err();
    EXPECT_FALSE(store_not_recording(db_));
    EXPECT_THAT(doctor(), Not(HasSubstr("not recording")));
    stop_and_verify(agent);
    EXPECT_THAT(doctor(), HasSubstr("  \u2717 no agent is running (the last one stopped at "));
}

}  // namespace
}  // namespace tw
