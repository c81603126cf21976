// Writing utmp files for tests of the open-session list.
#pragma once

#include <sys/types.h>
#include <utmp.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw {

struct UtmpEntry {
    short type = USER_PROCESS;
    pid_t pid = 0;
    std::string user;
    std::string line;
    std::uint32_t ipv4 = 0;  // network byte order
    std::int32_t logon_seconds = 0;
};

inline void write_utmp(const std::filesystem::path& path, const std::vector<UtmpEntry>& entries) {
    std::ofstream out(path, std::ios::binary);
    for (const UtmpEntry& e : entries) {
        struct utmp u;
        // Zeroing first leaves every field not set below, and any padding, as zero in the bytes
        // written.
        std::memset(&u, 0, sizeof u);
        u.ut_type = e.type;
        u.ut_pid = e.pid;
        // strncpy stops at the field's size, so a name that fills the field is written with no
        // terminating zero.
        std::strncpy(u.ut_user, e.user.c_str(), sizeof u.ut_user);
        std::strncpy(u.ut_line, e.line.c_str(), sizeof u.ut_line);
        // Only the first 32-bit element of the IPv6 address slot is used, which is where an IPv4
        // address goes.
        u.ut_addr_v6[0] = e.ipv4;
        u.ut_tv.tv_sec = e.logon_seconds;
        out.write(reinterpret_cast<const char*>(&u), sizeof u);
    }
}

}  // namespace tw
