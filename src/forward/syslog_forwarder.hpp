// Forwarding of committed events to a syslog collector.
//
// Each event at or above a minimum severity becomes one RFC 5424 message,
// facility 13, whose free-form part is the event's compact JSON. Over UDP
// every event is one datagram (at most 8192 bytes); over TCP the messages
// go, octet-counted (RFC 6587), over one long-lived connection that is
// reopened on the next event after a write error and at most every 30 s
// after a failed connect. Used only by the pipeline thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "config/forward_config.hpp"
#include "core/event.hpp"
#include "forward/forwarder.hpp"
#include "platform/socket.hpp"
#include "util/clock.hpp"

namespace tw {

inline constexpr std::size_t kSyslogMaxDatagram = 8192;
inline constexpr std::chrono::seconds kSyslogRetryDelay{30};
inline constexpr std::chrono::milliseconds kSyslogConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kSyslogSendTimeout{5000};

// UDP: the target "host:port" is resolved for every message. The IPv4
// socket is bound when the forwarder is built; an IPv6 one is bound the
// first time the target resolves to an IPv6 address.
struct SyslogUdp {
    std::string target;
    platform::Socket socket;
    platform::Socket socket_v6;
};

// TCP: no socket until the first successful connect; no connect is tried
// before `retry_at`.
struct SyslogTcp {
    std::string target;
    MonoTime retry_at;
    platform::Socket socket;
};

using SyslogTransport = std::variant<SyslogUdp, SyslogTcp>;

// The transport of a "udp://host:port" or "tcp://host:port" address (the
// scheme in lower case). Throws "forward.syslog.address must be ..." for
// any other text, and "binding UDP socket for syslog" when no UDP socket
// can be bound. The target itself is only looked at when sending.
SyslogTransport open_syslog_transport(std::string_view address, MonoTime now);

// The RFC 5424 message "<PRI>1 TIMESTAMP HOSTNAME tarnwick PROCID MSGID - MSG"
// without byte-order mark or line end.
std::string format_syslog_message(const Event& event, std::string_view host,
                                  std::uint32_t process_id);

// RFC 3339 in UTC with exactly three fraction digits (truncated) and "Z".
std::string syslog_timestamp(UtcTime t);

// A header field as RFC 5424 allows it: every byte outside printable ASCII
// (33..126) becomes "_"; the empty text becomes "-".
std::string syslog_header_field(std::string_view text);

class SyslogForwarder : public Forwarder {
  public:
    SyslogForwarder(std::string host, SyslogTransport transport, Severity minimum,
                    std::uint32_t process_id, std::shared_ptr<const Clock> clock,
                    std::chrono::milliseconds connect_timeout = kSyslogConnectTimeout);

    // The forwarder of the `forward.syslog` settings: the transport of
    // `address`, and `min_severity` read leniently (info when unreadable).
    static std::unique_ptr<SyslogForwarder> open(const SyslogForwardConfig& config,
                                                 std::string host, std::uint32_t process_id,
                                                 std::shared_ptr<const Clock> clock);

    std::string_view name() const override { return "syslog"; }
    void forward(const Event& event) override;
    // Every message is sent at once: nothing to do.
    void flush() override {}

    Severity minimum() const { return minimum_; }
    const SyslogTransport& transport() const { return transport_; }

  private:
    void send_udp(SyslogUdp& udp, std::string_view message);
    void send_tcp(SyslogTcp& tcp, std::string_view message);
    void connect_tcp(SyslogTcp& tcp);

    std::string host_;
    SyslogTransport transport_;
    Severity minimum_;
    std::uint32_t process_id_;
    std::shared_ptr<const Clock> clock_;
    std::chrono::milliseconds connect_timeout_;
};

}  // namespace tw
