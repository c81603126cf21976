// The event-log tool's XML and what the agent makes of it. Any text reads
// into records without failing; the pull reader moves forward at every
// token and stays at its end or its error; an attribute value keeps no
// tab or line end written as such; both entry points agree; every
// record maps into events whose JSON is valid; and when the text is valid
// UTF-8 (as the decoded tool output always is) every record value and
// every event text is valid UTF-8 too. Each line of the input is also
// read as an sshd log line.
//
// Input: the tool's output as text.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audit/eventlog/event_xml.hpp"
#include "audit/eventlog/record_mapping.hpp"
#include "audit/eventlog/sshd_messages.hpp"
#include "audit/eventlog/xml_pull_reader.hpp"
#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

constexpr std::uint32_t kAgentPid = 4242;

void walk_tokens(std::string_view text) {
    XmlPullReader reader(text);
    std::size_t tokens = 0;
    std::size_t last_offset = 0;
    for (;;) {
        const XmlPullReader::Token token = reader.next();
        fuzz::require(reader.offset() >= last_offset && reader.offset() <= text.size(),
                      "the pull reader moved backwards or past the end");
        last_offset = reader.offset();
        if (token == XmlPullReader::Token::End || token == XmlPullReader::Token::Error) {
            fuzz::require(reader.next() == token, "the pull reader went on after its end or error");
            if (token == XmlPullReader::Token::Error) fuzz::require(!reader.error().empty(), "an error without a reason");
            return;
        }
        // Each token but the end consumes at least one byte.
        fuzz::require(++tokens <= text.size(), "the pull reader gave more tokens than bytes");
        if (token == XmlPullReader::Token::Text || token == XmlPullReader::Token::CData) {
            std::string out;
            reader.append_text(out);
        }
        for (const auto& attribute : reader.attributes()) {
            const auto value = decode_xml_attribute(attribute.raw_value);
            // Tabs and line ends come only from references: those written
            // as such are blanks.
            if (value && attribute.raw_value.find('&') == std::string_view::npos)
                fuzz::require(value->find_first_of("\t\r\n") == std::string::npos,
                              "a literal tab or line end kept in an attribute value", *value);
        }
    }
}

void require_text(std::string_view what, std::string_view text, bool utf8) {
    if (utf8) fuzz::require(is_valid_utf8(text), what, text);
}

void check_record(const WinEvent& record, bool utf8) {
    require_text("a record's provider is not valid UTF-8", record.provider, utf8);
    require_text("a record's computer is not valid UTF-8", record.computer, utf8);
    require_text("a record's channel is not valid UTF-8", record.channel, utf8);
    if (record.user_sid) require_text("a record's user is not valid UTF-8", *record.user_sid, utf8);
    for (const std::string& value : record.unnamed_data) require_text("a record value is not valid UTF-8", value, utf8);
    for (const auto& [name, value] : record.named_data) {
        require_text("a record value's name is not valid UTF-8", name, utf8);
        require_text("a record value is not valid UTF-8", value, utf8);
    }
}

void check_event(const Event& event, bool utf8) {
    const std::string json = event.to_json();
    fuzz::require(nlohmann::json::accept(json), "a mapped event prints as invalid JSON", json);
    // The JSON writer replaces invalid bytes, so valid input must not need it.
    if (utf8) require_text("a mapped event is not valid UTF-8", json, true);
    fuzz::require(!event.action.empty(), "a mapped event without an action", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const bool utf8 = is_valid_utf8(text);
    walk_tokens(text);

    const EventXmlRead read = read_event_xml(text);
    fuzz::require(parse_event_xml(text) == read.events, "the two entry points read different records");
    for (const WinEvent& record : read.events) {
        check_record(record, utf8);
        for (const Event& event : map_event_record(record, kAgentPid)) check_event(event, utf8);
        if (const std::string_view line = sshd_line_of(record); !line.empty())
            require_text("an sshd line is not valid UTF-8", line, utf8);
    }

    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        for (const Event& event : map_sshd_message(UtcTime{}, 7, text.substr(start, end - start)))
            check_event(event, utf8);
        start = end + 1;
    }
    return 0;
}
