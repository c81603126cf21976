// A store that `verify` reads, and the command's report of it and of
// copies of it edited as an attacker with write access to the file would:
// shared by the tests of verify's checks.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "core/sha256.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/content_blobs.hpp"
#include "storage/store_fixture.hpp"
#include "storage/verify/store_verifier.hpp"

namespace tw::verify_fixture {

inline const std::string kIntact = "\u2713 Hash chain intact: no event has been modified or removed since it was written.\n";
inline const std::string kFailure = "\u2717 INTEGRITY FAILURE \u2014 the audit trail has been altered:\n";
// What an edit in place of a column the full-text index holds leaves
// behind besides the changed row: an index that no longer matches it.
inline const std::string kStaleIndex =
    "\u2717 store damaged: the full-text index fails its integrity check (database disk image is malformed)\n";

inline std::string modified(std::int64_t id) {
    return "  - event " + std::to_string(id) + ": content does not match its hash (row was modified)\n";
}
inline std::string broken_link(std::int64_t id) {
    return "  - event " + std::to_string(id) +
           ": previous-hash link broken (a row before it was deleted or altered)\n";
}
inline std::string separator_in_field(std::int64_t id) {
    return "  - event " + std::to_string(id) +
           ": a field holds the hash's field separator 0x1F (text may have been moved between fields)\n";
}
inline std::string checked(int count, int first, int last) {
    return "Checked " + std::to_string(count) + " events (#" + std::to_string(first) + " .. #" +
           std::to_string(last) + ").\n";
}

// The end of the line that reports damage to the full-text index: SQLite's
// words for damage, after the segment where it lies ("segment 12: ") when
// `in_segment`, without one when not.
inline bool index_damage_reason(std::string_view rest, bool in_segment) {
    constexpr std::string_view kWords = "database disk image is malformed)\n";
    if (rest.starts_with("segment ") != in_segment) return false;
    if (in_segment) {
        rest.remove_prefix(8);
        const std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || rest.substr(digits, 2) != ": ") return false;
        rest.remove_prefix(digits + 2);
    }
    return rest == kWords;
}

// The contents that `full_event`s name as before and after a change (the
// fixture stores them).
inline const std::string kBeforeContent = "before";
inline const std::string kAfterContent = "after";

// An event with every hashed field and every process column filled.
inline Event full_event(int n) {
    Event e = sample_event("message " + std::to_string(n), std::chrono::seconds(n));
    e.user = "user";
    e.src_ip = "10.0.0.1";
    e.session_id = "S1";
    e.target = "C:\\target";
    e.before_sha = sha256_hex(kBeforeContent);
    e.after_sha = sha256_hex(kAfterContent);
    e.set_detail("k", "v");
    e.process = ProcessInfo{100u + n, 1, "proc.exe", "C:\\proc.exe", "proc.exe --flag", std::nullopt, std::nullopt,
                            std::nullopt};
    return e;
}

class VerifyTest : public StoreTest {
protected:
    void SetUp() override {
        store_.emplace(open());
        config_.security.database = db_path().string();
        store_blob(store_->conn, kBeforeContent);
        store_blob(store_->conn, kAfterContent);
    }

    void append(int count) {
        std::vector<Event> events;
        for (int i = 0; i < count; ++i) events.push_back(full_event(next_++));
        append_events(*store_, events);
    }

    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    Result verify() {
        std::ostringstream out, err;
        const int code = run_verify(config_, out, err);
        return {code, out.str(), err.str()};
    }

    void sql(const std::string& text) { store_->conn.exec(text); }

    // Appends the events with their texts stored as they are given, as
    // builds before the separator was escaped wrote every row.
    void append_as_written_before(std::vector<Event>& events) {
        sql::Transaction tx(store_->conn);
        EventWriter writer{store_->head, store_->conn};
        for (auto& e : events) reinsert_event(writer, e);
        tx.commit();
        store_->head = writer.head;
    }

    // Verifies a copy of the store with the edit applied; the store itself
    // stays as it is.
    Result verify_edited(const std::string& edit) {
        return verify_changed_copy([&](const std::filesystem::path& copy) {
            sql::Db db = sql::Db::open(copy.string(), SQLITE_OPEN_READWRITE);
            db.exec(edit);
        });
    }

    Result verify_changed_copy(const std::function<void(const std::filesystem::path&)>& change) {
        const auto copy = dir_.path() / "edited.db";
        std::filesystem::remove(copy);
        store_->conn.run("VACUUM INTO ?", copy.string());
        change(copy);
        const std::string original = std::exchange(config_.security.database, copy.string());
        Result r = verify();
        config_.security.database = original;
        return r;
    }

    std::optional<EventStore> store_;
    Config config_;
    int next_ = 1;
};


}  // namespace tw::verify_fixture
