// A full scan of the monitor's roots: every file under them is checked
// against its row (`fim_check_file`), rows of files that vanished become
// deletions, and rows of paths no longer watched are forgotten.
//
// The work is committed in chunks (see `ScanChunkLimits`), and each
// chunk's events are sent right after its COMMIT: the pipeline never sees
// an event whose row is not committed, never waits long for the write
// lock, and a failure part-way still reports what was committed before
// the error is thrown.
//
// Files are read, hashed, redacted and compressed on a few worker threads
// (one per hardware thread, a bounded number of files ahead of the walk)
// while the scan's thread records them in walk order on its connection:
// the rows, blobs and events are those of checking one file after another.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audit/fim/fim_context.hpp"
#include "platform/file_system.hpp"
#include "security/pipeline_message.hpp"

namespace tw {

// Called for each file (anything but a directory) a walk finds, with its
// metadata read without following links; false ends the walk.
using FileVisitor = std::function<bool(const std::string& path, const platform::FileMetadata& metadata)>;

// Walks the trees below `tops`, depth first (the last top first), the way
// scans and real-time checks of new directories do: paths an `exclude`
// glob matches are skipped, links are never followed, a directory already
// walked is not walked again (a bind mount inside the tree), entries
// whose metadata cannot be read are skipped and directories that cannot
// be listed are noted as unreadable. False when the visitor ended it.
bool fim_walk(FimContext& ctx, std::vector<std::string> tops, const FileVisitor& visit);

// Returns true when the pipeline is still connected, false when it has
// gone (the rest of the scan is then abandoned). With `suppress_events`
// the events are dropped instead of sent (the very first baseline).
// Database errors are thrown, after committing and reporting the work
// done before them.
bool fim_scan(FimContext& ctx, DetectedBy by, bool suppress_events, const EventSender& events);

}  // namespace tw
