#include "audit/fim/file_integrity_monitor.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "audit/fim/chunked_transaction.hpp"
#include "audit/fim/file_check.hpp"
#include "audit/fim/file_scan.hpp"
#include "audit/fim/watch_inbox.hpp"
#include "audit/fim/watch_roots.hpp"
#include "platform/canonical_path.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/store_failure.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using std::chrono::steady_clock;

constexpr std::string_view kCannotWatch = "cannot watch path in real time; relying on periodic rescans";

// The longest single wait of an idle monitor; it only bounds the number a
// wait is given, the rescan timer decides when there is work.
constexpr Nanos kLongestFimWait = std::chrono::hours(1);

// A store that is busy (another writer holds the lock beyond the busy
// timeout) or full is waited out: the work is tried again later.
bool store_temporarily_unavailable(const std::exception_ptr& error) {
    const auto sqlite = sql::find_sqlite_error(error);
    return sqlite && (sqlite->is_busy() || sqlite->code() == SQLITE_FULL);
}

// The end of the thread that is no failure.
struct QuietEnd {};

// What the monitor writes cannot be committed: until it can, the lock file
// says since when and why, for `doctor`, as it does for the pipeline's
// refused batches (a first baseline records no event, but what it cannot
// commit is not recorded all the same).
void note_uncommitted(FimContext& ctx, FimMonitorOptions& options, const std::exception_ptr& error) {
    if (!ctx.uncommitted_since) ctx.uncommitted_since = options.clock->now_utc();
    if (options.store_lock)
        note_monitor_not_committing(*options.store_lock, *ctx.uncommitted_since, store_failure_reason(error));
}

class Monitor {
public:
    // `restarted`: after a failure of the earlier monitor of this run.
    Monitor(const EventSender& events, FimContext& ctx, const RunningFlag& running, FimMonitorOptions& options,
            bool restarted)
        : events_(events), ctx_(ctx), running_(running), options_(options), restarted_(restarted),
          debounce_(fim_debounce_interval(ctx.settings)),
          rescan_(options.rescan_interval.value_or(fim_rescan_interval(ctx.settings))) {}

    void run() {
        inbox_ = std::make_shared<WatchInbox>();
        watcher_ = make_watcher();
        register_roots();
        baseline();
        last_scan_ = steady_clock::now();
        // A stop request ends the current wait at once.
        const auto stop_wakes = running_.on_stop([inbox = inbox_] { inbox->wake(); });
        while (running_.is_running()) pass();
    }

private:
    void register_roots() {
        std::set<std::string> parents;  // directories registered for file roots
        for (const std::string& root : ctx_.roots) {
            const auto metadata = platform::file_metadata(root, true);
            std::string target = root;
            bool recursive = true;
            if (!metadata || metadata->kind != platform::FileKind::Directory) {
                recursive = false;
                const std::string parent = platform::utf8_from_path(platform::path_from_utf8(root).parent_path());
                if (!parent.empty()) {
                    if (!parents.insert(parent).second) continue;
                    target = parent;
                }
            }
            if (auto error = watcher_->watch(target, recursive))
                log::warn(kCannotWatch, {{"path", logged_path(target)}, {"error", *error}});
        }
        for (const std::string& root : ctx_.roots) follow_link_root(root);
    }

    std::unique_ptr<platform::FileWatcher> make_watcher() {
        return options_.make_watcher([inbox = inbox_](platform::WatchNotice n) { inbox->deliver(std::move(n)); });
    }

    // A root that is a link to a file is watched where what it leads to
    // can change: the folders of the links on its way and of the file (its
    // own folder is watched as any file root's). A change at one of those
    // places stands for a change of the root. Called again before each
    // check of the root and each scan, so a link pointed elsewhere is
    // followed to its new file (watched before its change is reported).
    void follow_link_root(const std::string& root) {
        if (auto old = way_of_.find(root); old != way_of_.end()) {
            for (const std::string& key : old->second) {
                auto roots = stands_for_.find(key);
                std::erase(roots->second, root);
                if (roots->second.empty()) stands_for_.erase(roots);
            }
            way_of_.erase(old);
        }
        // A link to one of the agent's own files is not followed: its
        // folder would report each commit of the store.
        if (root_link(root) != RootLink::File || ctx_.agent_files.matches(root)) return;
        std::vector<std::string>& keys = way_of_[root];
        for (const std::string& place : link_way(root)) {
            keys.push_back(platform::path_compare_key(place));
            stands_for_[keys.back()].push_back(root);
            watch_way_folder(platform::utf8_from_path(platform::path_from_utf8(place).parent_path()));
        }
    }

