#include "storage/verify/store_snapshot.hpp"

#include <algorithm>
#include <thread>


namespace tw {

namespace {

// A read of the connection's data version: a transaction of its own when
// none is open, else a read in the open one (which begins its snapshot).
std::int64_t data_version(sql::Db& conn) { return conn.query_one<std::int64_t>("PRAGMA data_version").value_or(0); }

}  // namespace

void end_snapshot(std::span<sql::Db* const> connections) noexcept {
    for (sql::Db* conn : connections) {
        try {
            if (conn->in_transaction()) conn->exec("ROLLBACK");
        } catch (...) {
            // Closing the connection ends it.
        }
    }
}

bool begin_on_one_snapshot(std::span<sql::Db* const> connections, const SnapshotAttempts& attempts) {
    if (connections.empty()) return true;
    sql::Db& first = *connections.front();
    auto pause = attempts.first_pause;
    for (int attempt = 1;; ++attempt) {
        try {
            const std::int64_t before = data_version(first);
            for (sql::Db* conn : connections.subspan(1)) {
                conn->exec("BEGIN DEFERRED");
                (void)data_version(*conn);
            }
            first.exec("BEGIN DEFERRED");
            if (data_version(first) == before) return true;
        } catch (...) {
            end_snapshot(connections);
            throw;
        }
        end_snapshot(connections);
        if (attempt >= attempts.limit) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, attempts.longest_pause);
    }
}

}  // namespace tw
