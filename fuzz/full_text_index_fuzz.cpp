// The full-text index's check (part of `verify`) on damaged index
// records: the check reads the index's stored records itself, so they are
// outside input. A small store is built once; each input changes some of
// its index's rows. On any rows the check must end with a finding or
// without one: no crash, no endless loop, no other error. (That it finds
// whatever SQLite's own check of the index finds is tested beside the
// unit tests' damage cases, not here: SQLite's own check is not safe to run
// on any records, some damaged structure records crash it.)
//
// Input: changes separated by 0x1E, each a kind letter, two bytes that
// choose the row (modulo the number of such rows, in key order) and the
// new value:
//   d  a data record's bytes
//   x  a data record's bytes XORed with the value from its start
//   t  a term table row's term
//   p  a term table row's page number (the value as decimal text)
//   s  a row's token counts
// The seeds change rows to what they already hold: a leaf, the structure
// and totals records, a doclist index page, term table rows and token
// counts of the store below.
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "storage/chain/full_text_check.hpp"
#include "storage/event_schema.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace {

using namespace tw;

// Pages of 64 bytes, so that a small store has long row lists with their
// own indexes and position lists over several pages; several segments,
// deleted rows and a merge half done.
constexpr std::string_view kStore = R"(
INSERT INTO events_fts(events_fts, rank) VALUES('pgsz', 64);
CREATE TEMP VIEW batch AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) SELECT i FROM n;
INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, prev_hash, hash)
  SELECT 't', 'h', 'auth', 'a', 'success', 0, 'Accepted password for user' || (i % 7) || ' from 10.0.0.' || (i % 5),
         CASE WHEN i % 3 = 0 THEN 'tool' || (i % 4) || '.exe -File job' || i || '.ps1' END,
         CASE WHEN i % 4 = 0 THEN 'C:\web' || (i % 3) || '.config' END, '', '' FROM batch;
INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, prev_hash, hash)
  SELECT 't', 'h', 'file', 'a', 'success', 0, 'file modified: C:\inetpub\app' || (i % 9) || '\caf' || char(233), NULL,
         'C:\inetpub\app' || (i % 9), '', '' FROM batch;
INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, prev_hash, hash)
  SELECT 't', 'h', 'auth', 'a', 'success', 0, 'Accepted password for user' || (i % 5) || ' ' || printf('%.300c', 'x'),
         NULL, NULL, '', '' FROM batch WHERE i <= 4;
DELETE FROM events WHERE id % 11 = 0;
INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, prev_hash, hash)
  SELECT 't', 'h', 'service', 'a', 'success', 0, 'Service Spooler stopped ' || i, NULL, 'Spooler', '', '' FROM batch;
INSERT INTO events_fts(events_fts, rank) VALUES('merge', 2);
DROP VIEW batch;
)";

struct Pristine {
    std::vector<unsigned char> image;
    std::vector<std::int64_t> data_ids;
    std::vector<std::pair<std::int64_t, std::string>> term_rows;  // segid, term
    std::vector<std::int64_t> size_ids;
};

const Pristine& pristine() {
    static const Pristine p = [] {
        Pristine out;
        sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(kEventStoreSchema);
        db.exec(kStore);
        for (auto st = db.prepare("SELECT id FROM events_fts_data ORDER BY id"); st.step();)
            out.data_ids.push_back(st.int64(0));
        for (auto st = db.prepare("SELECT segid, term FROM events_fts_idx ORDER BY segid, term"); st.step();)
            out.term_rows.emplace_back(st.int64(0), st.blob(1));
        for (auto st = db.prepare("SELECT id FROM events_fts_docsize ORDER BY id"); st.step();)
            out.size_ids.push_back(st.int64(0));
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(db.handle(), "main", &size, 0);
        if (!bytes) fuzz::fail("cannot serialize the store");
        out.image.assign(bytes, bytes + size);
        sqlite3_free(bytes);
        return out;
    }();
    return p;
}

sql::Db fresh_store() {
    const Pristine& p = pristine();
    sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(p.image.size()));
    if (!copy) fuzz::fail("out of memory");
    std::copy(p.image.begin(), p.image.end(), copy);
    const auto size = static_cast<sqlite3_int64>(p.image.size());
    if (sqlite3_deserialize(db.handle(), "main", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        fuzz::fail("cannot load the store");
    return db;
}

template <class T>
const T& choose(const std::vector<T>& rows, std::string_view& change) {
    const unsigned pick = (static_cast<unsigned char>(change[0]) << 8) | static_cast<unsigned char>(change[1]);
    change.remove_prefix(2);
    return rows[pick % rows.size()];
}

void apply(sql::Db& db, std::string_view change) {
    const Pristine& p = pristine();
    if (change.size() < 3) return;
    const char kind = change.front();
    change.remove_prefix(1);
    switch (kind) {
        case 'd':
        case 'x': {
            const std::int64_t id = choose(p.data_ids, change);
            std::string block(change);
            if (kind == 'x') {
                auto st = db.prepare("SELECT block FROM events_fts_data WHERE id = ?");
                st.bind_int64(1, id);
                if (!st.step()) return;
                block = std::string(st.blob_view(0));
                for (std::size_t i = 0; i < change.size() && i < block.size(); ++i) block[i] ^= change[i];
            }
            auto st = db.prepare("UPDATE events_fts_data SET block = ? WHERE id = ?");
            st.bind_blob(1, block);
            st.bind_int64(2, id);
            st.run();
            break;
        }
        case 't':
        case 'p': {
            const auto& [segment, term] = choose(p.term_rows, change);
            auto st = db.prepare(kind == 't' ? "UPDATE OR IGNORE events_fts_idx SET term = ?1 WHERE segid = ?2 AND term = ?3"
                                             : "UPDATE events_fts_idx SET pgno = ?1 WHERE segid = ?2 AND term = ?3");
            if (kind == 't')
                st.bind_blob(1, change);
            else
                st.bind_int64(1, std::strtoll(std::string(change).c_str(), nullptr, 10));
            st.bind_int64(2, segment);
            st.bind_blob(3, term);
            st.run();
            break;
        }
        case 's': {
            const std::int64_t id = choose(p.size_ids, change);
            auto st = db.prepare("UPDATE events_fts_docsize SET sz = ? WHERE id = ?");
            st.bind_blob(1, change);
            st.bind_int64(2, id);
            st.run();
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sql::Db db = fresh_store();
    for (std::string_view change : fuzz::split_input(fuzz::as_text(data, size), '\x1e', 16)) apply(db, change);
    std::optional<std::string> found;
    try {
        found = find_full_text_damage(db);
    } catch (const std::exception& e) {
        fuzz::fail("the full-text index's check failed instead of reporting", e.what());
    }
    if (size == 0 && found) fuzz::fail("the untouched store's full-text index is reported damaged", *found);
    return 0;
}