    // The folders on links' ways have a watcher of their own: one that the
    // roots' watcher already watches under the name a root gives it (a
    // folder reached through a link to a folder) keeps that name there.
    // A folder that does not exist (yet) is tried again at the next
    // follow; one that cannot be watched is reported once.
    void watch_way_folder(const std::string& folder) {
        if (folder.empty() || way_folders_.count(folder)) return;
        const auto metadata = platform::file_metadata(folder, true);
        if (!metadata || metadata->kind != platform::FileKind::Directory) return;
        way_folders_.insert(folder);
        if (!way_watcher_) way_watcher_ = make_watcher();
        if (auto error = way_watcher_->watch(folder, false))
            log::warn(kCannotWatch, {{"path", logged_path(folder)}, {"error", *error}});
    }

    // The roots a changed path stands for, as a place on their links' ways.
    const std::vector<std::string>* roots_led_through(const std::string& path) const {
        if (stands_for_.empty()) return nullptr;
        const auto it = stands_for_.find(platform::path_compare_key(path));
        return it == stands_for_.end() ? nullptr : &it->second;
    }

    // The first scan: silent the very first time (for files without a
    // row: one cut short by a kill left rows whose files are compared as
    // usual), and then the mark that a baseline exists. A restart's scan is a periodic one. A scan that
    // follows a stop of the monitor clears its mark; at start-up its
    // changes may have come while the monitor was stopped.
    void baseline() {
        const bool first_run = !get_state(ctx_.db, kStateFimBaselined);
        const std::optional<std::string> stop_mark = get_state(ctx_.db, kStateFimStopped);
        const bool was_stopped = stop_mark && !stop_mark->empty();
        const DetectedBy by = restarted_     ? DetectedBy::PeriodicScan
                              : was_stopped ? DetectedBy::StartupScanAfterStop
                                            : DetectedBy::StartupScan;
        const SteadyTime started = steady_clock::now();
        while (!attempt([&] {
            if (!fim_scan(ctx_, by, first_run, events_)) throw QuietEnd{};
            if (!restarted_ || first_run)
                set_state(ctx_.db, kStateFimBaselined, state_time_text(options_.clock->now_utc()));
            if (was_stopped) set_state(ctx_.db, kStateFimStopped, "");
        })) {
            if (!running_.wait_for(kFimWaitSlice)) throw QuietEnd{};
        }
        if (restarted_) return;
        log::info(first_run ? "file integrity baseline recorded" : "file integrity baseline verified",
                  {{"roots", ctx_.roots.size()},
                   {"files", ctx_.files_seen},
                   {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started)
                                      .count()},
                   {"first_run", first_run}});
    }

    // How long the next pass may wait: until the first pending path or the
    // rescan is due, or, while a scan is to be tried again, a wait slice. A
    // changed path, a notice of the watcher or a stop request ends the wait
    // sooner; an idle monitor does not wake four times a second for nothing.
    std::chrono::milliseconds next_wait() const {
        const SteadyTime now = steady_clock::now();
        const auto left = [](Nanos period, Nanos passed) { return passed >= period ? Nanos::zero() : period - passed; };
        Nanos wait = left(rescan_, now - last_scan_);
        if (!pending_order_.empty()) wait = std::min(wait, left(debounce_, now - pending_order_.front().first));
        if (scan_retry_at_)
            wait = std::min(wait, std::max<Nanos>(*scan_retry_at_ > now ? Nanos(*scan_retry_at_ - now) : Nanos::zero(),
                                                  kFimWaitSlice));
        return std::chrono::ceil<std::chrono::milliseconds>(std::min<Nanos>(wait, kLongestFimWait));
    }

    // One pass of the main loop.
    void pass() {
        std::string path;
        switch (inbox_->wait(path, next_wait())) {
            case WatchInbox::Status::Closed:
                throw QuietEnd{};
            case WatchInbox::Status::Path:
                do {
                    if (path_under_any_root(path, ctx_.roots) && !ctx_.agent_files.matches(path))
                        mark_pending(path, steady_clock::now());
                    if (const auto* roots = roots_led_through(path))
                        for (const std::string& root : *roots) mark_pending(root, steady_clock::now());
                } while (inbox_->try_take(path));
                break;
            case WatchInbox::Status::Timeout:
                break;
        }
        report_watcher_trouble();
        ctx_.records.forget_settled();

        check_due_paths(take_due(steady_clock::now()));

        const auto since_scan = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - last_scan_);
        const bool rescan_due = since_scan >= std::chrono::duration_cast<std::chrono::seconds>(rescan_);
        const bool retry_due = scan_retry_at_ && steady_clock::now() >= *scan_retry_at_;
        if (rescan_due || retry_due) {
            last_scan_ = steady_clock::now();
            scan_retry_at_.reset();
            periodic_scan();
        }
    }

    // A changed path waits until it has been quiet for the debounce
    // interval. The order keeps one entry per change in the order they came
    // (one debounce interval for all, so the oldest is due first); an entry
    // older than its path's last change is passed over. A pass thus looks
    // only at what is due, not at every waiting path.
    void mark_pending(const std::string& path, SteadyTime changed) {
        pending_[path] = changed;
        pending_order_.emplace_back(changed, path);
    }

    std::vector<std::string> take_due(SteadyTime now) {
        std::vector<std::string> due;
        while (!pending_order_.empty() && now - pending_order_.front().first >= debounce_) {
            auto [changed, path] = std::move(pending_order_.front());
            pending_order_.pop_front();
            const auto it = pending_.find(path);
            if (it == pending_.end() || it->second != changed) continue;  // changed again since
            pending_.erase(it);
            due.push_back(std::move(path));
        }
        return due;
    }

    void report_watcher_trouble() {
        for (const auto& [path, error] : inbox_->take_watch_errors()) {
            // The watch limit hits every new directory alike: the first
            // one is worth a warning, the rest a debug line.
            if (!watch_error_warned_) {
                log::warn(kCannotWatch, {{"path", logged_path(path)}, {"error", error}});
                watch_error_warned_ = true;
            } else {
                log::debug(kCannotWatch, {{"path", logged_path(path)}, {"error", error}});
            }
        }
        if (inbox_->take_overflow()) {
            log::warn("file change notifications were lost; rescanning");
            // Once the burst that overflowed the queue has settled.
            if (!scan_retry_at_) scan_retry_at_ = steady_clock::now() + debounce_;
        }
    }

    void periodic_scan() {
        for (const std::string& root : ctx_.roots) follow_link_root(root);
        if (!attempt([&] {
                if (!fim_scan(ctx_, DetectedBy::PeriodicScan, false, events_)) throw QuietEnd{};
            }))
            scan_retry_at_ = steady_clock::now();
    }

    // The paths due in this pass, checked one after the other. Their
    // stored texts and rows are written in transactions of bounded size and
    // length, as a scan writes them, and their changes are sent after each
    // commit. When the store is busy or full, or the pipeline cannot write
    // it, the paths whose work is not committed wait another debounce
    // interval and are checked again (their rolled-back changes are found
    // again; a committed one is not reported twice, since its row is on
    // its way).
    void check_due_paths(const std::vector<std::string>& due) {
        if (due.empty()) return;
        ChunkedTransaction tx(ctx_, events_);
        std::size_t committed = 0;  // the paths before it are committed and reported
        const bool done = attempt([&] {
            const bool connected = tx.run([&] {
                for (std::size_t i = 0; i < due.size(); ++i) {
                    check_changed_path(tx, due[i]);
                    if (!tx.holds_work()) committed = i + 1;
                }
                return true;
            });
            if (!connected) throw QuietEnd{};
            committed = due.size();
        });
        if (done) return;
        const SteadyTime now = steady_clock::now();
        for (std::size_t i = committed; i < due.size(); ++i) mark_pending(due[i], now);
    }

    // One file checked in the pass's transaction.
    void check(ChunkedTransaction& tx, const std::string& path,
               std::optional<platform::FileMetadata> metadata = std::nullopt) {
        tx.record(fim_check_file(ctx_, path, DetectedBy::Realtime, std::move(metadata)));
        if (!tx.maybe_rotate()) throw QuietEnd{};
    }

    // One debounced path: a directory is checked with everything below it
    // (a new or moved-in tree), anything else on its own.
    void check_changed_path(ChunkedTransaction& tx, const std::string& path) {
        if (ctx_.is_root(path)) follow_link_root(path);
        platform::MetadataFailure failure{};
        const auto metadata = platform::file_metadata(path, true, &failure);
        if (metadata && metadata->kind == platform::FileKind::Directory) {
            fim_walk(ctx_, {path}, [&](const std::string& p, const platform::FileMetadata& m) {
                check(tx, p, m);
                return true;
            });
        } else {
            check(tx, path);
            if (!metadata && failure == platform::MetadataFailure::Gone) check_vanished_directory(tx, path);
        }
    }

    // A vanished path may have been a directory (removed or moved away as
    // a whole): the files recorded below it are gone too.
    void check_vanished_directory(ChunkedTransaction& tx, const std::string& path) {
        for (const std::string& p : ctx_.records.paths_below(ctx_.db, platform::join_path(path, ""))) check(tx, p);
    }

    // Runs one piece of store work. False when the store was busy or full,
    // or the pipeline cannot write it (the caller tries again later);
    // other errors are thrown.
    template <class Work>
    bool attempt(Work&& work) {
        if (!store_writable_for_pipeline()) return false;
        try {
            work();
        } catch (const ScanPaused&) {
            return false;
        } catch (const std::exception&) {
            if (!store_temporarily_unavailable(std::current_exception())) throw;
            store_unavailable(std::current_exception());
            return false;
        }
        store_recovered();
        return true;
    }

    // While the pipeline cannot write the store, the monitor writes
    // nothing (no stored text, no row), so the room that returns goes to
    // the events first; the changes wait in the pending table and the
    // scan for its turn.
    bool store_writable_for_pipeline() {
        if (ctx_.store_failing()) {
            if (!paused_) log::warn("file integrity checks paused while the event store cannot be written");
            paused_ = true;
            return false;
        }
        if (paused_) log::info("file integrity checks resumed");
        paused_ = false;
        return true;
    }

    // Until its next commit, what it cannot commit (a first baseline
    // included) is not recorded: the lock file tells `doctor` since when
    // and why, as the pipeline's refused batches do.
    void store_unavailable(const std::exception_ptr& error) {
        note_uncommitted(ctx_, options_, error);
        if (store_trouble_) return;
        store_trouble_ = true;
        log::warn("file integrity store is busy or full; trying again later");
    }
    void store_recovered() {
        ctx_.uncommitted_since.reset();
        if (options_.store_lock) note_monitor_committing(*options_.store_lock);
        if (!store_trouble_) return;
        store_trouble_ = false;
        log::info("file integrity store is writable again");
    }

    const EventSender& events_;
    FimContext& ctx_;
    const RunningFlag& running_;
    FimMonitorOptions& options_;
    const bool restarted_;
    const Nanos debounce_;
    const Nanos rescan_;
    std::shared_ptr<WatchInbox> inbox_;
    std::unique_ptr<platform::FileWatcher> watcher_;
    std::unique_ptr<platform::FileWatcher> way_watcher_;  // made for the first link to a file
    std::set<std::string> way_folders_;                   // registered with it
    std::unordered_map<std::string, std::vector<std::string>> stands_for_;  // place's compare key -> roots
    std::unordered_map<std::string, std::vector<std::string>> way_of_;      // root -> its places' keys
    std::unordered_map<std::string, SteadyTime> pending_;  // path -> its last change
    std::deque<std::pair<SteadyTime, std::string>> pending_order_;
    SteadyTime last_scan_{};
    std::optional<SteadyTime> scan_retry_at_;
    bool watch_error_warned_ = false;
    bool store_trouble_ = false;
    bool paused_ = false;
};

