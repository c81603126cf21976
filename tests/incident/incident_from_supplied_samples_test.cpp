// The agent as `run` starts it, security auditing with its pipeline and
// store included, its monitoring loop sampling what the test supplies
// instead of the machine: the incident's cause is then fixed by the
// samples, whatever else the machine runs, and is named in the reports,
// the notification and the chained event. The cycles are counted on a
// clock of the test's, so the timing is the script's too.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/agent_run.hpp"
#include "agent/monitoring_start.hpp"
#include "core/clock.hpp"
#include "incident/scripted_collectors.hpp"
#include "log_capture.hpp"
#include "platform/path_text.hpp"
#include "storage/event_store.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Step = ScriptedCollectors::Step;

// Markup, quotes and an ampersand: what a process name may hold.
const std::string kBurner = "<b>x</b> & \"y\".exe";

ProcessSample cpu_sample(const std::string& name, float cpu_percent) {
    ProcessSample p;
    p.name = name;
    p.cpu_percent = cpu_percent;
    return p;
}

// A cycle a second. CPU is critical from the fourth cycle, so the incident
// opens in the sixth (two seconds later); the burner runs four processors
// from that cycle for three, beside a steady process at half of one, and
// is gone when the machine calms down in the ninth. Recovery is declared
// two seconds later and the incident is due three seconds after the calm
// began, with one sample after recovery.
//
// So the burner has no baseline (growth 1), its incident mean is 200 over
// the six incident samples against the steady one's 50 (a share of 80 %)
// and it is absent after recovery (drop 1): 20 + 25 + 80 × 0.55 = 89.
std::vector<Step> burner_incident() {
    const ProcessSample steady = cpu_sample("steady.exe", 50);
    const ProcessSample burner = cpu_sample(kBurner, 400);
    std::vector<Step> steps(3, Step{10, {}, {steady}});
    for (int i = 0; i < 2; ++i) steps.push_back(Step{95, {}, {steady}});
    for (int i = 0; i < 3; ++i) steps.push_back(Step{95, {}, {steady, burner}});
    for (int i = 0; i < 5; ++i) steps.push_back(Step{10, {}, {steady}});
    return steps;
}

TEST(IncidentFromSuppliedSamples, TheirBurnerIsNamedReportedAndChained) {
    TempDir dir;
    Config config;
    config.server.name = "web01";
    config.storage.base_dir = dir.path() / "data";
    config.security.hold_seconds = 0;
    config.security.auth.enabled = false;
    config.security.process.enabled = false;
    config.security.fim.enabled = false;
    config.monitoring.normal_interval_seconds = 1;
    config.incident.trigger_duration_seconds = 2;
    config.incident.recovery_duration_seconds = 2;
    config.incident.post_recovery_seconds = 3;

    auto script = std::make_shared<ScriptedCollectors::Shared>();
    const std::vector<Step> steps = burner_incident();
    script->steps.assign(steps.begin(), steps.end());
    script->clock = std::make_shared<FakeClock>(system_clock()->now_utc());
    AgentParts parts = default_agent_parts();
    parts.monitoring_loop = [script](const Config& c, const NotificationSender& notifications,
                                     SecurityHandle* security, RunningFlag flag) {
        script->flag = flag;
        MonitoringEnvironment env = host_monitoring_environment(flag);
        env.clock = script->clock;
        env.make_collectors = [script] { return std::make_unique<ScriptedCollectors>(script); };
        env.describe_os = [] { return std::string("test host"); };
        env.sleep = [script](std::chrono::nanoseconds d) { script->clock->advance(d); };
        run_monitoring_loop(c, notifications, security_link(security), flag, env);
    };
    LogCapture log;
    // The console channel prints the incident: kept for the check below.
    std::ostringstream console;
    auto* saved = std::cout.rdbuf(console.rdbuf());
    run_agent(config, dir.path() / "tarnwick.toml", RunningFlag{}, parts);
    std::cout.rdbuf(saved);
    EXPECT_EQ(script->cycle_times.size(), steps.size()) << "the loop ran to the script's end";

    // Reported: both files, named by the incident.
    std::vector<std::filesystem::path> json_files;
    for (const auto& e : std::filesystem::directory_iterator(config.storage.incidents_directory()))
        json_files.push_back(e.path());
    ASSERT_EQ(json_files.size(), 1u) << log.count("incident detected");
    const std::string id = platform::utf8_from_path(json_files[0].stem());
    const auto report = nlohmann::json::parse(read_file(json_files[0]));
    const nlohmann::json& root_cause = report["root_cause"];
    EXPECT_EQ(root_cause["probable_cause"], kBurner);
    EXPECT_EQ(root_cause["confidence_percent"], 89.0);
    EXPECT_EQ(root_cause["evidence_quality"], "High");
    ASSERT_EQ(root_cause["candidates_considered"].size(), 2u) << root_cause.dump(2);
    EXPECT_EQ(root_cause["candidates_considered"][1]["label"], "steady.exe");
    EXPECT_EQ(root_cause["candidates_considered"][1]["score"], 11.0);
    const std::string page = read_file(config.storage.reports_directory() / platform::path_from_utf8(id + ".html"));
    const std::string escaped = "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;.exe";
    EXPECT_NE(page.find("<div class=\"cause\">" + escaped + "</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><td>" + escaped + "</td><td>PROCESS</td><td class=\"num\">89%</td></tr>"),
              std::string::npos)
        << page;
    EXPECT_NE(console.str().find(kBurner), std::string::npos) << console.str();

    // Recorded and chained: the incident event names the cause, and the
    // store verifies.
    const std::string message = "CPU incident " + id + ": probable cause " + kBurner + " (89% confidence)";
    {
        EventStore store = open_event_store_read_only(database_path(config));
        EXPECT_EQ(store.conn.query_one<std::string>("SELECT message FROM events WHERE action = 'incident.report'"),
                  message);
    }
    const auto config_file = dir.path() / "verify.toml";
    write_file(config_file, "[storage]\nbase_dir = " + toml_path(config.storage.base_dir) + "\n");
    const ProcessResult verify =
        run_process({tarnwick_binary(), "--config", platform::utf8_from_path(config_file), "verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace tw
