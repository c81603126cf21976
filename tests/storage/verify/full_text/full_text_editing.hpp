// Editing the full-text index's stored records as an attacker with write
// access to the store would (the structure record parsed and written back,
// record ids of leaves and doclist indexes, records put in place), and
// asking the full-text module what an index answers. Shared by the tests
// of the index's check, its fuzz target and its benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw::full_text_editing {

inline std::int64_t leaf_id(std::int64_t segment, std::int64_t page) { return (segment << 37) + page; }

inline std::int64_t doclist_index_id(std::int64_t segment, int level, std::int64_t page) {
    return (segment << 37) + (std::int64_t{1} << 36) + (std::int64_t{level} << 31) + page;
}

inline constexpr std::int64_t kStructureId = 10;

inline void append_varint(std::string& out, std::uint64_t value) {
    if (value > 0x00FFFFFFFFFFFFFFULL) {
        // Nine bytes: eight of seven bits, the last of eight.
        char bytes[9];
        bytes[8] = static_cast<char>(value & 0xFF);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        out.append(bytes, 9);
        return;
    }
    char bytes[8];
    int n = 0;
    do {
        bytes[n++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(bytes[i] | (i > 0 ? 0x80 : 0));
}

// Reads the varint at `at`; nothing when it runs past the end.
inline std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= bytes.size()) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(bytes[at++]);
        if (i == 8) return (value << 8) | b;
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return value;
    }
    return value;
}

struct Segment {
    std::uint64_t id = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

struct Level {
    std::uint64_t merge = 0;
    std::vector<Segment> segments;
};

// The structure record: the levels, newest first, each with its segments
// oldest first.
struct Structure {
    std::string cookie;
    std::uint64_t write_counter = 0;
    std::vector<Level> levels;

    // Nothing when the bytes do not hold a structure.
    static std::optional<Structure> parse(std::string_view bytes) {
        if (bytes.size() < 4) return std::nullopt;
        Structure s;
        s.cookie = std::string(bytes.substr(0, 4));
        std::size_t at = 4;
        const auto levels = read_varint(bytes, at);
        const auto segments = read_varint(bytes, at);
        const auto counter = read_varint(bytes, at);
        if (!levels || !segments || !counter || *levels > 2000) return std::nullopt;
        s.write_counter = *counter;
        for (std::uint64_t l = 0; l < *levels; ++l) {
            Level& level = s.levels.emplace_back();
            const auto merge = read_varint(bytes, at);
            const auto count = read_varint(bytes, at);
            if (!merge || !count || *count > 2000) return std::nullopt;
            level.merge = *merge;
            for (std::uint64_t i = 0; i < *count; ++i) {
                const auto id = read_varint(bytes, at);
                const auto first = read_varint(bytes, at);
                const auto last = read_varint(bytes, at);
                if (!id || !first || !last) return std::nullopt;
                level.segments.push_back(Segment{*id, *first, *last});
            }
        }
        return s;
    }

    std::string encode() const {
        std::string out = cookie;
        std::uint64_t segments = 0;
        for (const Level& l : levels) segments += l.segments.size();
        append_varint(out, levels.size());
        append_varint(out, segments);
        append_varint(out, write_counter);
        for (const Level& l : levels) {
            append_varint(out, l.merge);
            append_varint(out, l.segments.size());
            for (const Segment& s : l.segments) {
                append_varint(out, s.id);
                append_varint(out, s.first);
                append_varint(out, s.last);
            }
        }
        return out;
    }

    // Lists segment `id` `times` more times, at the end of its level.
    void list_again(std::uint64_t id, int times) {
        for (Level& l : levels)
            for (std::size_t i = 0, n = l.segments.size(); i < n; ++i)
                if (l.segments[i].id == id)
                    for (int k = 0; k < times; ++k) l.segments.push_back(l.segments[i]);
    }

    // The listing of segment `id`.
    Segment& segment(std::uint64_t id) {
        for (Level& l : levels)
            for (Segment& s : l.segments)
                if (s.id == id) return s;
        throw std::runtime_error("no such segment in the structure");
    }

