#include "agent/security_startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "agent/build_forwarders.hpp"
#include "audit/collector_start.hpp"
#include "audit/discovery.hpp"
#include "audit/eventlog/bookmarks.hpp"
#include "audit/process/process_source.hpp"
#include "core/folder_wait.hpp"
#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/security_pipeline.hpp"
#include "storage/agent_state.hpp"
#include "storage/queries/session_reader.hpp"
#include "storage/store_failure.hpp"
#include "storage/store_location.hpp"
#include "storage/store_lock.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// The sessions an earlier run left open; an ended one that comes through
// anyway is dropped.
void load_open_sessions(SecurityPipeline& pipeline) {
    for (LoginSession& s : list_sessions(pipeline.store.conn, std::nullopt, true, std::nullopt, kMaxReloadedSessions))
        if (!is_ended(s)) pipeline.sessions.load(std::move(s));
}

// The login sessions open on the host, as the first messages of the
// pipeline. Nothing consumes the channel yet, so a host with more
// sessions than it holds loses the rest instead of blocking start-up.
void send_session_snapshot(const EventSender& events, const SecurityStartOptions& options) {
    SessionSnapshot snapshot = build_session_snapshot(
        options.terminal_sessions(), options.clock->now_utc());
    std::size_t dropped = 0;
    for (Event& event : snapshot.events) {
        PipelineMessage message(std::move(event));
        if (events.try_send(message) != TrySend::Sent) ++dropped;
    }
    if (dropped > 0)
        log::warn("event channel full; dropping start-up session events", {{"dropped", dropped}});
    log::info("discovered sessions already open at startup", {{"sessions", snapshot.discovered}});
}

// A loss the last stop could not record, taken over by the pipeline,
// which records it first (one that cannot be read as a loss of unknown
// count).
void take_kept_loss(SecurityPipeline& pipeline, const std::filesystem::path& file) {
    pipeline.kept_loss_file = file;
    pipeline.kept_loss = take_kept_loss(file, pipeline.lost);
}

// A source's state value left by an earlier run that said it was not
// running: cleared through the pipeline now that it runs (or is no longer
// asked for). One that cannot be read is cleared all the same.
void clear_not_running_marks(const EventSender& events, sql::Db& startup_conn,
                             const std::set<std::string>& not_running) {
    for (const std::string_view label : {"eventlog", "procpoll", "fim"}) {
        if (not_running.contains(std::string(label))) continue;
        const std::string key = source_not_running_key(label);
        bool marked = true;
        try {
            const std::optional<std::string> mark = get_state(startup_conn, key);
            marked = mark && !mark->empty();
        } catch (const std::exception&) {
        }
        if (marked) (void)events.send(PipelineMessage(SetState{key, ""}));
    }
}

