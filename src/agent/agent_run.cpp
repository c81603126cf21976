#include "agent/agent_run.hpp"

#include <thread>
#include <utility>

#include "agent/monitoring_start.hpp"
#include "agent/security_startup.hpp"
#include "config/config_validation.hpp"
#include "core/thread.hpp"
#include "core/version.hpp"
#include "notification/console_notifier.hpp"
#include "notification/email/email_notifier.hpp"
#include "notification/notification_worker.hpp"
#include "notification/webhook/webhook_notifier.hpp"
#include "platform/path_text.hpp"
#include "storage/store_lock.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<SecurityHandle> start_security(const Config& config, const std::filesystem::path& config_file,
                                             NotificationSender notifications, RunningFlag running) {
    SecurityStartOptions options;
    options.config_file = config_file;
    return start_security_auditing_or_wait(config, std::move(notifications), std::move(running), options);
}

// Tries the waiting handle's start again after each wait until it runs,
// the agent stops, or the store turns out to be one this agent must not
// write (`refused` then holds that error, and the agent is stopped).
NamedThread spawn_security_retry(SecurityHandle& security, RunningFlag flag, SecurityRetryTimings timings,
                                 std::exception_ptr& refused) {
    return NamedThread::spawn("security-retry", [&security, flag, timings, &refused] {
        for (Nanos delay = timings.first, next; flag.wait_for(delay); delay = next) {
            next = next_retry_wait(delay, timings);
            const SecurityRetry retry = security.not_started->retry;
            try {
                retry(security);
                security.not_started.reset();
                return;
            } catch (const StoreRefusedError&) {
                refused = std::current_exception();
                log::error("security auditing failed to start; stopping", {{"error", error_message(refused)}});
                flag.stop();
                return;
            } catch (...) {
                log::error("security auditing still cannot start; continuing with performance monitoring only",
                           {{"error", error_message(std::current_exception())},
                            {"retry_in_seconds", whole_seconds(next)}});
            }
        }
    });
}

NamedThread start_notification_worker(NotificationReceiver receiver, NotifierList notifiers) {
    // The thread owns the receiving end and the notifiers; it may be left
    // behind at shutdown, so it must not use anything of the agent run.
    auto owned = std::make_shared<std::pair<NotificationReceiver, NotifierList>>(std::move(receiver),
                                                                                  std::move(notifiers));
    return with_context("spawning notification worker", [&] {
        return NamedThread::spawn("notify", [owned] {
            run_notification_worker(std::move(owned->first), std::move(owned->second));
        });
    });
}

void stop_security(SecurityHandle& security, const ShutdownTimings& timings) {
    // An attempt still waiting holds a sending end of the notification
    // queue and the pipeline's end of the event channel; what waits there
    // is kept as a loss, as a pipeline's stop keeps what the store refused.
    if (security.not_started) {
        const auto stop = security.not_started->stop;
        if (stop) stop(security);
        security.not_started.reset();
    }
    security.read_only_store.reset();
    auto deadline = Clock::now() + timings.collectors_deadline;
    for (NamedThread& collector : security.collectors) {
        // Once the shared deadline has passed, a source is joined only when
        // it has already finished.
        if (collector.wait_finished(deadline)) {
            collector.join();
        } else {
            collector.detach();
        }
    }
    security.events.release();
    security.pipeline.join();
}

void stop_notification_worker(NamedThread& notify, const ShutdownTimings& timings) {
    if (notify.wait_finished(Clock::now() + timings.notify_deadline)) {
        notify.join();
    } else {
        log::warn("notification worker still busy at shutdown; exiting anyway");
        notify.detach();
    }
}

}  // namespace

AgentParts default_agent_parts() {
    AgentParts parts;
    parts.notifiers.email = [](EmailNotificationConfig settings) -> std::unique_ptr<Notifier> {
        return std::make_unique<EmailNotifier>(std::move(settings));
    };
    parts.notifiers.webhook = [](const WebhookNotificationConfig& settings) -> std::unique_ptr<Notifier> {
        return std::make_unique<WebhookNotifier>(settings);
    };
    parts.start_security = start_security;
    parts.monitoring_loop = [](const Config& config, const NotificationSender& notifications, SecurityHandle* security,
                               RunningFlag flag) { run_monitoring_loop(config, notifications, security, std::move(flag)); };
    return parts;
}

