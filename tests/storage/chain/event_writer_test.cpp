/*
 * Tests EventWriter, which inserts events as a hash chain: each row stores the previous row's hash
 * and a SHA-256 over its own fields joined by the separator byte. run_batch follows the pipeline's
 * order: open a transaction, write each event through a writer seeded from the store's head,
 * commit, and only then move the store's head to the writer's. The tests cover a fixed reference
 * hash, chaining across batches and a reopened store, and the stored form of optional parts. They
 * also cover separator escaping and how the two kinds of failed insert affect the batch and the
 * head.
 */
#include "storage/chain/event_writer.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// Expected hash of the first event in FirstEventMatchesTheReferenceHash; that test also recomputes
// it from a hand-built input, so any change to field order, separator or timestamp format shows up
// there.
constexpr std::string_view kReferenceHash = "455e5eae9139478711d70ba4e72c32c4872370844a309edf5f04a73d7a21d5e1";

// store_ is optional so a test can reset it and reopen the same database file.
class EventWriterTest : public StoreTest {
protected:
    void SetUp() override { store_.emplace(open()); }
    EventStore& store() { return *store_; }

    // Runs one batch the way the pipeline does: the store's head moves only
    // after COMMIT, and a transaction SQLite rolled back fails the batch.
    bool run_batch(std::vector<Event>& events) {
        sql::Transaction tx(store().conn);
        EventWriter writer{store().head, store().conn};
        for (auto& e : events) {
            try {
                insert_event(writer, e);
            } catch (const std::exception&) {
                // An exception with the transaction still open means only that statement was
                // undone (as with RAISE(ABORT)), so the loop goes on; once SQLite has ended the
                // transaction (RAISE(ROLLBACK)), it returns before commit and before the head
                // moves.
                if (!store().conn.in_transaction()) return false;
            }
        }
        tx.commit();
        // Copied only after commit succeeds, so if commit throws, the store's head keeps its old
        // value.
        store().head = writer.head;
        return true;
    }

    // The value is cast to TEXT so numbers compare as strings; name is spliced into the SQL as a
    // column name.
    std::string column(std::int64_t id, const std::string& name) {
        auto v = store().conn.query_one<std::optional<std::string>>(
            "SELECT CAST(" + name + " AS TEXT) FROM events WHERE id = ?", id);
        // An absent row and a SQL NULL both read as "<null>", which keeps NULL apart from an empty
        // string.
        return v && *v ? **v : "<null>";
    }

    std::optional<EventStore> store_;
};

TEST_F(EventWriterTest, FirstEventMatchesTheReferenceHash) {
    Event e = sample_event("m");
    // Only microseconds are stored: adding 123456789 ns gives ".123456" below, and the last 789 ns
    // are dropped.
    e.ts += nanoseconds(123456789);
    std::vector<Event> batch{e};
    ASSERT_TRUE(run_batch(batch));

    EXPECT_EQ(batch[0].id, 1);
    EXPECT_EQ(batch[0].hash, std::string(kReferenceHash));
    EXPECT_EQ(store().head, kReferenceHash);
    EXPECT_EQ(column(1, "ts"), "2024-01-02T03:04:05.123456Z");
    EXPECT_EQ(column(1, "details"), "{}");
    EXPECT_EQ(column(1, "prev_hash"), std::string(64, '0'));
    EXPECT_EQ(column(1, "hash"), kReferenceHash);

    // The hashed input, byte for byte.
    std::string input = std::string(64, '0') + "\x1F" "2024-01-02T03:04:05.123456Z\x1Fh\x1F" "auth\x1Fsession.start"
                        "\x1Fsuccess\x1F" "2\x1F\x1F\x1F\x1F\x1F\x1Fm\x1F{}\x1F\x1F";
    // 64 bytes of previous hash, 15 separators and 56 bytes of field text (27 of them the
    // timestamp) make 135 bytes across 16 fields.
    EXPECT_EQ(input.size(), 135u);
    EXPECT_EQ(sha256_hex(input), kReferenceHash);
}

TEST_F(EventWriterTest, EventsChainThroughBatchesAndReopening) {
    std::vector<Event> first{sample_event("a"), sample_event("b")};
    ASSERT_TRUE(run_batch(first));
    EXPECT_EQ(first[0].id, 1);
    EXPECT_EQ(first[1].id, 2);
    EXPECT_EQ(column(2, "prev_hash"), *first[0].hash);

    store_.reset();
    store_.emplace(open());
    // Reopening restores the head from the stored rows, so the next batch chains from the last
    // hash written before the reset.
    EXPECT_EQ(store().head, *first[1].hash);
    std::vector<Event> second{sample_event("c")};
    ASSERT_TRUE(run_batch(second));
    EXPECT_EQ(column(3, "prev_hash"), *first[1].hash);
}

