#include "audit/fim/file_scan.hpp"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "audit/fim/file_check.hpp"
#include "core/ordered_workers.hpp"
#include "audit/fim/watch_roots.hpp"
#include "platform/file_system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The scan's open transaction and the events of the work it holds.
class ChunkedTransaction {
public:
    ChunkedTransaction(FimContext& ctx, bool suppress, const EventSender& events)
        : ctx_(ctx), suppress_(suppress), events_(events) {}

    void begin() {
        ctx_.db.exec("BEGIN IMMEDIATE");
        began_ = std::chrono::steady_clock::now();
        work_ = 0;
    }

    // One unit of work done (a file checked, a row forgotten).
    void record(std::optional<Event> event) {
        ++work_;
        if (event && !suppress_) kept_.push_back(std::move(*event));
    }

    // Commits and reports the chunk once it is full, then opens the next.
    // False when the pipeline has gone.
    bool maybe_rotate() {
        if (work_ < ctx_.chunk.files && std::chrono::steady_clock::now() - began_ < ctx_.chunk.hold) return true;
        if (!commit()) return false;
        begin();
        return true;
    }

    // COMMIT, then the events of what it made permanent. False when the
    // pipeline has gone.
    // A failing COMMIT takes the chunk's events with it (their rows were
    // not written) and leaves no transaction open.
    bool commit() {
        try {
            ctx_.db.exec("COMMIT");
        } catch (...) {
            kept_.clear();
            if (ctx_.db.in_transaction()) ctx_.db.exec("ROLLBACK");
            throw;
        }
        return send_kept();
    }

    // After a failure: what was done before it is committed and reported,
    // unless SQLite already rolled the transaction back (taking the work
    // with it). A failing COMMIT replaces the error being handled.
    void finish_after_failure() {
        if (!ctx_.db.in_transaction()) {
            kept_.clear();
            return;
        }
        commit();
    }

private:
    bool send_kept() {
        std::vector<Event> batch = std::exchange(kept_, {});
        for (Event& e : batch)
            if (!send_event(events_, std::move(e))) return false;
        return true;
    }

    FimContext& ctx_;
    bool suppress_;
    const EventSender& events_;
    std::vector<Event> kept_;
    std::size_t work_ = 0;
    std::chrono::steady_clock::time_point began_;
};

std::set<std::string> recorded_paths(sql::Db& db) {
    std::set<std::string> paths;
    auto st = db.prepare("SELECT path FROM fim_files");
    while (st.step()) paths.insert(st.text(0));
    return paths;
}

// The files a walk found, examined ahead on worker threads (reading,
// hashing, redacting and compressing their texts) and then checked against
// their rows on the scan's thread in the order the walk found them, so the
// rows, blobs and events are those a check of one file after the other
// gives. At most a few files per worker wait to be checked.
class ExaminedAhead {
public:
    explicit ExaminedAhead(FimContext& ctx)
        : ctx_(ctx), workers_("fim-examine", worker_count(), 4 * worker_count()) {}

    bool full() const { return workers_.full(); }
    bool empty() const { return workers_.empty(); }

    // The row is read once, here: a walk visits each path once, and no
    // other check runs on this connection until the scan ends, so it is
    // still the row when the file is checked.
    void submit(const std::string& path, const platform::FileMetadata& metadata) {
        std::optional<FimFileRecord> row = fim_read_record(ctx_.db, path);
        // The row's blob, when there is one, needs no compression again.
        std::string stored_blob = row && row->blob_sha ? *row->blob_sha : std::string();
        const FimContext& ctx = ctx_;
        workers_.submit([&ctx, path, metadata, stored_blob = std::move(stored_blob), row = std::move(row)] {
            return Examined{path, fim_examine_file(ctx.settings, ctx.redactor, path, metadata, true, stored_blob),
                            row};
        });
    }

    // The oldest file, checked against its row.
    std::optional<Event> check_next(DetectedBy by) {
        Examined next = workers_.take();
        return fim_check_examined(ctx_, next.path, by, std::move(next.seen), next.row);
    }

private:
    struct Examined {
        std::string path;
        FileExamination seen;
        std::optional<FimFileRecord> row;
    };

    static std::size_t worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

    FimContext& ctx_;
    OrderedWorkers<Examined> workers_;
};

