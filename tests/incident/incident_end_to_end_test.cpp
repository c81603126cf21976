// The agent binary on this machine, run twice. The first run records a
// program started with an awkward command line (with that line), a file
// change and its diff, and, where services are listed, a service stopping,
// and stops on Ctrl-C. The second opens a CPU incident while a CPU-burning
// process with a hostile name runs, lists the first run's change as the
// one before the onset and saves its reports in the configured
// directories; the incident event is in the verified chain.
//
// What the processes of a shared machine were doing is not the agent's to
// choose: its verdict is checked against the candidates it recorded, and
// the burner is the cause only when those show it dominating (on a busy
// machine another process, or its CPU share, may outweigh it; the named
// cause from samples a test supplies is checked in
// incident_from_supplied_samples_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "background_process.hpp"
#include "config/config.hpp"
#include "fake_tools.hpp"
#include "platform/path_text.hpp"
#include "platform/service_list.hpp"
#include "running_binary.hpp"
#include "storage/event_store.hpp"
#include "support/incident_end_to_end.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Arguments with blanks, quotes and text beyond ASCII.
const std::vector<std::string> kAwkwardArguments = {"two words", "say \"quoted\"", "\u00e9t\u00e9",
                                                    "\u65e5\u672c \u20ac"};

// Whether an event of the action whose `column` ("target", "message")
// holds `value` is in the store.
bool stored(const std::filesystem::path& db, const std::string& action, const std::string& value,
            const std::string& column = "target") {
    std::error_code ec;
    if (!std::filesystem::exists(db, ec)) return false;
    EventStore store = open_event_store_read_only(db);
    return store.conn.query_one<std::int64_t>(
               "SELECT count(*) FROM events WHERE action = ? AND " + column + " = ?", action, value)
               .value_or(0) > 0;
}

// Waits up to a minute for the event to be stored.
bool wait_until_stored(const std::filesystem::path& db, const std::string& action, const std::string& value,
                       const std::string& column = "target") {
    for (int i = 0; i < 3000 && !stored(db, action, value, column); ++i) std::this_thread::sleep_for(20ms);
    return stored(db, action, value, column);
}

// The verdict that the candidates the report lists support (the best one
// when its score reaches the naming threshold, otherwise the text saying
// that none dominated, the best score being the confidence either way),
// and whether the burner is among them.
bool expect_cause_from_the_candidates(const nlohmann::json& root_cause) {
    const nlohmann::json& candidates = root_cause["candidates_considered"];
    // The burner kept processors busy through most of the window, so some
    // process was seen using them.
    EXPECT_FALSE(candidates.empty()) << root_cause.dump(2);
    if (candidates.empty()) return false;
    bool burner_listed = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        burner_listed = burner_listed || candidates[i]["label"] == kBurnerName;
        if (i > 0) EXPECT_GE(candidates[i - 1]["score"].get<double>(), candidates[i]["score"].get<double>());
    }
    const nlohmann::json& best = candidates[0];
    const double best_score = best["score"].get<double>();
    EXPECT_EQ(root_cause["confidence_percent"].get<double>(), best_score) << root_cause.dump(2);
    if (best_score >= 40.0)
        EXPECT_EQ(root_cause["probable_cause"], best["label"]) << root_cause.dump(2);
    else
        EXPECT_EQ(root_cause["probable_cause"], "Unknown \u2014 no single process clearly dominated CPU contention")
            << root_cause.dump(2);
    return burner_listed;
}

