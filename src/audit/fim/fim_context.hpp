// The state the file-integrity monitor shares between its thread, its
// scans and its file checks: the settings, its own database connection,
// the redactor for stored file texts, the watched roots, its rows on their
// way to the store, what the pipeline says about the store, and the scan
// counters. Owned by the monitor thread and passed by reference.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/fim/agent_files.hpp"
#include "audit/fim/fim_records.hpp"
#include "config/fim_config.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "util/clock.hpp"
#include "security/redactor.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// How a change was found; the text is each file event's `detected_by`.
// A start-up scan after a run in which the monitor stopped on an error
// cannot tell whether a change came while the agent was down or while it
// ran without file monitoring, and says so.
enum class DetectedBy { Realtime, PeriodicScan, StartupScan, StartupScanAfterStop };

std::string_view detected_by_text(DetectedBy by);

// A scan commits its work in chunks of at most this many files or this
// long a hold of the database's write lock, so the pipeline's own writes
// are never kept waiting for a whole scan.
struct ScanChunkLimits {
    std::size_t files = 1000;
    std::chrono::milliseconds hold{250};
};

// Entries a scan could not read; logged once at the end of the scan.
struct UnreadableEntries {
    std::uint64_t count = 0;
    std::string first_path;
    std::string first_error;
};

struct FimContext {
    FimContext(FimConfig settings_, sql::Db& db_, Redactor redactor_, std::vector<std::string> roots_)
        : settings(std::move(settings_)), db(db_), redactor(std::move(redactor_)), roots(std::move(roots_)) {}

    FimConfig settings;
    sql::Db& db;
    Redactor redactor;
    std::vector<std::string> roots;
    std::uint64_t files_seen = 0;   // files examined by the current scan
    bool max_files_warned = false;  // the `max_files` warning is logged once per thread life
    ScanChunkLimits chunk;
    bool in_scan = false;
    bool silent = false;  // a first baseline: files without a row are recorded without an event
    UnreadableEntries unreadable;  // of the current scan
    UnreadableEntries too_long;    // paths of the current scan the system cannot take
    FimRecords records;
    AgentFileFilter agent_files;  // never recorded
    std::shared_ptr<const PipelineHealth> pipeline = std::make_shared<PipelineHealth>();
    // Since when nothing the monitor wrote could be committed (across its
    // restarts), while that lasts.
    std::optional<UtcTime> uncommitted_since;

    // Whether the path is one of the roots, as they are spelled.
    bool is_root(std::string_view path) const { return std::find(roots.begin(), roots.end(), path) != roots.end(); }

    // While the pipeline cannot write the store, the monitor writes
    // nothing either: the room that returns goes to the events first.
    bool store_failing() const { return pipeline->store_failing(); }
};

// Whether the monitor leaves the path alone: an `exclude` glob matches it,
// or it is one of the agent's own files.
bool fim_ignored(const FimContext& ctx, std::string_view path);

// A file or directory the monitor could not read: counted for the scan's
// summary line, or logged at once outside a scan.
void note_unreadable(FimContext& ctx, std::string_view what, const std::string& path, std::string_view error);

// A path the system cannot take (a name longer than the file system
// allows, or beyond what even the long-path form reaches).
inline constexpr std::string_view kPathTooLong = "path too long for the system; it is not monitored";
inline constexpr std::string_view kPathTooLongError = "path too long";

// Such a path: logged at once outside a scan, and once at the end of a
// scan (the first one, with the count).
void note_too_long(FimContext& ctx, const std::string& path);

// A path as log lines show it: a very deep one by its start (its length
// goes beside it), so one path cannot flood the log.
inline constexpr std::size_t kLoggedPathBytes = 512;
std::string logged_path(std::string_view path);

}  // namespace tw
