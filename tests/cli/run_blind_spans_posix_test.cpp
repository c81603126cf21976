// Every span during which the agent recorded nothing is recorded once a
// later start can, however the run that could not record ended: the start
// of that span is kept where the failure that caused it cannot erase it.
// An unprivileged agent keeps its count of lost events through the room
// it set aside, whatever was done to that room's rights or name; a clean
// stop of a first start on a full disk does not move the span's start; a
// run that cannot make its store folder leaves its note for the next
// start, stopped or killed, and keeps it where `doctor` reads it even when
// the folder of its configuration file is not its own; there, in a folder
// every account may write into, only a file of its own that no other
// account may change is written or taken up, and only such a one is shown
// by `doctor`. The agent runs as a child process; for another account
// through setpriv, for a full disk on a small tmpfs (both need root).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/folder_wait.hpp"
#include "platform/lock_file_text.hpp"
#include "running_binary.hpp"
#include "storage/agent_state.hpp"
#include "storage/event_store.hpp"
#include "storage/queries/event_reader.hpp"
#include "support/small_file_system.hpp"
#include "test_support.hpp"

namespace tw {
namespace blind_spans {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr uid_t kUnprivileged = 65534;
// Another unprivileged account, not the agent's.
constexpr uid_t kOtherAccount = 65533;

void give_to_unprivileged(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kUnprivileged, kUnprivileged), 0) << path;
}

class RunBlindSpans : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk and running as another account need root";
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
        fs::permissions(dir_.path(), fs::perms(0755), fs::perm_options::replace);
        fs::create_directories(watched_);
        fs::create_directories(config_.parent_path());
        fs::permissions(config_.parent_path(), fs::perms(0755), fs::perm_options::replace);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove(second_waiting_folders_note_path(config_), ignored);
        for (const fs::path& own : own_named_notes()) fs::remove(own, ignored);
    }

    // The notes agents kept under names of their own beside the second
    // place, when another account's file held it.
    std::vector<fs::path> own_named_notes() const {
        const fs::path second = second_waiting_folders_note_path(config_);
        const std::string prefix = second.stem().string() + "-";
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(second.parent_path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
        return found;
    }

    // The configuration: the store in `data`, file integrity on the
    // watched folder, processes polled (or not).
    void write_config(const fs::path& data, bool processes) {
        data_ = data;
        db_ = data / "brennock.db";
        write_file(config_, "[storage]\nbase_dir = " + toml_path(data) +
                                "\n[security]\nhold_seconds = 0\n[security.auth]\nenabled = false\n"
                                "[security.process]\n" +
                                (processes ? "mode = \"poll\"\npoll_interval_ms = 250\n" : "enabled = false\n") +
                                "[security.fim]\npaths = [" + toml_path(watched_) + "]\ndebounce_ms = 100\n");
        fs::permissions(config_, fs::perms(0644), fs::perm_options::replace);
    }

    RunningBinaryOptions as(bool unprivileged) const {
        RunningBinaryOptions options;
        if (unprivileged)
            options.launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        return options;
    }

    std::vector<Event> stored(const std::string& action) {
        std::vector<Event> out;
        if (!fs::exists(db_)) return out;
        try {
            EventStore store = open_event_store_read_only(db_);
            auto st = store.conn.prepare("SELECT " + std::string(kEventColumns) +
                                         " FROM events WHERE action = ? ORDER BY id");
            st.bind_all(action);
            while (st.step()) out.push_back(event_from_row(st));
        } catch (const std::exception&) {
        }
        return out;
    }

    std::vector<Event> wait_for_action(const std::string& action) {
        std::vector<Event> found;
        for (int i = 0; i < 600 && found.empty(); ++i) {
            found = stored(action);
            if (found.empty()) std::this_thread::sleep_for(100ms);
        }
        return found;
    }

    // The loss the next start records (running as `unprivileged` says).
    std::optional<Event> next_start_records_loss(bool unprivileged) {
        RunningBinary agent({"--config", config_.string(), "run"}, as(unprivileged));
        const std::vector<Event> lost = wait_for_action("agent.events_lost");
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        EXPECT_EQ(lost.size(), 1u) << agent.err();
        if (lost.empty()) return std::nullopt;
        return lost[0];
    }

    // Runs the agent until it has recorded, does `meanwhile`, fills the
    // disk, has the agent hold events the store refuses, and stops it: it
    // must keep their count.
    void stop_on_a_full_disk(SmallFileSystem& disk, const fs::path& disk_at, bool unprivileged,
                             const std::function<void()>& meanwhile) {
        RunningBinary agent({"--config", config_.string(), "run"}, as(unprivileged));
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        meanwhile();
        disk.fill(disk_at / "filler", 0);
        start_processes_the_poller_sees();
        ASSERT_TRUE(agent.wait_for_err("event store cannot be written; events are kept", 60s)) << agent.err();
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        EXPECT_THAT(agent.err(), HasSubstr("the count of lost events is kept for the next start"));
        EXPECT_THAT(agent.err(), Not(HasSubstr("cannot be kept")));
    }

    std::string doctor() {
        return run_process({tarnwick_binary(), "--config", config_.string(), "doctor"},
                           {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}})
            .out;
    }

    static void start_processes_the_poller_sees() {
        for (int i = 0; i < 3; ++i) run_process({"/bin/sleep", "0.8"}, {});
    }

    static UtcTime now() { return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now()); }

    // Until `agent` says its security auditing waits and its monitoring
    // runs; `waiting_by`: a time by which it waits, so the span it cannot
    // record begins no later, however slowly it started.
    static void wait_until_it_waits(RunningBinary& agent, UtcTime& waiting_by) {
        ASSERT_TRUE(agent.wait_for_err(
            "security auditing failed to start; continuing with performance monitoring only", 60s))
            << agent.err();
        waiting_by = now();
        ASSERT_TRUE(agent.wait_for_err("monitoring loop starting", 60s)) << agent.err();
    }

    // The time an "agent.events_lost" event says nothing was recorded from.
    static UtcTime not_recorded_from(const Event& lost) {
        const std::optional<UtcTime> from = parse_rfc3339(lost.details.value("not_recorded_from", ""));
        EXPECT_TRUE(from) << lost.details.dump();
        return from.value_or(UtcTime{});
    }

    TempDir dir_;
    fs::path watched_ = dir_.path() / "watched";
    fs::path config_ = dir_.path() / "conf" / "tarnwick.toml";
    fs::path data_;
    fs::path db_;
};

