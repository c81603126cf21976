// Event-log records written the way the event-log tool prints them, for
// the reader, mapping and poller tests.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "report/html_escape.hpp"

namespace tw {

inline constexpr std::string_view kSecurityProvider = "Microsoft-Windows-Security-Auditing";
inline constexpr std::string_view kSessionManagerProvider = "Microsoft-Windows-TerminalServices-LocalSessionManager";

// <EventData> with one named Data element per pair.
inline std::string event_data(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out = "<EventData>";
    for (const auto& [name, value] : fields)
        out += fmt::format("<Data Name='{}'>{}</Data>", name, html_escape(value));
    return out + "</EventData>";
}

// <EventData> with unnamed Data elements.
inline std::string unnamed_data(std::initializer_list<std::string_view> values) {
    std::string out = "<EventData>";
    for (std::string_view v : values) out += fmt::format("<Data>{}</Data>", html_escape(v));
    return out + "</EventData>";
}

// <UserData> around one wrapper element holding one leaf per pair.
inline std::string user_data(std::string_view wrapper,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out = fmt::format("<UserData><{} xmlns='http://manifests.example/event'>", wrapper);
    for (const auto& [name, value] : fields) out += fmt::format("<{0}>{1}</{0}>", name, html_escape(value));
    return out + fmt::format("</{}></UserData>", wrapper);
}

struct RecordHead {
    std::string_view provider = kSecurityProvider;
    std::uint32_t event_id = 4624;
    std::uint64_t record_id = 1;
    std::string_view channel = "Security";
    std::string_view time = "2024-03-01T10:00:00.1234567Z";
    std::optional<std::uint32_t> process_id = 788;
};

// One complete record: the System block of `head`, then `body`.
inline std::string event_record(const RecordHead& head, std::string_view body) {
    return fmt::format(
        "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
        "<Provider Name='{}' Guid='{{54849625-5478-4994-a5ba-3e3b0328c30d}}'/>"
        "<EventID Qualifiers='16384'>{}</EventID><Version>2</Version><Level>0</Level><Task>12544</Task>"
        "<Opcode>0</Opcode><Keywords>0x8020000000000000</Keywords><TimeCreated SystemTime='{}'/>"
        "<EventRecordID>{}</EventRecordID><Correlation ActivityID='{{7a1c0d2e-0000-0000-0000-000000000000}}'/>{}"
        "<Channel>{}</Channel><Computer>WKS7.corp.example</Computer><Security UserID='S-1-5-18'/></System>{}</Event>",
        head.provider, head.event_id, head.time, head.record_id,
        head.process_id ? fmt::format("<Execution ProcessID='{}' ThreadID='812'/>", *head.process_id) : std::string(),
        head.channel, body);
}

// The tool's whole output around some records.
inline std::string events_output(std::string_view records) { return fmt::format("<Events>\r\n{}</Events>\r\n", records); }

}  // namespace tw
