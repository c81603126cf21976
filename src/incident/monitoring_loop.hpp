// The performance side of the agent, run on the agent's own thread: once
// per cycle it samples the host, grades CPU, memory and disk, keeps a
// time-window history, reports service state changes to the pipeline and
// drives the incident state machine, whose due incidents are finalised
// into reports. Between cycles it waits the configured interval (shorter
// while an incident is open); a stop request ends the wait at once and
// the loop after the cycle under way. An incident still open at the stop
// is dropped without a report.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/event.hpp"
#include "core/folder_wait.hpp"
#include "core/ring_buffer.hpp"
#include "core/running_flag.hpp"
#include "incident/incident_manager.hpp"
#include "incident/metric_collectors.hpp"
#include "incident/report_delivery.hpp"
#include "notification/notification_queue.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"

namespace tw {

// What the loop takes from its surroundings; tests replace each part.
struct MonitoringEnvironment {
    std::shared_ptr<const Clock> clock;
    std::function<std::unique_ptr<MetricCollectors>()> make_collectors;
    std::function<std::string()> describe_os;
    // Sleeps up to the given time, returning early when the agent stops.
    std::function<void(std::chrono::nanoseconds)> sleep;
    // The waits between attempts at making a report folder that cannot be
    // made yet.
    RetryTimings folder_retry;
};

// The real host: /proc, /sys and statvfs, the Windows service list, the
// system clock, and sleeps that a stop request cuts short.
MonitoringEnvironment host_monitoring_environment(const RunningFlag& flag);

// What the security side lends the loop; both absent without it. The
// store is asked for at each finalised incident, on the loop's thread:
// nothing while there is none (yet).
struct SecurityLink {
    const EventSender* events = nullptr;
    ChangeStoreSource store;
};

// The event for a service whose state changed between two cycles; nothing
// when either state is Unknown or they are equal.
std::optional<Event> service_change_event(const std::string& name, ServiceState previous,
                                          ServiceState current, UtcTime ts);

// The loop's state from set-up to its end, owned by the loop's thread.
class PerformanceMonitor {
  public:
    PerformanceMonitor(const Config& config, const NotificationSender& notifications,
                       SecurityLink security, RunningFlag flag,
                       const MonitoringEnvironment& environment);
    ~PerformanceMonitor();

    // Set-up, then cycles and waits until the flag is cleared.
    void run();

    // The operating-system text, the collectors, the report directories
    // (one that cannot be made yet is waited for; throws "creating {dir}:
    // {reason}" when the path names something other than a folder), the
    // incident numbering.
    void set_up();
    // One cycle: waiting folders tried again, sample, grade, services,
    // history, incident step.
    void run_cycle();
    // The interval after the cycle, cut short by a stop request.
    void wait();

  private:
    std::size_t process_count() const;
    void handle_services(const std::vector<ServiceInfo>& services);

    const Config& config_;
    const NotificationSender& notifications_;
    SecurityLink security_;
    RunningFlag flag_;
    const MonitoringEnvironment& env_;
    std::unique_ptr<MetricCollectors> collectors_;
    std::optional<IncidentManager> manager_;
    RingBuffer<MetricSample, &MetricSample::timestamp> history_;
    ReportFolders folders_;
    // Whether the incident numbers were taken from the incidents folder.
    bool numbered_from_folder_ = false;
    ReportDelivery delivery_;
    std::optional<std::map<std::string, ServiceState>> previous_services_;
};

// Runs until the flag is cleared. Throws "creating {dir}: {reason}" when a
// report directory's path names something other than a folder; one that
// cannot be made yet is waited for (reports finalised meanwhile are
// counted, not written).
void run_monitoring_loop(const Config& config, const NotificationSender& notifications,
                         SecurityLink security, RunningFlag flag,
                         const MonitoringEnvironment& environment);

}  // namespace tw
