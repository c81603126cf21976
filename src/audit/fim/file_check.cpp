#include "audit/fim/file_check.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "audit/fim/unified_diff.hpp"
#include "audit/fim/watch_roots.hpp"
#include "core/sha256.hpp"
#include "storage/content_blobs.hpp"
#include "storage/fim_files.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "util/log.hpp"
#include "util/stored_path.hpp"
#include "util/text.hpp"
#include "util/wildcard.hpp"

namespace tw {

namespace {

bool any_glob_matches(const std::vector<std::string>& globs, std::string_view text) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return wildcard_match(g, text); });
}

// What a check learned about the file as it is now.
struct Observed {
    FimFileRecord record;
    std::optional<std::string> text;  // the stored text, when there is one
    bool secret = false;              // see FileExamination
};

// A text is kept when the file was read whole, is small enough, has no NUL
// near its start, is valid UTF-8 and is no secret file.
bool text_is_kept(const FimConfig& settings, std::string_view bytes, bool secret) {
    if (secret || bytes.size() > settings.max_content_bytes) return false;
    if (bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return false;
    return is_valid_utf8(bytes);
}

Event file_event(std::string_view action, std::string message, const std::string& path, DetectedBy by) {
    Event e = Event::make(Category::File, action, std::move(message));
    e.outcome = Outcome::Success;
    e.severity = Severity::Info;
    e.with_target(stored_path_text(path));
    e.set_detail("detected_by", detected_by_text(by));
    return e;
}

std::uint64_t size_of(std::int64_t stored) { return stored < 0 ? 0 : static_cast<std::uint64_t>(stored); }

std::string mode_text(std::int64_t mode) { return fmt::format("{:o}", mode); }

Event deleted_event(const FimFileRecord& row, DetectedBy by) {
    Event e = file_event("file.deleted", "Deleted " + stored_path_text(row.path), row.path, by);
    e.before_sha = row.blob_sha;
    e.set_detail("size_before", size_of(row.size));
    if (row.sha256) e.set_detail("sha256_before", *row.sha256);
    return e;
}

Event created_event(const Observed& now, DetectedBy by) {
    const FimFileRecord& r = now.record;
    const std::string shown = stored_path_text(r.path);
    Event e = file_event("file.created", fmt::format("Created {} ({} bytes)", shown, r.size), r.path, by);
    e.after_sha = r.blob_sha;
    e.set_detail("size_after", size_of(r.size));
    if (r.sha256) e.set_detail("sha256_after", *r.sha256);
    if (now.text) {
        DiffResult d = unified_diff("", *now.text, shown);
        e.set_detail("diff", d.text);
        e.set_detail("lines_added", d.lines_added);
    }
    return e;
}

// The previous text of a changed file, when the row names one and it can
// be read back. Stored data that can no longer be decoded is reported and
// treated as missing, so one damaged blob cannot stop the monitor at the
// same file on every start; database errors go to the caller.
// The text is read with today's redaction rules: one stored before a rule
// was added may hold in clear what that rule hides, and the diff of the
// change would copy it into the new event.
std::optional<std::string> previous_text(FimContext& ctx, const FimFileRecord& row) {
    if (!row.blob_sha) return std::nullopt;
    try {
        std::optional<std::string> bytes = load_blob(ctx.db, *row.blob_sha);
        if (!bytes) return std::nullopt;
        std::string text = to_valid_utf8(*bytes);
        ctx.redactor.redact_in_place(text);
        return text;
    } catch (const std::exception& e) {
        if (sql::find_sqlite_error(e)) throw;
        log::warn("stored content of a file cannot be read; reporting the change without a diff",
                  {{"path", logged_path(row.path)}, {"error", error_message(std::current_exception())}});
        return std::nullopt;
    }
}

// Why a change comes without a diff: a secret file, a file (then or now)
// without stored text, an earlier text that could not be read back, or
// two stored texts that are the same (what changed is hidden in both).
std::string_view no_diff_reason(const FimFileRecord& row, const Observed& now,
                                const std::optional<std::string>& before) {
    if (now.secret) return kSecretFileReason;
    if (before && now.text) return kHiddenValuesReason;
    if (row.blob_sha && now.text) return kUnreadableTextReason;
    return kHashOnlyReason;
}

Event modified_event(FimContext& ctx, const FimFileRecord& row, const Observed& now, DetectedBy by) {
    const FimFileRecord& r = now.record;
    const std::string shown = stored_path_text(r.path);
    const std::optional<std::string> before = previous_text(ctx, row);
    Event e = file_event("file.modified", "", r.path, by);
    e.before_sha = row.blob_sha;
    e.after_sha = r.blob_sha;
    e.set_detail("size_before", size_of(row.size));
    e.set_detail("size_after", size_of(r.size));
    if (row.sha256 && r.sha256) {
        e.set_detail("sha256_before", *row.sha256);
        e.set_detail("sha256_after", *r.sha256);
    }
    if (before && now.text && *before != *now.text) {
        DiffResult d = unified_diff(*before, *now.text, shown);
        e.message = fmt::format("Modified {} (+{} -{})", shown, d.lines_added, d.lines_removed);
        e.set_detail("diff", d.text);
        e.set_detail("lines_added", d.lines_added);
        e.set_detail("lines_removed", d.lines_removed);
        if (d.truncated) e.set_detail("diff_truncated", true);
    } else {
        const std::string_view reason = no_diff_reason(row, now, before);
        e.message = fmt::format("Modified {} ({} -> {} bytes, {})", shown, row.size, r.size, reason);
        e.set_detail("content", reason);
    }
    return e;
}

std::optional<Event> permissions_event(const FimFileRecord& row, const FimFileRecord& now, DetectedBy by) {
    if (row.mode && row.mode == now.mode && !row.uid) return std::nullopt;
    Event e = file_event("file.permissions_changed", "Permissions/owner changed on " + stored_path_text(now.path),
                         now.path, by);
    if (row.mode) {
        e.set_detail("mode_before", mode_text(*row.mode));
        e.set_detail("mode_after", now.mode ? mode_text(*now.mode) : std::string("0"));
    }
    if (row.uid != now.uid) {
        e.set_detail_json("uid_before", row.uid ? nlohmann::json(*row.uid) : nlohmann::json());
        e.set_detail_json("uid_after", now.uid ? nlohmann::json(*now.uid) : nlohmann::json());
    }
    return e;
}

bool content_changed(const FimFileRecord& row, const FimFileRecord& now) {
    if (row.sha256 && now.sha256) return *row.sha256 != *now.sha256;
    return row.size != now.size || row.mtime != now.mtime;
}

enum class Reading { Done, Vanished };

// Hash, text and prepared blob of a regular file of a size worth reading,
// read through a link with `follow_link`. The metadata is replaced by the
// one the content was read with.
Reading read_content(const FimConfig& settings, const Redactor& redactor, const std::string& path,
                     bool follow_link, FileExamination& seen, bool compress, std::string_view stored_blob) {
    platform::FileRead read = platform::read_whole_file(path, settings.max_hash_bytes, follow_link);
    switch (read.outcome) {
        case platform::ReadOutcome::Ok:
            seen.metadata = read.metadata;
            seen.sha256 = sha256_hex(read.bytes);
            if (text_is_kept(settings, read.bytes, seen.secret)) {
                // The bytes read become the text: redacted where they
                // stand, not copied.
                const bool redacted = redactor.redact_in_place(read.bytes);
                seen.text = std::move(read.bytes);
                // A text with nothing redacted is the file itself: its key
                // is the file's hash.
                seen.blob = redacted ? prepare_blob(*seen.text, compress, stored_blob)
                                     : prepare_keyed_blob(*seen.sha256, *seen.text, compress, stored_blob);
            }
            return Reading::Done;
        case platform::ReadOutcome::Gone:
            return Reading::Vanished;
        case platform::ReadOutcome::Changing:
            seen.unreadable.emplace("file kept changing while it was read; comparing by size and time",
                                    "changed while read");
            return Reading::Done;
        case platform::ReadOutcome::Unreadable:
            seen.unreadable.emplace("cannot read file; comparing by size and time", std::move(read.error));
            return Reading::Done;
        case platform::ReadOutcome::TooLarge:
            return Reading::Done;  // it grew past the hash limit: tracked by size and time
    }
    return Reading::Done;
}

// What the check found becomes durable: a difference travels with its
// event (and counts as on its way until the pipeline settles it); a row
// that reports nothing new is written at once, unless a change of the
// file is still on its way (the row would get ahead of that change's
// event).
std::optional<FileChange> record(FimContext& ctx, const std::string& path, std::optional<Event> event,
                                 std::optional<FimFileRecord> row) {
    if (!event) {
        if (!ctx.records.in_flight(path)) fim_apply_record(ctx.db, path, row);
        return std::nullopt;
    }
    FileChange change{std::move(*event), FileRowChange{path, std::move(row)}};
    ctx.records.sent(change.row);
    return change;
}

// A path whose metadata could not be read: a vanished file with a row is
// a deletion; one that merely cannot be examined keeps its row, and one
// the system cannot take is never passed over in silence.
std::optional<FileChange> missing_path(FimContext& ctx, const std::string& path,
                                       const std::optional<FimFileRecord>& row, DetectedBy by,
                                       platform::MetadataFailure failure) {
    if (failure == platform::MetadataFailure::TooLong) {
        note_too_long(ctx, path);
        return std::nullopt;
    }
    if (!row) return std::nullopt;
    if (failure != platform::MetadataFailure::Gone) {
        note_unreadable(ctx, "cannot examine file; keeping its record", path, "metadata cannot be read");
        return std::nullopt;
    }
    return record(ctx, path, deleted_event(*row, by), std::nullopt);
}

}  // namespace