struct Walk {
    FimContext& ctx;
    DetectedBy by;
    ChunkedTransaction& tx;
    ExaminedAhead& ahead;
    std::unordered_set<std::string> seen;

    // False when the pipeline has gone.
    bool run() {
        const bool walked =
            fim_walk(ctx, ctx.roots, [this](const std::string& path, const platform::FileMetadata& metadata) {
                // A file named as a root of its own inside another root is
                // reached twice; it is checked once.
                if (seen.count(path)) return true;
                if (ctx.files_seen >= ctx.settings.max_files) {
                    if (!ctx.max_files_warned) {
                        log::warn(
                            "file integrity monitoring hit security.fim.max_files; remaining files are not tracked",
                            {{"max_files", ctx.settings.max_files}});
                        ctx.max_files_warned = true;
                    }
                    return true;
                }
                ++ctx.files_seen;
                seen.insert(path);
                ahead.submit(path, metadata);
                while (ahead.full())
                    if (!check_next()) return false;
                return true;
            });
        if (!walked) return false;
        while (!ahead.empty())
            if (!check_next()) return false;
        return true;
    }

    bool check_next() {
        tx.record(ahead.check_next(by));
        return tx.maybe_rotate();
    }

    // Rows the walk did not visit: forgotten when no longer watched, kept
    // while the file exists, a deletion otherwise.
    bool vanished(const std::set<std::string>& known) {
        for (const std::string& path : known) {
            if (seen.count(path)) continue;
            if (!path_under_any_root(path, ctx.roots) || fim_excluded(ctx.settings, path)) {
                fim_forget_file(ctx.db, path);
                tx.record(std::nullopt);
            } else if (platform::file_metadata(path, true)) {
                continue;
            } else {
                tx.record(fim_check_file(ctx, path, by));
            }
            if (!tx.maybe_rotate()) return false;
        }
        return true;
    }
};

void log_unreadable(const FimContext& ctx) {
    if (ctx.unreadable.count == 0) return;
    log::warn("file integrity scan could not read some entries; they are compared by size and time or skipped",
              {{"entries", ctx.unreadable.count},
               {"path", to_valid_utf8(ctx.unreadable.first_path)},
               {"error", ctx.unreadable.first_error}});
}

}  // namespace

bool fim_walk(FimContext& ctx, std::vector<std::string> tops, const FileVisitor& visit) {
    std::vector<std::string> stack = std::move(tops);
    std::set<std::pair<std::uint64_t, std::uint64_t>> directories;
    while (!stack.empty()) {
        const std::string path = std::move(stack.back());
        stack.pop_back();
        if (fim_excluded(ctx.settings, path)) continue;
        const auto metadata = platform::file_metadata(path, false);
        if (!metadata) continue;
        if (metadata->kind != platform::FileKind::Directory) {
            if (!visit(path, *metadata)) return false;
            continue;
        }
        if (!directories.emplace(metadata->device, metadata->inode).second) continue;
        std::string error;
        const auto names = platform::list_directory(path, &error);
        if (!names) {
            note_unreadable(ctx, "cannot list directory", path, error);
            continue;
        }
        for (const std::string& name : *names) {
            std::string child = platform::join_path(path, name);
            if (!fim_excluded(ctx.settings, child)) stack.push_back(std::move(child));
        }
    }
    return true;
}

bool fim_scan(FimContext& ctx, DetectedBy by, bool suppress_events, const EventSender& events) {
    const std::set<std::string> known = recorded_paths(ctx.db);
    ctx.files_seen = 0;
    ctx.unreadable = {};
    ctx.in_scan = true;
    ctx.silent = suppress_events;
    struct ScanEnd {
        FimContext& ctx;
        ~ScanEnd() {
            ctx.in_scan = false;
            ctx.silent = false;
            log_unreadable(ctx);
        }
    } scan_end{ctx};

    ExaminedAhead ahead(ctx);
    ChunkedTransaction tx(ctx, suppress_events, events);
    tx.begin();
    Walk walk{ctx, by, tx, ahead, {}};
    try {
        if (!walk.run() || !walk.vanished(known)) return false;
    } catch (...) {
        tx.finish_after_failure();
        throw;
    }
    return tx.commit();
}

}  // namespace tw
