/*
 * Pins the JSON form of Event and ProcessInfo: member order, which optional members appear, and
 * RFC 3339 timestamps with trimmed fractions. It also covers detail sorting and replacement,
 * escaping of control bytes and invalid UTF-8, what ProcessInfo::from_json accepts, and how
 * leniently severity, category and outcome text is parsed.
 */
#include "core/event.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// A whole-second UTC time, so any fraction comes only from what a test adds.
const UtcTime kWhole = sys_days(2026y / 1 / 2) + 3h + 4min + 5s;

TEST(EventJson, FreshEventHasExactlyTheRequiredMembers) {
    Event e = Event::make(Category::Auth, "session.start", "m", kWhole);
    // With no id set, the id member is left out. An empty host is still written, and outcome and
    // severity default to unknown and info.
    EXPECT_EQ(e.to_json(),
              R"({"ts":"2026-01-02T03:04:05Z","host":"","category":"auth","action":"session.start",)"
              R"("outcome":"unknown","severity":"info","message":"m"})");
}

TEST(EventJson, FullEventMemberOrder) {
    Event e = Event::make(Category::Process, "process.start", "ran \"x\"\n", kWhole);
    e.id = 7;
    e.host = "h";
    e.outcome = Outcome::Success;
    e.severity = Severity::High;
    // The builders return the event, so they chain, and the result is assigned back.
    e = std::move(e).with_user("bob").with_src_ip("10.0.0.1").with_target("C:\\x");
    e.session_id = "s1";
    // The ProcessInfo fields left as nullopt are omitted from the process object, as the expected
    // text shows.
    e.process = ProcessInfo{1, 2, "cmd.exe", std::nullopt, "cmd /c", std::nullopt, std::nullopt, "bob"};
    e.set_detail("b", std::uint32_t{1});
    e.before_sha = "aa";
    e.after_sha = "bb";
    e.hash = "cc";
    // target follows process, and the three hash members come last, after details.
    EXPECT_EQ(e.to_json(),
              R"({"id":7,"ts":"2026-01-02T03:04:05Z","host":"h","category":"process",)"
              R"("action":"process.start","outcome":"success","severity":"high","user":"bob",)"
              R"("src_ip":"10.0.0.1","session_id":"s1","process":{"pid":1,"ppid":2,"name":"cmd.exe",)"
              R"("command_line":"cmd /c","run_as":"bob"},"target":"C:\\x","message":"ran \"x\"\n",)"
              R"("details":{"b":1},"before_sha":"aa","after_sha":"bb","hash":"cc"})");
}

TEST(EventJson, TimestampFractions) {
    struct Case {
        nanoseconds add;
        const char* expected;
    };
    const Case cases[] = {
        {0ns, "2026-01-02T03:04:05Z"},
        {5ms, "2026-01-02T03:04:05.005Z"},
        {7us, "2026-01-02T03:04:05.000007Z"},
        {1ns, "2026-01-02T03:04:05.000000001Z"},
        {120ns, "2026-01-02T03:04:05.000000120Z"},
        {123456789ns, "2026-01-02T03:04:05.123456789Z"},
    };
    // The fraction is written with 3, 6 or 9 digits, the fewest that hold it exactly. So 5 ms
    // gives .005 and 7 us gives .000007, while 120 ns keeps .000000120 with its trailing zero.
    for (const Case& c : cases) EXPECT_EQ(rfc3339_utc(kWhole + c.add), c.expected);
}

TEST(EventBuilders, EmptyValuesLeaveFieldsAlone) {
    Event e = Event::make(Category::Auth, "a", "m", kWhole);
    // Empty text, and a src_ip of "-", leave the field as it was: user stays alice, and src_ip and
    // target stay unset.
    e = std::move(e).with_user("alice").with_user("").with_src_ip("-").with_src_ip("").with_target("");
    EXPECT_EQ(e.user, "alice");
    EXPECT_FALSE(e.src_ip);
    EXPECT_FALSE(e.target);
    e.with_src_ip(" ");
    // A space is not treated as empty; it is stored as given.
    EXPECT_EQ(e.src_ip, " ");
}