std::string_view detected_by_text(DetectedBy by) {
    switch (by) {
        case DetectedBy::Realtime: return "realtime";
        case DetectedBy::PeriodicScan: return "periodic scan";
        case DetectedBy::StartupScan: return "startup scan (changed while the agent was not running)";
        case DetectedBy::StartupScanAfterStop:
            return "startup scan (changed while file integrity monitoring was stopped or the agent was not running)";
    }
    return "realtime";
}

std::string logged_path(std::string_view path) { return cut_with_marker(stored_path_text(path), kLoggedPathBytes); }

namespace {

void note_entry(FimContext& ctx, UnreadableEntries& scan_entries, std::string_view what, const std::string& path,
                std::string_view error) {
    if (!ctx.in_scan) {
        log::warn(what, {{"path", logged_path(path)}, {"path_bytes", path.size()}, {"error", error}});
        return;
    }
    if (scan_entries.count++ == 0) {
        scan_entries.first_path = path;
        scan_entries.first_error = error;
    }
}

}  // namespace

void note_unreadable(FimContext& ctx, std::string_view what, const std::string& path, std::string_view error) {
    note_entry(ctx, ctx.unreadable, what, path, error);
}

void note_too_long(FimContext& ctx, const std::string& path) {
    note_entry(ctx, ctx.too_long, kPathTooLong, path, kPathTooLongError);
}

