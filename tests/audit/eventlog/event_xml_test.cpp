/*
 * Tests parse_event_xml, read_event_xml and decode_xml_attribute, which read the tool's Events
 * document into WinEvent records. Inputs come from the event_records helpers or are written out by
 * hand. The cases cover System fields that fail to parse and keep their defaults, Data and
 * UserData values, and the differing reference and white-space rules for text and attributes. They
 * also cover input that stops early or breaks, and input sized so that a reader with worse than
 * linear cost would stall.
 */
#include "audit/eventlog/event_xml.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "audit/eventlog/event_records.hpp"
#include "audit/eventlog/xml_pull_reader.hpp"
#include "log_capture.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using namespace std::chrono_literals;

// Prefix of the single DEBUG line that malformed input logs; LogCapture counts lines containing
// it, so the error text after '=' is free.
const std::string kMalformedLine = "DEBUG malformed event XML; keeping events parsed so far error=";

// The value of a Data element written as `raw_value`, as read.
std::optional<std::string> data_text(const std::string& raw_value) {
    // raw_value goes in unescaped, so its references, CDATA and comments reach the parser as
    // markup.
    auto events = parse_event_xml(events_output(event_record({}, "<EventData><Data Name='v'>" + raw_value + "</Data></EventData>")));
    // Any other count becomes nullopt, so a case that breaks the record fails the comparison
    // instead of indexing an empty vector.
    if (events.size() != 1) return std::nullopt;
    return events[0].data("v");
}

TEST(EventXml, ReadsEveryFieldOfARealRecord) {
    const std::string xml = events_output(event_record(
        {.event_id = 4624, .record_id = 5121, .process_id = 788},
        event_data({{"TargetUserName", "bob"}, {"LogonType", "10"}}) + "<EventData><Data>x</Data><Data>y</Data></EventData>"));
    const auto events = parse_event_xml(xml);
    ASSERT_EQ(events.size(), 1u);
    const WinEvent& e = events[0];
    EXPECT_EQ(e.provider, "Microsoft-Windows-Security-Auditing");
    EXPECT_EQ(e.event_id, 4624u);
    EXPECT_EQ(e.record_id, 5121u);
    EXPECT_EQ(e.process_id, 788u);
    EXPECT_EQ(e.user_sid, "S-1-5-18");
    EXPECT_EQ(e.computer, "WKS7.corp.example");
    EXPECT_EQ(e.channel, "Security");
    // The seven fractional digits .1234567 are 123456700 ns, so the full 100 ns precision is kept.
    EXPECT_EQ(e.time_created, std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 10h + 123456700ns);
    EXPECT_EQ(e.data("TargetUserName"), "bob");
    EXPECT_EQ(e.data("LogonType"), "10");
    // A missing name reads as an empty string, not an error.
    EXPECT_EQ(e.data("NotThere"), "");
    EXPECT_THAT(e.unnamed_data, ElementsAre("x", "y"));
}