NotifierList build_notifiers(const Config& config, const NotifierBuilders& builders) {
    NotifierList notifiers;
    notifiers.push_back(std::make_unique<ConsoleNotifier>());
    const auto& email = config.notification.email;
    if (email.enabled) {
        if (builders.email) {
            EmailNotificationConfig copy = email;
            copy.normalize_to_addresses();
            notifiers.push_back(builders.email(std::move(copy)));
        } else {
            log::warn("e-mail notifications are not available yet; continuing without them");
        }
    }
    const auto& webhook = config.notification.webhook;
    if (webhook.enabled) {
        if (builders.webhook) {
            notifiers.push_back(builders.webhook(webhook));
        } else {
            log::warn("webhook notifications are not available yet; continuing without them");
        }
    }
    return notifiers;
}

void run_agent(Config config, const std::filesystem::path& config_path, RunningFlag flag,
               const AgentParts& parts) {
    log::info("Tarnwick starting", {{"version", kVersion},
                                    {"server", config.server.name},
                                    {"environment", config.server.environment},
                                    {"config", platform::utf8_from_path(config_path)}});
    for (const std::string& warning : validate_config(config)) log::warn(warning);

    NotifierList notifiers = build_notifiers(config, parts.notifiers);
    Channel<Notification> queue = make_notification_queue();
    NotificationSender notifications = std::move(queue.sender);
    NamedThread notify = start_notification_worker(std::move(queue.receiver), std::move(notifiers));

    std::optional<SecurityHandle> security;
    // A store this agent must not write (another agent writes it, its
    // place can be changed by other accounts, its lock file is not its
    // own): the agent stops rather than run without the security trail it
    // was started for.
    std::exception_ptr store_refused;
    // Tries again while security auditing waits to start.
    NamedThread retry;
    std::exception_ptr refused_later;
    if (config.security.enabled) {
        try {
            if (parts.start_security) security = parts.start_security(config, config_path, notifications, flag);
        } catch (const StoreRefusedError&) {
            store_refused = std::current_exception();
            log::error("security auditing failed to start; stopping", {{"error", error_message(store_refused)}});
        } catch (...) {
            log::error("security auditing failed to start; continuing with performance monitoring only",
                       {{"error", error_message(std::current_exception())}});
        }
        if (security && security->not_started) {
            log::error("security auditing failed to start; continuing with performance monitoring only",
                       {{"error", security->not_started->error},
                        {"retry_in_seconds", whole_seconds(parts.security_retry.first)}});
            retry = spawn_security_retry(*security, flag, parts.security_retry, refused_later);
        }
    } else {
        log::info("security auditing disabled (security.enabled = false)");
    }

    std::exception_ptr loop_error = store_refused;
    if (!store_refused) {
        try {
            parts.monitoring_loop(config, notifications, security ? &*security : nullptr, flag);
        } catch (...) {
            loop_error = std::current_exception();
        }
    }

    // Shutdown, whatever the loop returned.
    flag.stop();
    retry.join();
    if (refused_later && !loop_error) loop_error = refused_later;
    if (security) stop_security(*security, parts.timings);
    notifications.release();
    stop_notification_worker(notify, parts.timings);
    log::info("Tarnwick stopped");

    if (loop_error) std::rethrow_exception(loop_error);
}

platform::ServiceBody service_run_body(Config config, std::filesystem::path config_path) {
    auto owned = std::make_shared<const std::pair<Config, std::filesystem::path>>(std::move(config),
                                                                                   std::move(config_path));
    RunningFlag flag;
    return {[owned, flag] { run_agent(owned->first, owned->second, flag); }, [flag] { flag.stop(); }};
}

}  // namespace tw
