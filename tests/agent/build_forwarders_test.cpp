/*
 * Tests build_forwarders, which turns the forwarding part of a Config into a list of forwarders in
 * a fixed order: NDJSON, then syslog. The fixture enables both forwarders, points storage at a
 * temp directory, gives syslog a valid UDP address and captures every log line. Each test then
 * changes one setting, builds, and checks three things: the names of the forwarders built, the
 * files made, and what was logged. A forwarder that cannot be built is left out with a single
 * ERROR line, and the other is still built. UDP names are resolved when each message is sent, not
 * when the forwarder is built.
 */
#include "agent/build_forwarders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forward/ndjson_forwarder.hpp"
#include "forward/syslog_forwarder.hpp"
#include "test_support.hpp"
#include "util/log.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class BuildForwardersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Debug level lets the tests see every line build_forwarders logs, down to debug. The
        // lambda captures this fixture, so TearDown uninstalls the sink before the fixture is
        // destroyed.
        log::install_for_tests(log::Filter::at_level(log::Level::Debug),
                               [this](const std::string& line) { log_lines.push_back(line); });
        config.server.name = "web01";
        // With no NDJSON path set, the file goes under this directory, at export/events.ndjson.
        config.storage.base_dir = dir.path();
        config.forward.ndjson.enabled = true;
        config.forward.syslog.enabled = true;
        config.forward.syslog.address = "udp://127.0.0.1:514";
    }
    void TearDown() override { log::uninstall_for_tests(); }

    std::vector<std::string> build_names() {
        std::vector<std::string> names;
        // The names keep the order that build_forwarders returns; 99 is passed through unchanged.
        for (const auto& f : build_forwarders(config, clock, 99)) names.emplace_back(f->name());
        return names;
    }
    // Matches a substring of any captured line, so expectations can leave out timestamps and
    // prefixes.
    bool logged(const std::string& text) const {
        for (const auto& line : log_lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(UtcTime{});
    Config config;
    std::vector<std::string> log_lines;
};

TEST_F(BuildForwardersTest, NdjsonFirstThenSyslog) {
    EXPECT_EQ(build_names(), (std::vector<std::string>{"ndjson", "syslog"}));
    // The NDJSON file is created when the forwarder is built, before any event is sent, and a
    // clean build logs nothing.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "export" / "events.ndjson"));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(BuildForwardersTest, OnlyEnabledForwardersAreBuilt) {
    config.forward.ndjson.enabled = false;
    EXPECT_EQ(build_names(), std::vector<std::string>{"syslog"});
    config.forward.syslog.enabled = false;
    EXPECT_TRUE(build_names().empty());
    // Neither build made the export directory, so a disabled NDJSON forwarder touches no files.
    EXPECT_FALSE(fs::exists(dir.path() / "export"));
}

TEST_F(BuildForwardersTest, TcpAddressBuildsWithoutConnecting) {
    config.forward.ndjson.enabled = false;
    // A TCP forwarder must be built without connecting; port 1 on loopback would fail if anything
    // tried to connect.
    config.forward.syslog.address = "tcp://127.0.0.1:1";
    auto forwarders = build_forwarders(config, clock, 99);
    ASSERT_EQ(forwarders.size(), 1u);
    const auto& syslog = dynamic_cast<const SyslogForwarder&>(*forwarders[0]);
    ASSERT_TRUE(std::holds_alternative<SyslogTcp>(syslog.transport()));
    // The socket is still closed after the build, which shows the TCP connection is left until
    // later.
    EXPECT_FALSE(std::get<SyslogTcp>(syslog.transport()).socket.is_open());
}

TEST_F(BuildForwardersTest, FailuresDisableOnlyTheirForwarder) {
    struct Case {
        std::string ndjson_path;  // relative to the temp dir; empty: default
        std::string syslog_address;
        std::vector<std::string> built;
        std::string logged;
    };
    write_file(dir.path() / "plain", "x\n");
    fs::create_directories(dir.path() / "a-directory");
    const std::string base = dir.path().string();
    const std::vector<Case> cases = {
        {"plain/sub/events.ndjson",
         "udp://127.0.0.1:514",
         {"syslog"},
         "ERROR NDJSON forwarding disabled error=creating " + base + "/plain/sub"},
        {"a-directory",
         "udp://127.0.0.1:514",
         {"syslog"},
         "ERROR NDJSON forwarding disabled error=opening " + base + "/a-directory"},
        {"",
         "UDP://127.0.0.1:514",
         {"ndjson"},
         "ERROR syslog forwarding disabled error=forward.syslog.address must be udp://host:port or "
         "tcp://host:port"},
        {"",
         "",
         {"ndjson"},
         "ERROR syslog forwarding disabled error=forward.syslog.address must be"},
    };
    for (const auto& c : cases) {
        log_lines.clear();
        // An empty path leaves the default export file in place; otherwise the path is made
        // absolute under the temp directory. In the cases, "plain/sub" fails at "creating" because
        // "plain" is a regular file, and "a-directory" fails at "opening". The scheme "UDP" fails
        // because it is not written "udp", and an empty address fails too.
        config.forward.ndjson.path = c.ndjson_path.empty() ? "" : base + "/" + c.ndjson_path;
        config.forward.syslog.address = c.syslog_address;
        EXPECT_EQ(build_names(), c.built) << c.logged;
        EXPECT_TRUE(logged(c.logged))
            << c.logged << "\nlogged: " << ::testing::PrintToString(log_lines);
        // Exactly one line is logged per case, the disabled forwarder's error, so the forwarder
        // that was built logs nothing.
        EXPECT_EQ(log_lines.size(), 1u);
    }
}

TEST_F(BuildForwardersTest, UnresolvableSyslogHostFailsAtSendTime) {
    // The UDP target is resolved for every message, so a name that does
    // not resolve still builds the forwarder; each event then fails. The
    // label is longer than DNS allows, so no query leaves the host.
    config.forward.ndjson.enabled = false;
    config.forward.syslog.address = "udp://" + std::string(70, 'x') + ".invalid:514";
    auto forwarders = build_forwarders(config, clock, 99);
    ASSERT_EQ(forwarders.size(), 1u);
    try {
        forwarders[0]->forward(Event::make(Category::Agent, "agent.start", "started"));
        ADD_FAILURE() << "sent to an unresolvable host";
    } catch (const std::exception& e) {
        // The error names the host being resolved, so a failure at send time can be traced to the
        // configured name.
        EXPECT_TRUE(std::string(e.what()).starts_with("resolving " + std::string(70, 'x')))
            << e.what();
    }
}

}  // namespace
}  // namespace tw
