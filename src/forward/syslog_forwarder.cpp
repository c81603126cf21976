/*
 * Turns committed events into syslog messages and sends them over UDP or TCP.
 * open_syslog_transport picks the transport from the address scheme. format_syslog_message builds
 * a header from the event's severity, timestamp, host, process id and action, then appends the
 * event's JSON. forward drops events below the minimum severity and dispatches on the transport
 * variant. UDP resolves its target on every send and cuts each message to kSyslogMaxDatagram
 * bytes. TCP connects on first use, prefixes each message with its length, and after a failed
 * connect refuses events until retry_at passes.
 */
#include "forward/syslog_forwarder.hpp"

#include "util/timestamp.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kUdpScheme = "udp://";
constexpr std::string_view kTcpScheme = "tcp://";

}  // namespace

SyslogTransport open_syslog_transport(std::string_view address, MonoTime now) {
    if (address.starts_with(kUdpScheme)) {
        SyslogUdp udp;
        udp.target = std::string(address.substr(kUdpScheme.size()));
        // Only the IPv4 socket is bound here; send_udp binds an IPv6 socket the first time one is
        // needed.
        udp.socket = with_context("binding UDP socket for syslog",
                                  [] { return platform::bind_udp_any(platform::AddressFamily::IPv4); });
        return udp;
    }
    if (address.starts_with(kTcpScheme)) {
        SyslogTcp tcp;
        tcp.target = std::string(address.substr(kTcpScheme.size()));
        // Setting retry_at to now lets the first event connect at once; nothing is connected here.
        tcp.retry_at = now;
        return tcp;
    }
    throw Error("forward.syslog.address must be udp://host:port or tcp://host:port");
}

std::string syslog_timestamp(UtcTime t) {
    // Milliseconds come from the nanosecond part: 123456789 ns gives ".123".
    return fmt::format("{}.{:03}Z", utc_date_time(t), subsecond_nanos(t) / 1'000'000);
}

std::string syslog_header_field(std::string_view text) {
    if (text.empty()) return "-";
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII, space included, become '_', so a field never splits the
        // space-separated header.
        if (byte < 33 || byte > 126) c = '_';
    }
    return out;
}

std::string format_syslog_message(const Event& event, std::string_view host,
                                  std::uint32_t process_id) {
    // The priority is 110 minus the numeric severity: a severity of 3 gives <107>.
    const int pri = 110 - static_cast<int>(event.severity);
    return fmt::format("<{}>1 {} {} tarnwick {} {} - {}", pri, syslog_timestamp(event.ts),
                       syslog_header_field(host), process_id, syslog_header_field(event.action),
                       event.to_json());
}

SyslogForwarder::SyslogForwarder(std::string host, SyslogTransport transport, Severity minimum,
                                 std::uint32_t process_id, std::shared_ptr<const Clock> clock,
                                 std::chrono::milliseconds connect_timeout)
    : host_(std::move(host)),
      transport_(std::move(transport)),
      minimum_(minimum),
      process_id_(process_id),
      clock_(std::move(clock)),
      connect_timeout_(connect_timeout) {}

std::unique_ptr<SyslogForwarder> SyslogForwarder::open(const SyslogForwardConfig& config,
                                                       std::string host, std::uint32_t process_id,
                                                       std::shared_ptr<const Clock> clock) {
    // A minimum severity that does not parse falls back to Info instead of failing.
    const Severity minimum = parse_severity(config.min_severity).value_or(Severity::Info);
    SyslogTransport transport = open_syslog_transport(config.address, clock->monotonic());
    return std::make_unique<SyslogForwarder>(std::move(host), std::move(transport), minimum,
                                             process_id, std::move(clock));
}

void SyslogForwarder::forward(const Event& event) {
    if (event.severity < minimum_) return;
    const std::string message = format_syslog_message(event, host_, process_id_);
    std::visit(
        [&](auto& transport) {
            if constexpr (std::is_same_v<std::decay_t<decltype(transport)>, SyslogUdp>)
                send_udp(transport, message);
            else
                send_tcp(transport, message);
        },
        transport_);
}

void SyslogForwarder::send_udp(SyslogUdp& udp, std::string_view message) {
    // Only the first resolved address is used, and resolution runs again for each event.
    const auto addresses = platform::resolve_host_port(udp.target, platform::SocketType::Datagram);
    const platform::SocketAddress& to = addresses.front();
    // The socket must be of the destination's family.
    platform::Socket* socket = &udp.socket;
    if (to.family() == platform::AddressFamily::IPv6) {
        if (!udp.socket_v6.is_open()) udp.socket_v6 = platform::bind_udp_any(platform::AddressFamily::IPv6);
        socket = &udp.socket_v6;
    }
    platform::send_datagram(*socket, message.substr(0, kSyslogMaxDatagram), to);
}

void SyslogForwarder::send_tcp(SyslogTcp& tcp, std::string_view message) {
    if (!tcp.socket.is_open()) {
        // Until retry_at, events fail at once instead of each waiting out a connect timeout.
        if (clock_->monotonic() < tcp.retry_at)
            throw Error("syslog TCP endpoint unavailable; retrying shortly");
        connect_tcp(tcp);
    }
    // The byte count and a space in front of each message let the receiver find where it ends.
    const std::string frame = fmt::format("{} {}", message.size(), message);
    try {
        platform::send_all(tcp.socket, frame);
    } catch (...) {
        tcp.socket.close();  // the next event reconnects at once
        throw;
    }
}

void SyslogForwarder::connect_tcp(SyslogTcp& tcp) {
    try {
        std::exception_ptr last_error;
        for (const auto& address : platform::resolve_host_port(tcp.target, platform::SocketType::Stream)) {
            try {
                // Addresses are tried in resolution order; the first one that connects within
                // connect_timeout_ is kept.
                platform::Socket socket = platform::connect_with_timeout(address, connect_timeout_);
                platform::set_send_timeout(socket, kSyslogSendTimeout);
                tcp.socket = std::move(socket);
                return;
            } catch (...) {
                last_error = std::current_exception();
            }
        }
        std::rethrow_exception(last_error);
    } catch (...) {
        // Any failure here, resolution included, delays the next attempt by kSyslogRetryDelay.
        tcp.retry_at = clock_->monotonic() + kSyslogRetryDelay;
        throw;
    }
}

}  // namespace tw
