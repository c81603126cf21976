/*
 * Exercises the socket helpers over loopback: parsing and resolving host:port text, recognising
 * bare IP literals, and the errors that bind, connect and send give. Each error is an Error whose
 * text names the operation and the address, followed by either a fixed reason or socket_error_text
 * for a SocketErrorKind. expect_blocking shows that connect_with_timeout and accept_connection
 * return blocking sockets, even when a non-blocking listener is involved.
 */
#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.hpp"
#include "test_support.hpp"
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
    // Text with no port after a colon, including a bracketed IPv6 address on its own, is an
    // invalid address. A port that is empty, above 65535, negative or not all digits is an invalid
    // port.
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
    // without sending any query. An empty name is no name (Windows would
    // read it as the machine's own addresses).
    for (const std::string& target : {std::string(70, 'x') + ".invalid:514", std::string(":514")}) {
        // 12 is the length of "resolving " plus ": ", so any longer text proves the resolver's
        // reason was appended.
        try {
            resolve_host_port(target, platform::SocketType::Stream);
            ADD_FAILURE() << target << " resolved";
        } catch (const Error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("resolving " + target + ": ")) << text;
            EXPECT_GT(text.size(), target.size() + 12) << "the resolver's reason is missing";
        }
    }
}

TEST(IpLiteralAddress, TakesOnlyPlainAddresses) {
    struct Case {
        std::string text;
        std::string address;  // empty: not a literal
    };
    // Only a plain IPv4 or IPv6 address converts, paired with the port given. Brackets, names,
    // short or out-of-range IPv4 forms, a leading blank and an attached port all give nothing, and
    // IPv6 results print in brackets.
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1:25"},   {"::1", "[::1]:25"}, {"::ffff:10.1.2.3", "[::ffff:10.1.2.3]:25"},
        {"[::1]", ""},  {"localhost", ""}, {"1.2.3", ""},   {"1.2.3.256", ""}, {" 1.2.3.4", ""},
        {"1.2.3.4:25", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        const auto address = ip_literal_address(c.text, 25);
        EXPECT_EQ(address ? address->to_string() : "", c.address) << c.text;
    }
}

TEST(BindSocket, NamesTheAddressItCouldNotTake) {
    const LoopbackSocket taken = bind_loopback(platform::SocketType::Datagram);
    // taken stays bound for the whole test, so binding its port again fails with AddressInUse.
    const SocketAddress address = *ip_literal_address("127.0.0.1", taken.port);
    try {
        bind_socket(platform::SocketType::Datagram, address);
        FAIL() << "bound a port that is taken";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "binding " + address.to_string() + ": " + socket_error_text(SocketErrorKind::AddressInUse));
    }
}

TEST(ConnectWithTimeout, ReportsARefusedConnect) {
    // Nothing listens on this port, so the connect is refused outright instead of timing out.
    const std::uint16_t port = free_loopback_port();
    const auto address =
        resolve_host_port("127.0.0.1:" + std::to_string(port), platform::SocketType::Stream).front();
    try {
        connect_with_timeout(address, 2s);
        FAIL() << "connected";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "connecting to " + address.to_string() + ": " +
                                             socket_error_text(SocketErrorKind::ConnectionRefused));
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
    // Connections are kept in queued so they stay open and fill the queue. The first attempt that
    // stalls must report the fixed "timed out" reason; 16 attempts bound the loop.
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

// A read on a blocking socket waits for the byte its peer sends a moment
// later; on a non-blocking one it would say at once that nothing is there.
void expect_blocking(const Socket& socket, const Socket& peer) {
    // The 100 ms delay before the write makes the read wait, and the 10 s receive limit keeps a
    // failing test from hanging.
    set_io_timeouts(socket, 10s);
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        send_all(peer, "!");
    });
    char c = 0;
    std::ptrdiff_t n = 0;
    // failure_of gives the error text, empty when nothing was thrown, so any error from the read
    // shows up as a text mismatch.
    const std::string failure = failure_of([&] { n = recv_some(socket, &c, 1); });
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c, '!');
}

TEST(ConnectWithTimeout, LeavesTheSocketBlocking) {
    const LoopbackSocket listener = listen_loopback();
    const Socket socket = connect_with_timeout(*ip_literal_address("127.0.0.1", listener.port), 2s);
    const Socket accepted = accept_connection(listener.socket);
    expect_blocking(socket, accepted);
}

TEST(AcceptConnection, GivesABlockingSocketFromANonBlockingListener) {
    const LoopbackSocket listener = listen_loopback();
    // Only the listener is set non-blocking; the accepted socket is still expected to block.
    set_non_blocking(listener.socket, true);
    Socket client;
    ASSERT_FALSE(try_connect(*ip_literal_address("127.0.0.1", listener.port), 2s, client));
    ASSERT_TRUE(wait_socket(listener.socket, false, 2s));
    const Socket accepted = accept_connection(listener.socket);
    // Equal local addresses show the accepted socket is the server end of that connection.
    EXPECT_EQ(local_address(accepted).to_string(), local_address(listener.socket).to_string());
    expect_blocking(accepted, client);
}

TEST(ConnectedStreamPair, CarriesBytesBothWaysUntilOneSideCloses) {
    auto [a, b] = connected_stream_pair();
    // No byte has been sent yet, so a's 10 ms wait times out.
    EXPECT_FALSE(wait_socket(a, false, 10ms));
    expect_blocking(a, b);
    expect_blocking(b, a);
    b.close();
    // b's close wakes the wait on a, and the read then returns 0, the end-of-stream result.
    ASSERT_TRUE(wait_socket(a, false, 2s)) << "a hang-up wakes the wait";
    char c;
    EXPECT_EQ(recv_some(a, &c, 1), 0);
}

TEST(SendAll, GivesUpWhenThePeerStopsReading) {
    auto [ours, theirs] = connected_stream_pair();
    // With this 100 ms limit and a peer that never reads, send_all fails once the buffers fill; 64
    // << 20 is 64 MiB.
    set_send_timeout(ours, 100ms);
    // More than the system's socket buffers hold.
    EXPECT_EQ(failure_of([&] { send_all(ours, std::string(64 << 20, 'x')); }), "writing to socket: timed out");
}

}  // namespace
}  // namespace tw::platform
