/*
 * Runs the performance loop: `set_up` fills the collectors, report folders, incident manager and
 * delivery context, then each `run_cycle` builds one sample from six collectors and grades it. The
 * cycle pushes the sample into the time-window history, compares services with the previous
 * listing, then opens, advances or finalises an incident. `wait` then sleeps the interval that the
 * incident state chooses. `collectors_` and `manager_` are filled only by `set_up`, so it must run
 * before any cycle or wait; `run` keeps that order. `manager_`, `history_`, `folders_` and
 * `previous_services_` carry state from one cycle to the next.
 */
#include "incident/monitoring_loop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "core/clock.hpp"
#include "core/ring_buffer.hpp"
#include "incident/incident_manager.hpp"
#include "incident/report_delivery.hpp"
#include "platform/os_description.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "platform/service_list.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// Floor for the widened process list while an incident is open: with `top_process_count` 3, four
// times is 12, so 20 are collected.
constexpr std::uint64_t kInvestigationProcessesAtLeast = 20;

// Reports hold recorded command lines: the folders the agent creates for
// them are owner-only, like the store's.
void create_report_directory(const fs::path& dir) {
    // `with_reason` puts "creating {dir}" in front of any error thrown inside, which gives the
    // "creating {dir}: {reason}" text that `set_up` documents.
    with_reason(fmt::format("creating {}", platform::utf8_from_path(dir)), [&] {
        platform::create_directories_owner_only(dir);
        std::error_code ec;
        // Checked after creating, so a path already taken by a file or other non-folder is
        // reported as an error rather than passed over.
        if (!fs::is_directory(dir, ec)) throw Error("it exists and is not a directory");
    });
}

// A report folder that cannot be made yet (its drive is not there, a
// parent cannot be written) is waited for; a path that names something
// other than a folder is a mistake in the settings, and stops the loop.
std::shared_ptr<FolderWait> report_directory(const fs::path& dir, std::string purpose,
                                             const std::shared_ptr<const Clock>& clock, RetryTimings timings) {
    // `symlink_status` tests the path itself, so a link counts as existing even when its target is
    // absent; `is_directory` then follows it and is false for a dangling link.
    std::error_code ec;
    // Something that exists but is not a folder goes straight to `create_report_directory`, whose
    // final check throws, so `set_up` fails instead of waiting.
    if (fs::exists(fs::symlink_status(dir, ec)) && !fs::is_directory(dir, ec)) create_report_directory(dir);
    // The maker lambda holds its own copy of the path, so it does not depend on the caller's
    // reference to `dir`.
    return FolderWait::make_or_wait(dir, std::move(purpose), [dir] { create_report_directory(dir); }, clock,
                                    timings);
}

// Runs one collector; an error is logged and gives the empty record.
template <class Record, class Collect>
Record collect_or_empty(std::string_view message, Collect&& collect) {
    // Catches every exception type, not only `std::exception`, so no collector can end the cycle.
    try {
        return collect();
    } catch (...) {
        log::warn(message, {{"error", error_message(std::current_exception())}});
        // The empty record grades as zero: a failed CPU collector gives `usage_percent` 0, which
        // is what `evaluate` then sees for that cycle.
        return Record{};
    }
}

