#include "storage/store_lock.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kNotRecordingSince = "not recording since ";

bool set_lock_note(platform::ExclusiveFileLock& lock, std::string_view note) {
    try {
        lock.set_note(note);
        return true;
    } catch (...) {
        log::debug("cannot write the store's lock file note", {{"error", error_message(std::current_exception())}});
        return false;
    }
}

}  // namespace

std::filesystem::path store_lock_path(const std::filesystem::path& database) {
    std::filesystem::path lock = database;
    lock += ".lock";
    return lock;
}

platform::ExclusiveFileLock lock_event_store(const std::filesystem::path& database) {
    check_store_location(database);
    const auto path = store_lock_path(database);
    const std::string store = platform::utf8_from_path(database);
    const std::string context = fmt::format("locking event store {} (lock file {})", store, platform::utf8_from_path(path));
    // A lock file of its own made read-only meanwhile is made writable
    // again, as the store's other files of its own are: it alone still
    // tells since when an earlier start that could write nothing waited.
    if (platform::own_file_write_access(path, true).repaired)
        log::info("a file of the event store is writable again", {{"file", platform::utf8_from_path(path)}});
    std::optional<platform::ExclusiveFileLock> lock;
    try {
        lock = platform::ExclusiveFileLock::try_acquire(path);
    } catch (const platform::FileRefusedError&) {
        rethrow_with_reason<StoreRefusedError>(context);
    } catch (...) {
        // Not a refusal: a lock file that cannot be made or written yet (a
        // full disk) is waited out like the store itself.
        rethrow_with_reason(context);
    }
    if (lock) return std::move(*lock);
    const auto holder = platform::lock_holder_process_id(path);
    throw StoreInUseError(fmt::format("event store {} is in use by another agent (process {}); one agent at a time "
                                      "may write it",
                                      store, holder ? std::to_string(*holder) : "id unknown"));
}

}  // namespace tw

namespace tw {

struct StoreLock::Held {
    explicit Held(platform::ExclusiveFileLock held) : lock(std::move(held)) {}
    // A note left when the lock goes would speak for an agent that no
    // longer holds it; only a waiting start's stays, to tell the next start
    // that this one never completed.
    ~Held() {
        const std::string last = keep_at_release ? wanted[0] : std::string();
        if (note.value_or(std::string()) != last) set_lock_note(lock, last);
    }