    // The segments, newest first (the order the check reads them in).
    std::vector<Segment> newest_first() const {
        std::vector<Segment> out;
        for (const Level& l : levels)
            for (auto s = l.segments.rbegin(); s != l.segments.rend(); ++s) out.push_back(*s);
        return out;
    }
};

inline std::optional<std::string> get_record(sql::Db& db, std::int64_t id) {
    auto st = db.prepare("SELECT block FROM events_fts_data WHERE id = ?");
    st.bind_int64(1, id);
    if (!st.step()) return std::nullopt;
    return std::string(st.blob_view(0));
}

inline void put_record(sql::Db& db, std::int64_t id, std::string_view bytes) {
    auto st = db.prepare("INSERT OR REPLACE INTO events_fts_data(id, block) VALUES(?, ?)");
    st.bind_int64(1, id);
    st.bind_blob(2, bytes);
    st.run();
}

// Grows record `id` by `extra` zero bytes, as bytes, without holding it
// whole (a record of hundreds of megabytes is written piece by piece).
inline void grow_record(sql::Db& db, std::int64_t id, std::int64_t extra) {
    const auto old = get_record(db, id);
    if (!old) throw std::runtime_error("no such record to grow");
    db.run("UPDATE events_fts_data SET block = zeroblob(?) WHERE id = ?", static_cast<std::int64_t>(old->size()) + extra,
           id);
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db.handle(), "main", "events_fts_data", "block", id, 1, &blob);
    if (rc == SQLITE_OK) rc = sqlite3_blob_write(blob, old->data(), static_cast<int>(old->size()), 0);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot write the grown record");
}

// The size of the largest of the index's records.
inline std::int64_t largest_record(sql::Db& db) {
    std::int64_t largest = 0;
    sqlite3_blob* blob = nullptr;
    for (auto st = db.prepare("SELECT id FROM events_fts_data"); st.step();) {
        const std::int64_t id = st.int64(0);
        const int rc = blob ? sqlite3_blob_reopen(blob, id)
                            : sqlite3_blob_open(db.handle(), "main", "events_fts_data", "block", id, 0, &blob);
        if (rc == SQLITE_OK) largest = std::max<std::int64_t>(largest, sqlite3_blob_bytes(blob));
    }
    sqlite3_blob_close(blob);
    return largest;
}

inline Structure read_structure(sql::Db& db) {
    const auto record = get_record(db, kStructureId);
    const auto s = record ? Structure::parse(*record) : std::nullopt;
    if (!s) throw std::runtime_error("the full-text index has no readable structure record");
    return *s;
}

inline void write_structure(sql::Db& db, const Structure& s) { put_record(db, kStructureId, s.encode()); }

// What the full-text module answers for each phrase through `db`: its
// matches in rising and in falling row order, and those from `middle` up
// and down (look-ups that start at a row); or the error it gives.
inline std::vector<std::string> search_answers(sql::Db& db, const std::vector<std::string>& phrases,
                                               std::int64_t middle) {
    static const std::vector<std::string> queries = {
        "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1 ORDER BY rowid",
        "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1 ORDER BY rowid DESC",
        "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1 AND rowid >= ?2 ORDER BY rowid",
        "SELECT rowid FROM events_fts WHERE events_fts MATCH ?1 AND rowid <= ?2 ORDER BY rowid DESC",
    };
    std::vector<std::string> out;
    for (const std::string& phrase : phrases) {
        std::string answer = phrase + ":";
        try {
            for (const std::string& query : queries) {
                auto st = db.cached(query);
                st->bind_text(1, phrase);
                if (sqlite3_bind_parameter_count(st->handle()) > 1) st->bind_int64(2, middle);
                while (st->step()) answer += " " + std::to_string(st->int64(0));
                answer += " |";
            }
        } catch (const std::exception& e) {
            answer += std::string(" error: ") + e.what();
        }
        out.push_back(std::move(answer));
    }
    return out;
}

// Each term of the index behind `db` as a phrase to search for.
inline std::vector<std::string> term_phrases(sql::Db& db) {
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.index_terms USING fts5vocab(main, 'events_fts', 'row')");
    std::vector<std::string> phrases;
    for (auto st = db.prepare("SELECT term FROM temp.index_terms"); st.step();) {
        std::string phrase = "\"";
        for (const char c : st.text(0)) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        phrases.push_back(phrase + "\"");
    }
    return phrases;
}

// The id of the row in the middle of the events, by id.
inline std::int64_t middle_row(sql::Db& db) {
    return db.query_one<std::int64_t>("SELECT id FROM events ORDER BY id LIMIT 1 OFFSET (SELECT count(*) / 2 FROM events)")
        .value_or(0);
}

}  // namespace tw::full_text_editing