// Starts the audit sources the settings ask for, each handed to
// `register_collector`, which keeps it, or tries it again until it runs.
// Each start owns what it uses: a later attempt runs on another thread.
// The number of sources running.
std::size_t start_audit_sources(SecurityHandle& handle, const Config& config, sql::Db& startup_conn,
                                const std::filesystem::path& database, const RunningFlag& running,
                                const std::shared_ptr<const PipelineHealth>& health,
                                const SecurityStartOptions& options) {
    const SecurityConfig& security = config.security;
    const ProcessSource process = choose_process_source(security.process);
    const bool read_process_creation = process == ProcessSource::EventLog;
    const CollectorRetry retry{handle.events, running, options.clock, options.source_retry,
                               options.source_retry_check};
    std::size_t started = 0;
    std::set<std::string> not_running;
    auto keep = [&](const std::string& label, std::function<NamedThread()> start) {
        if (register_collector(handle.collectors, label, std::move(start), retry))
            ++started;
        else
            not_running.insert(label);
    };

    if (security.auth.enabled || read_process_creation) {
        const Nanos interval = saturating_seconds(std::max<std::uint64_t>(security.auth.poll_interval_seconds, 1));
        auto start_with = [starter = options.sources.eventlog, events = handle.events, interval, running,
                           read_process_creation, backfill = security.auth.backfill](sql::Db& conn) {
            auto subscriptions = initial_subscriptions(conn, read_process_creation, backfill);
            return starter(events, std::move(subscriptions), interval, running, platform::current_process_id());
        };
        // The first attempt reads the read positions through start-up's own
        // connection; a later one opens a connection of its own for it.
        sql::Db* first = &startup_conn;
        keep("eventlog", [start_with, open = options.open_store, database, first]() mutable {
            if (sql::Db* conn = std::exchange(first, nullptr)) return start_with(*conn);
            EventStore store = open(database);
            return start_with(store.conn);
        });
        if (read_process_creation)
            log::info("process auditing: Security event 4688 (process creation auditing is enabled)");
    }

    if (process == ProcessSource::Poller) {
        const Nanos interval = saturating_millis(std::max<std::uint64_t>(security.process.poll_interval_ms, 250));
        keep("procpoll", [starter = options.sources.process_poller, events = handle.events, interval, running] {
            return starter(events, interval, running);
        });
    }

    if (security.fim.enabled) {
        keep("fim", [starter = options.sources.file_integrity, events = handle.events, settings = security.fim,
                     open = options.open_store, database, running, redact = security.redact_secrets, health,
                     files = agent_files(config, options.config_file), lock = handle.store_lock] {
            return starter(events, settings, open(database), running, redact, health, files, lock);
        });
    }

    clear_not_running_marks(handle.events, startup_conn, not_running);
    return started;
}

// What every attempt at starting needs, kept between attempts.
struct StartInputs {
    Config config;
    NotificationSender notifications;
    RunningFlag running;
    SecurityStartOptions options;
    std::filesystem::path database;
    // The pipeline's end of the event channel, until the pipeline runs.
    std::optional<EventReceiver> receiver;
    // Since when the last start before this one recorded nothing, when the
    // lock file says it never completed; until the pipeline runs.
    std::optional<UtcTime> unfinished_start;
    // The room for a loss kept at the stop, set aside and held open once
    // the store's lock is taken.
    std::shared_ptr<LossReserve> reserve;
};

// A start before this one that never completed and kept no loss reaching
// its time (a first start on a full disk has no room for one): its span is
// a loss of unknown count, from the time its lock file tells until now.
void add_unfinished_start(LostEvents& lost, const StartInputs& in) {
    if (!in.unfinished_start) return;
    const UtcTime since = *in.unfinished_start;
    if (lost.unrecorded_from && lost.unrecorded_until >= since) return;
    lost.add_unrecorded(since, in.options.clock->now_utc());
    lost.add_uncounted(fmt::format("the agent's start at {} UTC did not complete, and what it could not record "
                                   "was not counted",
                                   utc_date_time(since, ' ')));
}

