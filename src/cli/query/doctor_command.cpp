#include "cli/query/doctor_command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "audit/eventlog/channels.hpp"
#include "audit/eventlog/wevtutil.hpp"
#include "audit/fim/watch_roots.hpp"
#include "audit/process/process_audit_policy.hpp"
#include "config/config.hpp"
#include "config/config_validation.hpp"
#include "core/folder_wait.hpp"
#include "core/path_pattern.hpp"
#include "core/version.hpp"
#include "platform/child_process.hpp"
#include "platform/os_description.hpp"
#include "platform/path_text.hpp"
#include "security/pipeline/lost_events.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "security/pipeline/security_pipeline.hpp"
#include "storage/agent_state.hpp"
#include "storage/verify/file_structure.hpp"
#include "storage/event_store.hpp"
#include "storage/store_lock.hpp"
#include "util/duration_text.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw::cli {

namespace {

constexpr std::string_view kAdviceBreak = "\n      \u2192 ";

constexpr std::string_view kProcessAuditingAdvice =
    "optional but recommended \u2014 catches every process, even sub-second ones:\n"
    "        auditpol /set /subcategory:{0CCE922B-69AE-11D9-BED3-505054503030} /success:enable\n"
    "        and enable GPO 'Include command line in process creation events'. Without it, processes are polled.";

// Whether the agent records into the store, as far as `doctor` can tell.
enum class Recording {
    Yes,
    NotRecording,  // an agent holds the store, but says it records nothing
    NoAgent,       // no agent holds the store
};

constexpr std::string_view kStoreDamagedAdvice =
    "the database file is damaged (a disk fault, or an edit outside the agent): keep a copy of it, "
    "and run `tarnwick verify` to see which events are still intact";

// The report's lines. Titles and advice are shown through the display
// escaping, since they quote configured and recorded texts.
class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}

    void heading(std::string_view text) { out_ << '\n' << escape_for_display(text) << '\n'; }
    void passed(std::string_view title) { out_ << "  \u2713 " << escape_for_display(title) << '\n'; }
    // `advice` is written as given: callers escape what they quote.
    void failed(std::string_view title, std::string_view advice) {
        out_ << "  \u2717 " << escape_for_display(title) << kAdviceBreak << advice << '\n';
    }
    void note(std::string_view text) { out_ << "  - " << escape_for_display(text) << '\n'; }

private:
    std::ostream& out_;
};

void check_configuration(Report& report, const Config& config) {
    const std::vector<std::string> warnings = validate_config(config);
    if (warnings.empty()) return report.passed("configuration");
    std::string advice;
    for (const std::string& w : warnings) {
        if (!advice.empty()) advice += kAdviceBreak;
        advice += escape_for_display(w);
    }
    report.failed("configuration", advice);
}

void check_privileges(Report& report) {
    bool readable = false;
    try {
        readable = platform::run_tool("wevtutil", {"gli", "Security"}).exit_code == 0;
    } catch (const std::exception&) {
    }
    if (readable)
        report.passed("running with administrative privileges");
    else
        report.failed("running with administrative privileges",
                      "run as Administrator / install as a service (LocalSystem) to read the Security log");
}

