#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

TEST(ResolveHostPort, AcceptsLiteralsAndNames) {
    struct Case {
        std::string text;
        std::string first;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:514", "127.0.0.1:514"},
        {"[::1]:6514", "[::1]:6514"},
        {"localhost:0", "127.0.0.1:0"},
    };
    for (const auto& c : cases) {
        const auto addresses = resolve_host_port(c.text, SOCK_DGRAM);
        ASSERT_FALSE(addresses.empty()) << c.text;
        EXPECT_EQ(addresses.front().to_string(), c.first) << c.text;
    }
}

TEST(ResolveHostPort, RefusesTextsWithoutAUsablePort) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "invalid socket address"}, {"", "invalid socket address"},
        {"[::1]", "invalid socket address"},     {"host:", "invalid port value"},
        {"host:65536", "invalid port value"},    {"host:-1", "invalid port value"},
        {"host:51x", "invalid port value"},
    };
    for (const auto& c : cases) {
        try {
            resolve_host_port(c.text, SOCK_DGRAM);
            ADD_FAILURE() << c.text << " resolved";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

TEST(ResolveHostPort, UnknownNameNamesTheTarget) {
    // A label longer than DNS allows: the resolver library refuses it
    // without sending any query.
    const std::string target = std::string(70, 'x') + ".invalid:514";
    try {
        resolve_host_port(target, SOCK_STREAM);
        FAIL() << "resolved";
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("resolving " + target + ": ")) << e.what();
    }
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
Socket listen_loopback(int backlog, std::uint16_t& port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s.fd(), backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

TEST(ConnectWithTimeout, ReportsARefusedConnect) {
    std::uint16_t port = 0;
    { Socket closed = listen_loopback(1, port); }
    const auto address =
        resolve_host_port("127.0.0.1:" + std::to_string(port), SOCK_STREAM).front();
    try {
        connect_with_timeout(address, 2s);
        FAIL() << "connected";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "connecting to " + address.to_string() + ": Connection refused");
    }
}

TEST(ConnectWithTimeout, GivesUpOnAPeerThatNeverAnswers) {
    // A listener whose accept queue is full drops further handshakes, as a
    // collector behind a silent firewall would.
    std::uint16_t port = 0;
    Socket listener = listen_loopback(0, port);
    const auto address =
        resolve_host_port("127.0.0.1:" + std::to_string(port), SOCK_STREAM).front();
    std::vector<Socket> queued;
    bool stalled = false;
    for (int i = 0; i < 16 && !stalled; ++i) {
        try {
            queued.push_back(connect_with_timeout(address, 200ms));
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "connecting to " + address.to_string() + ": timed out");
            stalled = true;
        }
    }
    EXPECT_TRUE(stalled) << "the accept queue never filled";
}

}  // namespace
}  // namespace tw::platform