// The agent's own reserve, of the right size and allocated, but read-only
// (mode 0400): an unprivileged agent could not write its count through it.
// The start sets it aside and makes a new one, so a stop on a full disk
// keeps the count and the next start records it.
TEST_F(RunBlindSpans, AnUnprivilegedAgentKeepsItsCountWhenItsReserveWasReadOnly) {
    const fs::path disk_at = dir_.path() / "disk";
    SmallFileSystem disk(disk_at, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    give_to_unprivileged(disk_at);
    const fs::path data = disk_at / "data";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    give_to_unprivileged(data);
    write_config(data, true);
    const fs::path reserve = data / "brennock.db.lost.reserve";
    std::string room(4096, '\0');
    for (std::size_t i = 0; i < room.size(); ++i) room[i] = static_cast<char>(i * 131 + 17);
    write_file(reserve, room);
    give_to_unprivileged(reserve);
    fs::permissions(reserve, fs::perms(0400), fs::perm_options::replace);
    stop_on_a_full_disk(disk, disk_at, true, [] {});
    EXPECT_TRUE(fs::exists(data / "brennock.db.lost"));
    EXPECT_TRUE(fs::exists(reserve.string() + ".unusable"));
    fs::remove(disk_at / "filler");
    const std::optional<Event> lost = next_start_records_loss(true);
    ASSERT_TRUE(lost);
    EXPECT_GE(lost->details.value("lost_events", 0), 1);
}

// While the agent runs, its reserve is replaced by a link to another file
// (a symbolic link, or a second name of that file): the other file is
// never written, and the stop on a full disk keeps the count all the same.
TEST_F(RunBlindSpans, AReserveReplacedWhileTheAgentRunsStillKeepsTheCount) {
    const fs::path disk_at = dir_.path() / "disk";
    SmallFileSystem disk(disk_at, "12m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    const fs::path data = disk_at / "data";
    write_config(data, true);
    const fs::path reserve = data / "brennock.db.lost.reserve";
    const fs::path other = disk_at / "other.conf";
    const std::string precious(4096, 'p');
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"symbolic link", [&] { fs::create_symlink(other, reserve); }},
        {"hard link", [&] { fs::create_hard_link(other, reserve); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        write_file(other, precious);
        stop_on_a_full_disk(disk, disk_at, false, [&] {
            ASSERT_TRUE(fs::remove(reserve));
            c.plant();
        });
        EXPECT_EQ(read_file(other), precious) << "the other file was written";
        fs::remove(disk_at / "filler");
        const std::optional<Event> lost = next_start_records_loss(false);
        ASSERT_TRUE(lost);
        EXPECT_GE(lost->details.value("lost_events", 0), 1);
        EXPECT_EQ(read_file(other), precious);
    }
}

// A first start on a full disk records nothing, not even its process id in
// its lock file; stopped cleanly a few seconds later, it leaves the span
// from its start, not from its stop, for the next start to record.
TEST_F(RunBlindSpans, AFirstStartOnAFullDiskStoppedCleanlyKeepsTheSpanFromItsStart) {
    const fs::path disk_at = dir_.path() / "disk";
    SmallFileSystem disk(disk_at, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    write_config(disk_at / "new-store", false);
    disk.fill(disk_at / "filler", 0);
    UtcTime stopped{};
    {
        RunningBinary agent({"--config", config_.string(), "run"});
        ASSERT_TRUE(agent.wait_for_err("security auditing failed to start; continuing with performance monitoring only",
                                       60s))
            << agent.err();
        const std::string report = doctor();
        EXPECT_THAT(report, HasSubstr(": no event recorded yet\n  \u2717 not recording since "));
        std::this_thread::sleep_for(4s);
        stopped = std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
    }
    fs::remove(disk_at / "filler");
    const std::optional<Event> lost = next_start_records_loss(false);
    ASSERT_TRUE(lost);
    EXPECT_LT(not_recorded_from(*lost), stopped - 3s) << lost->message;
}

// The store folder cannot be made by the agent's account (its parent is
// not writable by it): stopped cleanly or killed while it waits, the next
// start, once the folder can be made, records the span from when the
// first one began waiting, once.
class RunBlindSpansWaitingFolder : public RunBlindSpans {
protected:
    // Runs an unprivileged agent that waits for its store folder, asks
    // `doctor` meanwhile, ends it (killed, or stopped), lets the folder be
    // made and returns what the next start recorded.
    void wait_then_start_again(bool kill, bool config_folder_own) {
        fs::create_directory(locked_);
        fs::permissions(locked_, fs::perms(0755), fs::perm_options::replace);
        write_config(locked_ / "data", false);
        ASSERT_EQ(::chown(config_.parent_path().c_str(), config_folder_own ? kUnprivileged : 0,
                          config_folder_own ? kUnprivileged : 0),
                  0);
        UtcTime waiting_by{};
        {
            RunningBinary agent({"--config", config_.string(), "run"}, as(true));
            wait_until_it_waits(agent, waiting_by);
            if (HasFatalFailure()) return;
            report_ = doctor();
            std::this_thread::sleep_for(3s);
            if (kill)
                agent.kill();
            else
                agent.interrupt();
            agent.finish();
            log_ = agent.err();
        }
        write_file(watched_ / "made while nothing was recorded.txt", "x\n");
        give_to_unprivileged(locked_);
        const std::optional<Event> lost = next_start_records_loss(true);
        ASSERT_TRUE(lost);
        EXPECT_LE(not_recorded_from(*lost), waiting_by) << lost->message;
        EXPECT_TRUE(lost->details.contains("lost_events_unknown")) << lost->details.dump();
        // Recorded once: the note is gone, and a further start records no
        // loss.
        EXPECT_FALSE(waiting_folders_noted(config_));
        RunningBinary again({"--config", config_.string(), "run"}, as(true));
        ASSERT_TRUE(again.wait_for_err("security auditing started", 60s)) << again.err();
        std::this_thread::sleep_for(2s);
        again.interrupt();
        EXPECT_EQ(again.finish(), 0) << again.err();
        EXPECT_EQ(stored("agent.events_lost").size(), 1u);
    }

    fs::path locked_ = dir_.path() / "locked";
    std::string report_;
    std::string log_;
};

TEST_F(RunBlindSpansWaitingFolder, StoppedCleanly) {
    wait_then_start_again(false, true);
    EXPECT_THAT(report_, HasSubstr("  \u2717 not recording since ")) << report_;
}

TEST_F(RunBlindSpansWaitingFolder, Killed) { wait_then_start_again(true, true); }

// With the folder of its configuration file not its own either, the note
// goes where `doctor` reads it too, which then never says the store is
// not found; the log says where the note went.
TEST_F(RunBlindSpansWaitingFolder, ConfigurationFolderNotItsOwn) {
    wait_then_start_again(false, false);
    EXPECT_THAT(report_, Not(HasSubstr("not found"))) << report_;
    EXPECT_THAT(report_, HasSubstr("  \u2717 not recording since ")) << report_;
    EXPECT_THAT(log_, HasSubstr("WARN the note of what the agent waits for cannot be kept beside its configuration "
                                "file; it is kept where doctor also reads it"));
}

// Someone else may put a file at the note's second place first: its name
// is known, and every account may make files in its folder. A note there
// that claims an earlier span of the store is a file the agent only
// believes, and writes into, when it is of its own account and no other
// account may change it.
class RunBlindSpansSecondPlace : public RunBlindSpansWaitingFolder {
protected:
    static constexpr const char* kPlantedSince = "2001-02-03T04:05:06+00:00";

    fs::path second_place() const { return second_waiting_folders_note_path(config_); }

    // Makes the second place's file as `uid`, with `umask`, saying that
    // nothing was recorded in the store since kPlantedSince; its text.
    std::string plant(uid_t uid, const char* umask) {
        const std::string text = platform::lock_file_text(
            4242, waiting_folders_note({{data_.string(), std::string(kStoreFolderPurpose), kPlantedSince, "planted"}}));
        const std::string id = std::to_string(uid);
        const ProcessResult made = run_process(
            {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/sh", "-c",
             std::string("umask ") + umask + "; printf '%s' \"$1\" > \"$2\"", "sh", text, second_place().string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return text;
    }

    // The store folder cannot be made by the agent's account, nor its note
    // kept beside the configuration file.
    void cannot_make_the_store_folder() {
        fs::remove_all(locked_);
        fs::create_directory(locked_);
        fs::permissions(locked_, fs::perms(0755), fs::perm_options::replace);
        write_config(locked_ / "data", false);
        ASSERT_EQ(::chown(config_.parent_path().c_str(), 0, 0), 0);
    }

    // Runs an unprivileged agent until it waits for its store folder, and
    // stops it; its log.
    std::string wait_and_stop() {
        RunningBinary agent({"--config", config_.string(), "run"}, as(true));
        EXPECT_TRUE(agent.wait_for_err("monitoring loop starting", 60s)) << agent.err();
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        return agent.err();
    }

    // The folder may be made now: the losses the next start records.
    std::vector<Event> next_start_records() {
        give_to_unprivileged(locked_);
        RunningBinary agent({"--config", config_.string(), "run"}, as(true));
        EXPECT_TRUE(agent.wait_for_err("security auditing started", 60s)) << agent.err();
        std::this_thread::sleep_for(2s);
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
        return stored("agent.events_lost");
    }
};

TEST_F(RunBlindSpansSecondPlace, OnlyTheAgentsOwnFileIsWrittenOrTakenUp) {
    const UtcTime planted_since = *parse_rfc3339(kPlantedSince);
    struct Case {
        const char* name;
        uid_t owner;
        const char* umask;
        const char* refusal;  // empty: the agent's own
    };
    const Case cases[] = {
        {"another account's, writable by all", kOtherAccount, "000", "it is owned by another account (uid 65533)"},
        {"the agent's account's, writable by its group", kUnprivileged, "002",
         "it is owned by uid 65534 and can be changed by other accounts (mode 0664)"},
        {"the agent's own", kUnprivileged, "077", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(second_place());
        for (const fs::path& own : own_named_notes()) fs::remove(own);
        cannot_make_the_store_folder();
        const std::string planted = plant(c.owner, c.umask);
        const std::string log = wait_and_stop();
        const std::string refusal = c.refusal;
        const std::vector<Event> lost = next_start_records();
        const auto from_planted = std::count_if(lost.begin(), lost.end(), [&](const Event& e) {
            return not_recorded_from(e) == planted_since;
        });
        if (refusal.empty()) {
            EXPECT_NE(read_file(second_place()), planted) << "not written";
            EXPECT_EQ(from_planted, 1) << "not taken up";
            continue;
        }
        EXPECT_EQ(read_file(second_place()), planted) << "written through";
        EXPECT_EQ(from_planted, 0) << "taken up";
        EXPECT_THAT(log, HasSubstr("WARN a file in the place of the note of what the agent waits for is not the "
                                   "agent's own; it is neither read nor written, and the note is not kept there "
                                   "error=" + second_place().string() + ": " + refusal));
        // The note is kept under a name of the agent's own instead.
        const std::vector<fs::path> own = own_named_notes();
        ASSERT_EQ(own.size(), 1u);
        EXPECT_THAT(log, HasSubstr("WARN the note of what the agent waits for cannot be kept beside its "
                                   "configuration file; it is kept where doctor also reads it note=" +
                                   own.front().string()));
        struct stat st {};
        ASSERT_EQ(::lstat(own.front().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUnprivileged);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A note held at the second place by another account's process is not
// what `doctor` shows.
TEST_F(RunBlindSpansSecondPlace, DoctorDoesNotShowAHeldNoteOfAnotherAccount) {
    cannot_make_the_store_folder();
    plant(kOtherAccount, "022");
    const int held = ::open(second_place().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::string report = doctor();
    ::close(held);
    EXPECT_THAT(report, Not(HasSubstr("planted"))) << report;
    EXPECT_THAT(report, Not(HasSubstr("2001-02-03"))) << report;
}

// A file another account planted at the second place does not keep the
// agent's note out: it is kept under a name of the agent's own, which
// `doctor` reads too.
TEST_F(RunBlindSpansSecondPlace, DoctorShowsTheWaitWhenAPlantedFileHoldsTheSecondPlace) {
    cannot_make_the_store_folder();
    plant(kOtherAccount, "000");
    RunningBinary agent({"--config", config_.string(), "run"}, as(true));
    ASSERT_TRUE(agent.wait_for_err("monitoring loop starting", 60s)) << agent.err();
    const std::string report = doctor();
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    EXPECT_THAT(report, Not(HasSubstr("not found"))) << report;
    EXPECT_THAT(report, HasSubstr("  \u2717 not recording since ")) << report;
    EXPECT_THAT(report, Not(HasSubstr("planted"))) << report;
}

// Every failure that can also stop the file meant to witness a span
// during which nothing was recorded still leaves that span recorded, as
// "agent.events_lost" of unknown count from when the first start began, by
// the next start once the failure is gone. Each row is such a failure
// around an unprivileged agent that cannot record from its start: what is
// done before it starts, while it runs, and before the next start.
class RunBlindSpansWitnessFailures;

struct WitnessFailure {
    const char* name;
    // The agent's configuration and what stands in its way.
    std::function<void(RunBlindSpansWitnessFailures&)> before_start;
    // While it runs and cannot record, before it is stopped cleanly.
    std::function<void(RunBlindSpansWitnessFailures&)> while_running;
    // The failure that kept it from recording is gone.
    std::function<void(RunBlindSpansWitnessFailures&)> before_next_start;
    // Set for a failure whose span is still lost: why.
    const char* still_lost = nullptr;
};

void PrintTo(const WitnessFailure& row, std::ostream* os) { *os << row.name; }

class RunBlindSpansWitnessFailures : public RunBlindSpansSecondPlace,
                                     public ::testing::WithParamInterface<WitnessFailure> {
public:
    using RunBlindSpansSecondPlace::cannot_make_the_store_folder;
    using RunBlindSpansSecondPlace::plant;

    // A small disk of the agent's account, full, with the store's folder
    // to be made on it.
    void store_on_a_full_disk() {
        disk_ = std::make_unique<SmallFileSystem>(disk_at_, "1m");
        if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk_->error();
        give_to_unprivileged(disk_at_);
        write_config(disk_at_ / "new-store", false);
        ASSERT_EQ(::chown(config_.parent_path().c_str(), kUnprivileged, kUnprivileged), 0);
        disk_->fill(disk_at_ / "filler", 0);
    }

    void free_the_disk() { fs::remove(disk_at_ / "filler"); }

    // The store's lock file, made read-only (the agent's account still
    // owns it), once the agent has made it.
    void lock_file_made_read_only() {
        const fs::path lock = db_.string() + ".lock";
        for (int i = 0; i < 600 && !fs::exists(lock); ++i) std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(fs::exists(lock));
        fs::permissions(lock, fs::perms(0400), fs::perm_options::replace);
    }

    void store_folder_allowed() { give_to_unprivileged(locked_); }

    fs::path disk_at_ = dir_.path() / "disk";
    std::unique_ptr<SmallFileSystem> disk_;
};

TEST_P(RunBlindSpansWitnessFailures, TheNextStartRecordsTheSpan) {
    const WitnessFailure& row = GetParam();
    if (row.still_lost) GTEST_SKIP() << "the span is still lost: " << row.still_lost;
    row.before_start(*this);
    if (IsSkipped() || HasFatalFailure()) return;
    UtcTime waiting_by{};
    {
        RunningBinary agent({"--config", config_.string(), "run"}, as(true));
        wait_until_it_waits(agent, waiting_by);
        if (HasFatalFailure()) return;
        row.while_running(*this);
        std::this_thread::sleep_for(2s);
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << agent.err();
    }
    row.before_next_start(*this);
    const std::optional<Event> lost = next_start_records_loss(true);
    ASSERT_TRUE(lost);
    EXPECT_LE(not_recorded_from(*lost), waiting_by) << lost->message;
    EXPECT_TRUE(lost->details.contains("lost_events_unknown")) << lost->details.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunBlindSpansWitnessFailures,
    ::testing::Values(
        WitnessFailure{"LockFileMadeReadOnlyWhileAFirstStartWaitsOnAFullDisk",
                       [](RunBlindSpansWitnessFailures& t) { t.store_on_a_full_disk(); },
                       [](RunBlindSpansWitnessFailures& t) { t.lock_file_made_read_only(); },
                       [](RunBlindSpansWitnessFailures& t) { t.free_the_disk(); }},
        WitnessFailure{"SecondPlaceTakenByAnotherAccountWhileTheStoreFolderCannotBeMade",
                       [](RunBlindSpansWitnessFailures& t) {
                           t.cannot_make_the_store_folder();
                           t.plant(kOtherAccount, "000");
                       },
                       [](RunBlindSpansWitnessFailures&) {},
                       [](RunBlindSpansWitnessFailures& t) { t.store_folder_allowed(); }}),
    [](const ::testing::TestParamInfo<WitnessFailure>& info) { return std::string(info.param.name); });

}  // namespace blind_spans
}  // namespace tw
