/*
 * Tests syslog forwarding in three layers. The first is the formatting functions, which build an
 * RFC 5424 header followed by the event's JSON. The second is parsing the configured address into
 * a UDP or TCP transport. The third is a SyslogForwarder sending to loopback sinks owned by the
 * test. UdpSink and TcpSink bind real loopback sockets, so each test reads exactly what went on
 * the wire, with read_exact and read_frame undoing the TCP octet-count framing. A fake clock
 * drives the TCP reconnect delay, so that wait is simulated rather than slept.
 */
#include "forward/syslog_forwarder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forward/sample_event.hpp"
#include "loopback_socket.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using platform::Socket;

// A fixed process id, placed in the PROCID field of every expected header.
constexpr std::uint32_t kPid = 4321;

// Each call makes a new clock set at the sample event's instant, so no two forwarders share time.
std::shared_ptr<FakeClock> fake_clock() {
    return std::make_shared<FakeClock>(at());
}

// ---- message format --------------------------------------------------------

TEST(SyslogMessage, HeaderAndJsonBody) {
    const Event event = sample_event(Severity::High);
    // Header fields in order: PRI and version, the UTC timestamp to milliseconds, hostname, app
    // name, PROCID, MSGID taken from the event's action, '-' for no structured data, then the JSON
    // body.
    EXPECT_EQ(format_syslog_message(event, "web01", kPid),
              "<107>1 2024-01-02T03:04:05.123Z web01 tarnwick 4321 alert.rule_fired - " +
                  event.to_json());
}

TEST(SyslogMessage, PriorityFollowsSeverity) {
    // PRI drops by one for each step up in severity: Info has the highest value and Critical the
    // lowest.
    const std::vector<std::pair<Severity, std::string>> cases = {
        {Severity::Info, "<110>1 "}, {Severity::Low, "<109>1 "},      {Severity::Medium, "<108>1 "},
        {Severity::High, "<107>1 "}, {Severity::Critical, "<106>1 "},
    };
    for (const auto& [severity, prefix] : cases)
        EXPECT_TRUE(format_syslog_message(sample_event(severity), "h", 1).starts_with(prefix))
            << prefix;
}