// What a root that is a link leads to, in the start log.
void log_link_root(const std::string& root) {
    const LinkRootTarget link = link_root_target(root);
    switch (link.kind) {
        case RootLink::None:
            return;
        case RootLink::Folder:
            log::info("watched path is a link; watching the folder it leads to",
                      {{"path", logged_path(root)}, {"folder", logged_path(link.target)}});
            return;
        case RootLink::File:
            if (!link.failure)
                log::info("watched path is a link; watching the file it leads to",
                          {{"path", logged_path(root)}, {"file", logged_path(link.target)}});
            else if (*link.failure == platform::MetadataFailure::Gone)
                log::info("watched path is a link to a file that does not exist; it counts as gone until it does",
                          {{"path", logged_path(root)}, {"file", logged_path(link.target)}});
            else
                log::info("watched path is a link to a file that cannot be read; its record is kept until it can",
                          {{"path", logged_path(root)}, {"file", logged_path(link.target)}});
            return;
    }
}

// Marks the monitor as stopped, for `doctor` and the next start-up scan.
// The store may be what failed: then there is no mark.
void mark_stopped(FimContext& ctx, const Clock& clock) {
    try {
        if (ctx.db.in_transaction()) ctx.db.exec("ROLLBACK");
        set_state(ctx.db, kStateFimStopped, state_time_text(clock.now_utc()));
    } catch (...) {
        log::debug("cannot mark file integrity monitoring as stopped",
                   {{"error", error_message(std::current_exception())}});
    }
}

}  // namespace

