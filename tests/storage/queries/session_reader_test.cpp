/*
 * Tests list_sessions against rows inserted straight into the sessions table. insert() writes one
 * session from a Row, with a fixed protocol, address and counters, and sets end_reason only when
 * end_ts is given. ago() and now_ give timestamps relative to a fixed moment, so the time-window
 * case does not depend on the clock. The cases cover the mapping of each column, fallbacks for
 * damaged key lists and odd texts, errors for values of the wrong kind or range, and filtering by
 * window, activity and user.
 */
#include "storage/queries/session_reader.hpp"

#include <gtest/gtest.h>

#include "storage/store_fixture.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace tw {
namespace {

using namespace std::chrono;

class SessionReaderTest : public StoreTest {
protected:
    void SetUp() override { store_.emplace(open()); }

    struct Row {
        std::string id;
        std::string user = "alice";
        std::string start_ts;
        std::optional<std::string> end_ts;
        std::string status = "active";
        std::string keys = "[\"logon:0x1\",\"pid:42\"]";
        std::int64_t base_keys = 1;
        std::optional<std::int64_t> src_port;
        std::int64_t commands = 3;
    };

    void insert(const Row& r) {
        // last_activity is set to start_ts, and privileged, file_changes, alerts and max_severity
        // are the constants 1, 2, 0 and 7.
        store_->conn.run(
            "INSERT INTO sessions(id, host, user, protocol, src_ip, src_port, auth_method, key_fingerprint, start_ts, "
            "end_ts, last_activity, status, end_reason, keys, base_keys, commands, privileged, file_changes, alerts, "
            "max_severity) VALUES (?, 'h', ?, 'rdp', '10.0.0.9', ?, NULL, NULL, ?, ?, ?, ?, ?, ?, ?, ?, 1, 2, 0, 7)",
            r.id, r.user, r.src_port, r.start_ts, r.end_ts, r.start_ts, r.status,
            r.end_ts ? std::optional<std::string>("logoff") : std::nullopt, r.keys, r.base_keys, r.commands);
    }

    // Storage text for now_ minus h.
    std::string ago(hours h) const { return storage_timestamp(now_ - h); }

    // Ids of the listed sessions, at most 100, in the order list_sessions returns them.
    std::vector<std::string> ids(std::optional<UtcTime> since, bool active_only, std::optional<std::string> user) {
        std::vector<std::string> out;
        for (const auto& s : list_sessions(store_->conn, since, active_only, user, 100)) out.push_back(s.id);
        return out;
    }

    const UtcTime now_ = sys_days(2026y / 3 / 5) + 12h;
    std::optional<EventStore> store_;
};

TEST_F(SessionReaderTest, RowMapsOntoTheStoredSession) {
    insert({.id = "S1", .start_ts = "2026-03-05T10:00:00.000000Z", .src_port = 3389});
    const auto sessions = list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10);
    ASSERT_EQ(sessions.size(), 1u);
    const StoredSession& s = sessions[0];
    EXPECT_EQ(s.id, "S1");
    EXPECT_EQ(s.user, "alice");
    EXPECT_EQ(s.protocol, "rdp");
    EXPECT_EQ(s.src_ip, "10.0.0.9");
    EXPECT_EQ(s.src_port, 3389);
    EXPECT_FALSE(s.auth_method);
    // The stored text reads back as a UtcTime ten hours into the day of now_.
    EXPECT_EQ(s.start_ts, sys_days(2026y / 3 / 5) + 10h);
    EXPECT_FALSE(s.end_ts);
    EXPECT_EQ(s.status, StoredSessionStatus::Active);
    EXPECT_EQ(s.keys, (std::vector<std::string>{"logon:0x1", "pid:42"}));
    EXPECT_EQ(s.base_keys, 1u);
    EXPECT_EQ(s.commands, 3u);
    EXPECT_EQ(s.privileged, 1u);
    EXPECT_EQ(s.file_changes, 2u);
    // The stored 7 reads as Critical.
    EXPECT_EQ(s.max_severity, Severity::Critical);
}