// A value of the store's `state` table; nothing when it is not there or
// cannot be read.
std::optional<std::string> state_or_none(std::optional<EventStore>& store, std::string_view key) {
    if (!store) return std::nullopt;
    try {
        return get_state(store->conn, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The heartbeat the pipeline writes every minute; one older than a few
// intervals means nothing is being recorded (the agent hangs, or cannot
// write the store).
void check_heartbeat(Report& report, std::optional<EventStore>& store, const Clock& clock) {
    const std::optional<std::string> heartbeat = state_or_none(store, kStateLastAlive);
    if (!heartbeat)
        return report.failed("agent heartbeat: never",
                             "the agent hasn't written a heartbeat yet \u2014 is the service running?");
    const std::optional<UtcTime> at = parse_rfc3339(*heartbeat);
    const std::chrono::seconds stale_after = kStaleHeartbeatIntervals * kHeartbeatPeriod;
    if (at && clock.now_utc() - *at <= stale_after) return report.passed("agent heartbeat: " + *heartbeat);
    report.failed("agent heartbeat: " + *heartbeat,
                  at ? fmt::format("older than {} heartbeat intervals ({}): nothing is being recorded \u2014 is the "
                                   "service running, and can it write the store?",
                                   kStaleHeartbeatIntervals, format_duration(stale_after.count()))
                     : std::string("not a time: the agent did not write it"));
}

// What the store's holder says in its lock file about recording nothing:
// security auditing cannot start, or the running pipeline cannot commit.
// A store not made yet is not recorded into, noted or not (a full disk
// leaves no room for the note).
bool check_recording(Report& report, const std::optional<NotRecording>& waiting, bool store_made,
                     const std::optional<UtcTime>& started = std::nullopt) {
    if (!waiting && !store_made) {
        // Its lock file holds no note (a full disk leaves no room even for
        // that), but its time is that of the start that waits.
        report.failed(started ? "not recording since " + state_time_text(*started) +
                                    ": security auditing has not started"
                              : std::string("not recording: security auditing has not started"),
                      "the agent holds the store but has not made it yet: no room is left for its tables, nor for "
                      "a note saying why (a full disk); the agent log says why, and the agent tries again on its "
                      "own");
        return false;
    }
    if (!waiting) return true;
    std::string advice = escape_for_display(waiting->reason) + std::string(kAdviceBreak);
    if (!waiting->held) {
        advice += "security auditing could not start; the agent tries again on its own (after a minute, then less "
                  "often, up to every fifteen minutes) and reports the gap once it records again";
    } else {
        advice += fmt::format("the agent runs, but what it records cannot be committed: {} events wait in memory "
                              "and are written once the store takes them (beyond {} they are dropped and counted)",
                              *waiting->held, kMaxHeldWhileRefused);
        if (waiting->lost > 0)
            advice += fmt::format("; {} events are lost so far, to be reported as \"{}\"", waiting->lost,
                                  kEventsLostAction);
    }
    report.failed("not recording since " + waiting->since, advice);
    return false;
}

// No agent holds the store: nothing is recorded, whatever the marks of
// the last one say. They tell when it last ran.
void report_no_agent(Report& report, std::optional<EventStore>& store) {
    const std::optional<std::string> stopped = state_or_none(store, kStateCleanStop);
    const std::optional<std::string> alive = state_or_none(store, kStateLastAlive);
    std::string last;
    if (stopped && !stopped->empty())
        last = " (the last one stopped at " + *stopped + ")";
    else if (alive)
        last = " (the last one was last alive at " + *alive + " and did not stop cleanly)";
    else if (stopped)
        last = " (the last one did not stop cleanly)";
    else if (store)
        last = " (none has recorded into this store yet)";
    report.failed("no agent is running" + last,
                  "nothing is being recorded: start the service, or `tarnwick run` with the same configuration");
}

// Whether nothing at all stands at the store's path (a path that cannot
// be examined is not taken for missing).
bool store_missing(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// Why the store could not be opened: a file that is not there is not
// found (unless the running agent waits for its folder, which the
// recording check shows, or a file another account made stands where the
// agent would say so); one that is there but cannot be read as a store
// is damaged; any other failure is shown with its reason. (One not made
// yet is the agent section's to tell.)
void report_unopened_store(Report& report, const std::filesystem::path& path, const std::exception& e,
                           bool folder_waits, const std::vector<std::string>& unbelieved_notes) {
    if (store_missing(path) && folder_waits) return;
    if (dynamic_cast<const StoreNotMadeError*>(&e)) return;
    // Where the agent's note cannot be kept, its silence tells nothing.
    if (store_missing(path) && !unbelieved_notes.empty()) {
        std::string files;
        for (const std::string& f : unbelieved_notes) files += (files.empty() ? "" : "; ") + f;
        report.failed(fmt::format("{}: whether an agent waits for its folder cannot be told",
                                  platform::utf8_from_path(path)),
                      escape_for_display(files) + std::string(kAdviceBreak) +
                          "the agent neither reads nor writes a file another account made or may change where it "
                          "keeps the note of what it waits for: remove it, and the agent keeps its note there at "
                          "its next attempt; meanwhile its log says whether it waits");
        return;
    }
    if (store_missing(path))
        report.failed(fmt::format("{} not found", platform::utf8_from_path(path)), "start the agent once: `tarnwick run`");
    else if (dynamic_cast<const StoreDamagedError*>(&e))
        report.failed(std::string("store damaged: ") + e.what(), kStoreDamagedAdvice);
    else
        report.failed(fmt::format("{} cannot be read", platform::utf8_from_path(path)), escape_for_display(error_chain(e)));
}

// The store, when it can be opened (for the checks of later sections).
std::optional<EventStore> check_event_store(Report& report, const std::filesystem::path& path,
                                            const std::optional<WaitingFolder>& folder_wait,
                                            const std::filesystem::path& config_path) {
    std::optional<EventStore> store;
    try {
        store = open_event_store_read_only(path);
    } catch (const std::exception& e) {
        report_unopened_store(report, path, e, folder_wait.has_value(),
                              folder_wait ? std::vector<std::string>{} : unbelieved_note_places(config_path));
        return std::nullopt;
    }

    std::int64_t count = 0;
    try {
        count = store->conn.query_one<std::int64_t>("SELECT COUNT(*) FROM events").value_or(0);
    } catch (const std::exception&) {
    }
    report.passed(fmt::format("{} ({} events)", platform::utf8_from_path(path), count));

    try {
        if (const auto damage = find_store_damage(store->conn))
            report.failed("store damaged: " + *damage, kStoreDamagedAdvice);
    } catch (const std::exception& e) {
        report.failed("store structure not checked", escape_for_display(error_chain(e)));
    }
    return store;
}

// Whether the file at the store's path holds no table at all: a store
// whose first start did not complete, which is not damaged.
bool store_not_made(const std::filesystem::path& path) {
    try {
        open_event_store_read_only(path);
    } catch (const StoreNotMadeError&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

// Whether an agent records into the store. Only a running agent holds
// its lock, so the lock says whether one runs; the heartbeat and what the
// agent notes in the lock file say whether it records. What the marks of
// an agent that is gone say is history. A store not made yet has recorded
// nothing: its agent's start has not completed, or did not. An agent that
// cannot make the store's folder has no lock file: the note beside its
// configuration file says why it records nothing.
Recording check_agent(Report& report, const std::filesystem::path& database, std::optional<EventStore>& store,
                      const Clock& clock, const std::optional<WaitingFolder>& folder_wait) {
    if (folder_wait) {
        if (!store && !store_missing(database) && store_not_made(database))
            report.note(platform::utf8_from_path(database) + ": no event recorded yet");
        check_recording(report, NotRecording{folder_wait->since, folder_wait->reason, std::nullopt, 0}, true);
        return Recording::NotRecording;
    }
    std::optional<bool> running;
    try {
        running = agent_holds_store(database);
    } catch (const std::exception& e) {
        report.failed("whether an agent is running cannot be told", escape_for_display(error_chain(e)));
    }
    const bool made = store || !store_not_made(database);
    const std::string path = platform::utf8_from_path(database);
    if (running == false) {
        if (!made)
            report.failed(path + ": no event recorded yet: the last start did not complete",
                          "nothing is being recorded: start the service, or `tarnwick run` with the same "
                          "configuration; the agent log says why its last start did not complete");
        // A store that is not there yet already says to start the agent.
        else if (!store_missing(database))
            report_no_agent(report, store);
        return Recording::NoAgent;
    }
    if (!made) report.note(path + ": no event recorded yet");
    if (store) check_heartbeat(report, store, clock);
    return check_recording(report, store_not_recording(database), made, made ? std::nullopt : lock_file_time(database))
               ? Recording::Yes
               : Recording::NotRecording;
}

std::string channel_error_text(const std::exception& e) {
    if (const auto* w = dynamic_cast<const WevtutilError*>(&e)) {
        if (w->kind() == WevtutilError::Kind::ChannelNotFound) return "not present on this host";
        if (w->kind() == WevtutilError::Kind::AccessDenied) return "access denied (run as administrator / LocalSystem)";
    }
    return error_chain(e);
}

void check_channels(Report& report) {
    for (const ChannelFilter& channel : eventlog_channels(false)) {
        try {
            (void)newest_record_id(channel.channel);
            report.passed("event log: " + channel.channel);
        } catch (const std::exception& e) {
            const std::string error = channel_error_text(e);
            if (channel.channel.starts_with("OpenSSH"))
                report.note(fmt::format("event log: {}: {} (fine if OpenSSH Server isn't installed)", channel.channel,
                                        error));
            else
                report.failed("event log: " + channel.channel, escape_for_display(error));
        }
    }
    if (process_creation_auditing_enabled())
        report.passed("process creation auditing (Security 4688) enabled");
    else
        report.failed("process creation auditing (Security 4688) enabled", kProcessAuditingAdvice);
}

// An audit source the running agent could not start (it tries again on
// its own): since when and why, from the source's mark in the store.
struct SourceDown {
    std::string_view label;
    std::string_view name;      // as people call it
    std::string_view meanwhile; // what becomes of its events meanwhile
};

constexpr SourceDown kEventLogDown{"eventlog", "event log reading",
                                   "the records written meanwhile are read once it runs (while the event log still "
                                   "holds them)"};
constexpr SourceDown kProcessPollDown{"procpoll", "process table polling",
                                      "processes started meanwhile are not recorded"};
constexpr SourceDown kFimDown{"fim", "file integrity monitoring",
                              "changes made meanwhile are found by its first scan once it runs"};

// ✗ for the source while the running agent says it does not run; true
// when it said so.
bool check_source_running(Report& report, std::optional<EventStore>& store, Recording recording,
                          const SourceDown& source) {
    if (recording != Recording::Yes) return false;
    const std::optional<std::string> mark = state_or_none(store, source_not_running_key(source.label));
    const std::optional<SourceNotRunning> down = mark ? source_not_running_of(*mark) : std::nullopt;
    if (!down) return false;
    report.failed(fmt::format("{} not running since {}", source.name, down->since),
                  escape_for_display(down->reason) + std::string(kAdviceBreak) +
                      "it could not be started; the agent tries again on its own (after a minute, then less often, "
                      "up to every fifteen minutes); " + std::string(source.meanwhile));
    return true;
}

// When the monitor stopped on an error and has not run again since: its
// mark in the store.
std::optional<std::string> fim_stopped_since(std::optional<EventStore>& store) {
    std::optional<std::string> mark = state_or_none(store, kStateFimStopped);
    if (mark && !mark->empty()) return mark;
    return std::nullopt;
}

// What a watched path that is a link leads to: the folder whose files the
// agent records, or the file whose content it records, under the path as
// configured.
std::optional<std::string> link_note(const std::string& path) {
    const LinkRootTarget link = link_root_target(path);
    switch (link.kind) {
        case RootLink::None:
            return std::nullopt;
        case RootLink::Folder:
            return fmt::format("{} is a link to the folder {} (watched through the link)", path, link.target);
        case RootLink::File:
            if (!link.failure)
                return fmt::format("{} is a link to the file {} (checked and watched through the link)", path,
                                   link.target);
            if (*link.failure == platform::MetadataFailure::Gone)
                return fmt::format("{} is a link to {}, which does not exist (recorded as gone)", path, link.target);
            return fmt::format("{} is a link to {}, which cannot be read (its record is kept)", path, link.target);
    }
    return std::nullopt;
}

void check_watched_paths(Report& report, const Config& config, std::optional<EventStore>& store, Recording recording) {
    if (!config.security.fim.enabled) report.note("disabled (security.fim.enabled = false)");
    // A stopped monitor is a gap in the record: the watched paths exist,
    // but nothing looks at them. So are security auditing that waits to
    // start and an agent that does not run, shown in the store's section.
    const bool not_started = check_source_running(report, store, recording, kFimDown);
    const std::optional<std::string> stopped = fim_stopped_since(store);
    if (stopped && recording == Recording::Yes)
        report.failed("file integrity monitoring stopped at " + *stopped,
                      "changes to watched files are not recorded until it runs again; the agent log says why "
                      "(\"file integrity monitoring stopped\") and when it restarts");
    for (const std::string& pattern : config.security.fim.paths) {
        const std::vector<std::string> paths = expand_path_pattern(pattern);
        const std::size_t found = paths.size();
        const std::string title = fmt::format("{} ({} path{})", pattern, found, found == 1 ? "" : "s");
        if (found == 0)
            report.note(pattern + " (not present on this host)");
        else if (recording == Recording::NoAgent)
            report.note(title + ", not monitored while no agent is running");
        else if (recording == Recording::NotRecording)
            report.note(title + ", not monitored while security auditing is not running");
        else if (not_started)
            report.note(title + ", not monitored until monitoring runs");
        else if (stopped)
            report.note(title + ", not monitored while stopped");
        else
            report.passed(title);
        for (const std::string& path : paths)
            if (std::optional<std::string> note = link_note(path)) report.note(*note);
    }
}

// The agent's other folders that it cannot make yet (its log, the
// incident reports and their pages): it runs on without them.
void check_waiting_folders(Report& report, const std::vector<WaitingFolder>& waiting) {
    for (const WaitingFolder& f : waiting)
        report.failed(fmt::format("{}: {} cannot be created (since {})", f.purpose, f.folder, f.since),
                      escape_for_display(f.reason) + std::string(kAdviceBreak) +
                          "the agent runs on and tries again on its own (after a minute, then less often, up to "
                          "every fifteen minutes); once the folder exists it logs what could not be written there "
                          "meanwhile" +
                          (f.purpose == "log" ? " (the service logs beside its configuration file until then)" : ""));
}

void describe_outputs(Report& report, std::ostream& out, const Config& config) {
    const auto& n = config.notification;
    report.note(fmt::format("notifications: console{}{} (alerts at or above '{}')", n.email.enabled ? ", email" : "",
                            n.webhook.enabled ? ", webhook" : "", n.min_alert_severity));
    const auto& f = config.forward;
    const std::string syslog = f.syslog.enabled ? "syslog " + f.syslog.address : "";
    report.note(fmt::format("forwarding: {}{}", f.ndjson.enabled ? "ndjson file " : "", syslog));
    if (!f.ndjson.enabled && !f.syslog.enabled)
        out << "      \u2192 consider forwarding off-box: someone with root can delete the local store, but not what "
               "already left the host\n";
}

}  // namespace

int cmd_doctor(const Config& config, const std::filesystem::path& config_path, const QueryIo& io) {
    std::ostream& out = io.out;
    const Clock& clock = io.clock;
    Report report(out);
    out << fmt::format("Tarnwick {} \u2014 {}\n", kVersion, escape_for_display(platform::os_description()));
    report.heading(fmt::format("Configuration ({})", platform::utf8_from_path(config_path)));
    check_configuration(report, config);
    check_privileges(report);

    report.heading("Event store");
    const std::filesystem::path database = database_path(config);
    // The folders the agent running with this configuration waits for.
    std::vector<WaitingFolder> waiting =
        waiting_folders_noted(config_path).value_or(std::vector<WaitingFolder>{});
    std::optional<WaitingFolder> store_folder_wait;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->purpose != kStoreFolderPurpose) continue;
        store_folder_wait = *it;
        waiting.erase(it);
        break;
    }
    std::optional<EventStore> store = check_event_store(report, database, store_folder_wait, config_path);
    const Recording recording = check_agent(report, database, store, clock, store_folder_wait);

    report.heading("Access & command auditing");
    check_channels(report);
    check_source_running(report, store, recording, kEventLogDown);
    check_source_running(report, store, recording, kProcessPollDown);

    report.heading("File integrity monitoring");
    check_watched_paths(report, config, store, recording);

    report.heading("Outputs");
    check_waiting_folders(report, waiting);
    describe_outputs(report, out, config);
    return 0;
}

}  // namespace tw::cli
