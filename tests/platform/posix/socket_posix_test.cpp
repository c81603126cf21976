#include "platform/socket.hpp"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

// The loopback tests compare failures with these texts: on POSIX they are
// the C library's own.
TEST(SocketErrorText, IsTheCLibrarysText) {
    EXPECT_EQ(socket_error_text(SocketErrorKind::ConnectionRefused), "Connection refused");
    EXPECT_EQ(socket_error_text(SocketErrorKind::AddressInUse), "Address already in use");
}

}  // namespace
}  // namespace tw::platform
