/*
 * Turns the raw session list of a TerminalSessionSource into TerminalSession records. sessions()
 * gives each id with its state code; then, for each id, info() supplies the names and logon time,
 * and client_address() may supply the client. An unreadable list gives nullopt. A session whose
 * info cannot be read is skipped. A missing or non-IPv4 client address leaves client_ipv4 empty.
 */
#include "platform/terminal_session_source.hpp"

#include "platform/file_time.hpp"

namespace tw::platform {

namespace {

// Any state code other than the two named constants, whatever its value, maps to Other.
TerminalSessionState state_of(std::int32_t code) {
    if (code == kSessionStateActive) return TerminalSessionState::Active;
    if (code == kSessionStateDisconnected) return TerminalSessionState::Disconnected;
    return TerminalSessionState::Other;
}

}  // namespace

// Shares the file-time conversion, so a logon time of 0 or below comes back as nullopt.
std::optional<std::int64_t> unix_seconds_of_logon_time(std::int64_t file_time) {
    return unix_seconds_of_file_time(file_time);
}

std::optional<std::vector<TerminalSession>> read_terminal_sessions(const TerminalSessionSource& source) {
    auto entries = source.sessions();
    // Returning nullopt here keeps an unreadable list apart from an empty vector, which means no
    // sessions.
    if (!entries) return std::nullopt;
    std::vector<TerminalSession> out;
    for (const SessionListEntry& entry : *entries) {
        auto info = source.info(entry.id);
        // A missing info drops the whole entry, so the output can have fewer sessions than the
        // list.
        if (!info) continue;
        TerminalSession s;
        s.id = entry.id;
        s.state = state_of(entry.state);
        s.user = std::move(info->user);
        s.domain = std::move(info->domain);
        s.station = std::move(info->station);
        s.logon_time = unix_seconds_of_logon_time(info->logon_time);
        // Only the IPv4 family yields an address, and its four bytes sit at indices 2 to 5: an
        // array starting {x, x, 10, 0, 0, 7, ...} gives 10.0.0.7.
        if (auto client = source.client_address(entry.id); client && client->family == kClientFamilyIpv4)
            s.client_ipv4 = std::array<std::uint8_t, 4>{client->address[2], client->address[3], client->address[4],
                                                        client->address[5]};
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace tw::platform
