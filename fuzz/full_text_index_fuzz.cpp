// The full-text index's check (part of `verify`) on edited index records:
// the check reads the index's records itself, so they are outside input. A
// small store is built once; each input edits its index's records as an
// attacker with write access to the store would: bytes of records, rows of
// the term table, and shapes built on purpose (doclist indexes of many
// levels, segments listed again or under other ids, records grown large);
// and around the index: rows of its settings, the entries of the tables'
// indexes, triggers. Whatever the edits:
//  - the check, and verify's checks of the whole store beside it, end with
//    a finding or without one: no crash, no other error;
//  - it reads no more of the index's records than a few times their bytes
//    (an edit that makes the reading grow faster than the records is a
//    finding, however fast it still is on this small store);
//  - when it finds nothing (nor the check of the index's settings), the
//    index answers look-ups (of a few phrases
//    of several terms, and of an eighth of the terms it holds, picked by
//    the input) as an index rebuilt from the events' texts by the module's
//    own rebuild does: in rising and falling row order, and from a row on,
//    each way;
//  - when verify's checks of the store find nothing, every query the
//    commands make (store_answers.hpp) answers as on the store with every
//    index rebuilt.
// (That it finds whatever SQLite's own check of the index finds is tested
// beside the unit tests' damage cases, not here: SQLite's own check is not
// safe to run on any records, some damaged structure records crash it.)
//
// Input: changes separated by 0x1E, each a kind letter and its bytes; a
// "choice" is two bytes that pick a row (modulo the number of such rows of
// the untouched store, in key order), a segment is picked by one byte
// among those the structure lists:
//   d  a data record's bytes: choice, bytes
//   x  a data record's bytes XORed with the given ones from its start
//   g  a data record grown: choice, two bytes of count, a pattern appended
//      that many times (a zero byte when empty; at most 2 MB in all)
//   i  a data record put in place: one byte of segment id, one byte whose
//      high bit marks a doclist index and whose low five bits are its
//      level, two bytes of page, then its bytes
//   c  a data record copied to an id built as for i: choice, id
//   S  the structure written anew: four bytes a segment (level, id, first
//      page, last page), levels made as needed
//   r  a listed segment listed again: segment, how many more times
//   h  a listed segment's id raised by 2 to the power of one byte
//   k  a listed segment copied whole (its records and term table rows)
//      under the id of one byte, listed at the end of the level of another
//   t  a term table row's term: choice, bytes
//   p  a term table row's page: choice, the value as decimal text
//   q  a term table row added: segment id, stored kind (0 as the module
//      writes it, 1 term as text, 2 page as a real number, 3 segment as
//      text), two bytes of the page value, the term
//   e  a term table row deleted: choice
//   s  a row's token counts: choice, bytes
//   v  the record of the index's format version deleted
//   K  a settings row added: the key's kind (its low bit: bytes or text),
//      the value, then the key
//   X  entries taken out of one of the events' indexes (picked by one
//      byte): those of the rows whose id leaves a remainder (one byte) when
//      divided by a number (one byte); the index's definition put back
//   W  the same index's entries of those rows put under another key
//   O  the same index's entries held in another order (the first key
//      without letter case)
//   T  a trigger added: on the table picked by one byte, named by the rest
// The seeds change rows to what they already hold (a leaf, the structure
// and totals records, a doclist index page, term table rows and token
// counts), or build the shapes above.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "storage/agent_state.hpp"
#include "storage/content_blobs.hpp"
#include "storage/event_schema.hpp"
#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/queries/session_reader.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/full_text/full_text_check.hpp"
#include "storage/verify/full_text/full_text_editing.hpp"
#include "storage/verify/full_text/full_text_settings.hpp"
#include "storage/verify/store_answers.hpp"
#include "storage/verify/store_checks.hpp"
#include "storage/verify/table_indexes.hpp"

