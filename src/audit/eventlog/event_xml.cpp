/*
 * Reads event-log XML with a pull reader and hands each token to RecordWalker, which builds one
 * WinEvent per Event element and appends it when that element closes. The walker keeps a stack of
 * open elements, the text gathered since the last tag, a pending Data Name, and whether it is
 * inside UserData. System fields come from attributes as their tags open, and from text as
 * EventID, EventRecordID, Computer and Channel close.
 */
#include "audit/eventlog/event_xml.hpp"

#include <limits>

#include "storage/agent_state.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The bound for event ids and process ids, which must fit in 32 bits.
constexpr auto kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// has_child marks an element that contained another one, so a UserData wrapper is not stored as a
// value.
struct OpenElement {
    std::string_view local;
    bool has_child = false;
};

// Walks the reader's tokens, filling records as the tags go by.
class RecordWalker {
public:
    explicit RecordWalker(EventXmlRead& out) : out_(out) {}

    void start(const XmlPullReader& reader) {
        const std::string_view local = xml_local_name(reader.name());
        // Marking the parent here lets end() tell UserData leaves from wrappers.
        if (!open_.empty()) open_.back().has_child = true;
        if (local == "Event") {
            // Starting an Event replaces any record still open and resets the UserData flag.
            record_.emplace();
            in_user_data_ = false;
        }
        if (local == "UserData") in_user_data_ = true;
        // The Name waits until this Data element closes, where it is paired with the gathered
        // text.
        if (local == "Data") pending_name_ = find_xml_attribute(reader.attributes(), "Name");
        if (record_) record_->read_system_attribute(local, reader.attributes());
        open_.push_back({local, false});
        // Clearing at every start tag makes an element's value the text since the last tag, which
        // for a leaf is all its text.
        text_.clear();
    }

    // A self-closing tag gets no end() call, so its parent is marked and an empty value is stored
    // here; a nameless Data still adds an empty unnamed entry, keeping later unnamed values in
    // position.
    void empty(const XmlPullReader& reader) {
        const std::string_view local = xml_local_name(reader.name());
        if (!open_.empty()) open_.back().has_child = true;
        if (!record_) return;
        record_->read_system_attribute(local, reader.attributes());
        if (local == "Data") {
            if (auto name = find_xml_attribute(reader.attributes(), "Name"))
                record_->named_data.insert_or_assign(std::move(*name), std::string());
            else
                record_->unnamed_data.emplace_back();
        } else if (in_user_data_) {
            record_->named_data.insert_or_assign(std::string(local), std::string());
        }
    }

    void text(const XmlPullReader& reader) {
        // Text outside a record is never used: an Event start tag empties
        // the buffer before the record needs it.
        if (record_) reader.append_text(text_);
    }

    void end() {
        // Copied before pop_back because the name is still needed afterwards.
        const OpenElement element = open_.back();
        open_.pop_back();
        if (!record_) return;
        // Surrounding whitespace is trimmed, e.g. "  42 " becomes "42".
        std::string value(trim_unicode_whitespace(text_));
        text_.clear();
        const std::string_view n = element.local;
        WinEvent& r = *record_;
        // Data is tested first, so a Data element inside UserData still goes by its Name
        // attribute.
        if (n == "Data") {
            if (pending_name_) {
                r.named_data.insert_or_assign(std::move(*pending_name_), std::move(value));
                pending_name_.reset();
            } else {
                r.unnamed_data.push_back(std::move(value));
            }
        } else if (n == "Event") {
            // A record is appended only when its Event element closes.
            out_.events.push_back(std::move(r));
            record_.reset();
        } else if (n == "UserData") {
            in_user_data_ = false;
        } else if (n == "EventID" && !in_user_data_) {
            // Text that is not decimal or exceeds kMaxU32 gives 0.
            r.event_id = static_cast<std::uint32_t>(parse_unsigned_decimal(value, kMaxU32).value_or(0));
        } else if (n == "EventRecordID" && !in_user_data_) {
            r.record_id = parse_unsigned_decimal(value).value_or(0);
        } else if (n == "Computer" && !in_user_data_) {
            r.computer = std::move(value);
        } else if (n == "Channel" && !in_user_data_) {
            r.channel = std::move(value);
        } else if (in_user_data_ && !element.has_child) {
            r.named_data.insert_or_assign(std::string(n), std::move(value));
        }
    }

    // The record open at a fault is dropped; its number is kept.
    void fault(std::string message) {
        out_.error = std::move(message);
        // Stays 0 if the open record's EventRecordID had not closed yet.
        if (record_) out_.faulty_record_id = record_->record_id;
        record_.reset();
    }

private:
    EventXmlRead& out_;
    std::vector<OpenElement> open_;
    std::optional<WinEvent> record_;
    std::string text_;
    std::optional<std::string> pending_name_;
    bool in_user_data_ = false;
};

}  // namespace

const std::string& WinEvent::data(std::string_view name) const {
    // A function-local static lets a missing name return a reference to empty text.
    static const std::string kEmpty;
    const auto it = named_data.find(name);
    return it == named_data.end() ? kEmpty : it->second;
}

void WinEvent::read_system_attribute(std::string_view local, const std::vector<XmlPullReader::Attribute>& attributes) {
    if (local == "Provider") {
        // A Provider without a Name sets provider to empty text.
        provider = find_xml_attribute(attributes, "Name").value_or(std::string());
    } else if (local == "Security") {
        user_sid = find_xml_attribute(attributes, "UserID");
    } else if (local == "Execution") {
        // A ProcessID that is absent, not decimal or above 32 bits leaves process_id empty.
        const auto text = find_xml_attribute(attributes, "ProcessID");
        const auto pid = text ? parse_unsigned_decimal(*text, kMaxU32) : std::nullopt;
        process_id = pid ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*pid)) : std::nullopt;
    } else if (local == "TimeCreated") {
        if (const auto text = find_xml_attribute(attributes, "SystemTime"))
            if (const auto t = parse_rfc3339(*text)) time_created = *t;
    }
}

EventXmlRead read_event_xml(std::string_view text) {
    EventXmlRead out;
    RecordWalker walker(out);
    XmlPullReader reader(text);
    for (;;) {
        switch (reader.next()) {
            case XmlPullReader::Token::StartTag: walker.start(reader); break;
            case XmlPullReader::Token::EmptyTag: walker.empty(reader); break;
            case XmlPullReader::Token::Text:
            // CDATA counts the same as plain text.
            case XmlPullReader::Token::CData: walker.text(reader); break;
            case XmlPullReader::Token::EndTag: walker.end(); break;
            // A record still open when the input ends is not returned.
            case XmlPullReader::Token::End: return out;
            case XmlPullReader::Token::Error:
                walker.fault(reader.error());
                log::debug("malformed event XML; keeping events parsed so far", {{"error", reader.error()}});
                return out;
        }
    }
}

// Drops the error and the faulty record number.
std::vector<WinEvent> parse_event_xml(std::string_view text) { return read_event_xml(text).events; }

}  // namespace tw