TEST_F(SessionReaderTest, DamagedKeyListReadsEmptyWithTheCountClamped) {
    struct Case {
        std::string keys;
        std::int64_t base_keys;
        std::vector<std::string> want_keys;
        std::size_t want_base;
    };
    // A key list that is not a JSON array of strings reads empty with base_keys 0. A valid list
    // keeps its keys, and base_keys is cut to their count, so 3 with one key gives 1.
    const std::vector<Case> cases = {
        {"not json", 2, {}, 0},
        {"[\"a\", 5]", 1, {}, 0},
        {"{\"a\":1}", 1, {}, 0},
        {"[\"a\"]", 3, {"a"}, 1},
        {"[]", 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Clears the table so that each case's row is the only one listed.
        store_->conn.run("DELETE FROM sessions");
        insert({.id = "S1", .start_ts = ago(hours(1)), .keys = c.keys, .base_keys = c.base_keys});
        const auto s = list_sessions(store_->conn, std::nullopt, false, std::nullopt, 1).at(0);
        EXPECT_EQ(s.keys, c.want_keys);
        EXPECT_EQ(s.base_keys, c.want_base);
    }
}

TEST_F(SessionReaderTest, ValuesOfTheWrongKindOrRangeFailTheListing) {
    // 70000 does not fit a port number, so the listing throws instead of reading the row.
    insert({.id = "S1", .start_ts = ago(hours(1)), .src_port = 70000});
    EXPECT_THROW(list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10), Error);
    // A negative command count fails as well.
    store_->conn.run("UPDATE sessions SET src_port = NULL, commands = -1");
    EXPECT_THROW(list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10), Error);
    // Keys stored as a blob instead of text fail, and so does the deeply nested list on the next
    // update, unlike the damaged lists above, which read empty.
    store_->conn.run("UPDATE sessions SET commands = 1, keys = X'5B5D'");
    EXPECT_THROW(list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10), Error);
    store_->conn.run("UPDATE sessions SET keys = ?", std::string(30000, '[') + std::string(30000, ']'));
    EXPECT_THROW(list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10), Error);
    // Odd texts in start_ts and status do not fail; they read as the epoch and as Ended.
    store_->conn.run("UPDATE sessions SET keys = '[]', start_ts = 'garbage', status = 'weird'");
    const auto s = list_sessions(store_->conn, std::nullopt, false, std::nullopt, 10).at(0);
    EXPECT_EQ(s.start_ts, UtcTime{});
    EXPECT_EQ(s.status, StoredSessionStatus::Ended);
}

TEST_F(SessionReaderTest, FiltersByWindowActivityAndUser) {
    // ended-2d is the only session whose end falls before the 24-hour window used below.
    insert({.id = "open-week", .start_ts = ago(hours(24 * 7))});
    insert({.id = "ended-hour", .start_ts = ago(hours(24 * 7) + hours(1)), .end_ts = ago(hours(1)), .status = "ended"});
    insert({.id = "ended-2d", .start_ts = ago(hours(24 * 7) + hours(2)), .end_ts = ago(hours(48)), .status = "ended"});
    insert({.id = "admin", .user = "AD_MIN", .start_ts = ago(hours(3)), .status = "disconnected"});
    insert({.id = "adxm", .user = "adxm", .start_ts = ago(hours(4))});

    using Ids = std::vector<std::string>;
    const UtcTime day_ago = now_ - hours(24);
    // The window keeps a session that has no end time or that ended inside it, however long ago it
    // started. So the week-old open session stays and ended-2d drops, and the order is newest
    // start first.
    EXPECT_EQ(ids(day_ago, false, std::nullopt), (Ids{"admin", "adxm", "open-week", "ended-hour"}));
    // active_only drops the ended sessions but keeps the disconnected one.
    EXPECT_EQ(ids(std::nullopt, true, std::nullopt), (Ids{"admin", "adxm", "open-week"}));
    // The user filter matches any part of the name and ignores case, with _ and % taken literally:
    // ad_m finds AD_MIN but not adxm, and % finds nothing.
    EXPECT_EQ(ids(std::nullopt, false, "ad_m"), (Ids{"admin"}));
    EXPECT_EQ(ids(std::nullopt, false, "D_M"), (Ids{"admin"}));
    EXPECT_EQ(ids(std::nullopt, false, "%"), Ids{});
    // The limit caps how many sessions come back.
    EXPECT_EQ(list_sessions(store_->conn, std::nullopt, false, std::nullopt, 2).size(), 2u);
}

}  // namespace
}  // namespace tw
