/*
 * Checks that login sessions are read from a utmp file. Only user-process records count, and each
 * takes its session id from proc/<pid>/sessionid under the given proc root.
 */
#include "platform/terminal_sessions.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "platform/posix/utmp.hpp"
#include "platform/utmp_fixture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

TEST(TerminalSessions, ReadsUserProcessEntriesFromUtmp) {
    TempDir dir;
    auto utmp_path = dir.path() / "utmp";
    // Of the four records, only the two USER_PROCESS ones come back, in file order.
    write_utmp(utmp_path, {
                              {BOOT_TIME, 0, "reboot", "~", 0, 100},
                              {USER_PROCESS, 4242, "alice", "pts/0", htonl(0x0A000005), 1700000000},
                              {DEAD_PROCESS, 4243, "", "pts/1", 0, 0},
                              {USER_PROCESS, 4300, "bob", "tty1", 0, 1700000100},
                          });
    write_file(dir.path() / "proc/4242/sessionid", "17\n");
    write_file(dir.path() / "proc/4300/sessionid", "4294967295\n");  // unset: the pid stands in

    auto sessions = platform::read_utmp_sessions(utmp_path, dir.path() / "proc");
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ((*sessions)[0].id, 17u);
    EXPECT_EQ((*sessions)[0].user, "alice");
    EXPECT_EQ((*sessions)[0].station, "pts/0");
    EXPECT_EQ((*sessions)[0].logon_time, 1700000000);
    // htonl stores the address in network order, so its bytes read 10, 0, 0, 5.
    EXPECT_EQ((*sessions)[0].client_ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
    EXPECT_EQ((*sessions)[1].id, 4300u);
    EXPECT_FALSE((*sessions)[1].client_ipv4);
    // A missing utmp file gives nullopt, not an empty list.
    EXPECT_FALSE(platform::read_utmp_sessions(dir.path() / "missing", dir.path() / "proc"));
}

}  // namespace
}  // namespace tw