namespace {

using namespace tw;
namespace records = tw::full_text_editing;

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

// Phrases of several terms, besides every term of the index.
const std::vector<std::string> kPhrases = {"\"password for user3\"", "\"inetpub\\app4\"", "\"job12.ps1\"",
                                           "\"Spooler stopped\"", "\"caf\u00e9\"", "\"xxxxxxxx\""};

// The most an input may grow the index's records by, in all.
constexpr std::size_t kMaxGrowth = 2 << 20;
constexpr std::size_t kMaxChanges = 64;

struct Pristine {
    std::vector<unsigned char> image;
    std::vector<std::int64_t> data_ids;
    std::vector<std::pair<std::int64_t, std::string>> term_rows;  // segid, term
    std::vector<std::int64_t> size_ids;
    std::vector<std::string> phrases;
    std::int64_t middle = 0;
    std::vector<std::string> answers;  // of the index rebuilt from the texts
    std::vector<FullTextSetting> settings;
    std::vector<const IndexDefinition*> event_indexes;
    std::vector<std::string> command_answers;  // of the store with every index rebuilt
};

sql::Db load(const std::vector<unsigned char>& image) {
    sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    if (!copy) fuzz::fail("out of memory");
    std::copy(image.begin(), image.end(), copy);
    const auto size = static_cast<sqlite3_int64>(image.size());
    if (sqlite3_deserialize(db.handle(), "main", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK)
        fuzz::fail("cannot load the store");
    return db;
}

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
        out.middle = records::middle_row(db);
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(db.handle(), "main", &size, 0);
        if (!bytes) fuzz::fail("cannot serialize the store");
        out.image.assign(bytes, bytes + size);
        sqlite3_free(bytes);

        sql::Db rebuilt = load(out.image);
        rebuilt.exec("INSERT INTO events_fts(events_fts) VALUES('rebuild')");
        out.phrases = kPhrases;
        for (std::string& phrase : records::term_phrases(rebuilt)) out.phrases.push_back(std::move(phrase));
        out.answers = records::search_answers(rebuilt, out.phrases, out.middle);
        out.settings = read_full_text_settings(rebuilt);
        for (const IndexDefinition& d : indexes_this_program_makes())
            if (d.table == "events") out.event_indexes.push_back(&d);
        sql::Db all_rebuilt = store_answers::rebuilt_copy(rebuilt);
        out.command_answers = store_answers::command_answers(all_rebuilt, all_rebuilt);
        return out;
    }();
    return p;
}

// Takes `n` bytes from the front of `change` as a big-endian number (0
// when there are fewer).
std::uint64_t take(std::string_view& change, int n) {
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (change.empty()) return 0;
        value = (value << 8) | static_cast<unsigned char>(change.front());
        change.remove_prefix(1);
    }
    return value;
}

template <class T>
const T& choose(const std::vector<T>& rows, std::string_view& change) {
    return rows[take(change, 2) % rows.size()];
}

// A record id built from the bytes of an i or c change.
std::int64_t built_id(std::string_view& change) {
    const auto segment = static_cast<std::int64_t>(take(change, 1));
    const auto kind = static_cast<int>(take(change, 1));
    const auto page = static_cast<std::int64_t>(take(change, 2));
    return (kind & 0x80) ? records::doclist_index_id(segment, kind & 0x1F, page) : records::leaf_id(segment, page);
}

void update_block(sql::Db& db, std::int64_t id, std::string_view block) { records::put_record(db, id, block); }

// The structure record as it stands, when it can be read.
std::optional<records::Structure> current_structure(sql::Db& db) {
    const auto record = records::get_record(db, records::kStructureId);
    return record ? records::Structure::parse(*record) : std::nullopt;
}

// The structure as it stands and one of the segments it lists, picked by
// one byte: nothing when the structure cannot be read or lists none.
struct Picked {
    records::Structure structure;
    records::Segment segment;
    std::size_t level = 0;
    std::size_t index = 0;
};

std::optional<Picked> pick_segment(sql::Db& db, std::string_view& change) {
    auto s = current_structure(db);
    if (!s) return std::nullopt;
    std::vector<std::pair<std::size_t, std::size_t>> all;
    for (std::size_t l = 0; l < s->levels.size(); ++l)
        for (std::size_t i = 0; i < s->levels[l].segments.size(); ++i) all.emplace_back(l, i);
    if (all.empty()) return std::nullopt;
    const auto [level, index] = all[take(change, 1) % all.size()];
    return Picked{*s, s->levels[level].segments[index], level, index};
}

// Makes the index anew with `keys` (and `where`), then gives it back its
// definition in the schema table: its entries stay those the new one got.
void rebuild_index(sql::Db& db, const IndexDefinition& index, const std::vector<std::string>& keys,
                   const std::string& where) {
    const auto definition = db.query_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = ?", index.name);
    if (!definition) return;
    std::string list;
    for (const std::string& k : keys) list += (list.empty() ? "" : ", ") + k;
    try {
        db.exec("DROP INDEX \"" + index.name + "\"; CREATE INDEX \"" + index.name + "\" ON events(" + list + ")" + where);
    } catch (const std::exception&) {
        return;  // the schema was made unreadable by an earlier change
    }
    db.exec("PRAGMA writable_schema = ON");
    db.run("UPDATE sqlite_schema SET sql = ? WHERE name = ?", *definition, index.name);
    db.exec("PRAGMA writable_schema = RESET");
}

