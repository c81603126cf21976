// The hash-chained insert of events.
//
// Each stored event carries the hash of the event before it (`prev_hash`)
// and its own hash over that previous hash and its stored texts, so a row
// changed, removed or inserted afterwards breaks the chain. An
// `EventWriter` is the working head of one batch transaction: the batch
// copies the store's head into it, inserts, and only after COMMIT copies
// the writer's head back into the store.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/event.hpp"
#include "core/sha256.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

struct EventWriter {
    // The hash the next inserted event chains from.
    std::string head;
    // The store's connection, inside the batch's open transaction.
    sql::Db& conn;
};

// The stored texts that are hashed, in order: ts, host, category, action,
// outcome, severity (decimal), user, src_ip, session_id, process JSON,
// target, message, details JSON, before_sha, after_sha. NULL is hashed as
// the empty text.
inline constexpr std::size_t kHashedFieldCount = 15;
using HashedFields = std::array<std::string_view, kHashedFieldCount>;

// sha256_hex of the previous hash followed by 0x1F and each field in turn
// (a 0x1F inside a field is hashed as it is).
std::string compute_event_hash(std::string_view prev_hash, const HashedFields& fields);

// The same for many rows in turn, reusing one input buffer.
class ChainHasher {
public:
    // The hash text, valid until the next call.
    std::string_view hash(std::string_view prev_hash, const HashedFields& fields);

private:
    std::string input_;
    Sha256Hex digits_{};
};

// The insert, with its 20 parameters in column order.
extern const std::string_view kInsertEventSql;

// Inserts the event chained from the writer's head, its texts first
// turned into their stored form (hashed_text.hpp: no hashed text holds
// the field separator). On success the event holds its texts as stored,
// its `id` and `hash` are set and the writer's head is the new hash, so
// what is forwarded is what was stored; on failure the SQLite error is
// thrown and event and writer are unchanged. When the error's
// `transaction_lost()` is set (or `conn.in_transaction()` turned false),
// SQLite rolled back the whole batch: the batch must fail as a whole
// rather than insert further rows in autocommit mode, which would chain
// from rows that no longer exist.
void insert_event(EventWriter& writer, Event& event);

// The same for an event that `insert_event` inserted before, in a
// transaction that was rolled back: its texts are in their stored form
// already and are hashed and stored as they are.
void reinsert_event(EventWriter& writer, Event& event);

}  // namespace tw