bool fim_excluded(const FimConfig& settings, std::string_view path) { return any_glob_matches(settings.exclude, path); }

bool fim_ignored(const FimContext& ctx, std::string_view path) {
    return fim_excluded(ctx.settings, path) || ctx.agent_files.matches(path);
}

bool fim_content_excluded(const FimConfig& settings, std::string_view path) {
    if (any_glob_matches(settings.content_exclude, path)) return true;
    if (path.find('\\') == std::string_view::npos) return false;
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return any_glob_matches(settings.content_exclude, slashed);
}

FileExamination fim_examine_file(const FimConfig& settings, const Redactor& redactor, const std::string& path,
                                 std::optional<platform::FileMetadata> metadata, bool root, bool compress,
                                 std::string_view stored_blob) {
    FileExamination seen;
    if (fim_excluded(settings, path)) return seen;
    // A root is examined through the link it may be: the metadata and the
    // content are those of what the link leads to, and a link that leads
    // nowhere is a file that is gone.
    if (root && metadata && metadata->kind == platform::FileKind::Link) metadata.reset();
    seen.metadata = metadata ? std::move(metadata) : platform::file_metadata(path, root, &seen.failure);
    if (!seen.metadata) return seen;
    seen.secret = fim_content_excluded(settings, path);
    // The file a root leads to keeps its own secrecy under the root's name.
    if (root && !seen.secret && seen.metadata->kind == platform::FileKind::Regular)
        if (const std::optional<std::string> file = resolved_path(path); file && *file != path)
            seen.secret = fim_content_excluded(settings, *file);
    switch (seen.metadata->kind) {
        case platform::FileKind::Directory:
            seen.directory = true;
            return seen;
        case platform::FileKind::Link:
            // The link itself, by its target: stored as it is, unredacted.
            seen.text = "-> " + platform::read_link_target(path) + "\n";
            seen.sha256 = sha256_hex(*seen.text);
            break;
        case platform::FileKind::Regular:
            if (seen.metadata->size <= settings.max_hash_bytes &&
                read_content(settings, redactor, path, root, seen, compress, stored_blob) == Reading::Vanished) {
                seen.metadata = platform::file_metadata(path, root, &seen.failure);
                if (!seen.metadata) return seen;
            }
            break;
        case platform::FileKind::Other:
            break;  // devices, FIFOs, sockets: never opened, tracked by size and time
    }
    if (seen.text && !seen.blob) seen.blob = prepare_blob(*seen.text, compress, stored_blob);
    return seen;
}

