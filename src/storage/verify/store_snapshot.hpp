// Read transactions on several connections to one store that all read the
// same committed state.
//
// The checks of `verify` run side by side, each on a read-only connection
// of its own, and several of them compare what two connections read (an
// index read on one, its table on another). So every connection must read
// one snapshot of the store, whatever the agent commits meanwhile.
//
// SQLite hands no snapshot from one connection to another (that needs a
// build option the system's library lacks). Instead the transactions are
// begun between two reads of the store's data version on the first
// connection, which changes with every commit another connection makes:
// when it reads the same before and after, no commit came between, and
// every transaction begun in between reads the state it read. Otherwise
// all of them end and begin again. (A reader that cannot use the store's
// shared log index, as on a full disk or a store of another account,
// builds its own at every read and sees a new data version each time: no
// attempt agrees, and the caller reads through one connection instead.)
// Nothing here takes a lock beyond a reader's: the agent goes on
// committing throughout.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

struct SnapshotAttempts {
    // Attempts before giving up; the store must stay unchanged for the
    // moment it takes to begin the transactions on one of them.
    int limit = 12;
    // The pause after a failed attempt, doubled after each up to `longest`.
    std::chrono::milliseconds first_pause{1};
    std::chrono::milliseconds longest_pause{50};
};

// Begins a read transaction on each connection (none may have one open),
// all of them on one snapshot. False when the data version changed during
// every attempt, with no transaction left open.
bool begin_on_one_snapshot(std::span<sql::Db* const> connections, const SnapshotAttempts& attempts = {});

// Ends the read transactions begun by begin_on_one_snapshot.
void end_snapshot(std::span<sql::Db* const> connections) noexcept;

}  // namespace tw
