// Read transactions begun on several connections read one snapshot, also
// when the agent commits while they begin: an attempt during which a
// commit came is begun again.
#include "storage/verify/store_snapshot.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/store_fixture.hpp"

namespace tw {
namespace {

// Commits an event at the start of each of the first `commits` statements
// run on the connections it watches.
struct CommitsWhileBeginning {
    EventStore* writer = nullptr;
    int commits = 0;

    void watch(sql::Db& conn) {
        sqlite3_trace_v2(
            conn.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void*, void*) {
                auto& self = *static_cast<CommitsWhileBeginning*>(context);
                if (self.commits == 0) return 0;
                --self.commits;
                insert_committed(*self.writer, {"committed meanwhile"});
                return 0;
            },
            this);
    }
};

std::int64_t events(sql::Db& conn) { return *conn.query_one<std::int64_t>("SELECT count(*) FROM events"); }

TEST_F(StoreTest, TransactionsBegunWhileTheAgentCommitsReadOneSnapshot) {
    EventStore writer = open();
    insert_committed(writer, {"a", "b"});
    std::vector<EventStore> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(open_read_only());
    std::vector<sql::Db*> connections;
    for (EventStore& r : readers) connections.push_back(&r.conn);

    CommitsWhileBeginning agent{&writer, 5};
    for (sql::Db* conn : connections) agent.watch(*conn);
    EXPECT_TRUE(begin_on_one_snapshot(connections));
    EXPECT_EQ(agent.commits, 0);
    agent.commits = 3;  // commits while the snapshot is read
    const std::int64_t seen = events(*connections.front());
    for (sql::Db* conn : connections) EXPECT_EQ(events(*conn), seen);
    end_snapshot(connections);
    EXPECT_EQ(events(*connections.front()), seen + 3);

    // When the store changes at every attempt, nothing is begun.
    agent.commits = 1000;
    SnapshotAttempts attempts;
    attempts.limit = 3;
    attempts.first_pause = std::chrono::milliseconds(0);
    EXPECT_FALSE(begin_on_one_snapshot(connections, attempts));
    for (sql::Db* conn : connections) EXPECT_FALSE(conn->in_transaction());
}

}  // namespace
}  // namespace tw
