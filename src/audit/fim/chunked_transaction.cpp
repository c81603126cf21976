#include "audit/fim/chunked_transaction.hpp"

#include <utility>

#include "audit/fim/file_scan.hpp"

namespace tw {

bool ChunkedTransaction::run(const std::function<bool()>& work) {
    begin();
    try {
        if (!work()) return false;
    } catch (...) {
        finish_after_failure();
        throw;
    }
    return commit();
}

void ChunkedTransaction::begin() {
    ctx_.db.exec("BEGIN IMMEDIATE");
    began_ = std::chrono::steady_clock::now();
    work_ = 0;
}

void ChunkedTransaction::record(std::optional<FileChange> change) {
    ++work_;
    if (change) kept_.push_back(std::move(*change));
}

bool ChunkedTransaction::maybe_rotate() {
    const bool full = work_ >= ctx_.chunk.files || std::chrono::steady_clock::now() - began_ >= ctx_.chunk.hold;
    if (!full && !ctx_.store_failing()) return true;
    if (!commit()) return false;
    if (ctx_.store_failing()) throw ScanPaused();
    begin();
    return true;
}

// COMMIT, then the changes of what it made permanent. False when the
// pipeline has gone. A failing COMMIT takes the chunk's changes with it
// (their stored texts were not written) and leaves no transaction open.
bool ChunkedTransaction::commit() {
    try {
        ctx_.db.exec("COMMIT");
    } catch (...) {
        drop_kept();
        if (ctx_.db.in_transaction()) ctx_.db.exec("ROLLBACK");
        throw;
    }
    work_ = 0;
    return send_kept();
}

void ChunkedTransaction::finish_after_failure() {
    if (!ctx_.db.in_transaction()) {
        drop_kept();
        return;
    }
    commit();
}

bool ChunkedTransaction::send_kept() {
    std::vector<FileChange> batch = std::exchange(kept_, {});
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (send_file_change(events_, std::move(batch[i]))) continue;
        for (std::size_t rest = i + 1; rest < batch.size(); ++rest) batch[rest].row.settlement->dropped();
        return false;
    }
    return true;
}

// Changes that will never be sent: their rows fall back to the committed
// ones.
void ChunkedTransaction::drop_kept() {
    for (FileChange& c : kept_) c.row.settlement->dropped();
    kept_.clear();
}

}  // namespace tw