void apply(sql::Db& db, std::string_view change, std::size_t& growth) {
    const Pristine& p = pristine();
    if (change.empty()) return;
    const char kind = change.front();
    change.remove_prefix(1);
    switch (kind) {
        case 'd':
        case 'x':
        case 'g': {
            const std::int64_t id = choose(p.data_ids, change);
            const auto old = records::get_record(db, id);
            if (!old) return;
            std::string block(change);
            if (kind == 'x') {
                block = *old;
                for (std::size_t i = 0; i < change.size() && i < block.size(); ++i) block[i] ^= change[i];
            } else if (kind == 'g') {
                const std::uint64_t count = take(change, 2);
                const std::string pattern = change.empty() ? std::string(1, '\0') : std::string(change);
                block = *old;
                for (std::uint64_t i = 0; i < count && growth + pattern.size() <= kMaxGrowth; ++i) {
                    block += pattern;
                    growth += pattern.size();
                }
            }
            update_block(db, id, block);
            break;
        }
        case 'i': {
            const std::int64_t id = built_id(change);
            update_block(db, id, change);
            break;
        }
        case 'c': {
            const auto old = records::get_record(db, choose(p.data_ids, change));
            const std::int64_t id = built_id(change);
            if (old) update_block(db, id, *old);
            break;
        }
        case 'S': {
            records::Structure s = current_structure(db).value_or(records::Structure{std::string(4, '\0'), 0, {}});
            s.levels.clear();
            while (change.size() >= 4) {
                const auto level = static_cast<std::size_t>(take(change, 1) % 8);
                const records::Segment seg{take(change, 1), take(change, 1), take(change, 1)};
                if (s.levels.size() <= level) s.levels.resize(level + 1);
                s.levels[level].segments.push_back(seg);
            }
            records::write_structure(db, s);
            break;
        }
        case 'r':
        case 'h':
        case 'k': {
            auto picked = pick_segment(db, change);
            if (!picked) return;
            records::Structure& s = picked->structure;
            if (kind == 'r') {
                s.list_again(picked->segment.id, static_cast<int>(take(change, 1)));
            } else if (kind == 'h') {
                s.levels[picked->level].segments[picked->index].id += std::uint64_t{1} << (take(change, 1) % 64);
            } else {
                const auto from = static_cast<std::int64_t>(picked->segment.id);
                const auto to = static_cast<std::int64_t>(take(change, 1));
                const auto level = static_cast<std::size_t>(take(change, 1) % (s.levels.size() + 1));
                if (from < 1 || from > 2000 || to == from) return;
                db.run("INSERT OR REPLACE INTO events_fts_data(id, block) SELECT id - ?1 + ?2, block FROM "
                       "events_fts_data WHERE id >= ?1 AND id < ?3",
                       records::leaf_id(from, 0), records::leaf_id(to, 0), records::leaf_id(from + 1, 0));
                db.run("INSERT OR REPLACE INTO events_fts_idx(segid, term, pgno) SELECT ?2, term, pgno FROM "
                       "events_fts_idx WHERE segid = ?1",
                       from, to);
                if (s.levels.size() <= level) s.levels.resize(level + 1);
                records::Segment copy = picked->segment;
                copy.id = static_cast<std::uint64_t>(to);
                s.levels[level].segments.push_back(copy);
            }
            records::write_structure(db, s);
            break;
        }
        case 't':
        case 'p':
        case 'e': {
            const auto& [segment, term] = choose(p.term_rows, change);
            if (kind == 'e') {
                auto st = db.prepare("DELETE FROM events_fts_idx WHERE segid = ?1 AND term = ?2");
                st.bind_int64(1, segment);
                st.bind_blob(2, term);
                st.run();
                break;
            }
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
        case 'q': {
            const auto segment = static_cast<std::int64_t>(take(change, 1));
            const auto stored = take(change, 1) % 4;
            const auto page = static_cast<std::int64_t>(take(change, 2));
            auto st = db.prepare(stored == 0   ? "INSERT OR IGNORE INTO events_fts_idx VALUES(?1, ?2, ?3)"
                                 : stored == 1 ? "INSERT OR IGNORE INTO events_fts_idx VALUES(?1, CAST(?2 AS TEXT), ?3)"
                                 : stored == 2 ? "INSERT OR IGNORE INTO events_fts_idx VALUES(?1, ?2, CAST(?3 AS REAL))"
                                               : "INSERT OR IGNORE INTO events_fts_idx VALUES(CAST(?1 AS TEXT), ?2, ?3)");
            st.bind_int64(1, segment);
            st.bind_blob(2, change);
            st.bind_int64(3, page);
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
        case 'v':
            db.exec("DELETE FROM events_fts_config WHERE k = 'version'");
            break;
        case 'K': {
            const auto kind = take(change, 1);
            const auto value = static_cast<std::int64_t>(take(change, 1));
            auto st = db.prepare((kind & 1) ? "INSERT OR REPLACE INTO events_fts_config(k, v) VALUES (CAST(?1 AS BLOB), ?2)"
                                            : "INSERT OR REPLACE INTO events_fts_config(k, v) VALUES (?1, ?2)");
            st.bind_text(1, change);
            st.bind_int64(2, value);
            st.run();
            break;
        }
        case 'X':
        case 'W':
        case 'O': {
            const IndexDefinition& index = *p.event_indexes[take(change, 1) % p.event_indexes.size()];
            const auto divisor = std::max<std::uint64_t>(2, take(change, 1));
            const auto remainder = take(change, 1) % divisor;
            const std::string chosen = "id % " + std::to_string(divisor) + " = " + std::to_string(remainder);
            std::vector<std::string> keys = index.keys;
            std::string where;
            if (kind == 'X') where = " WHERE NOT (" + chosen + ")";
            if (kind == 'W') keys.front() = "CASE WHEN " + chosen + " THEN 'x' ELSE " + keys.front() + " END";
            if (kind == 'O') keys.front() += " COLLATE NOCASE";
            rebuild_index(db, index, keys, where);
            break;
        }
        case 'T': {
            static const std::vector<std::string> tables = {"events", "state", "sessions", "blobs", "fim_files"};
            const std::string& table = tables[take(change, 1) % tables.size()];
            std::string name = "t";
            for (const char c : change) name += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
            db.exec("CREATE TRIGGER IF NOT EXISTS " + name + " AFTER INSERT ON " + table + " BEGIN SELECT 1; END");
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Pristine& p = pristine();
    sql::Db db = load(p.image);
    std::size_t growth = 0;
    for (std::string_view change : fuzz::split_input(fuzz::as_text(data, size), '\x1e', kMaxChanges))
        apply(db, change, growth);

    std::optional<std::string> found;
    FullTextReading reading;
    try {
        found = find_full_text_damage(db, &reading);
    } catch (const std::exception& e) {
        fuzz::fail("the full-text index's check failed instead of reporting", e.what());
    }
    if (size == 0 && found) fuzz::fail("the untouched store's full-text index is reported damaged", *found);

    // Each record is read about twice: once on its own, once merged.
    const auto index_bytes = static_cast<std::uint64_t>(
        db.query_one<std::int64_t>("SELECT coalesce(sum(length(block)), 0) FROM events_fts_data").value_or(0));
    if (reading.record_bytes > 3 * index_bytes + 65536)
        fuzz::fail("the check read far more than the index's records hold",
                   std::to_string(reading.record_bytes) + " bytes read of " + std::to_string(index_bytes));

    // The index's settings are checked on their own: the module reads all
    // of them, and one more row read as the version fails every search.
    if (!found && find_full_text_settings_damage(db, &p.settings).empty()) {
        // The phrases of several terms, and an eighth of the terms, picked by
        // the input (asking for all of them would make each input ten
        // times slower; the inputs near this one ask for the others).
        const std::size_t offset = std::hash<std::string_view>{}(fuzz::as_text(data, size));
        std::vector<std::string> phrases;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < p.phrases.size(); ++i) {
            if (i >= kPhrases.size() && (i + offset) % 8 != 0) continue;
            phrases.push_back(p.phrases[i]);
            expected.push_back(p.answers[i]);
        }
        if (records::search_answers(db, phrases, p.middle) != expected)
            fuzz::fail("an index the check calls sound answers a search unlike the index rebuilt from the texts");
    }

    // verify's checks of the whole store (its rows hold no chain).
    StoreCheckOptions options;
    options.chain = false;
    options.full_text_settings = &p.settings;
    Findings problems;
    try {
        problems = find_store_problems(db, options);
    } catch (const std::exception& e) {
        fuzz::fail("verify's checks of the store failed instead of reporting", e.what());
    }
    if (size == 0 && !problems.empty())
        fuzz::fail("the untouched store is reported damaged", problems.kept().front());
    if (problems.empty() && store_answers::command_answers(db, db) != p.command_answers)
        fuzz::fail("a store verify calls sound answers a query unlike the store with every index rebuilt");
    return 0;
}
