#include "audit/fim/file_scan.hpp"

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "audit/fim/chunked_transaction.hpp"
#include "audit/fim/file_check.hpp"
#include "core/ordered_workers.hpp"
#include "audit/fim/watch_roots.hpp"
#include "platform/file_system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The files a walk found, examined ahead on worker threads (reading,
// hashing, redacting and compressing their texts) and then checked against
// their rows on the scan's thread in the order the walk found them, so the
// rows, blobs and events are those a check of one file after the other
// gives.
//
// The window is wide, so that the workers keep going while the scan's
// thread waits on the store (a commit that checkpoints the journal syncs
// the file to disk): up to 64 files per worker, and at most 16 MiB of
// contents small enough to be kept as text (each file counts its size, at
// least 1 KiB), since a text and its compressed form are what a result
// holds.
class ExaminedAhead {
public:
    explicit ExaminedAhead(FimContext& ctx)
        : ctx_(ctx), workers_("fim-examine", worker_count(), 64 * worker_count(), kBudgetBytes) {}

    bool full() const { return workers_.full(); }
    bool empty() const { return workers_.empty(); }

    // The row is looked up once, here: a walk visits each path once, and
    // no other check runs on this connection until the scan ends, so it is
    // still the row when the file is checked, unless the pipeline settled
    // it meanwhile (the check then looks again).
    void submit(const std::string& path, const platform::FileMetadata& metadata) {
        FimRecords::Lookup row = ctx_.records.find(ctx_.db, path);
        // The row's blob, when there is one, needs no compression again.
        std::string stored_blob = row.row && row.row->blob_sha ? *row.row->blob_sha : std::string();
        const FimContext& ctx = ctx_;
        const std::uint64_t kept = metadata.size <= ctx.settings.max_content_bytes ? metadata.size : 0;
        workers_.submit(
            [&ctx, path, metadata, root = ctx_.is_root(path), stored_blob = std::move(stored_blob),
             row = std::move(row)] {
                return Examined{path,
                                fim_examine_file(ctx.settings, ctx.redactor, path, metadata, root, true, stored_blob),
                                row};
            },
            std::max<std::size_t>(static_cast<std::size_t>(kept), kMinCost));
    }

    // The oldest file, checked against its row.
    std::optional<FileChange> check_next(DetectedBy by) {
        Examined next = workers_.take();
        return fim_check_examined(ctx_, next.path, by, std::move(next.seen), next.row);
    }

private:
    struct Examined {
        std::string path;
        FileExamination seen;
        FimRecords::Lookup row;
    };

    static std::size_t worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }
    static constexpr std::size_t kBudgetBytes = 16u << 20;
    static constexpr std::size_t kMinCost = 1024;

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
            if (!path_under_any_root(path, ctx.roots) || fim_ignored(ctx, path)) {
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

void log_entries(std::string_view what, const UnreadableEntries& entries) {
    if (entries.count == 0) return;
    log::warn(what, {{"entries", entries.count},
                     {"path", logged_path(entries.first_path)},
                     {"path_bytes", entries.first_path.size()},
                     {"error", entries.first_error}});
}

void log_unreadable(const FimContext& ctx) {
    log_entries("file integrity scan could not read some entries; they are compared by size and time or skipped",
                ctx.unreadable);
    log_entries(kPathTooLong, ctx.too_long);
}

}  // namespace

bool fim_walk(FimContext& ctx, std::vector<std::string> tops, const FileVisitor& visit) {
    std::vector<std::string> stack = std::move(tops);
    // The tops not yet walked lie at the bottom of the stack, below what
    // the walk found.
    std::size_t tops_left = stack.size();
    std::set<std::pair<std::uint64_t, std::uint64_t>> directories;
    while (!stack.empty()) {
        const bool top = stack.size() == tops_left;
        if (top) --tops_left;
        const std::string path = std::move(stack.back());
        stack.pop_back();
        if (fim_ignored(ctx, path)) continue;
        platform::MetadataFailure failure{};
        auto metadata = platform::file_metadata(path, false, &failure);
        if (!metadata) {
            if (failure == platform::MetadataFailure::TooLong) note_too_long(ctx, path);
            continue;
        }
        // A root that is a link to a folder is walked through the link
        // (one to anything else is checked through it, see file_check.hpp);
        // every other link is recorded as a link.
        bool through_link = false;
        if (top && metadata->kind == platform::FileKind::Link && ctx.is_root(path)) {
            if (auto reached = platform::file_metadata(path, true);
                root_link(*metadata, reached) == RootLink::Folder) {
                metadata = reached;
                through_link = true;
            }
        }
        if (metadata->kind != platform::FileKind::Directory) {
            if (!visit(path, *metadata)) return false;
            continue;
        }
        if (!directories.emplace(metadata->device, metadata->inode).second) continue;
        std::string error;
        bool too_long = false;
        const auto names = platform::list_directory(path, &error, &too_long, through_link);
        if (!names) {
            if (too_long)
                note_too_long(ctx, path);
            else
                note_unreadable(ctx, "cannot list directory", path, error);
            continue;
        }
        for (const std::string& name : *names) {
            std::string child = platform::join_path(path, name);
            if (!fim_ignored(ctx, child)) stack.push_back(std::move(child));
        }
    }
    return true;
}

bool fim_scan(FimContext& ctx, DetectedBy by, bool first_baseline, const EventSender& events) {
    const std::set<std::string> known = ctx.records.paths(ctx.db);
    ctx.files_seen = 0;
    ctx.unreadable = {};
    ctx.too_long = {};
    ctx.in_scan = true;
    ctx.silent = first_baseline;
    struct ScanEnd {
        FimContext& ctx;
        ~ScanEnd() {
            ctx.in_scan = false;
            ctx.silent = false;
            log_unreadable(ctx);
        }
    } scan_end{ctx};

    ExaminedAhead ahead(ctx);
    ChunkedTransaction tx(ctx, events);
    Walk walk{ctx, by, tx, ahead, {}};
    return tx.run([&] { return walk.run() && walk.vanished(known); });
}

}  // namespace tw
