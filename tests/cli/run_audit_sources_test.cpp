// `run` recording real activity, as a child process: file changes in a
// watched directory (with their diffs and stored contents, secrets
// redacted) and a program started during the run end up in the chain,
// which verifies; a second run reports a change made while it was stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "running_binary.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_reader.hpp"
#include "storage/event_store.hpp"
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
        write_file(config_,
                   "[storage]\nbase_dir = \"" + (dir_.path() / "data").string() + "\"\n"
                   "[security]\nhold_seconds = 0\n"
                   "[security.auth]\nenabled = false\n"
                   "[security.process]\nmode = \"poll\"\npoll_interval_ms = 250\n"
                   "[security.fim]\npaths = [\"" + watched_.string() + "\"]\ndebounce_ms = 100\n");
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

    std::string watched(const std::string& name) const { return (watched_ / name).string(); }

    TempDir dir_;
    std::filesystem::path watched_ = dir_.path() / "watched";
    std::filesystem::path config_ = dir_.path() / "tarnwick.toml";
    std::filesystem::path db_ = dir_.path() / "data" / "brennock.db";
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

}  // namespace
}  // namespace tw
