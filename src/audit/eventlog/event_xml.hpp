// Event-log records as the event-log tool prints them ("/f:xml" with
// "/e:Events": a root `Events` element around one `Event` element per
// record), read into `WinEvent`s: the provider, event id, record number,
// creation time, process id, user SID, computer, channel and the record's
// data values (`Data` elements of `EventData`, leaf elements of `UserData`).
// Everything else in a record is ignored.
//
// Reading never fails: when the text turns malformed, the records
// completed before the fault are kept and the fault is logged at debug
// level; a text that simply ends keeps the records completed before its
// end. The entry points are pure functions over the text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/eventlog/xml_pull_reader.hpp"
#include "util/clock.hpp"

namespace tw {

struct WinEvent {
    std::string provider;                  // Provider@Name
    std::uint32_t event_id = 0;            // EventID text
    std::uint64_t record_id = 0;           // EventRecordID text
    UtcTime time_created{};                // TimeCreated@SystemTime; 1970-01-01 when missing
    std::optional<std::uint32_t> process_id;  // Execution@ProcessID
    std::optional<std::string> user_sid;   // Security@UserID
    std::string computer;
    std::string channel;
    std::vector<std::string> unnamed_data;  // Data elements without a Name, in order
    // Data elements with a Name, and the leaf elements of UserData; a later
    // value of a name replaces the earlier one.
    std::map<std::string, std::string, std::less<>> named_data;

    // The named value, or the empty text when the record has none.
    const std::string& data(std::string_view name) const;

    // Applies the attributes the record keeps from a tag named `local`
    // (Provider, Security, Execution, TimeCreated), wherever it stands.
    void read_system_attribute(std::string_view local, const std::vector<XmlPullReader::Attribute>& attributes);

    bool operator==(const WinEvent&) const = default;
};

// The outcome of reading one output: the complete records, and when the
// text was malformed, why and which record was open at the fault.
struct EventXmlRead {
    std::vector<WinEvent> events;
    std::optional<std::string> error;
    // The record number of the record open at the fault, when its
    // EventRecordID had been read (0 otherwise).
    std::uint64_t faulty_record_id = 0;
};

// Reads the records of one output; a fault is logged at debug level
// "malformed event XML; keeping events parsed so far" with the field
// `error`.
EventXmlRead read_event_xml(std::string_view text);

// The complete records of one output, in document order.
std::vector<WinEvent> parse_event_xml(std::string_view text);

}  // namespace tw
