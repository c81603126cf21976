#include "agent/security_startup.hpp"

#include <algorithm>
#include <utility>

#include "agent/build_forwarders.hpp"
#include "audit/discovery.hpp"
#include "audit/eventlog/bookmarks.hpp"
#include "audit/eventlog/channels.hpp"
#include "audit/process/process_source.hpp"
#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"
#include "security/pipeline/security_pipeline.hpp"
#include "storage/queries/session_reader.hpp"
#include "storage/store_lock.hpp"
#include "util/log.hpp"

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

// Starts the audit sources the settings ask for, each handed to
// `register_collector`, which keeps it or logs why it is missing.
void start_audit_sources(SecurityHandle& handle, const Config& config, sql::Db& startup_conn,
                         const std::filesystem::path& database, const RunningFlag& running,
                         const std::shared_ptr<const PipelineHealth>& health, const SecurityStartOptions& options) {
    const SecurityConfig& security = config.security;
    const ProcessSource process = choose_process_source(security.process);
    const bool read_process_creation = process == ProcessSource::EventLog;

    if (security.auth.enabled || read_process_creation) {
        register_collector(handle.collectors, "eventlog", [&] {
            auto subscriptions = initial_subscriptions(startup_conn, read_process_creation, security.auth.backfill);
            const Nanos interval = saturating_seconds(std::max<std::uint64_t>(security.auth.poll_interval_seconds, 1));
            return options.sources.eventlog(handle.events, std::move(subscriptions), interval, running,
                                            platform::current_process_id());
        });
        if (read_process_creation)
            log::info("process auditing: Security event 4688 (process creation auditing is enabled)");
    }

    if (process == ProcessSource::Poller) {
        register_collector(handle.collectors, "procpoll", [&] {
            const Nanos interval = saturating_millis(std::max<std::uint64_t>(security.process.poll_interval_ms, 250));
            return options.sources.process_poller(handle.events, interval, running);
        });
    }

    if (security.fim.enabled) {
        register_collector(handle.collectors, "fim", [&] {
            return options.sources.file_integrity(handle.events, security.fim, options.open_store(database), running,
                                                  security.redact_secrets, health, agent_files(config));
        });
    }
}

}  // namespace

SecurityHandle start_security_auditing(const Config& config, NotificationSender notifications,
                                       RunningFlag running, const SecurityStartOptions& options) {
    const std::filesystem::path database = database_path(config);
    // Before anything opens the store: its place must be one that no other
    // account can change, and a second agent on it would fork the chain.
    platform::ExclusiveFileLock store_lock = lock_event_store(database);

    // The pipeline's state: its connection, rules and redactor, the
    // forwarders and the sessions still open. A failure here drops what
    // was built (the forwarders close their files and sockets).
    auto pipeline = std::make_unique<SecurityPipeline>(options.open_store(database), config, options.clock);
    pipeline->notifications = std::move(notifications);
    pipeline->forwarders = build_forwarders(config, options.clock, platform::current_process_id());
    load_open_sessions(*pipeline);

    Channel<PipelineMessage> channel = make_event_channel(options.event_channel_capacity);
    SecurityHandle handle;
    handle.store_lock = std::move(store_lock);
    handle.events = std::move(channel.sender);

    // Start-up's own connection, for the event-log read positions.
    EventStore startup_store = options.open_store(database);

    if (config.security.auth.enabled) send_session_snapshot(handle.events, options);

    // The pipeline runs before any source, so a pipeline that cannot start
    // leaves no source behind whose events would be lost.
    const std::shared_ptr<const PipelineHealth> health = pipeline->health;
    handle.pipeline = start_pipeline_thread(std::move(channel.receiver), std::move(pipeline), running,
                                            options.pipeline_timings);

    start_audit_sources(handle, config, startup_store.conn, database, running, health, options);
    log::info("security auditing started", {{"database", platform::utf8_from_path(database)}, {"collectors", handle.collectors.size()}});

    try {
        handle.read_only_store = options.open_store_read_only(database);
    } catch (const std::exception&) {
        // The monitoring loop goes without its related-change lookup.
    }
    return handle;
}

}  // namespace tw