    // Writes the note the holders want now: the start's or pipeline's,
    // else the monitor's. One that could not be written is tried again
    // with the next change.
    void write() {
        std::string wanted_now = !wanted[0].empty() ? wanted[0] : wanted[1];
        if (wanted_now != note && set_lock_note(lock, wanted_now)) note = std::move(wanted_now);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    std::mutex mutex;
    platform::ExclusiveFileLock lock;
    // What the file says now; nothing until this holder has written it,
    // since a disk with no room left may have kept even the process id
    // out of it when the lock was taken.
    std::optional<std::string> note;
    // What start-up or the pipeline, and the file-integrity monitor, want
    // it to say.
    std::string wanted[2];
    bool keep_at_release = false;
    std::function<void()> when_recording;
};

StoreLock::StoreLock(platform::ExclusiveFileLock lock) : held_(std::make_shared<Held>(std::move(lock))) {}

bool StoreLock::set_note(std::string note, bool keep_at_release) {
    std::function<void()> then;
    bool written = false;
    {
        const std::lock_guard guard(held_->mutex);
        held_->keep_at_release = keep_at_release;
        if (note.empty()) then = std::exchange(held_->when_recording, nullptr);
        held_->wanted[0] = std::move(note);
        held_->write();
        written = held_->note == held_->wanted[0] || (held_->wanted[0].empty() && held_->note == held_->wanted[1]);
    }
    if (then) then();
    return written;
}

void StoreLock::when_recording(std::function<void()> then) {
    const std::lock_guard guard(held_->mutex);
    held_->when_recording = std::move(then);
}

void StoreLock::set_monitor_note(std::string note) {
    const std::lock_guard guard(held_->mutex);
    held_->wanted[1] = std::move(note);
    held_->write();
}

bool note_not_recording(StoreLock& lock, UtcTime since, std::string_view reason) {
    return lock.set_note(not_recording_note({state_time_text(since), std::string(reason), std::nullopt, 0}), true);
}

void note_not_committing(StoreLock& lock, UtcTime since, std::string_view reason, std::uint64_t held,
                         std::uint64_t lost) {
    lock.set_note(not_recording_note({state_time_text(since), std::string(reason), held, lost}));
}

std::string not_recording_note(const NotRecording& note) {
    if (!note.held) return fmt::format("{}{}: {}", kNotRecordingSince, note.since, note.reason);
    return fmt::format("{}{} ({} events held, {} lost): {}", kNotRecordingSince, note.since, *note.held, note.lost,
                       note.reason);
}

void note_recording(StoreLock& lock) { lock.set_note({}); }

void note_monitor_not_committing(StoreLock& lock, UtcTime since, std::string_view reason) {
    lock.set_monitor_note(not_recording_note(
        {state_time_text(since), "file integrity monitoring cannot commit: " + std::string(reason), 0, 0}));
}

void note_monitor_committing(StoreLock& lock) { lock.set_monitor_note({}); }

namespace {

std::optional<std::uint64_t> number_at_start(std::string_view& text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return n;
}

// "{time} ({held} events held, {lost} lost)": the counts go into `out`
// and the time is what is left; a time alone is left as it is.
void take_counts(std::string_view& since, NotRecording& out) {
    const std::size_t open = since.rfind(" (");
    if (open == std::string_view::npos || !since.ends_with(" lost)")) return;
    std::string_view counts = since.substr(open + 2);
    const auto held = number_at_start(counts);
    if (!held || !counts.starts_with(" events held, ")) return;
    counts.remove_prefix(std::string_view(" events held, ").size());
    const auto lost = number_at_start(counts);
    if (!lost || counts != " lost)") return;
    out.held = held;
    out.lost = *lost;
    since = since.substr(0, open);
}

}  // namespace

std::optional<NotRecording> not_recording_of(std::string_view note) {
    if (!note.starts_with(kNotRecordingSince)) return std::nullopt;
    const std::string_view rest = note.substr(kNotRecordingSince.size());
    const std::size_t colon = rest.find(": ");
    NotRecording out;
    std::string_view since = rest.substr(0, colon);
    take_counts(since, out);
    out.since = std::string(since);
    if (colon != std::string_view::npos) out.reason = std::string(rest.substr(colon + 2));
    return out;
}

std::optional<NotRecording> store_not_recording(const std::filesystem::path& database) {
    const std::optional<std::string> note = platform::lock_file_note(store_lock_path(database));
    return note ? not_recording_of(*note) : std::nullopt;
}

std::optional<UtcTime> lock_file_time(const std::filesystem::path& database) {
    const std::optional<platform::FileMetadata> file =
        platform::file_metadata(platform::utf8_from_path(store_lock_path(database)), false);
    if (!file || file->kind != platform::FileKind::Regular) return std::nullopt;
    return UtcTime{std::chrono::seconds(file->mtime)};
}

std::optional<UtcTime> unfinished_start(const std::filesystem::path& database) {
    const auto path = store_lock_path(database);
    const std::optional<UtcTime> time = lock_file_time(database);
    if (!time) return std::nullopt;
    const UtcTime changed = *time;
    if (!platform::lock_holder_process_id(path)) return changed;
    const std::optional<std::string> note = platform::lock_file_note(path);
    const std::optional<NotRecording> waited = note ? not_recording_of(*note) : std::nullopt;
    if (!waited || waited->held) return std::nullopt;
    return parse_rfc3339(waited->since).value_or(changed);
}

bool agent_holds_store(const std::filesystem::path& database) {
    const auto path = store_lock_path(database);
    return with_reason(fmt::format("asking whether an agent holds {}", platform::utf8_from_path(path)),
                        [&] { return platform::probe_lock(path) == platform::LockProbe::Held; });
}

}  // namespace tw
