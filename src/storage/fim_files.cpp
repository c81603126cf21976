/*
 * Reads, writes and lists fim_files rows, one row per path, through fixed statements. Single-row
 * reads and the range listing reuse cached statements; fim_apply_record chooses between upsert and
 * delete, so a caller can hand over an optional row.
 */
#include "storage/fim_files.hpp"

namespace tw {

namespace {

// The column order here fixes the indices 0 to 6 that fim_read_record reads.
constexpr std::string_view kSelectRecord =
    "SELECT path, sha256, size, mtime, mode, uid, blob_sha FROM fim_files WHERE path = ?";
// For a path already present every other column is overwritten, so the stored row becomes exactly
// the record given.
constexpr std::string_view kUpsertRecord =
    "INSERT INTO fim_files(path, sha256, size, mtime, mode, uid, blob_sha) VALUES (?, ?, ?, ?, ?, "
    "?, ?)\n"
    "ON CONFLICT(path) DO UPDATE SET sha256=excluded.sha256, size=excluded.size, "
    "mtime=excluded.mtime,\n"
    "mode=excluded.mode, uid=excluded.uid, blob_sha=excluded.blob_sha";
constexpr std::string_view kDeleteRecord = "DELETE FROM fim_files WHERE path = ?";

}  // namespace

std::optional<FimFileRecord> fim_read_record(sql::Db& db, const std::string& path) {
    auto st = db.cached(kSelectRecord);
    st->bind_all(path);
    if (!st->step()) return std::nullopt;
    FimFileRecord r;
    r.path = st->text(0);
    r.sha256 = st->get<std::optional<std::string>>(1);
    r.size = st->int64(2);
    r.mtime = st->int64(3);
    r.mode = st->opt_int64(4);
    r.uid = st->opt_int64(5);
    r.blob_sha = st->get<std::optional<std::string>>(6);
    return r;
}

void fim_write_record(sql::Db& db, const FimFileRecord& r) {
    db.run(kUpsertRecord, r.path, r.sha256, r.size, r.mtime, r.mode, r.uid, r.blob_sha);
}

void fim_forget_file(sql::Db& db, const std::string& path) {
    db.run(kDeleteRecord, path);
}

void fim_apply_record(sql::Db& db, const std::string& path,
                      const std::optional<FimFileRecord>& record) {
    if (record)
        fim_write_record(db, *record);
    else
        fim_forget_file(db, path);
}

std::set<std::string> fim_recorded_paths(sql::Db& db) {
    std::set<std::string> paths;
    auto st = db.prepare("SELECT path FROM fim_files");
    while (st.step()) paths.insert(st.text(0));
    return paths;
}

std::vector<std::string> fim_recorded_paths_below(sql::Db& db, const std::string& prefix) {
    // Every text that begins with the prefix sorts from the prefix up to
    // the prefix with its last byte raised by one.
    std::string upper = prefix;
    // Needs a non-empty prefix. With "/etc/" the bound is "/etc0" ('/' plus one), so "/etc/passwd"
    // falls inside and "/etcx" does not; text comparison here is bytewise.
    upper.back() = static_cast<char>(upper.back() + 1);
    std::vector<std::string> below;
    auto st = db.cached("SELECT path FROM fim_files WHERE path >= ? AND path < ?");
    st->bind_all(prefix, upper);
    while (st->step()) below.push_back(st->text(0));
    return below;
}

}  // namespace tw
