// A real syslog collector for tests: rsyslogd started in the foreground
// with a private configuration in a temporary directory, receiving on
// loopback over UDP and TCP and writing every message's RFC 5424 fields to
// a file. Stopped (by its process id) when the object goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include "background_process.hpp"
#include "test_support.hpp"

namespace tw {

struct ReceivedSyslog {
    std::string pri, version, timestamp, hostname, app_name, procid, msgid, structured_data, msg;
};

class RsyslogCollector {
  public:
    static constexpr const char* kBinary = "/usr/sbin/rsyslogd";
    static bool available();

    // Starts rsyslogd and waits until both inputs deliver; throws on failure.
    RsyslogCollector();
    ~RsyslogCollector();
    RsyslogCollector(const RsyslogCollector&) = delete;
    RsyslogCollector& operator=(const RsyslogCollector&) = delete;

    std::uint16_t udp_port() const { return udp_port_; }
    std::uint16_t tcp_port() const { return tcp_port_; }

    // The messages received from APP-NAME `app_name`, once there are at
    // least `count` of them or the wait is over.
    std::vector<ReceivedSyslog> wait_for(
        const std::string& app_name, std::size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    void start();
    void wait_ready();
    std::vector<ReceivedSyslog> received(const std::string& app_name);

    TempDir dir_;
    std::filesystem::path output_;
    std::uint16_t udp_port_ = 0;
    std::uint16_t tcp_port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace tw
