// Checking one path against what the monitor recorded about it last time
// (its row in `fim_files`, or the row still on its way with the event of
// the previous change): the file's hash, its text when it is a small,
// readable, non-secret text file (redacted, stored as a content blob), a
// line diff against the previous text, the updated row, and the file event
// that describes the difference, if any.
//
// A row that reports nothing new (a first baseline, a file merely touched)
// is written at once. A row that says the file was seen in a new state
// goes with the event that reports the change, as a file change for the
// pipeline, which writes both in one transaction: killed before that, the
// agent still finds the change at its next scan.
//
// Permissions are the read-only attribute (POSIX: whether the owner may
// write); no owner is recorded. A link below a root is recorded by its
// target text, never by the content it points to; a root that is a link
// to a file is checked through the link (see watch_roots.hpp): the file
// it leads to, under the root's path, and gone while it leads nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/fim/fim_context.hpp"
#include "core/event.hpp"
#include "platform/file_system.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/content_blobs.hpp"
#include "storage/fim_files.hpp"

namespace tw {

// The bytes read only for the NUL test of stored texts.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

inline constexpr std::string_view kSecretFileReason = "content not stored (secret file: hash only)";
inline constexpr std::string_view kHashOnlyReason = "binary or large file (hash only)";
inline constexpr std::string_view kUnreadableTextReason = "earlier text could not be read (no diff)";
// The file changed, but the stored texts before and after are the same:
// only values that redaction hides changed.
inline constexpr std::string_view kHiddenValuesReason = "only hidden values changed";

// Whether an `exclude` glob matches the path text.
bool fim_excluded(const FimConfig& settings, std::string_view path);

// Whether a `content_exclude` glob matches the path text as written or
// with every '\' written '/', so the secret-file globs written with '/'
// also protect Windows paths.
bool fim_content_excluded(const FimConfig& settings, std::string_view path);

// What reading a path found: the half of a check that needs no database
// (metadata, hash, redacted text, its blob key and, when asked, its
// compressed bytes), so a scan runs it on worker threads while it records
// the files before.
struct FileExamination {
    std::optional<platform::FileMetadata> metadata;  // none: it cannot be read
    // Without metadata: why (a path that no longer exists is gone).
    platform::MetadataFailure failure = platform::MetadataFailure::Gone;
    bool directory = false;  // directories have no rows
    // A `content_exclude` glob matches the path, or the file a root that
    // is a link leads to: its text is never kept.
    bool secret = false;
    std::optional<std::string> sha256;
    std::optional<std::string> text;   // the text to store
    std::optional<PreparedBlob> blob;  // with the text
    // Why the content could not be read (what, error), for the scan's
    // summary or the log.
    std::optional<std::pair<std::string_view, std::string>> unreadable;
};

// Examines the path (nothing for an excluded one). With `compress` a text
// is also compressed, unless its key is `stored_blob` (the row's blob).
// `metadata` as for `fim_check_file`. A `root` (one of the monitor's
// roots) is examined through the link it may be. Reads only the settings
// and the redactor, so it may run on any thread.
FileExamination fim_examine_file(const FimConfig& settings, const Redactor& redactor, const std::string& path,
                                 std::optional<platform::FileMetadata> metadata, bool root, bool compress = false,
                                 std::string_view stored_blob = {});

// The rest of `fim_check_file` for what `fim_examine_file` found: on the
// thread of the context's connection. `row` is the path's row as a caller
// that needed it earlier looked it up (`ctx.records.find`); it is looked
// up again when its way to the store has been settled since.
std::optional<FileChange> fim_check_examined(FimContext& ctx, const std::string& path, DetectedBy by,
                                             FileExamination seen, FimRecords::Lookup row);

// Compares the path with its row. Returns the file change for a
// difference (its event and the new row, which the context keeps as on
// its way until the pipeline settles it), or nothing, in which case a row
// that only needed bringing up to date (a new time of a touched file) has
// been written, unless an earlier change of the file is still on its way.
// `metadata` is the path's metadata read without following links; when
// absent it is read here (a root through the link it may be). A path that no longer exists and has a row
// gives "file.deleted"; one whose metadata cannot be read for another
// reason (no permission) keeps its row and gives nothing. A silent scan
// records a file without a row at once and without an event; a file with
// a row is compared as in any other scan. Database errors are thrown.
std::optional<FileChange> fim_check_file(FimContext& ctx, const std::string& path, DetectedBy by,
                                         std::optional<platform::FileMetadata> metadata = std::nullopt);

}  // namespace tw
