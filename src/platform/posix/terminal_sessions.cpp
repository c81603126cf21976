#include "platform/posix/utmp.hpp"

#include <arpa/inet.h>
#include <utmp.h>

#include <cstring>
#include <fstream>

#include "util/text.hpp"

namespace tw::platform {

namespace {

// A fixed-size utmp field up to its first NUL, as valid UTF-8.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return to_valid_utf8(std::string(field, strnlen(field, N)));
}

}  // namespace

std::optional<std::vector<TerminalSession>> read_utmp_sessions(const std::filesystem::path& utmp,
                                                               const std::filesystem::path& proc) {
    std::ifstream in(utmp, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<TerminalSession> sessions;
    struct utmp entry;
    while (in.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        if (entry.ut_type != USER_PROCESS) continue;
        TerminalSession s;
        // Without an audit session id the process id stands in, so the
        // session still has a stable number while it lasts.
        const auto audit_id = audit_session_id(proc, static_cast<std::uint32_t>(entry.ut_pid));
        s.id = audit_id && *audit_id != kNoAuditSession ? *audit_id : static_cast<std::uint32_t>(entry.ut_pid);
        s.state = TerminalSessionState::Active;
        s.user = field_text(entry.ut_user);
        s.station = field_text(entry.ut_line);
        if (entry.ut_tv.tv_sec > 0) s.logon_time = entry.ut_tv.tv_sec;
        const bool v4_only = entry.ut_addr_v6[1] == 0 && entry.ut_addr_v6[2] == 0 && entry.ut_addr_v6[3] == 0;
        if (v4_only && entry.ut_addr_v6[0] != 0) {
            std::array<std::uint8_t, 4> bytes;
            std::memcpy(bytes.data(), &entry.ut_addr_v6[0], 4);  // network byte order
            s.client_ipv4 = bytes;
        }
        sessions.push_back(std::move(s));
    }
    return sessions;
}

std::optional<std::vector<TerminalSession>> enumerate_terminal_sessions() {
    return read_utmp_sessions(kUtmpPath, kProcRoot);
}

}  // namespace tw::platform
