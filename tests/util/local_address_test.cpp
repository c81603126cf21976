/*
 * Checks that is_remote_address treats the listed texts as local, and near variants of them, such
 * as a trailing space, lower case or localhost, as remote.
 */
#include "util/local_address.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(IsRemoteAddress, OnlyTheListedLocalTexts) {
    for (const char* local : {"", "-", "::", "::1", "LOCAL", "0.0.0.0", "127.0.0.1"})
        EXPECT_FALSE(is_remote_address(local)) << local;
    for (const char* remote : {"127.0.0.1 ", "local", "localhost", "127.0.0.2", "::ffff:127.0.0.1", "10.1.2.3"})
        EXPECT_TRUE(is_remote_address(remote)) << remote;
}

}  // namespace
}  // namespace tw
