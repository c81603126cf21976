#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_socket.hpp"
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
        const auto addresses = resolve_host_port(c.text, platform::SocketType::Datagram);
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
            resolve_host_port(c.text, platform::SocketType::Datagram);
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
        resolve_host_port(target, platform::SocketType::Stream);
        FAIL() << "resolved";
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("resolving " + target + ": ")) << e.what();
    }
}

TEST(BindSocket, NamesTheAddressItCouldNotTake) {
    const LoopbackSocket taken = bind_loopback(platform::SocketType::Datagram);
    const SocketAddress address = *ip_literal_address("127.0.0.1", taken.port);
    try {
        bind_socket(platform::SocketType::Datagram, address);
        FAIL() << "bound a port that is taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "binding " + address.to_string() + ": Address already in use");
    }
}

TEST(ConnectWithTimeout, ReportsARefusedConnect) {
    const std::uint16_t port = free_loopback_port();
    const auto address =
        resolve_host_port("127.0.0.1:" + std::to_string(port), platform::SocketType::Stream).front();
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
    const LoopbackSocket listener = listen_loopback(false, 0);
    const auto address =
        resolve_host_port("127.0.0.1:" + std::to_string(listener.port), platform::SocketType::Stream).front();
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