TEST(SyslogMessage, HostnameAndMsgidCarryOnlyPrintableAscii) {
    // Every byte outside printable ASCII, spaces and control characters included, becomes '_', one
    // per byte, so the two-byte UTF-8 é gives two underscores. An empty value becomes the nil
    // value '-'.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"session start", "session_start"}, {"Web Server 1", "Web_Server_1"}, {"", "-"},
        {"tab\there\nnow", "tab_here_now"}, {"caf\xc3\xa9", "caf__"},         {"del\x7f", "del_"},
        {"plain.name-01", "plain.name-01"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(syslog_header_field(in), out) << in;

    // An action containing a space shows that MSGID goes through the same cleaning as the
    // hostname.
    Event event = sample_event(Severity::Info, "file changed");
    EXPECT_TRUE(
        format_syslog_message(event, "Web Server", 7)
            .starts_with("<110>1 2024-01-02T03:04:05.123Z Web_Server tarnwick 7 file_changed - {"));
    EXPECT_TRUE(format_syslog_message(event, "", 7)
                    .starts_with("<110>1 2024-01-02T03:04:05.123Z - tarnwick 7 "));
}

TEST(SyslogMessage, TimestampHasThreeTruncatedDigits) {
    using namespace std::chrono;
    const UtcTime second(sys_days(year(2025) / 3 / 4) + hours(23) + minutes(59) + seconds(59));
    // Digits are cut, not rounded: 999,999,999 ns gives .999 with no carry into the next second,
    // and 5 ms keeps its leading zeros as .005.
    EXPECT_EQ(syslog_timestamp(second), "2025-03-04T23:59:59.000Z");
    EXPECT_EQ(syslog_timestamp(second + nanoseconds(999'999'999)), "2025-03-04T23:59:59.999Z");
    EXPECT_EQ(syslog_timestamp(second + milliseconds(5)), "2025-03-04T23:59:59.005Z");
}

// ---- construction ----------------------------------------------------------

TEST(SyslogConstruction, SchemeChoosesTheTransport) {
    // A nonzero instant, so retry_at equal to now cannot be mistaken for a default value.
    const MonoTime now(std::chrono::hours(5));
    // UDP opens its socket at once, and the target keeps host and port without the scheme.
    const auto udp = open_syslog_transport("udp://127.0.0.1:514", now);
    ASSERT_TRUE(std::holds_alternative<SyslogUdp>(udp));
    EXPECT_EQ(std::get<SyslogUdp>(udp).target, "127.0.0.1:514");
    EXPECT_TRUE(std::get<SyslogUdp>(udp).socket.is_open());

    // TCP does not connect during construction: the socket stays closed and the first attempt is
    // due immediately.
    const auto tcp = open_syslog_transport("tcp://collector:6514", now);
    ASSERT_TRUE(std::holds_alternative<SyslogTcp>(tcp));
    EXPECT_EQ(std::get<SyslogTcp>(tcp).target, "collector:6514");
    EXPECT_EQ(std::get<SyslogTcp>(tcp).retry_at, now);
    EXPECT_FALSE(std::get<SyslogTcp>(tcp).socket.is_open());
}

TEST(SyslogConstruction, RefusesOtherAddressForms) {
    // Schemes are matched case-sensitively. A missing "//", no scheme, an empty string and another
    // scheme all give the same message.
    for (const std::string address : {"UDP://127.0.0.1:514", "Tcp://h:1", "", "udp:/", "tcp:/",
                                      "udp", "syslog.example:514", "https://h:1"}) {
        EXPECT_EQ(failure_of([&] { open_syslog_transport(address, MonoTime{}); }),
                  "forward.syslog.address must be udp://host:port or tcp://host:port")
            << address;
    }
}

TEST(SyslogConstruction, MinimumSeverityIsReadLeniently) {
    // Unknown or empty names fall back to Info instead of failing, while "CRIT" shows that upper
    // case and this short form are accepted.
    const std::vector<std::pair<std::string, Severity>> cases = {{"medium", Severity::Medium},
                                                                 {"CRIT", Severity::Critical},
                                                                 {"warning", Severity::Info},
                                                                 {"", Severity::Info}};
    for (const auto& [text, expected] : cases) {
        SyslogForwardConfig config{true, "tcp://127.0.0.1:1", text};
        EXPECT_EQ(SyslogForwarder::open(config, "h", kPid, fake_clock())->minimum(), expected)
            << text;
    }
}

// ---- UDP ---------------------------------------------------------------------

class UdpSink {
  public:
    explicit UdpSink(bool ipv6 = false) {
        // A failure on IPv4 propagates. A failure on IPv6 leaves the socket closed, so the test
        // can skip.
        try {
            sink_ = bind_loopback(platform::SocketType::Datagram, ipv6);
        } catch (const Error&) {
            if (!ipv6) throw;  // a host may lack only the IPv6 loopback: bound() says so
        }
    }
    bool bound() const { return sink_.socket.is_open(); }
    std::uint16_t port() const { return sink_.port; }

    std::optional<std::string> receive(std::chrono::milliseconds timeout = 5s) {
        // Returns nullopt both on timeout and on a receive error, so either one reads as no
        // message.
        if (!platform::wait_socket(sink_.socket, false, timeout)) return std::nullopt;
        // 64 KiB covers any UDP payload, so the buffer never cuts a datagram.
        std::string data(65536, '\0');
        std::ptrdiff_t n = -1;
        try {
            n = platform::recv_some(sink_.socket, data.data(), data.size());
        } catch (const Error&) {
        }
        if (n < 0) return std::nullopt;
        data.resize(static_cast<std::size_t>(n));
        return data;
    }

  private:
    LoopbackSocket sink_;
};

std::unique_ptr<SyslogForwarder> udp_forwarder(const std::string& target,
                                               Severity minimum = Severity::Info) {
    // Builds the forwarder straight from a transport, bypassing config parsing, with the
    // transport's start time at zero.
    return std::make_unique<SyslogForwarder>(
        "web01", open_syslog_transport("udp://" + target, MonoTime{}), minimum, kPid, fake_clock());
}

TEST(SyslogUdp, SendsOneDatagramPerEventAtOrAboveTheMinimum) {
    UdpSink sink;
    // With minimum Medium, the Info event is filtered out, so the first datagram received must be
    // the Medium one.
    auto forwarder = udp_forwarder("127.0.0.1:" + std::to_string(sink.port()), Severity::Medium);
    forwarder->forward(sample_event(Severity::Info, "skipped"));
    const Event sent = sample_event(Severity::Medium);
    forwarder->forward(sent);
    EXPECT_EQ(sink.receive(), format_syslog_message(sent, "web01", kPid));
    // A short second wait confirms that nothing else arrives.
    EXPECT_EQ(sink.receive(50ms), std::nullopt);
}

TEST(SyslogUdp, CutsLongMessagesTo8192Bytes) {
    UdpSink sink;
    auto forwarder = udp_forwarder("localhost:" + std::to_string(sink.port()));
    const Event event = sample_event(Severity::High, "alert.rule_fired", std::string(10'000, 'm'));
    forwarder->forward(event);
    const auto datagram = sink.receive();
    ASSERT_TRUE(datagram);
    // The datagram is the first 8192 bytes of the full message, even though that cuts the JSON
    // body partway through.
    EXPECT_EQ(*datagram, format_syslog_message(event, "web01", kPid).substr(0, 8192));
}

TEST(SyslogUdp, KeepsSendingWhileNothingListens) {
    // The system may learn that a datagram found no listener (Windows then
    // fails the socket's next call unless told not to); each event still
    // goes out.
    auto forwarder = udp_forwarder("127.0.0.1:" + std::to_string(free_loopback_port(platform::SocketType::Datagram)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(failure_of([&] { forwarder->forward(sample_event()); }), "") << i;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(SyslogUdp, TargetWithoutPortFailsEachEvent) {
    // The target is only checked when used. Each event fails again with the same message, and the
    // forwarder stays usable.
    auto forwarder = udp_forwarder("127.0.0.1");
    EXPECT_EQ(failure_of([&] { forwarder->forward(sample_event()); }), "invalid socket address");
    EXPECT_EQ(failure_of([&] { forwarder->forward(sample_event()); }), "invalid socket address");
}

TEST(SyslogUdp, ReachesAnIpv6Target) {
    UdpSink sink(/*ipv6=*/true);
    if (!sink.bound()) GTEST_SKIP() << "no IPv6 loopback on this host";
    // The IPv6 literal is bracketed so the colons in the address stay apart from the port
    // separator.
    auto forwarder = udp_forwarder("[::1]:" + std::to_string(sink.port()));
    const Event event = sample_event();
    forwarder->forward(event);
    EXPECT_EQ(sink.receive(), format_syslog_message(event, "web01", kPid));
}

// ---- TCP ---------------------------------------------------------------------

// A TCP socket bound to a loopback port; connects are refused until `listen`.
class TcpSink {
  public:
    TcpSink() : sink_(bind_loopback(platform::SocketType::Stream)) {}
    std::string target() const { return "127.0.0.1:" + std::to_string(sink_.port); }
    void listen() { sink_.listen(8); }

    // The next connection, or a closed socket when none comes in time.
    Socket accept(std::chrono::milliseconds timeout = 5s) {
        // A listening socket becomes readable when a connection is pending.
        if (!platform::wait_socket(sink_.socket, false, timeout)) return Socket();
        return platform::accept_connection(sink_.socket);
    }

  private:
    LoopbackSocket sink_;
};

std::string read_exact(const Socket& socket, std::size_t n) {
    // Reads until it has n bytes, 5 s pass in silence, the connection closes, or an error occurs.
    // It returns what it has, possibly short, so callers compare content instead of hanging.
    std::string out;
    while (out.size() < n) {
        if (!platform::wait_socket(socket, false, 5s)) break;
        char buffer[16384];
        std::ptrdiff_t got = -1;
        try {
            // It never asks for more than is still owed, so bytes of a following frame stay in the
            // socket.
            got = platform::recv_some(socket, buffer, std::min(sizeof buffer, n - out.size()));
        } catch (const Error&) {
        }
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// One octet-counted frame: "LEN MSG".
std::string read_frame(const Socket& socket) {
    // Reads the decimal length one byte at a time up to the space. If nothing arrives, the length
    // is empty and stoul throws.
    std::string length;
    for (;;) {
        const std::string c = read_exact(socket, 1);
        if (c.empty() || c == " ") break;
        length += c;
    }
    return read_exact(socket, std::stoul(length));
}

class SyslogTcpTest : public ::testing::Test {
  protected:
    // sink is declared before forwarder, so its port exists when the target string is built. The
    // transport gets the clock's monotonic now, so the first connect is due at once.
    SyslogTcpTest()
        : clock(fake_clock()),
          forwarder("web01", open_syslog_transport("tcp://" + sink.target(), clock->monotonic()),
                    Severity::Info, kPid, clock) {}

    TcpSink sink;
    std::shared_ptr<FakeClock> clock;
    SyslogForwarder forwarder;
};

TEST_F(SyslogTcpTest, WaitsThirtySecondsAfterAFailedConnect) {
    // Nothing listens yet, so the first connect is refused, and the error names the target and the
    // system's reason.
    EXPECT_EQ(failure_of([&] { forwarder.forward(sample_event()); }),
              "connecting to " + sink.target() + ": " +
                  platform::socket_error_text(platform::SocketErrorKind::ConnectionRefused));

    sink.listen();
    clock->advance(29s);
    // At 29 s after the failure, the forwarder fails fast with a fixed message and does not
    // connect.
    EXPECT_EQ(failure_of([&] { forwarder.forward(sample_event()); }),
              "syslog TCP endpoint unavailable; retrying shortly");
    // The sink now listens, so an empty 50 ms accept shows that no attempt was made.
    EXPECT_FALSE(sink.accept(50ms).is_open()) << "no connect may be tried within the 30 s";

    // At 30 s the retry is due; it connects and delivers the event that triggered it.
    clock->advance(1s);
    const Event event = sample_event();
    forwarder.forward(event);
    const Socket peer = sink.accept();
    ASSERT_TRUE(peer.is_open());
    EXPECT_EQ(read_frame(peer), format_syslog_message(event, "web01", kPid));
}

TEST_F(SyslogTcpTest, LongMessagesGoWholeWithTheirLength) {
    sink.listen();
    const Event event = sample_event(Severity::High, "alert.rule_fired", std::string(10'000, 'm'));
    const std::string message = format_syslog_message(event, "web01", kPid);
    forwarder.forward(event);
    const Socket peer = sink.accept();
    ASSERT_TRUE(peer.is_open());
    // Over TCP the full message goes out with no 8192-byte cut, preceded by its octet count in
    // decimal.
    const std::string prefix = std::to_string(message.size()) + " ";
    EXPECT_EQ(read_exact(peer, prefix.size() + message.size()), prefix + message);
}

TEST_F(SyslogTcpTest, ReconnectsAtOnceAfterAWriteError) {
    sink.listen();
    // The first event connects. The peer reads its frame and closes on leaving the scope.
    forwarder.forward(sample_event());
    {
        Socket peer = sink.accept();
        ASSERT_TRUE(peer.is_open());
        read_frame(peer);
    }  // the collector hangs up

    // The first write after the hang-up may still be accepted by the stack;
    // a later one fails (without a SIGPIPE ending the test).
    bool failed = false;
    // Twenty tries bound the loop in case every write keeps succeeding; the ASSERT below then
    // fails the test.
    for (int i = 0; i < 20 && !failed; ++i) {
        try {
            forwarder.forward(sample_event());
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("writing to socket: ")) << e.what();
            failed = true;
        }
    }
    ASSERT_TRUE(failed);

    // A failed write drops the connection without starting the 30 s delay, so this forward
    // reconnects at the same fake instant.
    const Event event = sample_event(Severity::Critical);
    forwarder.forward(event);  // same instant: no 30 s wait after a write error
    const Socket peer = sink.accept();
    ASSERT_TRUE(peer.is_open());
    EXPECT_EQ(read_frame(peer), format_syslog_message(event, "web01", kPid));
}

}  // namespace
}  // namespace tw
