#include "storage/store_lock.hpp"

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "storage/agent_state.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kNotRecordingSince = "not recording since ";

void set_lock_note(platform::ExclusiveFileLock& lock, std::string_view note) {
    try {
        lock.set_note(note);
    } catch (...) {
        log::debug("cannot write the store's lock file note", {{"error", error_message(std::current_exception())}});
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
    std::optional<platform::ExclusiveFileLock> lock;
    try {
        lock = platform::ExclusiveFileLock::try_acquire(path);
    } catch (const platform::FileRefusedError&) {
        std::throw_with_nested(StoreRefusedError(context));
    } catch (...) {
        // Not a refusal: a lock file that cannot be made or written yet (a
        // full disk) is waited out like the store itself.
        rethrow_with_context(context);
    }
    if (lock) return std::move(*lock);
    const auto holder = platform::lock_holder_process_id(path);
    throw StoreInUseError(fmt::format("event store {} is in use by another agent (process {}); one agent at a time "
                                      "may write it",
                                      store, holder ? std::to_string(*holder) : "id unknown"));
}

}  // namespace tw

namespace tw {

void note_not_recording(platform::ExclusiveFileLock& lock, UtcTime since, std::string_view reason) {
    set_lock_note(lock, fmt::format("{}{}: {}", kNotRecordingSince, state_time_text(since), reason));
}

void note_recording(platform::ExclusiveFileLock& lock) { set_lock_note(lock, {}); }

std::optional<NotRecording> store_not_recording(const std::filesystem::path& database) {
    const std::optional<std::string> note = platform::lock_file_note(store_lock_path(database));
    if (!note || !note->starts_with(kNotRecordingSince)) return std::nullopt;
    const std::string_view rest = std::string_view(*note).substr(kNotRecordingSince.size());
    const std::size_t colon = rest.find(": ");
    NotRecording out;
    out.since = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) out.reason = std::string(rest.substr(colon + 2));
    return out;
}

}  // namespace tw
