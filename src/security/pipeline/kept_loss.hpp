// A loss the pipeline could not record before it stopped: the store still
// refused its writes at the last attempt (or security auditing never
// started), so the count and time span of what was lost go to a small
// owner-only file beside the store instead ("<database>.lost"), replaced
// in one step so that a reader finds the whole record or the one before
// it. The next start reads it into the pipeline's unrecorded loss; the
// file goes once the store has taken the "agent.events_lost" event that
// reports it. Whatever stands there and cannot be read (a link, a folder,
// a FIFO, a file with a second name, a text that is no kept loss) is
// reported as a loss of unknown count with the reason, never a reason to
// stop recording, and then set aside ("<file>.unreadable") so that no
// start reads it twice. A kept loss is owner-only.
//
// A full disk is the usual reason the store refuses writes, so the file is
// written through a reserve beside it ("<file>.reserve"), renamed into
// place. At every start, while there is room, the reserve is made sure of:
// a regular owner-only file of a single name, of its size, with its
// blocks allocated, opened for writing; whatever else stands there (one
// this account cannot write included) is set aside ("<reserve>.unusable")
// and never written through, and a new one is made. The reserve is held
// open for the run and the count written through that handle: whatever is
// put at its name later, and whatever its mode becomes, the file checked
// at the start is the one that takes the count.
//
// The text is one "name=value" line per field, named as the event's
// details ("lost_events", "first_lost", "last_lost", "not_recorded_from",
// "not_recorded_until", "lost_events_unknown", "error").
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.hpp"
#include "security/pipeline/lost_events.hpp"
#include "storage/store_lock.hpp"

namespace tw {

std::string kept_loss_text(const LostEvents& lost);

// The loss a kept text records. Throws tw::Error naming the first line
// that is not a field of it; unknown names are skipped.
LostEvents parse_kept_loss(std::string_view text);

// The room a kept text may take.
inline constexpr std::size_t kKeptLossRoom = 4096;

// The reserve as the start left it, held open for the run.
struct LossReserve {
    std::filesystem::path path;
    platform::OsFile file;
};

// Makes sure of the reserve (see above): what stands there and cannot
// serve is set aside with a WARN; then a missing reserve is made. The
// reserve, held open; nothing when none can be made (logged at DEBUG: the
// keep then needs room of its own).
std::shared_ptr<LossReserve> reserve_room_for_loss(const std::filesystem::path& file);

// Replaces the file with the loss, through the held reserve when there is
// one (a reserve that cannot take it any more gets a WARN, and the text
// goes to a new owner-only file). Throws tw::Error with the context
// "keeping the count of lost events in {file}".
void keep_loss(const std::filesystem::path& file, const LostEvents& lost, LossReserve* reserve = nullptr);

// The kept loss; nothing when there is no file. Throws tw::Error with the
// context "reading the count of lost events in {file}" when it cannot be
// read or parsed, or is not a regular file with a single name.
std::optional<LostEvents> read_kept_loss(const std::filesystem::path& file);

// What a start found in the file.
enum class KeptLossFile { None, Readable, Unreadable };

// Adds the loss kept in the file to `lost`. A file that cannot be read
// adds a loss of unknown count with the reason, logged at ERROR.
KeptLossFile take_kept_loss(const std::filesystem::path& file, LostEvents& lost);

// Once the loss taken from the file is recorded (or kept anew): a readable
// file is removed, an unreadable one set aside as "{file}.unreadable".
// Failures are logged.
void forget_kept_loss(const std::filesystem::path& file, KeptLossFile found);

// At a stop that leaves `lost` unrecorded: keeps it for the next start in
// place of the file found at this start (an unreadable one is set aside
// first; its unknown count is part of `lost`), and logs the outcome:
// INFO "the count of lost events is kept for the next start", or ERROR
// when it cannot be kept. Whether it was kept.
bool keep_loss_for_next_start(const std::filesystem::path& file, const LostEvents& lost, KeptLossFile found,
                              LossReserve* reserve = nullptr);

// A loss that could not be kept in `file`: the store's lock file keeps
// since when nothing was recorded (the earliest time the loss knows), like
// the note of a start that never completed, so that the next start
// records that span as a loss of unknown count; where the lock file has
// no room for it, the note beside the configuration keeps it.
void note_unkept_loss(StoreLock& lock, const LostEvents& lost, const std::filesystem::path& file);

}  // namespace tw
