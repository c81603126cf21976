/*
 * Runs get_event on rows written straight into the events table rather than through the agent's
 * writer. Unknown or malformed texts in ts, category, outcome, severity, process and details fall
 * back to neutral values. JSON nested too deeply, and values of the wrong SQL kind, make the read
 * throw Error instead. A round trip through append_events checks that a fully filled event reads
 * back unchanged.
 */
#include "storage/queries/event_reader.hpp"

#include <gtest/gtest.h>

#include "storage/store_fixture.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono;

class EventReaderTest : public StoreTest {
protected:
    void SetUp() override { store_.emplace(open()); }

    // Inserts a raw row: the reader must cope with what any writer left.
    std::int64_t raw_row(const std::string& ts, const std::string& category, const std::string& outcome,
                         std::int64_t severity, std::optional<std::string> process,
                         std::optional<std::string> details) {
        // Fixed values fill host, action, message, prev_hash and hash, so each case varies only
        // the columns the reader has to interpret; 'x' is the hash every case expects back.
        store_->conn.run(
            "INSERT INTO events(ts, host, category, action, outcome, severity, process, message, details, prev_hash, "
            "hash) VALUES (?, 'h', ?, 'a', ?, ?, ?, 'm', ?, 'p', 'x')",
            ts, category, outcome, severity, process, details);
        return store_->conn.last_insert_rowid();
    }

    std::optional<EventStore> store_;
};

TEST_F(EventReaderTest, OddTextsFallBackInsteadOfFailing) {
    struct Case {
        std::string ts;
        std::string category;
        std::string outcome;
        std::int64_t severity;
        std::optional<std::string> process;
        std::optional<std::string> details;
        UtcTime want_ts;
        Category want_category;
        Outcome want_outcome;
        Severity want_severity;
        bool want_process;
        nlohmann::json want_details;
    };
    // 08:00 UTC is the time expected whenever the ts text parses, including 10:00 at offset
    // +02:00.
    const UtcTime eight = sys_days(2024y / 5 / 1) + 8h;
    // Out-of-range severities clamp (9 to Critical, -1 to Info), the unknown category reads as
    // Agent, upper-case SUCCESS reads as Unknown, and an unparsable ts reads as the epoch
    // UtcTime{}. Process or details that are not JSON read as absent or null, and the last case
    // shows the process column may also hold a positional array.
    const std::vector<Case> cases = {
        {"2024-05-01 10:00:00+02:00", "auth", "success", 2, std::nullopt, "{\"k\":1}", eight, Category::Auth,
         Outcome::Success, Severity::Medium, false, nlohmann::json{{"k", 1}}},
        {"garbage", "auditing", "SUCCESS", 9, "not json", std::nullopt, UtcTime{}, Category::Agent, Outcome::Unknown,
         Severity::Critical, false, nullptr},
        {"2024-05-01T08:00:00.000000Z", "file", "failure", -1, "{\"pid\":5,\"name\":\"n\"}", "{not json", eight,
         Category::File, Outcome::Failure, Severity::Info, true, nullptr},
        {"2024-05-01T08:00:00Z", "alert", "unknown", 3, "[5,null,\"n\",null,null,null,null,null]", "null", eight,
         Category::Alert, Outcome::Unknown, Severity::High, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ts);
        const auto id = raw_row(c.ts, c.category, c.outcome, c.severity, c.process, c.details);
        const auto e = get_event(store_->conn, id);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->id, id);
        EXPECT_EQ(e->ts, c.want_ts);
        EXPECT_EQ(e->category, c.want_category);
        EXPECT_EQ(e->outcome, c.want_outcome);
        EXPECT_EQ(e->severity, c.want_severity);
        EXPECT_EQ(e->process.has_value(), c.want_process);
        EXPECT_EQ(e->details, c.want_details);
        EXPECT_EQ(e->hash, "x");
        // Nothing in the row supplies session keys, so they read empty.
        EXPECT_TRUE(e->session_keys.empty());
    }
}