TEST(EventXml, SystemFieldsThatDoNotParseKeepTheirDefaults) {
    // A record with no TimeCreated, or an unreadable one, keeps this zero time point.
    const UtcTime epoch{};
    // The time the TimeCreated cases expect. '12:00:00.000000001+02:00' is shifted by its offset
    // to ten + 1 ns, and a space or a lowercase 't' is accepted as the separator.
    const UtcTime ten = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + 10h;
    struct Case {
        const char* system;  // the System block's children
        std::function<void(const WinEvent&)> check;
    };
    // Element integers accept a leading '+' and surrounding white space, but not a minus, hex or
    // overflow. 4294967296 is one past the uint32 range and 18446744073709551616 one past uint64,
    // so both fall back to 0. ProcessID is stricter: even a leading blank leaves it unset.
    const Case cases[] = {
        {"<EventID>7045</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 7045u); }},
        {"<EventID Qualifiers='16384'>+7045</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 7045u); }},
        {"<EventID> 4624\n</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 4624u); }},
        {"<EventID>-1</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 0u); }},
        {"<EventID>0x1B85</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 0u); }},
        {"<EventID></EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 0u); }},
        {"<EventID/>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 0u); }},
        {"<EventID>4294967296</EventID>", [](const WinEvent& e) { EXPECT_EQ(e.event_id, 0u); }},
        {"<EventRecordID>18446744073709551615</EventRecordID>",
         [](const WinEvent& e) { EXPECT_EQ(e.record_id, 18446744073709551615u); }},
        {"<EventRecordID>18446744073709551616</EventRecordID>", [](const WinEvent& e) { EXPECT_EQ(e.record_id, 0u); }},
        {"<Execution ProcessID='x1'/>", [](const WinEvent& e) { EXPECT_FALSE(e.process_id); }},
        {"<Execution ProcessID=' 1'/>", [](const WinEvent& e) { EXPECT_FALSE(e.process_id); }},
        {"<Execution ThreadID='1'/>", [](const WinEvent& e) { EXPECT_FALSE(e.process_id); }},
        {"<Security/>", [](const WinEvent& e) { EXPECT_FALSE(e.user_sid); }},
        {"<Provider Guid='{x}'/>", [](const WinEvent& e) { EXPECT_EQ(e.provider, ""); }},
        // An attribute holding a reference that cannot be resolved counts as missing.
        {"<Provider Name='a&nbsp;b'/>", [](const WinEvent& e) { EXPECT_EQ(e.provider, ""); }},
        {"<Provider Name='a&amp;b&#x9;c\r\nd'/>", [](const WinEvent& e) { EXPECT_EQ(e.provider, "a&b\tc d"); }},
        {"", [=](const WinEvent& e) { EXPECT_EQ(e.time_created, epoch); }},
        {"<TimeCreated SystemTime='yesterday'/>", [=](const WinEvent& e) { EXPECT_EQ(e.time_created, epoch); }},
        {"<TimeCreated SystemTime='2024-03-01T10:00:00Z'/>", [=](const WinEvent& e) { EXPECT_EQ(e.time_created, ten); }},
        {"<TimeCreated SystemTime='2024-03-01 12:00:00.000000001+02:00'/>",
         [=](const WinEvent& e) { EXPECT_EQ(e.time_created, ten + 1ns); }},
        {"<TimeCreated SystemTime='2024-03-01t10:00:00.123456789Z'/>",
         [=](const WinEvent& e) { EXPECT_EQ(e.time_created, ten + 123456789ns); }},
        // Prefixed names count by their local part.
        {"<e:EventID xmlns:e='x'>21</e:EventID><e:Provider e:Name='P'/>", [](const WinEvent& e) {
             EXPECT_EQ(e.event_id, 21u);
             // Attribute names also match by local part, so e:Name sets the provider.
             EXPECT_EQ(e.provider, "P");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        // Each case gets only the wrapper elements, so every field it leaves out keeps its
        // default.
        const auto events = parse_event_xml(std::string("<Events><Event><System>") + c.system + "</System></Event></Events>");
        ASSERT_EQ(events.size(), 1u);
        c.check(events[0]);
    }
}

// In an attribute value, tabs and line ends written as such become blanks,
// while the characters that references name stay what they are.
TEST(EventXml, AttributeValueWhiteSpace) {
    // A literal tab, CR or LF each becomes a blank, and a CRLF pair counts as one, so "a\r\r\nb"
    // gives two blanks. Characters written as references escape this step, leading and trailing
    // blanks stay, and "&amp;#9;" is decoded only once, to the text "&#9;".
    const std::pair<std::string, std::string> cases[] = {
        {"a&#13;b&#10;c&#9;d", "a\rb\nc\td"},
        {"a&#xD;b&#xA;c&#x9;d&#x20;e", "a\rb\nc\td e"},
        {"&#13;&#10;", "\r\n"},
        {"a\tb\nc\rd\r\ne", "a b c d e"},
        {"a\r\r\nb", "a  b"},
        {"a&#13;\r\n&#10;b", "a\r \nb"},
        {"  padded  ", "  padded  "},
        {"&amp;#9;", "&#9;"},
    };
    for (const auto& [raw, decoded] : cases) {
        SCOPED_TRACE(raw);
        // The bare decoder and the parser's Provider attribute must agree on each case.
        EXPECT_EQ(decode_xml_attribute(raw), decoded);
        const auto events =
            parse_event_xml("<Events><Event><System><Provider Name='" + raw + "'/></System></Event></Events>");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].provider, decoded);
    }
    // Data names go through the same decoding.
    auto events = parse_event_xml(
        events_output(event_record({}, "<EventData><Data Name='a&#9;b'>x</Data><Data Name='a\tb'>y</Data></EventData>")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data("a\tb"), "x");
    EXPECT_EQ(events[0].data("a b"), "y");
}

TEST(EventXml, TextAndReferences) {
    // Unlike attribute values, text is trimmed. References take decimal or hex with x or X and
    // tolerate a '+'. A reference naming no character is dropped whole: a surrogate, 1114112 (just
    // past U+10FFFF), 4294967296, or one with no or bad digits. CDATA stays verbatim apart from
    // line-end normalisation. Comments and processing instructions vanish and join the text around
    // them, and NUL survives whether written raw or as &#0;.
    const std::pair<std::string, std::string> cases[] = {
        {"  a &amp; b  ", "a & b"},
        {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"x&#xD800;y", "xy"},          // a surrogate names no character
        {"x&#1114112;&#4294967296;&#;&#x;&#12a;y", "xy"},
        {"&nbsp;&e; stay", "&nbsp;&e; stay"},  // undeclared entities are kept as written
        {"a & b &c d", "a & b &c d"},          // a '&' that starts no reference is text
        {"<![CDATA[<x>&amp;]]>", "<x>&amp;"},
        {"one\r\ntwo\rthree\nfour", "one\ntwo\nthree\nfour"},
        {"<![CDATA[a\r\nb]]>", "a\nb"},
        {"a<!-- note -->b<?pi x?>c", "abc"},
        {"&#0;nul", std::string("\0nul", 4)},
        {std::string("raw\0nul", 7), std::string("raw\0nul", 7)},
        {"\xC2\xA0 wide\xE3\x80\x80", "wide"},  // Unicode white space is trimmed
    };
    // The optional is compared with a string, so a case that yields no record fails rather than
    // matching.
    for (const auto& [raw, expected] : cases) EXPECT_EQ(data_text(raw), expected) << raw;
}

TEST(EventXml, DataValuesAndUserData) {
    // A repeated Data name keeps its last value. An empty named element still creates its key, and
    // an empty unnamed one adds "" in order. Every UserData leaf at any depth joins named_data
    // alongside the EventData values.
    const std::string body =
        "<EventData><Data Name='TargetUserName'>bob</Data><Data>x</Data><Data Name='Dup'>1</Data>"
        "<Data Name='Dup'>2</Data><Data Name='Empty'/><Data/><Data>y</Data></EventData>" +
        user_data("LogFileCleared", {{"SubjectUserName", "bob"}, {"Channel", "Application"}, {"EventID", "9"}}) +
        "<UserData><W><BackupPath/><Nested><Leaf>z</Leaf></Nested></W></UserData>";
    const auto events = parse_event_xml(events_output(event_record({.event_id = 104, .channel = "System"}, body)));
    ASSERT_EQ(events.size(), 1u);
    const WinEvent& e = events[0];
    EXPECT_THAT(e.unnamed_data, ElementsAre("x", "", "y"));
    EXPECT_EQ(e.data("TargetUserName"), "bob");
    EXPECT_EQ(e.data("Dup"), "2");
    EXPECT_TRUE(e.named_data.contains("Empty"));
    EXPECT_EQ(e.data("SubjectUserName"), "bob");
    EXPECT_EQ(e.data("Channel"), "Application");
    EXPECT_EQ(e.channel, "System");  // the System block's channel is kept
    EXPECT_EQ(e.event_id, 104u);     // and so is its event id
    // The UserData leaf named EventID is stored only as data.
    EXPECT_EQ(e.data("EventID"), "9");
    EXPECT_TRUE(e.named_data.contains("BackupPath"));
    EXPECT_EQ(e.data("Leaf"), "z");
    // Wrappers are not values.
    for (const char* wrapper : {"LogFileCleared", "W", "Nested", "UserData"}) EXPECT_FALSE(e.named_data.contains(wrapper));
}

TEST(EventXml, EndsAndFaults) {
    const std::string one = event_record({.record_id = 1}, event_data({{"v", "1"}}));
    const std::string two = event_record({.record_id = 2}, event_data({{"v", "2"}}));
    const std::string three = event_record({.record_id = 3}, event_data({{"v", "3"}}));
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::uint64_t> records;
        bool logged;
        // Record id of the record being read when the fault was met, or 0 when no record was open.
        std::uint64_t faulty = 0;
    };
    // The +11 is the length of "<EventData>", so the cut falls just after that tag. The cuts below
    // use the same find-plus-offset arithmetic to end after "Name=" or three characters into the
    // SystemTime value.
    const std::string cut_after_tag = three.substr(0, three.find("<EventData>") + 11);
    // Input that simply stops, wherever it stops, keeps every complete record with no error or log
    // line. A real fault keeps what came before, logs once and sets error. After a stray closing
    // tag nothing more is read, so record two behind it is lost.
    const Case cases[] = {
        {"empty input", "", {}, false},
        {"no records", "<Events></Events>", {}, false},
        {"declaration, doctype, comment and byte-order mark",
         "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE Events [<!ENTITY e '<x>'> ]><!-- c --><Events>" + one +
             "</Events>",
         {1},
         false},
        {"cut right after a tag", "<Events>" + one + two + cut_after_tag, {1, 2}, false},
        {"cut inside a tag", "<Events>" + one + two + three.substr(0, three.find("Name='v'") + 5), {1, 2}, false},
        {"cut inside an attribute value", "<Events>" + one + three.substr(0, three.find("SystemTime='") + 15), {1}, false},
        {"cut inside a comment", "<Events>" + one + "<!-- x", {1}, false},
        {"cut inside CDATA", "<Events>" + one + "<![CDATA[ x", {1}, false},
        {"cut after '<'", "<Events>" + one + "<", {1}, false},
        {"mismatched closing tag in the third record",
         "<Events>" + one + two + three.substr(0, three.find("</EventData>")) + "</Data></Oops></Event></Events>",
         {1, 2},
         true,
         3},
        {"closing tag with nothing open", "<Events>" + one + "</Events></Events>" + two, {1}, true},
        {"malformed start tag", "<Events>" + one + "< Event>", {1}, true},
        {"unquoted attribute", "<Events>" + one + "<Event><Data Name=v>x</Data></Event>", {1}, true},
        {"unknown markup", "<Events>" + one + "<!ELEMENT x>", {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture per case, so the count covers that case alone.
        LogCapture log;
        const EventXmlRead read = read_event_xml(c.xml);
        std::vector<std::uint64_t> ids;
        for (const auto& e : read.events) ids.push_back(e.record_id);
        EXPECT_EQ(ids, c.records);
        EXPECT_EQ(log.count(kMalformedLine), c.logged ? 1u : 0u);
        EXPECT_EQ(read.error.has_value(), c.logged);
        EXPECT_EQ(read.faulty_record_id, c.faulty);
    }
}

// An Event start inside an unfinished Event abandons the outer one, so only record 10 comes back
// even though the outer Event and Events are never closed.
TEST(EventXml, NestedEventStartKeepsOnlyTheInnerRecord) {
    const auto events = parse_event_xml("<Events><Event><System><EventRecordID>9</EventRecordID></System><Event>"
                                        "<System><EventRecordID>10</EventRecordID></System></Event>");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].record_id, 10u);
}

TEST(EventXml, HostileInputStaysLinear) {
    // Deep nesting, a flood of references and undeclared entities, and a
    // long run of '<'-free text: each costs time in proportion to its size.
    std::string deep = "<Events><Event><System><EventRecordID>1</EventRecordID></System><EventData>";
    for (int i = 0; i < 200'000; ++i) deep += "<a>";
    for (int i = 0; i < 200'000; ++i) deep += "</a>";
    deep += "</EventData></Event>";
    std::string flood = "<Event><System><EventRecordID>2</EventRecordID></System><EventData><Data Name='v'>";
    // Each repeat decodes to "<&bomb;A&", nine characters, so the value is 200000 x 9 = 1800000
    // characters: &lt; and &#x41; resolve, while the undeclared entity and the bare '&' stay as
    // written.
    for (int i = 0; i < 200'000; ++i) flood += "&lt;&bomb;&#x41;&";
    flood += "</Data></EventData></Event>";
    // The four million 'x' characters sit as text between the last record and </Events>.
    const auto events = parse_event_xml(deep + flood + std::string(4'000'000, 'x') + "</Events>");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].data("v").size(), 200'000u * std::string("<&bomb;A&").size());

    std::string opened;
    for (int i = 0; i < 500'000; ++i) opened += "<e:a x='1'>";
    // Half a million prefixed elements with attributes, never closed and holding no Event, yield
    // no records.
    EXPECT_THAT(parse_event_xml(opened), IsEmpty());
}

}  // namespace
}  // namespace tw
