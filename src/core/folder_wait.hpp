// Folders the agent writes (its store, its log, its incident reports and
// their pages) that could not be made when they were needed: a data disk
// that comes online late, a removed disk, a typo in a path. The agent does
// not stop for them. Each one waits: it is tried again after a minute,
// then after twice as long each time up to every fifteen minutes (the
// waits of a store that cannot be opened), and used once it can be made;
// what could not be written to it meanwhile is counted, and the count is
// logged once the folder exists.
//
// While anything waits, the agent says so where `doctor` can read it even
// when the store's own folder, and so its lock file, cannot be made: in a
// lock file beside its configuration file ("{config}.waiting"), held only
// while something waits, whose note lists each waiting folder, what it is
// for, since when and why. Like the store's lock file, the note speaks only
// while an agent holds the lock. Where that file cannot be kept (the
// agent's account may not write beside its configuration file), the note
// goes to a second place that `doctor` reads too, in the machine's note
// folder (when another account's file holds that name, under a name of
// the agent's own that no one can foresee, which readers look for too);
// where it can be kept nowhere, the log says so. Every account may
// make files there, so a file at the second place is written, taken up or
// shown only when no other account made it or may change it
// (platform/shared_folder_trust.hpp; for `doctor`, the account of the
// process the note names may own it too); a missing one is made
// exclusively, owner-only.
//
// What the note says of the store's folder outlives the run: a span
// during which nothing was recorded stays on it when the agent stops or is
// killed, and the next start for the same configuration takes it up and
// keeps it there until that span is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/duration.hpp"

namespace tw {

// The waits between attempts at something that failed: the first, then
// twice the last after each failed attempt, up to the longest.
struct RetryTimings {
    Nanos first = std::chrono::minutes(1);
    Nanos longest = std::chrono::minutes(15);
};

// The wait after `wait` failed once more.
Nanos next_retry_wait(Nanos wait, const RetryTimings& timings);

class FolderWait {
public:
    // Makes the folder (throws with the reason when it cannot).
    using Make = std::function<void()>;

    // Calls `make` now. When it fails, the folder waits: ERROR "folder
    // cannot be created; waiting for it" (fields `folder`, `for` (the
    // purpose, such as "incident reports"), `error`, `retry_in_seconds`),
    // the note beside the configuration lists it, and
    // `retry_waiting_folders` tries it again when due. `make` must not
    // log (it may make the log's own folder).
    static std::shared_ptr<FolderWait> make_or_wait(std::filesystem::path folder, std::string purpose, Make make,
                                                    std::shared_ptr<const Clock> clock, RetryTimings timings = {});

    FolderWait(const FolderWait&) = delete;
    FolderWait& operator=(const FolderWait&) = delete;
    // Takes it off the note.
    ~FolderWait();

    bool made() const { return made_.load(); }
    const std::filesystem::path& folder() const { return folder_; }
    // Why the last attempt failed; empty once made.
    std::string reason() const;
    // Something meant for the folder could not be written while it waits.
    void count_unwritten(std::uint64_t n = 1) { unwritten_ += n; }

    // Tries again when the next attempt is due. Made: WARN "folder created
    // after waiting" (fields `folder`, `for`, `since`, `unwritten`: what
    // could not be written meanwhile) and it leaves the note. Failed again:
    // ERROR "folder still cannot be created" with the new reason and the
    // next wait. Returns `made()`.
    bool retry_if_due();

private:
    FolderWait(std::filesystem::path folder, std::string purpose, Make make, std::shared_ptr<const Clock> clock,
               RetryTimings timings);
    // One attempt; true when made.
    bool attempt();

    const std::filesystem::path folder_;
    const std::string purpose_;
    const Make make_;
    const std::shared_ptr<const Clock> clock_;
    const RetryTimings timings_;
    std::atomic<bool> made_{false};
    std::atomic<std::uint64_t> unwritten_{0};
    mutable std::mutex mutex_;
    std::string reason_;
    UtcTime since_{};
    Nanos wait_{};
    MonoTime next_attempt_{};
};

// Tries again every folder of this process that waits and is due.
void retry_waiting_folders();

// The lock file beside a configuration file that holds the note of the
// folders its agent waits for (a relative path is read in the working
// directory).
std::filesystem::path waiting_folders_note_path(const std::filesystem::path& config_file);

// The second place of that note: "tarnwick-{the first 16 hexadecimal
// digits of the SHA-256 of the configuration file's absolute path}.waiting"
// in the machine's note folder (on Windows the path is taken in lower
// case, as the system compares names). When another account's file holds
// that name, an agent keeps the note beside it under a name of its own,
// "tarnwick-{the same digits}-{16 random hexadecimal digits}.waiting",
// and every such file is a place of the note too.
std::filesystem::path second_waiting_folders_note_path(const std::filesystem::path& config_file);

// This process's waiting folders are noted beside `config_file` from now
// on (`run` and the service call it once); before, nothing is noted. The
// empty path stops the noting, and what was noted of a store is dropped
// from this process's note either way. What an earlier run for this
// configuration left on the note about `store_folder` (when no agent holds
// the note) is taken up: it stays on the note until
// `forget_folder_waiting`, and once it is on the note this process holds,
// the other place no longer says it.
void note_waiting_folders_beside(const std::filesystem::path& config_file,
                                 const std::filesystem::path& store_folder = {});

// Logs (a WARN each, once) why a file found in a place of the note when
// `note_waiting_folders_beside` read it cannot serve: in the machine's
// note folder, one another account made or may change, which is never
// read or written. Called once logging runs.
void log_unusable_note_places();

// Since when nothing was recorded in the store in `folder`, as an earlier
// run left it on the note (`state_time_text`'s form); nothing when it left
// no such span.
std::optional<std::string> earlier_store_wait(const std::filesystem::path& folder);

// A folder that waits with something else's retry (the store's folder,
// tried again with security auditing), put on the note and taken off it.
void note_folder_waiting(const std::filesystem::path& folder, std::string purpose, UtcTime since,
                         std::string reason);
void forget_folder_waiting(const std::filesystem::path& folder);

// What the store's folder is for on the note.
inline constexpr std::string_view kStoreFolderPurpose = "event store";

struct WaitingFolder {
    std::string folder;
    std::string purpose;
    std::string since;  // as `state_time_text` writes it, like the store lock's note
    std::string reason;

    bool operator==(const WaitingFolder&) const = default;
};

// The note's text (one line of JSON, within the lock file's note limit:
// long reasons are cut, and folders that do not fit are left out) and the
// folders read back from it (none from a text that is not such a note).
std::string waiting_folders_note(const std::vector<WaitingFolder>& folders);
std::vector<WaitingFolder> waiting_folders_of(std::string_view note);

// The folders the agent holding the note for `config_file` (beside it, or
// in its second place) waits for; nothing when no agent holds it (or it
// cannot be read).
std::optional<std::vector<WaitingFolder>> waiting_folders_noted(const std::filesystem::path& config_file);

// The files at the places of that note that a reader does not believe
// (in the machine's note folder, one another account made or may
// change), each as "{file}: {why}"; none when there is no such file. An
// agent cannot keep its note where one stands, so while one does, no note
// does not mean that no agent waits.
std::vector<std::string> unbelieved_note_places(const std::filesystem::path& config_file);

}  // namespace tw