// The part of a start that may fail and be tried again: the pipeline's
// connection and state, the start-up connection, the session snapshot,
// the pipeline thread and the audit sources. `unrecorded` is what the
// pipeline records first, besides a loss kept from the last stop. Throws
// when the pipeline cannot run; nothing is left running then, and the
// receiver stays for the next attempt.
void start_recording(SecurityHandle& handle, StartInputs& in, const LostEvents& unrecorded) {
    const Config& config = in.config;
    const SecurityStartOptions& options = in.options;
    // Its own log and shared-memory files writable again, or the reason
    // naming the file that is not.
    make_store_writable(in.database);
    // The pipeline's state: its connection, rules and redactor, the
    // forwarders and the sessions still open. A failure here drops what
    // was built (the forwarders close their files and sockets).
    auto pipeline = std::make_unique<SecurityPipeline>(options.open_store(in.database), config, options.clock);
    pipeline->notifications = in.notifications;
    pipeline->forwarders = build_forwarders(config, options.clock, platform::current_process_id());
    load_open_sessions(*pipeline);
    take_kept_loss(*pipeline, kept_loss_path(in.database));
    pipeline->loss_reserve = in.reserve;
    add_unfinished_start(pipeline->lost, in);
    pipeline->lost.merge(unrecorded);
    // Its first commit clears the lock file's note of a start that waited;
    // until then nothing is recorded since the wait began.
    pipeline->store_lock = handle.store_lock;
    pipeline->not_committed_since = unrecorded.unrecorded_from;
    // What the note beside the configuration says of the store (a span an
    // earlier run could not record, or the note the lock file could not
    // take) stays until the pipeline has recorded it.
    handle.store_lock->when_recording(
        [folder = in.database.parent_path()] { forget_folder_waiting(folder); });

    // Start-up's own connection, for the event-log read positions.
    EventStore startup_store = options.open_store(in.database);

    if (config.security.auth.enabled) send_session_snapshot(handle.events, options);

    // The pipeline runs before any source, so a pipeline that cannot start
    // leaves no source behind whose events would be lost.
    const std::shared_ptr<const PipelineHealth> health = pipeline->health;
    handle.pipeline = start_pipeline_thread(std::move(*in.receiver), std::move(pipeline), in.running,
                                            options.pipeline_timings);
    in.receiver.reset();
    in.unfinished_start.reset();

    const std::size_t sources =
        start_audit_sources(handle, config, startup_store.conn, in.database, in.running, health, options);
    log::info("security auditing started",
              {{"database", platform::utf8_from_path(in.database)}, {"collectors", sources}});

    try {
        handle.read_only_store->put(options.open_store_read_only(in.database));
    } catch (const std::exception&) {
        // The monitoring loop goes without its related-change lookup.
    }
}

// The handle before any attempt: the event channel, and the store's lock
// when its folder can be made (a folder that cannot be created is tried
// again with the next attempt). Throws StoreRefusedError.
SecurityHandle reserve_store(StartInputs& in) {
    Channel<PipelineMessage> channel = make_event_channel(in.options.event_channel_capacity);
    SecurityHandle handle;
    handle.events = std::move(channel.sender);
    in.receiver = std::move(channel.receiver);
    return handle;
}

// Takes the store's lock when the handle has none yet. Before anything
// opens the store: its place must be one that no other account can
// change, and a second agent on it would fork the chain. Then, while the
// disk has room, sets aside what a loss kept at the stop needs.
// What the lock file says of the last start is read first: taking the lock
// replaces it.
void lock_store(SecurityHandle& handle, StartInputs& in) {
    if (!handle.store_lock) {
        const std::optional<UtcTime> unfinished = unfinished_start(in.database);
        handle.store_lock = lock_event_store(in.database);
        if (unfinished && (!in.unfinished_start || *unfinished < *in.unfinished_start))
            in.unfinished_start = unfinished;
    }
    if (!in.reserve) in.reserve = reserve_room_for_loss(kept_loss_path(in.database));
}

// Notes in the lock file, for `doctor`, that nothing is recorded; while
// the store's folder cannot be made there is no lock file, and where the
// lock file cannot take the note (a disk with no room left), the note
// beside the configuration says it instead.
void note_waiting(SecurityHandle& handle, const std::filesystem::path& database) {
    const SecurityHandle::NotStarted& waiting = *handle.not_started;
    if (handle.store_lock && note_not_recording(*handle.store_lock, waiting.since, waiting.reason))
        forget_folder_waiting(database.parent_path());
    else
        note_folder_waiting(database.parent_path(), std::string(kStoreFolderPurpose), waiting.since, waiting.reason);
}