Nanos fim_debounce_interval(const FimConfig& settings) {
    return saturating_millis(std::max<std::uint64_t>(settings.debounce_ms, 100));
}

Nanos fim_rescan_interval(const FimConfig& settings) {
    return saturating_seconds(std::max<std::uint64_t>(settings.rescan_interval_seconds, 60));
}

void run_file_integrity_monitor(const EventSender& events, FimConfig settings, EventStore store,
                                const RunningFlag& running, bool redact_secrets, FimMonitorOptions options) {
    std::vector<std::string> roots = build_watch_roots(settings);
    if (roots.empty()) {
        log::warn("file integrity monitoring: none of the configured paths exist on this host");
        return;
    }
    for (const std::string& root : roots) log_link_root(root);
    FimContext ctx(std::move(settings), store.conn, builtin_redaction_rules(redact_secrets), std::move(roots));
    ctx.agent_files = AgentFileFilter(options.agent_files, ctx.roots);
    if (!ctx.agent_files.left_out().empty()) {
        std::string paths;
        for (const std::string& p : ctx.agent_files.left_out()) paths += (paths.empty() ? "" : ", ") + logged_path(p);
        log::info("file integrity monitoring leaves out the agent's own files", {{"paths", paths}});
    }
    ctx.chunk = options.chunk;
    ctx.pipeline = options.pipeline;
    Nanos delay = options.first_restart_delay;
    for (bool restarted = false;; restarted = true) {
        const SteadyTime started = steady_clock::now();
        try {
            Monitor(events, ctx, running, options, restarted).run();
            return;
        } catch (const QuietEnd&) {
            return;
        } catch (...) {
            // A monitor that ran a good while starts over with the first wait.
            if (steady_clock::now() - started >= options.longest_restart_delay) delay = options.first_restart_delay;
            log::error("file integrity monitoring stopped",
                       {{"error", error_message(std::current_exception())},
                        {"restart_in_seconds", std::chrono::duration_cast<std::chrono::seconds>(delay).count()}});
            // A store that fails may not take the mark either: the lock
            // file says it until a restarted monitor commits.
            if (sql::find_sqlite_error(std::current_exception())) note_uncommitted(ctx, options, std::current_exception());
            mark_stopped(ctx, *options.clock);
        }
        if (!running.wait_for(delay)) return;
        delay = std::min(2 * delay, options.longest_restart_delay);
        log::info("file integrity monitoring restarted; rescanning every watched file");
    }
}

NamedThread spawn_file_integrity_monitor(EventSender events, FimConfig settings, EventStore store,
                                         RunningFlag running, bool redact_secrets,
                                         std::shared_ptr<const PipelineHealth> pipeline, AgentFiles agent_files,
                                         std::optional<StoreLock> store_lock) {
    auto owned = std::make_shared<EventStore>(std::move(store));
    return NamedThread::spawn("audit-fim", [events = std::move(events), settings = std::move(settings), owned,
                                            running, redact_secrets, pipeline = std::move(pipeline),
                                            agent_files = std::move(agent_files), store_lock = std::move(store_lock)] {
        FimMonitorOptions options;
        options.pipeline = pipeline;
        options.agent_files = agent_files;
        options.store_lock = store_lock;
        run_file_integrity_monitor(events, settings, std::move(*owned), running, redact_secrets, std::move(options));
    });
}

}  // namespace tw
