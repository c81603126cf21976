// A full scan of the monitor's roots: every file under them is checked
// against its row (`fim_check_file`), rows of files that vanished become
// deletions, and rows of paths no longer watched are forgotten.
//
// The work is committed in chunks (see `ScanChunkLimits`), and each
// chunk's file changes are sent right after its COMMIT: the pipeline never
// sees a change whose stored text is not committed, never waits long for
// the write lock, and a failure part-way still reports what was committed
// before the error is thrown. The rows of changes travel with their events
// (see file_check.hpp); the chunks commit the texts and the rows that
// report nothing new. While the pipeline cannot write the store, a scan
// stops at its next chunk (ScanPaused) and is run again later.
//
// Files are read, hashed, redacted and compressed on a few worker threads
// (one per hardware thread, a bounded number of files ahead of the walk)
// while the scan's thread records them in walk order on its connection:
// the rows, blobs and events are those of checking one file after another.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/fim/fim_context.hpp"
#include "platform/file_system.hpp"
#include "security/pipeline/pipeline_message.hpp"

namespace tw {

// Called for each file (anything but a directory) a walk finds, with its
// metadata read without following links; false ends the walk.
using FileVisitor = std::function<bool(const std::string& path, const platform::FileMetadata& metadata)>;

// Walks the trees below `tops`, depth first (the last top first), the way
// scans and real-time checks of new directories do: paths an `exclude`
// glob matches are skipped, links are never followed (except a top that
// is one of the roots and a link to a folder: it is walked through the
// link, see watch_roots.hpp; a root that is a link to anything else is
// visited as the link it is and checked through it), a directory already
// walked is not walked again (a bind mount inside the tree), entries
// whose metadata cannot be read are skipped and directories that cannot
// be listed are noted as unreadable. False when the visitor ended it.
bool fim_walk(FimContext& ctx, std::vector<std::string> tops, const FileVisitor& visit);

// Thrown by a scan that gave way to a pipeline that cannot write the
// store; what it did before is committed and reported.
struct ScanPaused : std::runtime_error {
    ScanPaused() : std::runtime_error("file integrity scan paused while the event store cannot be written") {}
};

// Returns true when the pipeline is still connected, false when it has
// gone (the rest of the scan is then abandoned). With `first_baseline`
// a file that has no row yet is recorded without an event; a file that
// has one (recorded by a first baseline that was cut short) is compared
// and its changes reported as in any other scan. Database errors are
// thrown, after committing and reporting the work done before them.
bool fim_scan(FimContext& ctx, DetectedBy by, bool first_baseline, const EventSender& events);

}  // namespace tw
