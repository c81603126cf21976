/*
 * Reads this machine's terminal sessions through the WTS API. The source lists session ids with
 * their states. Given a session id, it also answers the user, domain, station name and logon time,
 * and the client's address. read_terminal_sessions builds the result from what this source
 * returns. Each system buffer is released with WTSFreeMemory after its contents are copied.
 */
#include "platform/terminal_sessions.hpp"

#include "platform/terminal_session_source.hpp"
#include "platform/windows/win32.hpp"

#include <wtsapi32.h>

#include <cstring>

namespace tw::platform {

namespace {

// A fixed-size UTF-16 field up to its first NUL, within `limit` units.
std::string field_text(const wchar_t* field, std::size_t limit) {
    // A fixed field may be filled to its end with no NUL, so the scan stops at limit. For example,
    // a user name filling 21 units is read as all 21.
    std::size_t n = 0;
    while (n < limit && field[n] != L'\0') ++n;
    return win::utf8_from_wide(std::wstring_view(field, n));
}

class WtsSessionSource final : public TerminalSessionSource {
public:
    std::optional<std::vector<SessionListEntry>> sessions() const override {
        WTS_SESSION_INFOW* list = nullptr;
        DWORD count = 0;
        // A failed enumeration gives nothing, which the caller can tell apart from an empty list.
        if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) return std::nullopt;
        std::vector<SessionListEntry> out;
        // The state is kept as its raw number, converted to a signed 32-bit value.
        for (DWORD i = 0; i < count; ++i) out.push_back({list[i].SessionId, static_cast<std::int32_t>(list[i].State)});
        WTSFreeMemory(list);
        return out;
    }

    std::optional<SessionInfo> info(std::uint32_t id) const override {
        return query<WTSINFOW>(id, WTSSessionInfo, [](const WTSINFOW& info) {
            // At most 21, 17 and 32 units are read from the user, domain and station fields, each
            // stopping earlier at a NUL. The logon time is passed on as its raw 64-bit value.
            return SessionInfo{field_text(info.UserName, 21), field_text(info.Domain, 17),
                               field_text(info.WinStationName, 32), info.LogonTime.QuadPart};
        });
    }

    std::optional<SessionClientAddress> client_address(std::uint32_t id) const override {
        return query<WTS_CLIENT_ADDRESS>(id, WTSClientAddress, [](const WTS_CLIENT_ADDRESS& client) {
            SessionClientAddress a;
            a.family = client.AddressFamily;
            // Copies as many bytes as SessionClientAddress's array holds from the fixed Address
            // field, whatever the family.
            std::memcpy(a.address.data(), client.Address, a.address.size());
            return a;
        });
    }

private:
    // One piece of a session's information, read as `Record` and handed
    // to `map` before the system's buffer is released.
    template <class Record, class Map>
    static auto query(std::uint32_t id, WTS_INFO_CLASS what, Map map) -> std::optional<decltype(map(Record{}))> {
        wchar_t* buffer = nullptr;
        DWORD bytes = 0;
        if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, id, what, &buffer, &bytes) || buffer == nullptr)
            return std::nullopt;
        std::optional<decltype(map(Record{}))> out;
        if (bytes >= sizeof(Record)) out = map(*reinterpret_cast<const Record*>(buffer));
        WTSFreeMemory(buffer);
        return out;
    }
};

}  // namespace

std::optional<std::vector<TerminalSession>> enumerate_terminal_sessions() {
    // The source is a temporary that lives only for this call, which is enough since
    // read_terminal_sessions uses it within the call.
    return read_terminal_sessions(WtsSessionSource());
}

}  // namespace tw::platform
