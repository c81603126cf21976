// The monitor's writes of stored texts and rows, grouped into
// transactions: a scan's and a pass of the main loop's alike.
//
// The work is committed in chunks (see `ScanChunkLimits`), and each
// chunk's file changes are sent right after its COMMIT: the pipeline never
// sees a change whose stored text is not committed, never waits long for
// the write lock, and a failure part-way still reports what was committed
// before the error is thrown. A chunk that is rolled back takes its
// changes with it: their rows fall back to the committed ones, and the
// caller finds the changes again (a scan at its next run, a pass by
// checking its paths again).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "audit/fim/fim_context.hpp"
#include "security/pipeline/pipeline_message.hpp"

namespace tw {

// The open transaction and the file changes of the work it holds.
class ChunkedTransaction {
public:
    ChunkedTransaction(FimContext& ctx, const EventSender& events) : ctx_(ctx), events_(events) {}

    // BEGIN, the work, COMMIT and the changes of what it made permanent.
    // False when the work reports that the pipeline has gone, or the
    // pipeline went while the changes were sent. On an error what was done
    // before it is committed and reported, unless SQLite already rolled the
    // transaction back (taking the work with it), and the error is thrown
    // again; a failing COMMIT replaces it.
    bool run(const std::function<bool()>& work);

    // One unit of work done (a file checked, a row forgotten).
    void record(std::optional<FileChange> change);

    // Commits and reports the chunk once it is full, then opens the next;
    // gives way (ScanPaused) when the pipeline cannot write the store.
    // False when the pipeline has gone.
    bool maybe_rotate();

    // Whether work is done that is not yet committed.
    bool holds_work() const { return work_ > 0; }

private:
    void begin();
    bool commit();
    void finish_after_failure();
    bool send_kept();
    void drop_kept();

    FimContext& ctx_;
    const EventSender& events_;
    std::vector<FileChange> kept_;
    std::size_t work_ = 0;
    std::chrono::steady_clock::time_point began_;
};

}  // namespace tw
