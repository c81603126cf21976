/*
 * Runs rsyslogd as a test collector. The constructor picks free loopback UDP and TCP ports, start
 * writes a private configuration and launches the daemon, and wait_ready blocks until a probe sent
 * over each transport shows up in the output file. The configuration writes every message as one
 * line of nine '|'-separated fields. received reads these back by splitting each complete line and
 * keeping those whose APP-NAME matches. wait_for polls received until enough messages arrive or
 * the timeout passes.
 */
#include "forward/rsyslog_collector.hpp"

#include <stdexcept>
#include <thread>

#include "loopback_socket.hpp"
#include "platform/socket.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

// Splits into at most `fields` pieces. The first fields-1 bars separate fields, and everything
// after them, bars included, stays in the last piece, since MSG may contain '|'. For example,
// "a|b|c" with 2 fields gives "a" and "b|c". A line with fewer bars gives fewer pieces.
std::vector<std::string> split_fields(const std::string& line, std::size_t fields) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() + 1 < fields) {
        const auto bar = line.find('|', start);
        if (bar == std::string::npos) break;
        out.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

}  // namespace

bool RsyslogCollector::available() {
    // Succeeds only if the binary exists and this process may execute it.
    return ::access(kBinary, X_OK) == 0;
}

RsyslogCollector::RsyslogCollector() : output_(dir_.path() / "received.log") {
    // The ports are chosen before start because the configuration text embeds them, and start must
    // run before wait_ready.
    udp_port_ = free_loopback_port(platform::SocketType::Datagram);
    tcp_port_ = free_loopback_port(platform::SocketType::Stream);
    start();
    wait_ready();
}

RsyslogCollector::~RsyslogCollector() = default;

void RsyslogCollector::start() {
    const std::string d = dir_.path().string();
    const auto config = dir_.path() / "rsyslog.conf";
    // workDirectory keeps rsyslogd's state in the temporary directory. maxMessageSize 64k lets
    // long test messages arrive whole. The template writes one line per message, so received can
    // parse the file by newline.
    write_file(config,
               "global(workDirectory=\"" + d +
                   "\" maxMessageSize=\"64k\")\n"
                   "module(load=\"imudp\")\n"
                   "module(load=\"imtcp\")\n"
                   "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" +
                   std::to_string(udp_port_) +
                   "\")\n"
                   "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
                   std::to_string(tcp_port_) +
                   "\")\n"
                   "template(name=\"fields\" type=\"string\" string=\"%pri%|%protocol-version%|"
                   "%timereported:::date-rfc3339%|%hostname%|%app-name%|%procid%|%msgid%|%"
                   "structured-data%|%msg%\\n\")\n"
                   "*.* action(type=\"omfile\" file=\"" +
                   output_.string() + "\" template=\"fields\")\n");

    // -n keeps rsyslogd in the foreground under BackgroundProcess, -f selects the private
    // configuration, and -i puts the pid file in the temporary directory. The daemon's output goes
    // to rsyslogd.out, which fail quotes.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kBinary, "-n", "-f", config.string(), "-i",
                                 (dir_.path() / "rsyslogd.pid").string()},
        dir_.path() / "rsyslogd.out");
}

// Probes each input until a probe comes out in the file: only then is a
// message sent by the test sure to be received.
void RsyslogCollector::wait_ready() {
    // One 15-second deadline covers both transports together.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    auto fail = [&](const std::string& what) {
        throw std::runtime_error("rsyslogd " + what + ": " +
                                 read_file(dir_.path() / "rsyslogd.out"));
    };
    const auto udp =
        platform::resolve_host_port("127.0.0.1:" + std::to_string(udp_port_), platform::SocketType::Datagram).front();
    const platform::Socket udp_socket = platform::bind_udp_any(platform::AddressFamily::IPv4);
    // UDP gives no delivery signal, so the probe is resent every 50 ms until the file shows it.
    // Either an early exit or the deadline ends the wait with an exception.
    while (received("probe").empty()) {
        if (!process_->running()) fail("ended early");
        if (std::chrono::steady_clock::now() > deadline) fail("never received over UDP");
        platform::send_datagram(udp_socket, "<110>1 - - probe - udp - ready", udp);
        std::this_thread::sleep_for(50ms);
    }
    const auto tcp =
        platform::resolve_host_port("127.0.0.1:" + std::to_string(tcp_port_), platform::SocketType::Stream).front();
    const std::string probe = "<110>1 - - probe - tcp - ready";
    // Connects are retried until one succeeds, since the TCP listener may not be open yet. The
    // frame is octet-counted: the length and a space come before the message.
    for (bool sent = false; !sent;) {
        try {
            const platform::Socket s = platform::connect_with_timeout(tcp, 1s);
            platform::send_all(s, std::to_string(probe.size()) + " " + probe);
            sent = true;
        } catch (const std::exception&) {
            if (!process_->running()) fail("ended early");
            if (std::chrono::steady_clock::now() > deadline)
                fail("never accepted a TCP connection");
            std::this_thread::sleep_for(50ms);
        }
    }
    // Sending alone proves nothing; only the tcp probe appearing in the file shows the TCP input
    // delivers. The UDP probe also has APP-NAME probe, so the MSGID tells the two apart.
    for (;;) {
        for (const auto& m : received("probe"))
            if (m.msgid == "tcp") return;
        if (std::chrono::steady_clock::now() > deadline) fail("never received over TCP");
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<ReceivedSyslog> RsyslogCollector::received(const std::string& app_name) {
    std::vector<ReceivedSyslog> out;
    // The whole file is reread on each call. A trailing line without its newline is not parsed
    // yet, so a half-written message is skipped until it is complete.
    const std::string text = read_file(output_);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto f = split_fields(text.substr(start, end - start), 9);
        // Lines without nine fields are dropped rather than misread.
        if (f.size() != 9 || f[4] != app_name) continue;
        out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
    }
    return out;
}

std::vector<ReceivedSyslog> RsyslogCollector::wait_for(const std::string& app_name,
                                                       std::size_t count,
                                                       std::chrono::milliseconds timeout) {
    // At the deadline, whatever has arrived is returned, possibly fewer than count, so callers
    // must check the size.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto messages = received(app_name);
        if (messages.size() >= count || std::chrono::steady_clock::now() > deadline)
            return messages;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace tw