TEST_F(EventWriterTest, StoredFormOfOptionalParts) {
    struct Case {
        const char* name;
        void (*edit)(Event&);
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Each case writes its own one-event batch, so the row of the n-th case has id n, which the
    // counter below tracks.
    const std::vector<Case> cases = {
        {"null details",
         [](Event& e) { e.details = nullptr; },
         {{"details", "<null>"}, {"pid", "<null>"}, {"process_name", "<null>"}, {"process", "<null>"}}},
        {"details keys in byte order",
         [](Event& e) {
             // Keys come out in byte order at every depth: "B" (0x42) sorts before "a" (0x61), and
             // "x" before "y" inside the nested object.
             e.details = nlohmann::json::object({{"b", 1}, {"a", {{"y", 1}, {"x", 2}}}, {"B", "v"}});
         },
         {{"details", R"({"B":"v","a":{"x":2,"y":1},"b":1})"}}},
        {"process with empty name and no command line",
         [](Event& e) { e.process = ProcessInfo{42, std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; },
         {{"pid", "42"}, {"process_name", ""}, {"command_line", "<null>"}, {"process", R"({"pid":42,"name":""})"}}},
        {"process keeps its declared member order",
         [](Event& e) {
             e.process = ProcessInfo{7, 1, "cmd.exe", "C:\\cmd.exe", "cmd /c dir", "C:\\", "explorer.exe", "bob"};
         },
         {{"command_line", "cmd /c dir"},
          {"process_name", "cmd.exe"},
          {"process", R"({"pid":7,"ppid":1,"name":"cmd.exe","exe":"C:\\cmd.exe","command_line":"cmd /c dir",)"
                      R"("cwd":"C:\\","parent_name":"explorer.exe","run_as":"bob"})"}}},
        {"texts and severity",
         [](Event& e) {
             e.user = "";
             e.target = "C:\\x";
             e.severity = Severity::Critical;
             e.category = Category::File;
             e.outcome = Outcome::Unknown;
         },
         {{"user", ""}, {"target", "C:\\x"}, {"severity", "4"}, {"category", "file"}, {"outcome", "unknown"},
          {"src_ip", "<null>"}}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> batch{sample_event("m")};
        c.edit(batch[0]);
        ASSERT_TRUE(run_batch(batch));
        ++id;
        for (const auto& [name, value] : c.expected) EXPECT_EQ(column(id, name), value) << name;
        // The stored row alone reproduces the hash.
        const HashedRow row = hashed_row(store().conn, id);
        EXPECT_EQ(row.recomputed(), row.hash);
    }
}

// No hashed field of a stored row holds the byte that separates the
// fields: texts write it as an escape (and the details list them), the
// JSON parts as a JSON escape.
// The event then holds what was stored, as it is forwarded.
TEST_F(EventWriterTest, NoStoredFieldHoldsTheSeparator) {
    Event e = sample_event("Created /srv/a\x1F" "b (3 bytes)");
    e.host = "web\x1F";
    e.user = "bob\x1F";
    e.src_ip = "10.0.0.1\x1F";
    e.session_id = "S\x1F";
    e.target = "/srv/a\x1F" "b";
    e.before_sha = "\x1F";
    // Holds the escape's letters but not the byte, so it is stored unchanged and not listed in the
    // details.
    e.after_sha = "\\u{1f}";
    e.process = ProcessInfo{7, std::nullopt, "a\x1F" "b.exe", std::nullopt, "a\x1F" "b.exe -x"};
    e.set_detail("path\x1F", "/srv/a\x1F" "b");
    std::vector<Event> batch{e};
    ASSERT_TRUE(run_batch(batch));

    const HashedRow row = hashed_row(store().conn, 1);
    const std::vector<std::string>& texts = row.fields;
    // Indices into the hashed fields: 1 host, 6 user, 9 process JSON, 10 target, 11 message, 12
    // details, 14 after_sha.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].find('\x1F'), std::string::npos) << i;
    EXPECT_EQ(row.recomputed(), row.hash);
    EXPECT_EQ(texts[1], "web\\u{1f}");
    EXPECT_EQ(texts[10], "/srv/a\\u{1f}b");
    EXPECT_EQ(texts[11], "Created /srv/a\\u{1f}b (3 bytes)");
    EXPECT_EQ(texts[14], "\\u{1f}");  // holds no byte: stored as given
    EXPECT_EQ(texts[9], R"({"pid":7,"name":"a\u001fb.exe","command_line":"a\u001fb.exe -x"})");
    // escaped_0x1f names the text fields that held the byte, in column order; the process record
    // is left out because its JSON already escapes the byte.
    EXPECT_EQ(texts[12], R"({"escaped_0x1f":["host","user","src_ip","session_id","target","message","before_sha"],)"
                         R"("path\u001f":"/srv/a\u001fb"})");
    // The searchable command line is the process record's, as it was given.
    EXPECT_EQ(column(1, "command_line"), "a\x1F" "b.exe -x");

    // After a successful insert the caller's event carries the escaped texts, its id and its hash,
    // as the stored row does.
    const Event& stored = batch[0];
    EXPECT_EQ(stored.host, texts[1]);
    EXPECT_EQ(stored.user, texts[6]);
    EXPECT_EQ(stored.target, texts[10]);
    EXPECT_EQ(stored.message, texts[11]);
    EXPECT_EQ(stored.after_sha, texts[14]);
    EXPECT_EQ(stored.process, e.process);
    EXPECT_EQ(stored.hash, row.hash);
}

TEST_F(EventWriterTest, EmptyAndAbsentTextsHashAlike) {
    Event absent = sample_event("m");
    Event empty = sample_event("m");
    empty.user = "";
    empty.details = nullptr;
    absent.details = nullptr;
    std::vector<Event> batch{absent};
    ASSERT_TRUE(run_batch(batch));
    // A fresh writer starts at the same predecessor as the batch's first row, so the two hashes
    // differ only if an empty and an absent user were hashed differently.
    EventWriter writer{std::string(GENESIS_HASH), store().conn};
    insert_event(writer, empty);
    EXPECT_EQ(empty.hash, batch[0].hash);
}

// A statement failure that rolls back the whole transaction (as an I/O
// error does) must fail the batch: nothing committed, head unchanged.
TEST_F(EventWriterTest, WholeTransactionRollbackCommitsNothingAndKeepsHead) {
    std::vector<Event> before{sample_event("before")};
    ASSERT_TRUE(run_batch(before));
    const std::string head = store().head;
    // RAISE(ROLLBACK) ends the whole transaction, so run_batch must return false.
    store().conn.exec(
        "CREATE TEMP TRIGGER boom BEFORE INSERT ON events WHEN new.message = 'boom' "
        "BEGIN SELECT RAISE(ROLLBACK, 'forced rollback'); END");

    std::vector<Event> batch{sample_event("a"), sample_event("boom"), sample_event("c")};
    EXPECT_FALSE(run_batch(batch));
    EXPECT_EQ(store().head, head);
    // Only the row from the earlier batch remains; "a", inserted before "boom" in the same
    // transaction, was rolled back with it.
    EXPECT_EQ(store().conn.query_one<std::int64_t>("SELECT count(*) FROM events"), 1);

    // The failed insert reports the lost transaction itself, and leaves
    // the event and the writer untouched.
    {
        sql::Transaction tx(store().conn);
        EventWriter writer{store().head, store().conn};
        Event boom = sample_event("boom");
        boom.target = "a\x1F" "b";
        try {
            insert_event(writer, boom);
            FAIL();
        } catch (const sql::SqliteError& e) {
            EXPECT_TRUE(e.transaction_lost());
        }
        // Escaping, id and hash reach the event and the writer only after the insert succeeds, so
        // a failed insert changes neither.
        EXPECT_EQ(writer.head, head);
        EXPECT_FALSE(boom.id);
        EXPECT_FALSE(boom.hash);
        EXPECT_EQ(boom.target, "a\x1F" "b");
    }

    std::vector<Event> next{sample_event("next")};
    ASSERT_TRUE(run_batch(next));
    // The next batch chains from the head saved before the failed batch.
    EXPECT_EQ(column(2, "prev_hash"), head);
}

// A failure that undoes only its own statement keeps the batch going, and
// the next insert chains from the last successful one.
TEST_F(EventWriterTest, StatementOnlyFailureKeepsTheBatch) {
    // RAISE(ABORT) undoes only the refused statement and leaves the transaction open.
    store().conn.exec(
        "CREATE TEMP TRIGGER skip BEFORE INSERT ON events WHEN new.message = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<Event> batch{sample_event("a"), sample_event("bad"), sample_event("c")};
    ASSERT_TRUE(run_batch(batch));
    EXPECT_FALSE(batch[1].id);
    // The refused event got no id, so "c" takes id 2 and chains from "a".
    EXPECT_EQ(batch[2].id, 2);
    EXPECT_EQ(column(2, "prev_hash"), *batch[0].hash);
    EXPECT_EQ(store().head, *batch[2].hash);
}

}  // namespace
}  // namespace tw