// Values outside the four named states fall through the switch to "unknown" as well.
std::string_view state_word(ServiceState s) {
    switch (s) {
        case ServiceState::Running:
            return "running";
        case ServiceState::Stopped:
            return "stopped";
        case ServiceState::Failed:
            return "failed";
        case ServiceState::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace

// The history keeps the pre-incident window, with room for the configured seconds plus 2 samples,
// capped at 2^20 + 2. For example, 300 seconds gives 302 slots, so a huge setting cannot size the
// buffer past about a million samples.
PerformanceMonitor::PerformanceMonitor(const Config& config,
                                       const NotificationSender& notifications,
                                       SecurityLink security, RunningFlag flag,
                                       const MonitoringEnvironment& env)
    : config_(config),
      notifications_(notifications),
      security_(security),
      flag_(std::move(flag)),
      env_(env),
      history_(config.incident.pre_incident(),
               static_cast<std::size_t>(
                   std::min<std::uint64_t>(config.incident.pre_incident_seconds, 1u << 20) + 2)) {}

PerformanceMonitor::~PerformanceMonitor() = default;

// The collectors and both folders come before the manager. `init_sequence` reads the incidents
// folder, and whether that folder existed yet is recorded in `numbered_from_folder_`, so that
// `run_cycle` can number again once the folder appears.
void PerformanceMonitor::set_up() {
    const std::string os = env_.describe_os();
    collectors_ = env_.make_collectors();
    const ReportDirectories dirs{config_.storage.incidents_directory(),
                                 config_.storage.reports_directory()};
    folders_.incidents = report_directory(dirs.incidents, "incident reports", env_.clock, env_.folder_retry);
    folders_.reports = report_directory(dirs.reports, "incident pages", env_.clock, env_.folder_retry);
    manager_.emplace(config_.thresholds, config_.incident, env_.clock, dirs);
    manager_->init_sequence();
    numbered_from_folder_ = folders_.incidents->made();
    delivery_.context = ReportContext{config_.server.name, config_.server.environment, os};
    delivery_.directories = dirs;
    delivery_.clock = env_.clock;
    // `delivery_` holds the address of the monitor's own reference, so it is valid only while this
    // monitor lives.
    delivery_.notifications = &notifications_;
    delivery_.events = security_.events;
    delivery_.change_store = security_.store;
    delivery_.folders = folders_;
    log::info("monitoring loop starting",
              {{"normal_interval", config_.monitoring.normal_interval_seconds},
               {"investigation_interval", config_.monitoring.investigation_interval_seconds}});
}

// An exception from `set_up` (a report path that is not a folder) leaves `run` before any cycle.
// The flag is tested only between cycles, so a cycle under way always finishes.
void PerformanceMonitor::run() {
    set_up();
    while (flag_.is_running()) {
        run_cycle();
        wait();
    }
    // An incident still open is dropped: no report, event or notification.
}

// Without an open incident, this is `top_process_count` as set. During an incident it is four
// times that, saturating at `UINT64_MAX` and never below 20; for example, 10 gives 40.
std::size_t PerformanceMonitor::process_count() const {
    const std::uint64_t n = config_.monitoring.top_process_count;
    if (!manager_->open_incident()) return static_cast<std::size_t>(n);
    const std::uint64_t four_times = n > UINT64_MAX / 4 ? UINT64_MAX : n * 4;
    return static_cast<std::size_t>(std::max(four_times, kInvestigationProcessesAtLeast));
}

void PerformanceMonitor::run_cycle() {
    // The agent's folders that wait (these reports', its log's) are tried
    // again here, when due: the loop runs for as long as the agent does.
    retry_waiting_folders();
    // Taken at most once: after the first cycle that sees the folder made, the flag stays true.
    if (!numbered_from_folder_ && folders_.incidents->made()) {
        // Reports written before the folder went missing keep their numbers.
        manager_->init_sequence();
        numbered_from_folder_ = true;
    }
    // Requires `set_up`, which is the only place `collectors_` is filled.
    MetricCollectors& c = *collectors_;
    // Read before this sample is graded, so the cycle that opens an incident still collects the
    // normal count; the wider list starts with the next cycle.
    const std::size_t count = process_count();
    MetricSample s;
    s.cpu = collect_or_empty<CpuMetrics>("cpu collector failed", [&] { return c.collect_cpu(); });
    s.memory = collect_or_empty<MemoryMetrics>("memory collector failed",
                                               [&] { return c.collect_memory(); });
    s.disk =
        collect_or_empty<DiskMetrics>("disk collector failed", [&] { return c.collect_disks(); });
    s.network = collect_or_empty<NetworkMetrics>("network collector failed",
                                                 [&] { return c.collect_network(); });
    s.processes = collect_or_empty<std::vector<ProcessSample>>(
        "process collector failed", [&] { return c.collect_processes(count); });
    s.services = collect_or_empty<std::vector<ServiceInfo>>("service collector failed",
                                                            [&] { return c.collect_services(); });
    // Stamped after all six collectors have run, so the time marks the end of collection.
    s.timestamp = env_.clock->now_utc();

    Evaluation e = manager_->evaluate(s.cpu.usage_percent, s.memory.usage_percent,
                                      s.disk.max_usage_percent, s.timestamp);
    // The levels are copied into the sample, so the history and the incident lists carry each
    // sample's grades for the report timeline and severity.
    s.levels = e.levels;
    handle_services(s.services);
    // Pushed before the incident step, so the history given to `open` is read after this sample
    // went in.
    history_.push(s);

    if (!manager_->open_incident()) {
        // Only the first triggered resource opens an incident; any others triggered in the same
        // cycle are not acted on.
        if (!e.triggered.empty()) manager_->open(e.triggered.front(), s, history_.items());
    } else if (manager_->advance(std::move(s))) {
        std::optional<OpenIncident> due = manager_->take_for_finalisation();
        // The type is read before `due` is moved into `finalise_incident`, because it is needed
        // afterwards for `mark_resource_reported`.
        const IncidentType type = due->incident_type;
        finalise_incident(std::move(*due), delivery_);
        manager_->mark_resource_reported(type);
    }
}

// Keyed by name, so when two entries share a name the later entry's state is the one compared.
void PerformanceMonitor::handle_services(const std::vector<ServiceInfo>& services) {
    std::vector<std::string> failed;
    std::map<std::string, ServiceState> current;
    for (const ServiceInfo& s : services) {
        if (s.state == ServiceState::Failed) failed.push_back(s.name);
        current[s.name] = s.state;
    }
    // `previous_services_` is set on the first call and never cleared, so this warning can appear
    // only on the first cycle.
    if (!failed.empty() && !previous_services_)
        log::warn("failed services detected", {{"services", fmt::format("{}", failed)}});
    if (security_.events && previous_services_) {
        for (const auto& [name, state] : current) {
            auto before = previous_services_->find(name);
            // Services that are new in this listing, or that vanished from it, give no event; only
            // names present in both listings are compared.
            if (before == previous_services_->end()) continue;
            if (auto event =
                    service_change_event(name, before->second, state, env_.clock->now_utc()))
                send_event(*security_.events, std::move(*event));
        }
    }
    // A listing that failed comes back empty: it never replaces what a
    // real listing showed, so the next one is compared with that.
    if (!current.empty() || !previous_services_ || previous_services_->empty())
        previous_services_ = std::move(current);
}

void PerformanceMonitor::wait() {
    const std::uint64_t seconds = manager_->open_incident()
                                      ? config_.monitoring.investigation_interval_seconds
                                      : config_.monitoring.normal_interval_seconds;
    // At least one second, even when the configured interval is 0; saturating arithmetic keeps a
    // huge setting from wrapping the deadline.
    const Nanos interval = saturating_seconds(std::max<std::uint64_t>(seconds, 1));
    const auto deadline = saturating_add(env_.clock->monotonic(), interval);
    // One sleep to the deadline, not a wake-up every few hundred
    // milliseconds: a stop request ends it at once.
    while (flag_.is_running()) {
        // The monotonic clock is re-read after each sleep, so a sleep that returns before the
        // deadline only sleeps the remainder, and wall-clock changes do not move the deadline.
        const auto now = env_.clock->monotonic();
        if (now >= deadline) break;
        env_.sleep(deadline - now);
    }
}

MonitoringEnvironment host_monitoring_environment(const RunningFlag& flag) {
    MonitoringEnvironment env;
    env.clock = system_clock();
    // The collectors share the environment's clock.
    env.make_collectors = [clock = env.clock] {
        return std::make_unique<HostMetricCollectors>(
            platform::system_host_counters(), clock,
            platform::list_windows_services);
    };
    env.describe_os = platform::os_description;
    // The lambda holds its own copy of the flag, so `flag.wait_for` ends the sleep when the agent
    // stops. `folder_retry` keeps its default timings.
    env.sleep = [flag](std::chrono::nanoseconds d) { flag.wait_for(d); };
    return env;
}

std::optional<Event> service_change_event(const std::string& name, ServiceState previous,
                                          ServiceState current, UtcTime ts) {
    // When either state is Unknown, no event is made, so a service whose state could not be read
    // never counts as started or stopped.
    if (previous == current || previous == ServiceState::Unknown ||
        current == ServiceState::Unknown)
        return std::nullopt;
    // Everything that is not Stopped or Failed defaults to a start. For example, Running to Failed
    // gives "Service X FAILED" with action `service.failed`, Failure, Low severity and
    // `previous_state` "running"; Stopped to Running gives `service.started` at Info.
    std::string_view action = "service.started", word = "started";
    Outcome outcome = Outcome::Success;
    Severity severity = Severity::Info;
    if (current == ServiceState::Stopped) {
        action = "service.stopped";
        word = "stopped";
    } else if (current == ServiceState::Failed) {
        action = "service.failed";
        word = "FAILED";
        outcome = Outcome::Failure;
        severity = Severity::Low;
    }
    Event e = Event::make(Category::Service, action, fmt::format("Service {} {}", name, word), ts);
    e.outcome = outcome;
    e.severity = severity;
    e.target = name;
    e.set_detail("previous_state", state_word(previous));
    return e;
}

void run_monitoring_loop(const Config& config, const NotificationSender& notifications,
                         SecurityLink security, RunningFlag flag,
                         const MonitoringEnvironment& environment) {
    // The monitor keeps references to `config`, `notifications` and `environment`, so these must
    // outlive this call; it is a temporary and ends when `run` returns.
    PerformanceMonitor(config, notifications, security, std::move(flag), environment).run();
}

}  // namespace tw