TEST(EventDetails, SortedKeysReplacedValuesAndNull) {
    Event e = Event::make(Category::Agent, "a", "m", kWhole);
    e.details = 5;  // a non-object value is discarded by the first setter
    e.set_detail("b", "one");
    e.set_detail("a", true);
    e.set_detail("B", std::int64_t{-3});
    e.set_detail("b", "two");
    e.set_detail("n", std::optional<std::uint32_t>{});
    e.set_detail("list", std::vector<std::string>{"x", "y"});
    e.set_detail("big", std::uint64_t{18446744073709551615ull});
    // Keys are sorted by byte value, so B comes before a. Setting b again replaces its value, an
    // empty optional becomes null, and the largest uint64 value prints exactly.
    EXPECT_EQ(e.details_json(),
              R"({"B":-3,"a":true,"b":"two","big":18446744073709551615,"list":["x","y"],"n":null})");
}

TEST(EventJson, EscapingAndInvalidUtf8) {
    Event e = Event::make(Category::Agent, "a", std::string("\x01\x1f\x7f\xff\t/\\", 7), kWhole);
    e.set_detail("k", std::string("\xc3", 1));
    std::string json = e.to_json();
    EXPECT_NE(json.find(R"("message":"\u0001\u001f)" "\x7f" "\xEF\xBF\xBD" R"(\t/\\")"),
              std::string::npos)
        << json;
    // A cut-off multi-byte sequence in a detail value is replaced in the same way.
    EXPECT_NE(json.find("\"k\":\"\xEF\xBF\xBD\""), std::string::npos) << json;
}

TEST(ProcessInfoJson, RoundTripAndMinimalForm) {
    ProcessInfo p;
    p.pid = 4;
    // Only pid and name are written when every optional field is unset.
    EXPECT_EQ(p.to_json(), R"({"pid":4,"name":""})");
    ProcessInfo full{1, 2, "n", "e", "c", "w", "p", "r"};
    EXPECT_EQ(ProcessInfo::from_json(full.to_json()), full);
}

TEST(ProcessInfoJson, ReadingRules) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Objects may hold unknown members, nulls and any member order. Arrays need exactly eight
    // entries. Both pid and name are required, pid must be a non-negative number, and a repeated
    // member fails.
    const Case cases[] = {
        {R"({"name":"x","extra":1,"pid":3})", true},
        {R"({"pid":3,"name":"x","ppid":null})", true},
        {R"([3,null,"x",null,"c",null,null,null])", true},
        {R"([3,null,"x",null,"c",null,null])", false},
        {R"([3,null,"x",null,"c",null,null,null,null])", false},
        {R"({"pid":3})", false},
        {R"({"name":"x"})", false},
        {R"({"pid":"3","name":"x"})", false},
        {R"({"pid":-1,"name":"x"})", false},
        {R"({"pid":3,"name":"x","pid":4})", false},
        {R"(not json)", false},
    };
    for (const Case& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(ProcessInfo::from_json(c.text)) << c.text;
        } else {
            EXPECT_THROW(ProcessInfo::from_json(c.text), Error) << c.text;
        }
    }
    // In the array form, the fifth entry is read as command_line.
    EXPECT_EQ(ProcessInfo::from_json(R"([3,null,"x",null,"c",null,null,null])").command_line, "c");
}

TEST(EnumParsing, SeverityCategoryOutcome) {
    // Severity text is trimmed, including multi-byte spaces, and case is ignored. Abbreviations
    // and digits are taken, but 5, empty text and unknown words are not.
    EXPECT_EQ(parse_severity(" HIGH "), Severity::High);
    EXPECT_EQ(parse_severity("Med"), Severity::Medium);
    EXPECT_EQ(parse_severity("crit"), Severity::Critical);
    EXPECT_EQ(parse_severity("0"), Severity::Info);
    EXPECT_EQ(parse_severity("\u00a0low\u3000"), Severity::Low);
    for (const char* bad : {"5", "", "  ", "warn", "error", "highh"}) EXPECT_FALSE(parse_severity(bad)) << bad;
    EXPECT_EQ(parse_category("auth"), Category::Auth);
    // Category names must match exactly, with no change of case and no trimming.
    EXPECT_FALSE(parse_category("Auth"));
    EXPECT_FALSE(parse_category(" auth"));
    EXPECT_EQ(parse_outcome("failure"), Outcome::Failure);
    // Outcome never fails: any text it does not know, including a different case, gives Unknown.
    EXPECT_EQ(parse_outcome("FAILURE"), Outcome::Unknown);
    EXPECT_EQ(parse_outcome(""), Outcome::Unknown);
}

}  // namespace
}  // namespace tw
