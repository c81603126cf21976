// The syslog forwarder against a real collector: rsyslogd must parse what
// we send as RFC 5424, over UDP and over octet-counted TCP.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "forward/rsyslog_collector.hpp"
#include "forward/sample_event.hpp"
#include "forward/syslog_forwarder.hpp"

namespace tw {
namespace {

// Returns the first message whose MSGID equals msgid, or nullptr when none does, so the checks
// below don't depend on the order in which the collector received the three messages.
const ReceivedSyslog* find_msgid(const std::vector<ReceivedSyslog>& messages,
                                 const std::string& msgid) {
    for (const auto& m : messages)
        if (m.msgid == msgid) return &m;
    return nullptr;
}

TEST(SyslogToRsyslog, UdpAndTcpMessagesParseAsRfc5424) {
    // Skips instead of failing when the rsyslogd binary isn't installed.
    if (!RsyslogCollector::available())
        GTEST_SKIP() << RsyslogCollector::kBinary
                     << " is missing: install the rsyslog package (scripts/setup does)";
    RsyslogCollector collector;
    // A fixed fake clock makes the timestamp deterministic; the exact timestamp assertion below
    // depends on it.
    auto clock = std::make_shared<FakeClock>(at());
    // The hostname has blanks, which an RFC 5424 HOSTNAME cannot hold; the check below expects
    // them replaced by underscores ("Web_Server_1").
    SyslogForwarder udp(
        "Web Server 1",
        open_syslog_transport("udp://127.0.0.1:" + std::to_string(collector.udp_port()),
                              clock->monotonic()),
        Severity::Info, 4321, clock);
    SyslogForwarder tcp(
        "web01",
        open_syslog_transport("tcp://localhost:" + std::to_string(collector.tcp_port()),
                              clock->monotonic()),
        Severity::Info, 4321, clock);

    const Event alert =
        sample_event(Severity::High, "alert.rule_fired", "admin login from 10.0.0.5");
    // The action has a blank, expected as MSGID "file_changed"; the message's backslashes, pipe
    // and quotes must survive as JSON.
    const Event change =
        sample_event(Severity::Medium, "file changed", "C:\\app\\web.config | \"quoted\"");
    // A 10,000-character message sent over TCP checks the octet-counted framing with a long frame.
    const Event big = sample_event(Severity::Info, "process.start", std::string(10'000, 'p'));
    udp.forward(alert);
    tcp.forward(change);
    tcp.forward(big);

    const auto messages = collector.wait_for("tarnwick", 3);
    // Asserting the count first stops before any lookup when a message was lost.
    ASSERT_EQ(messages.size(), 3u);

    const ReceivedSyslog* m = find_msgid(messages, "alert.rule_fired");
    ASSERT_NE(m, nullptr);
    // PRI is facility × 8 + severity: High maps to severity 3, so 13 × 8 + 3 = 107; Medium gives
    // 108 and Info gives 110.
    EXPECT_EQ(m->pri, "107");
    EXPECT_EQ(m->version, "1");
    EXPECT_EQ(m->timestamp, "2024-01-02T03:04:05.123Z");
    EXPECT_EQ(m->hostname, "Web_Server_1");
    EXPECT_EQ(m->procid, "4321");
    // "-" is RFC 5424's nil value: no structured data is sent.
    EXPECT_EQ(m->structured_data, "-");
    // Comparing parsed JSON ignores key order and whitespace.
    EXPECT_EQ(nlohmann::json::parse(m->msg), nlohmann::json::parse(alert.to_json()));

    m = find_msgid(messages, "file_changed");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pri, "108");
    EXPECT_EQ(m->hostname, "web01");
    EXPECT_EQ(nlohmann::json::parse(m->msg), nlohmann::json::parse(change.to_json()));

    m = find_msgid(messages, "process.start");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pri, "110");
    EXPECT_EQ(nlohmann::json::parse(m->msg), nlohmann::json::parse(big.to_json()));
}

}  // namespace
}  // namespace tw