// The agent stops before security auditing could start: what the
// monitoring loop sent meanwhile waits in the channel and is lost, and so
// is the span since the wait began. Both are kept for the next start with
// a loss an earlier stop kept and no start recorded, as a pipeline's stop
// keeps what the store refused. Only the store's holder writes beside it.
// Whether the loss was kept.
bool keep_waiting_loss(SecurityHandle& handle, StartInputs& in) {
    const SecurityHandle::NotStarted& waiting = *handle.not_started;
    LostEvents waited;
    PipelineMessage message;
    while (in.receiver && in.receiver->try_recv(message) == RecvStatus::Value) waited.add_dropped(message);
    waited.add_unrecorded(waiting.since, in.options.clock->now_utc());
    waited.error = waiting.error;
    log::error("security auditing did not start before the stop; what waited for it is lost",
               {{"events", waited.count}, {"error", waiting.error}});
    try {
        lock_store(handle, in);
    } catch (...) {
        log::error("the count of lost events cannot be kept; the next start will not report this loss",
                   {{"events", waited.count}, {"error", error_message(std::current_exception())}});
        return false;
    }
    const auto file = kept_loss_path(in.database);
    LostEvents lost;
    const KeptLossFile found = take_kept_loss(file, lost);
    add_unfinished_start(lost, in);
    lost.merge(waited);
    return keep_loss_for_next_start(file, lost, found, in.reserve.get());
}

// A first attempt that failed: the reason is kept and noted, and the next
// attempt set. Each attempt records, once it succeeds, the span during
// which nothing was recorded; one that fails updates the reason.
void wait_for_retry(SecurityHandle& handle, const std::shared_ptr<StartInputs>& in, const std::exception_ptr& error) {
    SecurityRetry retry = [in](SecurityHandle& h) {
        try {
            lock_store(h, *in);
            LostEvents unrecorded;
            unrecorded.add_unrecorded(h.not_started->since, in->options.clock->now_utc());
            unrecorded.error = h.not_started->error;
            start_recording(h, *in, unrecorded);
        } catch (const StoreRefusedError&) {
            forget_folder_waiting(in->database.parent_path());
            throw;
        } catch (...) {
            h.not_started->error = error_message(std::current_exception());
            h.not_started->reason = store_failure_reason(std::current_exception());
            note_waiting(h, in->database);
            throw;
        }
    };
    // A loss that cannot be kept leaves the note beside the configuration
    // as it is: the next start records the span it gives.
    auto stop = [in](SecurityHandle& h) {
        if (keep_waiting_loss(h, *in)) forget_folder_waiting(in->database.parent_path());
    };
    // Nothing is recorded since this attempt, or since the earlier start
    // whose span no start has recorded yet.
    const UtcTime now = in->options.clock->now_utc();
    const UtcTime since = in->unfinished_start ? std::min(now, *in->unfinished_start) : now;
    handle.not_started = SecurityHandle::NotStarted{error_message(error), store_failure_reason(error), since,
                                                    std::move(retry), std::move(stop)};
    note_waiting(handle, in->database);
}

}  // namespace

SecurityHandle start_security_auditing(const Config& config, NotificationSender notifications,
                                       RunningFlag running, const SecurityStartOptions& options) {
    StartInputs in{config, std::move(notifications), std::move(running), options, database_path(config), {}};
    SecurityHandle handle = reserve_store(in);
    lock_store(handle, in);
    start_recording(handle, in, {});
    return handle;
}

SecurityHandle start_security_auditing_or_wait(const Config& config, NotificationSender notifications,
                                               RunningFlag running, const SecurityStartOptions& options) {
    auto in = std::make_shared<StartInputs>(
        StartInputs{config, std::move(notifications), std::move(running), options, database_path(config), {}});
    // A span an earlier run for this configuration could not record, as it
    // left it on the note beside the configuration.
    if (const std::optional<std::string> since = earlier_store_wait(in->database.parent_path()))
        in->unfinished_start = parse_rfc3339(*since);
    SecurityHandle handle = reserve_store(*in);
    try {
        lock_store(handle, *in);
        start_recording(handle, *in, {});
    } catch (const StoreRefusedError&) {
        throw;
    } catch (...) {
        wait_for_retry(handle, in, std::current_exception());
    }
    return handle;
}

}  // namespace tw