TEST_F(EventReaderTest, StoredEventReadsBackAsWritten) {
    std::vector<Event> events{sample_event("m")};
    Event& e = events[0];
    // 123,456,000 ns is a whole 123,456 microseconds, the precision of the stored timestamp text,
    // so the value survives the round trip exactly.
    e.ts += nanoseconds(123'456'000);
    e.user = "u";
    e.session_id = "S1";
    e.target = "t";
    e.before_sha = "b";
    e.process = ProcessInfo{1, 2, "n", "exe", "cmd", std::nullopt, "parent", std::nullopt};
    e.set_detail("z", "1");
    append_events(*store_, events);

    // append_events filled e.id in the caller's vector, and that id is how the row is found.
    const auto read = get_event(store_->conn, *e.id);
    ASSERT_TRUE(read);
    // Comparing the JSON forms checks every field at once, process and details included.
    EXPECT_EQ(read->to_json(), e.to_json());
    // An id with no row gives an empty result, not an error.
    EXPECT_FALSE(get_event(store_->conn, 999));
}

// Printing an event (search --json) recurses once per level of its JSON:
// a tampered row whose details nest 30,000 levels deep overflowed the
// stack. Texts nested deeper than the limit fail the read of their row;
// the agent's own records, brackets inside strings and texts that are not
// JSON at all read as before.
TEST_F(EventReaderTest, JsonNestedTooDeepFailsTheRead) {
    // depth opening brackets followed by as many closing ones; depth 2 gives [[]].
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::optional<std::string> process;
        std::optional<std::string> details;
        std::string error;  // empty: the row reads
    };
    // The index in each message is the column's position in the SELECT: 13 for details, 10 for
    // process. 64 levels still read, but 65 arrays inside an object make 66 and fail. Brackets
    // inside a string do not count. An unclosed run of 30000 brackets fails on depth rather than
    // falling back as non-JSON text.
    const std::vector<Case> cases = {
        {std::nullopt, nested(30000), "JSON nested deeper than 64 levels at index 13, name details"},
        {std::nullopt, "{\"k\":" + nested(65) + "}", "JSON nested deeper than 64 levels at index 13, name details"},
        {nested(30000), "{}", "JSON nested deeper than 64 levels at index 10, name process"},
        {std::nullopt, nested(64), ""},
        {std::nullopt, "{\"k\":\"" + std::string(30000, '[') + "\\\"\"}", ""},
        {std::nullopt, std::string(30000, '['), "JSON nested deeper than 64 levels at index 13, name details"},
    };
    for (const auto& c : cases) {
        // Traces only the first 80 characters of details, since some cases are 60,000 long.
        SCOPED_TRACE(c.details.value_or("").substr(0, 80));
        const auto id = raw_row("2024-05-01T08:00:00Z", "auth", "success", 0, c.process, c.details);
        if (c.error.empty()) {
            const auto e = get_event(store_->conn, id);
            ASSERT_TRUE(e);
            // to_json is the recursive printing path that the depth limit protects.
            EXPECT_NO_THROW(e->to_json());
            continue;
        }
        try {
            get_event(store_->conn, id);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST_F(EventReaderTest, WrongValueKindFailsTheRead) {
    // The host column gets a blob, a kind the reader refuses even though every other column is
    // valid.
    store_->conn.run(
        "INSERT INTO events(ts, host, category, action, outcome, severity, message, prev_hash, hash) "
        "VALUES ('t', X'68', 'auth', 'a', 'success', 0, 'm', 'p', 'x')");
    EXPECT_THROW(get_event(store_->conn, 1), Error);
    // With host repaired, severity now holds text instead of an integer, and that also fails
    // rather than falling back as the odd texts above do.
    store_->conn.run("UPDATE events SET host = 'h', severity = 'high'");
    EXPECT_THROW(get_event(store_->conn, 1), Error);
}

}  // namespace
}  // namespace tw
