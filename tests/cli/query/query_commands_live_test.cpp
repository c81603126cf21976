// The query commands as an administrator runs them: separate processes
// reading the store while `tarnwick run` is still recording into it (a
// login, a file edited in a watched directory). The login comes from a
// utmp fixture on POSIX; on Windows the file part runs alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/path_text.hpp"
#include "running_binary.hpp"
#include "support/open_session.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

// `text` with its first `part` written as `placeholder`.
std::string with_placeholder(std::string text, const std::string& part, const std::string& placeholder) {
    if (const auto at = text.find(part); at != std::string::npos) text.replace(at, part.size(), placeholder);
    return text;
}

class LiveQueryTest : public testing::Test {
protected:
    void SetUp() override {
        config_ = dir_.path() / "tarnwick.toml";
        const auto watched = dir_.path() / "watched";
        std::filesystem::create_directories(watched);
        write_file(watched / "app.conf", "db_host=alpha\n");
        write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") +
                                "\n\n[security.fim]\npaths = [" + toml_path(watched) + "]\ndebounce_ms = 100\n");
    }

    ProcessResult tarnwick(std::vector<std::string> args) {
        std::vector<std::string> argv{tarnwick_binary(), "--config", platform::utf8_from_path(config_)};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    }

    // Waits (generously) until `search` sees the text.
    bool wait_for_event(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (tarnwick({"search", "--json"}).out.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    TempDir dir_;
    std::filesystem::path config_;
};

TEST_F(LiveQueryTest, CommandsAnswerWhileTheAgentRecords) {
    const std::optional<std::vector<std::string>> launcher = launcher_with_an_open_session(dir_.path());
    const bool with_fixture = launcher.has_value();

    RunningBinary agent({"--config", platform::utf8_from_path(config_), "run"},
                        {.launcher = launcher.value_or(std::vector<std::string>{})});
    ASSERT_TRUE(agent.wait_for_err("security auditing started")) << agent.err();
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", std::chrono::seconds(60))) << agent.err();
    ASSERT_TRUE(wait_for_event("\"action\":\"agent.started\"")) << agent.err();

    ProcessResult search = tarnwick({"search"});
    EXPECT_EQ(search.exit_code, 0) << search.err;
    EXPECT_THAT(search.out, testing::StartsWith("     ID  TIME                 SEV   ACTION "));
    EXPECT_THAT(search.out, HasSubstr("agent.started"));

    ProcessResult alerts = tarnwick({"alerts"});
    EXPECT_EQ(alerts.exit_code, 0) << alerts.err;
    EXPECT_EQ(alerts.out, "No matching events.\n");
    ProcessResult card = tarnwick({"alert", "1"});
    EXPECT_EQ(card.exit_code, 0) << card.err;
    EXPECT_THAT(card.out, HasSubstr("Alert #1      [INFO] \u2014 agent.started\n"));

    ProcessResult changes = tarnwick({"changes"});
    EXPECT_EQ(changes.exit_code, 0) << changes.err;
    EXPECT_EQ(changes.out, "No file changes in that window.\n");
    ProcessResult diff = tarnwick({"diff", "1"});
    EXPECT_EQ(diff.exit_code, 2);
    EXPECT_EQ(diff.err, "error: event #1 is agent.started \u2014 not a file change\n");

    // An edit the agent records now: listed with who made it, shown as a
    // diff of the stored versions, and each version whole.
    const std::string conf = platform::utf8_from_path(dir_.path() / "watched" / "app.conf");
    write_file(conf, "db_host=beta\n");
    ASSERT_TRUE(wait_for_event("\"action\":\"file.modified\"")) << agent.err();
    changes = tarnwick({"changes"});
    EXPECT_EQ(changes.exit_code, 0) << changes.err;
    // (std::regex: the test library's own regular expressions are too
    // simple on Windows.)
    ASSERT_TRUE(std::regex_match(with_placeholder(changes.out, conf, "CONF"),
                                 std::regex("#[0-9]+ +[-0-9]+ [:0-9]+  Modified CONF"
                                            " \\(\\+1 -1\\)\n          by [^\n]+\n\n"
                                            "See a change in full: tarnwick diff <#id>   [^\n]+\n")))
        << changes.out;
    const std::string change_id = changes.out.substr(1, changes.out.find(' ') - 1);
    diff = tarnwick({"diff", change_id});
    EXPECT_EQ(diff.exit_code, 0) << diff.err;
    EXPECT_THAT(diff.out, HasSubstr("--- " + conf + " (before)\n+++ " + conf + " (after)\n"));
    EXPECT_THAT(diff.out, HasSubstr("\n-db_host=alpha\n+db_host=beta\n"));
    EXPECT_EQ(tarnwick({"diff", change_id, "--before"}).out, "db_host=alpha\n");
    EXPECT_EQ(tarnwick({"diff", change_id, "--after"}).out, "db_host=beta\n");

    ProcessResult doctor = tarnwick({"doctor"});
    EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
    EXPECT_THAT(doctor.out, HasSubstr("\nEvent store\n  \u2713 " +
                                      platform::utf8_from_path(dir_.path() / "data" / "brennock.db") + " ("));
    EXPECT_THAT(doctor.out, HasSubstr("  \u2713 " + platform::utf8_from_path(dir_.path() / "watched") + " (1 path)\n"));
    EXPECT_THAT(doctor.out, HasSubstr("\n  \u2713 agent heartbeat: "));

    ProcessResult bad = tarnwick({"search", "--since", "yesterday"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err, "error: invalid time 'yesterday' (use e.g. 30m, 24h, 7d, or an RFC 3339 timestamp)\n");

    ProcessResult sessions = tarnwick({"sessions", "--json"});
    EXPECT_EQ(sessions.exit_code, 0) << sessions.err;
    ProcessResult unknown = tarnwick({"session", "S-nobody"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "error: no session 'S-nobody' (list them with `tarnwick sessions`)\n");

    if (with_fixture) {
        ASSERT_THAT(sessions.out, HasSubstr("\"user\":\"alice\""));
        const auto at = sessions.out.find("{\"id\":\"") + 7;
        const std::string id = sessions.out.substr(at, sessions.out.find('"', at) - at);
        ProcessResult timeline = tarnwick({"session", id});
        EXPECT_EQ(timeline.exit_code, 0) << timeline.err;
        EXPECT_THAT(timeline.out, HasSubstr("Session " + id + "  \u2014  alice via "));
        EXPECT_THAT(timeline.out, HasSubstr("alice logged in on the console"));
        const auto page = dir_.path() / "session.html";
        ProcessResult html = tarnwick({"session", id, "--html", page.string()});
        EXPECT_EQ(html.out, "Session report written to " + page.string() + "\n") << html.err;
        EXPECT_THAT(read_file(page), HasSubstr("<h1>alice connected via "));
    }

    EXPECT_TRUE(agent.alive()) << agent.err();
    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    if (!with_fixture && open_sessions_can_be_staged())
        GTEST_SKIP() << "no private mount namespace here: the session report part is not checked";
}

// Files whose names hold the text `\u{1f}` (plain characters, no control
// byte), recorded by the running agent: each event names the file as it
// is, so `changes --path` and `search` find it by its real name, and the
// chain verifies. On Windows the backslashes are separators (the second
// is a folder `u{1f}x` under a folder `data`); on POSIX each is one name,
// and one more holds the text with its backslash doubled.
TEST_F(LiveQueryTest, NamesHoldingTheEscapeTextAreFoundByTheirNames) {
    std::vector<std::string> names = {"a\\u{1f}b", "data\\u{1f}x\\file.txt", "c\\u{1f}"};
    if constexpr (std::filesystem::path::preferred_separator == '/') names.push_back("d\\\\u{1f}e");
    RunningBinary agent({"--config", platform::utf8_from_path(config_), "run"});
    ASSERT_TRUE(agent.wait_for_err("file integrity baseline recorded", std::chrono::seconds(60))) << agent.err();
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        const auto path = dir_.path() / "watched" / platform::path_from_utf8(name);
        std::filesystem::create_directories(path.parent_path());
        write_file(path, "x\n");
        paths.push_back(platform::utf8_from_path(path));
    }
    const auto created = [&] {
        std::vector<nlohmann::json> events;
        std::istringstream lines(tarnwick({"search", "--json", "action=file.created"}).out);
        for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
        return events;
    };
    for (int i = 0; i < 300 && created().size() < names.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<std::string> targets;
    for (const nlohmann::json& e : created()) targets.insert(e.value("target", ""));
    EXPECT_EQ(targets, std::set<std::string>(paths.begin(), paths.end())) << agent.err();

    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::string message = "Created " + paths[i] + " (2 bytes)";
        // By the whole path, by the file's own name, and by the target
        // filter of the search language.
        for (const std::string& path : {paths[i], names[i]}) {
            const ProcessResult changes = tarnwick({"changes", "--path", path});
            EXPECT_EQ(changes.exit_code, 0) << changes.err;
            EXPECT_THAT(changes.out, HasSubstr("  " + message + "\n")) << changes.out;
        }
        const ProcessResult search = tarnwick({"search", "--json", "path=" + paths[i]});
        EXPECT_EQ(search.exit_code, 0) << search.err;
        ASSERT_EQ(std::count(search.out.begin(), search.out.end(), '\n'), 1) << search.out;
        const nlohmann::json found = nlohmann::json::parse(search.out);
        EXPECT_EQ(found["target"], paths[i]);
        EXPECT_EQ(found["message"], message);
        EXPECT_FALSE(found["details"].contains("escaped_0x1f")) << search.out;
    }

    agent.interrupt();
    EXPECT_EQ(agent.finish(), 0) << agent.err();
    const ProcessResult verify = tarnwick({"verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
}

}  // namespace
}  // namespace tw