TEST(IncidentEndToEnd, ChangeListedIncidentReportedAndChained) {
    TempDir dir;
    FakeTools tools;
    // The service list, asked once per cycle where the agent lists
    // services: Spooler stops from the fourth cycle on.
    const auto calls = dir.path() / "powershell.calls";
    const auto spooler = [](const char* status) {
        return std::string("[{\"Name\":\"Spooler\",\"Status\":\"") + status +
               "\",\"DisplayName\":\"Print Spooler\"}]";
    };
    tools.add(platform::kPowershellProgram, {.out = spooler("Running"),
                             .record = calls,
                             .cases = {{.from_run = 4, .answer = {.out = spooler("Stopped")}}}});
    const auto data = dir.path() / "data";
    const auto incidents = dir.path() / "out" / "incidents";
    const auto reports = dir.path() / "out" / "reports";
    const auto config_path = dir.path() / "tarnwick.toml";
    const std::string config_text = platform::utf8_from_path(config_path);
    const auto changed = dir.path() / "app" / "worker.conf";
    const std::string changed_text = platform::utf8_from_path(changed);
    write_file(changed, "threads = 4\n");
    // In the first run no reading is critical; in the second every CPU
    // reading is, so the incident opens 10 s after its first cycle whatever
    // else runs on this machine, and is finalised when the investigation
    // limit runs out. The file-integrity monitor watches the application's
    // directory; the process table is polled.
    const auto write_config = [&](const std::string& cpu_critical) {
        write_file(config_path,
                   "[storage]\nbase_dir = " + toml_path(data) + "\nincidents_dir = " + toml_path(incidents) +
                       "\nreports_dir = " + toml_path(reports) + "\n"
                       "[monitoring]\nnormal_interval_seconds = 1\ninvestigation_interval_seconds = 1\n"
                       "[thresholds]\ncpu_warning = " + cpu_critical + "\ncpu_critical = " + cpu_critical +
                       "\nmemory_warning = 1000.0\nmemory_critical = 1000.0\n"
                       "disk_warning = 1000.0\ndisk_critical = 1000.0\n"
                       "[incident]\ntrigger_duration_seconds = 10\npre_incident_seconds = 120\n"
                       "recovery_duration_seconds = 1\npost_recovery_seconds = 1\n"
                       "max_investigation_seconds = 7\n"
                       "[security]\nhold_seconds = 0\n[security.auth]\nenabled = false\n"
                       "[security.process]\nmode = \"poll\"\npoll_interval_ms = 250\n"
                       "[security.fim]\npaths = [" +
                       toml_path(changed.parent_path()) + "]\ndebounce_ms = 100\n");
    };
    const auto db = data / "brennock.db";

    // The first run: what happens on the host is recorded.
    write_config("1000.0");
    {
        RunningBinary agent({"--config", config_text, "run"});
        ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", 60s)) << agent.err();
        // A program started beside the agent is recorded with its whole line.
        const AwkwardProgram awkward = awkward_program(kAwkwardArguments);
        {
            BackgroundProcess program(awkward.argv, dir.path() / "awkward.log");
            ASSERT_TRUE(wait_until_stored(db, "process.start", awkward.command_line, "message"))
                << awkward.command_line << "\n"
                << agent.err();
            program.kill();
        }
        // The configuration changes.
        write_file(changed, "threads = 64\n");
        ASSERT_TRUE(wait_until_stored(db, "file.modified", changed_text)) << agent.err();
        if (kAgentListsServices) ASSERT_TRUE(wait_until_stored(db, "service.stopped", "Spooler")) << agent.err();
        agent.interrupt();
        ASSERT_EQ(agent.finish(), 0) << agent.err();
        EXPECT_EQ(agent.err().find("incident detected"), std::string::npos) << agent.err();
    }

    // The second run: the incident.
    write_config("0.0");
    RunningBinary agent({"--config", config_text, "run"});
    ASSERT_TRUE(agent.wait_for_err("monitoring loop starting", 60s)) << agent.err();
    // The cycles so far: the service listings of this run, or where there
    // are none, the seconds since the loop started (a cycle a second).
    const auto loop_started = std::chrono::steady_clock::now();
    const std::size_t earlier_listings = read_recorded_runs(calls).size();
    const auto cycles = [&]() -> std::size_t {
        if (kAgentListsServices) return read_recorded_runs(calls).size() - earlier_listings;
        return static_cast<std::size_t>((std::chrono::steady_clock::now() - loop_started) / 1s);
    };
    // Start burning late in the run-up, so the baseline barely holds it.
    for (int i = 0; i < 600 && cycles() < 9 &&
                    agent.err().find("incident detected") == std::string::npos;
         ++i)
        agent.wait_for_err("incident detected", 100ms);
    CpuBurner burner(dir.path());
    ASSERT_TRUE(burner.started());
    ASSERT_TRUE(agent.wait_for_err("incident detected, entering investigation mode", 60s))
        << agent.err();
    // Burning through most of the investigation, gone before its last sample.
    std::this_thread::sleep_for(5500ms);
    burner.stop();
    ASSERT_TRUE(agent.wait_for_err("incident report saved", 60s)) << agent.err();
    agent.interrupt();
    ASSERT_EQ(agent.finish(), 0) << agent.err();

    // The two reports, in the configured directories.
    std::vector<std::filesystem::path> json_files;
    for (const auto& e : std::filesystem::directory_iterator(incidents))
        json_files.push_back(e.path());
    ASSERT_EQ(json_files.size(), 1u);
    const std::string id = platform::utf8_from_path(json_files[0].stem());
    const auto html = reports / platform::path_from_utf8(id + ".html");
    ASSERT_TRUE(std::filesystem::exists(html));
    const auto report = nlohmann::json::parse(read_file(json_files[0]));
    EXPECT_EQ(report["incident_type"], "Cpu");
    const bool burner_listed = expect_cause_from_the_candidates(report["root_cause"]);
    const std::string cause = report["root_cause"]["probable_cause"];
    RecordProperty("probable_cause", cause);
    // The change, recorded in the first run, comes before the onset.
    bool change_listed = false;
    for (const auto& a : report["related_activity"])
        change_listed = change_listed ||
                        (a["action"] == "file.modified" && a["offset_seconds"].get<int>() < 0 &&
                         a["summary"] == "Modified " + changed_text + " (+1 -1)");
    EXPECT_TRUE(change_listed) << report.dump(2);
    const auto& investigation = report["recommendations"]["recommended_investigation"];
    EXPECT_TRUE(
        investigation[0].get<std::string>().starts_with("Most recent change before onset ("))
        << investigation;

    // The incident event and (where services are listed) the service stop
    // in the chain, which verifies.
    {
        EventStore store = open_event_store_read_only(db);
        EXPECT_EQ(store.conn.query_one<std::string>(
                      "SELECT message FROM events WHERE action = 'incident.report'"),
                  "CPU incident " + id + ": probable cause " + cause + " (" +
                      std::to_string(static_cast<int>(std::nearbyint(
                          report["root_cause"]["confidence_percent"].get<double>()))) +
                      "% confidence)");
        if (kAgentListsServices) {
            EXPECT_EQ(store.conn.query_one<std::string>(
                          "SELECT message FROM events WHERE action = 'service.stopped'"),
                      "Service Spooler stopped");
        } else {
            EXPECT_EQ(store.conn.query_one<std::int64_t>("SELECT count(*) FROM events WHERE category = 'service'"), 0);
            EXPECT_TRUE(read_recorded_runs(calls).empty());
        }
        // The change itself, as its diff.
        const std::string diff =
            store.conn
                .query_one<std::string>("SELECT json_extract(details, '$.diff') FROM events WHERE action = 'file.modified'")
                .value_or("");
        EXPECT_NE(diff.find("\n-threads = 4\n"), std::string::npos) << diff;
        EXPECT_NE(diff.find("\n+threads = 64\n"), std::string::npos) << diff;
    }
    ProcessResult verify =
        run_process({tarnwick_binary(), "--config", config_text, "verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;

    // The page names the cause, and the burner where it is a candidate,
    // as text.
    expect_page_names_the_cause(html, cause, burner_listed);
}

}  // namespace
}  // namespace tw