std::optional<FileChange> fim_check_examined(FimContext& ctx, const std::string& path, DetectedBy by,
                                             FileExamination seen, FimRecords::Lookup row) {
    if (fim_ignored(ctx, path)) return std::nullopt;
    if (seen.unreadable) note_unreadable(ctx, seen.unreadable->first, path, seen.unreadable->second);
    if (row.stale()) row = ctx.records.find(ctx.db, path);
    if (!seen.metadata) return missing_path(ctx, path, row.row, by, seen.failure);
    if (seen.directory) return std::nullopt;

    Observed now;
    now.record.path = path;
    now.record.sha256 = std::move(seen.sha256);
    now.text = std::move(seen.text);
    now.secret = seen.secret;
    if (now.text) now.record.blob_sha = store_prepared_blob(ctx.db, *now.text, std::move(*seen.blob));
    const platform::FileMetadata& metadata = *seen.metadata;
    now.record.size = static_cast<std::int64_t>(std::min<std::uint64_t>(metadata.size, INT64_MAX));
    now.record.mtime = metadata.mtime;
    now.record.mode = metadata.read_only ? 1 : 0;

    // A silent scan records a file it has no row of without an event (nor
    // the diff against nothing it would carry); a file it has a row of was
    // recorded by an earlier scan, and its changes since are reported.
    std::optional<Event> event;
    if (!row.row && ctx.silent)
        event = std::nullopt;
    else if (!row.row)
        event = created_event(now, by);
    else if (content_changed(*row.row, now.record))
        event = modified_event(ctx, *row.row, now, by);
    else
        event = permissions_event(*row.row, now.record, by);
    return record(ctx, path, std::move(event), std::move(now.record));
}

std::optional<FileChange> fim_check_file(FimContext& ctx, const std::string& path, DetectedBy by,
                                         std::optional<platform::FileMetadata> metadata) {
    FileExamination seen = fim_examine_file(ctx.settings, ctx.redactor, path, std::move(metadata), ctx.is_root(path));
    return fim_check_examined(ctx, path, by, std::move(seen), ctx.records.find(ctx.db, path));
}

}  // namespace tw
