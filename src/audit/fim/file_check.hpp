// Checking one path against what the monitor recorded about it last time
// (its row in `fim_files`): the file's hash, its text when it is a small,
// readable, non-secret text file (redacted, stored as a content blob), a
// line diff against the previous text, the updated row, and the file event
// that describes the difference, if any.
//
// Permissions are the read-only attribute (POSIX: whether the owner may
// write); no owner is recorded. A link is recorded by its target text,
// never by the content it points to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/fim/fim_context.hpp"
#include "core/event.hpp"
#include "platform/file_system.hpp"
#include "storage/content_blobs.hpp"

namespace tw {

// One row of `fim_files`.
struct FimFileRecord {
    std::string path;
    std::optional<std::string> sha256;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> mode;
    std::optional<std::int64_t> uid;
    std::optional<std::string> blob_sha;

    bool operator==(const FimFileRecord&) const = default;
};

// The bytes read only for the NUL test of stored texts.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

inline constexpr std::string_view kSecretFileReason = "content not stored (secret file: hash only)";
inline constexpr std::string_view kHashOnlyReason = "binary or large file (hash only)";

// Whether an `exclude` glob matches the path text.
bool fim_excluded(const FimConfig& settings, std::string_view path);

// Whether a `content_exclude` glob matches the path text as written or
// with every '\' written '/', so the secret-file globs written with '/'
// also protect Windows paths.
bool fim_content_excluded(const FimConfig& settings, std::string_view path);

// The row of the path, if any.
std::optional<FimFileRecord> fim_read_record(sql::Db& db, const std::string& path);

// Removes the path's row (success also when there was none).
void fim_forget_file(sql::Db& db, const std::string& path);

// What reading a path found: the half of a check that needs no database
// (metadata, hash, redacted text, its blob key and, when asked, its
// compressed bytes), so a scan runs it on worker threads while it records
// the files before.
struct FileExamination {
    std::optional<platform::FileMetadata> metadata;  // none: it cannot be read
    bool gone = true;        // without metadata: whether the path no longer exists
    bool directory = false;  // directories have no rows
    std::optional<std::string> sha256;
    std::optional<std::string> text;   // the text to store
    std::optional<PreparedBlob> blob;  // with the text
    // Why the content could not be read (what, error), for the scan's
    // summary or the log.
    std::optional<std::pair<std::string_view, std::string>> unreadable;
};

// Examines the path (nothing for an excluded one). With `compress` a text
// is also compressed, unless its key is `stored_blob` (the row's blob).
// `metadata` as for `fim_check_file`. Reads only the settings and the
// redactor, so it may run on any thread.
FileExamination fim_examine_file(const FimConfig& settings, const Redactor& redactor, const std::string& path,
                                 std::optional<platform::FileMetadata> metadata, bool compress = false,
                                 std::string_view stored_blob = {});

// The rest of `fim_check_file` for what `fim_examine_file` found: on the
// thread of the context's connection. `row` is the path's row as it is
// now (`fim_read_record`), read by a caller that needed it earlier.
std::optional<Event> fim_check_examined(FimContext& ctx, const std::string& path, DetectedBy by,
                                        FileExamination seen, const std::optional<FimFileRecord>& row);

// Compares the path with its row and brings the row up to date. Returns
// the file event for a difference, or nothing. `metadata` is the path's
// metadata read without following links; when absent it is read here.
// A path that no longer exists and has a row gives "file.deleted"; one
// whose metadata cannot be read for another reason (no permission) keeps
// its row and gives nothing. Database errors are thrown.
std::optional<Event> fim_check_file(FimContext& ctx, const std::string& path, DetectedBy by,
                                    std::optional<platform::FileMetadata> metadata = std::nullopt);

}  // namespace tw
